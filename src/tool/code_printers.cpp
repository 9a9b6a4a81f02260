#include "tool/code_printers.h"

#include <cstdio>
#include <cstring>

#include "model/debug_info.h"
#include "model/leb128.h"
#include "tool/bytecode_lister.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "tool/settings.h"

namespace {

// One register table for every walk of the run.
DebugInfoScratch gDebugScratch;

// Walks a method's debug information with one of the two printers; a method
// whose id is not in the image has none to show.
void walkMethodDebugInfo(const KivImage* image, const CodeItem* code, const MethodEntry* method,
                         PositionCallback positionCb, LocalCallback localCb) {
    const MethodIdItem* methodId = methodIdAt(image, method->methodIdx);
    if (methodId == nullptr) return;
    const char* classDescriptor = orInvalid(typeDescriptorAt(image, methodId->classIdx));
    walkDebugInfo(image, code, classDescriptor, methodId->protoIdx, method->accessFlags, positionCb, localCb,
                  nullptr, &gDebugScratch);
}

char* putAddress(char* p, uint32_t value) {
    // "%04x": at least four digits.
    int digits = 4;
    while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
    return putHex(p, value, digits);
}

}  // namespace

void printNewline() {
    outChar('\n');
}

void printCodeItem(const KivImage* image, const MethodEntry* method) {
    const CodeItem* code = codeItemAt(image, method->codeOff);
    if (code == nullptr) {
        std::fprintf(stderr, "Trouble reading code item at 0x%08x\n", method->codeOff);
        return;
    }
    outText("      registers     : ");
    outDecimal(code->registersSize);
    outText("\n      ins           : ");
    outDecimal(code->insSize);
    outText("\n      outs          : ");
    outDecimal(code->outsSize);
    outText("\n      insns size    : ");
    outDecimal(static_cast<int32_t>(code->insnsSize));
    outText(" 16-bit code units\n");
    if (gDumpSettings.disassembleCode) {
        listMethodBytecode(image, method);
    }
    printCatchTable(image, code);
    printMethodPositions(image, code, method);
    printMethodLocals(image, code, method);
}

void printCatchTable(const KivImage* image, const CodeItem* code) {
    if (code->triesSize == 0) {
        outText("      catches       : (none)\n");
        return;
    }
    outPrintf("      catches       : %d\n", code->triesSize);

    const uint8_t* codeStart = reinterpret_cast<const uint8_t*>(code);
    const uint64_t codeOff = static_cast<uint64_t>(codeStart - image->pBase);
    uint64_t triesOff = codeOff + kCodeItemHeaderSize + uint64_t{code->insnsSize} * 2;
    if (((reinterpret_cast<uintptr_t>(image->pBase) + triesOff) & 3) != 0) triesOff += 2;
    const uint64_t handlersOff = triesOff + uint64_t{code->triesSize} * sizeof(TryItem);
    if (!imageHasRange(image, triesOff, handlersOff - triesOff)) {
        std::fprintf(stderr, "Trouble reading catch table at 0x%08llx\n", static_cast<unsigned long long>(triesOff));
        return;
    }
    const uint8_t* limit = image->pBase + image->imageLength;

    char line[64];
    for (uint32_t t = 0; t < code->triesSize; ++t) {
        const TryItem* tryItem = reinterpret_cast<const TryItem*>(image->pBase + triesOff + t * sizeof(TryItem));
        const uint32_t start = tryItem->startAddr;
        char* p = line;
        p = putAddress(std::strcpy(p, "        0x") + 10, start);
        p = putAddress(std::strcpy(p, " - 0x") + 5, start + tryItem->insnCount);
        *p++ = '\n';
        outWrite(line, static_cast<size_t>(p - line));

        const uint64_t handlerOff = handlersOff + tryItem->handlerOff;
        if (handlerOff >= image->imageLength) {
            std::fprintf(stderr, "Trouble reading catch handler at 0x%08llx\n",
                         static_cast<unsigned long long>(handlerOff));
            continue;
        }
        const uint8_t* cursor = image->pBase + handlerOff;
        bool ok = true;
        const int32_t size = readSleb128Plain(&cursor, limit, &ok);
        const bool catchAll = size <= 0;
        const uint32_t typedCount = size > 0 ? static_cast<uint32_t>(size) : 0u - static_cast<uint32_t>(size);
        for (uint32_t h = 0; ok && h < typedCount; ++h) {
            const uint32_t typeIdx = readUleb128Plain(&cursor, limit, &ok);
            const uint32_t addr = readUleb128Plain(&cursor, limit, &ok);
            if (!ok) break;
            const char* descriptor = orInvalid(typeDescriptorAt(image, typeIdx));
            outText("          ");
            outText(descriptor);
            p = putAddress(std::strcpy(line, " -> 0x") + 6, addr);
            *p++ = '\n';
            outWrite(line, static_cast<size_t>(p - line));
        }
        if (ok && catchAll) {
            const uint32_t addr = readUleb128Plain(&cursor, limit, &ok);
            if (ok) {
                p = putAddress(std::strcpy(line, "          <any> -> 0x") + 21, addr);
                *p++ = '\n';
                outWrite(line, static_cast<size_t>(p - line));
            }
        }
        if (!ok) {
            std::fprintf(stderr, "Trouble reading catch handler at 0x%08llx\n",
                         static_cast<unsigned long long>(handlerOff));
        }
    }
}

void printMethodPositions(const KivImage* image, const CodeItem* code, const MethodEntry* method) {
    outText("      positions     : \n");
    walkMethodDebugInfo(image, code, method, printPositionEntry, nullptr);
}

void printMethodLocals(const KivImage* image, const CodeItem* code, const MethodEntry* method) {
    outText("      locals        : \n");
    walkMethodDebugInfo(image, code, method, nullptr, printLocalEntry);
}

int printPositionEntry(void*, uint32_t address, int32_t line) {
    char text[48];
    char* p = putAddress(std::strcpy(text, "        0x") + 10, address);
    p = putSigned(std::strcpy(p, " line=") + 6, line);
    *p++ = '\n';
    outWrite(text, static_cast<size_t>(p - text));
    return 0;
}

void printLocalEntry(void*, uint16_t reg, uint16_t startAddress, uint32_t endAddress, const char* name,
                     const char* descriptor, const char* signature) {
    char text[48];
    char* p = putAddress(std::strcpy(text, "        0x") + 10, startAddress);
    p = putAddress(std::strcpy(p, " - 0x") + 5, endAddress);
    p = putUnsigned(std::strcpy(p, " reg=") + 5, reg);
    *p++ = ' ';
    outWrite(text, static_cast<size_t>(p - text));
    outText(name != nullptr ? name : kNoneText);
    outChar(' ');
    outText(descriptor != nullptr ? descriptor : kNoneText);
    outChar(' ');
    outText(signature != nullptr ? signature : "");
    outChar('\n');
}
