/*
 * Prints the code part of a method in the plain layout: register counts, the optional instruction
 * listing, the try ranges with their handlers, then debug positions and locals. printCodeItem runs
 * these sections in a fixed order, and once the code item is found, trouble in the catch table
 * does not stop the sections after it. The debug information is walked twice, each time with one
 * callback that gets the DumpContext back as its untyped context. Short lines are put together in
 * stack buffers and written by length, while texts from the image go straight to the output.
 */
#include "tool/code_printers.h"

#include <cstdio>
#include <cstring>

#include "model/catch_handlers.h"
#include "model/debug_info.h"
#include "tool/bytecode_lister.h"
#include "tool/output.h"
#include "tool/printer_texts.h"

namespace {

// Walks a method's debug information with one of the two printers, which
// get the context; a method whose id is not in the image has none to show.
void walkMethodDebugInfo(DumpContext* ctx, const KivImage* image, const CodeItem* code, const MethodEntry* method,
                         PositionCallback positionCb, LocalCallback localCb) {
    const MethodIdItem* methodId = methodIdAt(image, method->methodIdx);
    if (methodId == nullptr) return;
    const char* classDescriptor = orInvalid(typeDescriptorAt(image, methodId->classIdx));
    // The callbacks cast their context back to DumpContext, so ctx must be what is passed here.
    // Both walks of a method use the same debugScratch.
    walkDebugInfo(image, code, classDescriptor, methodId->protoIdx, method->accessFlags, positionCb, localCb, ctx,
                  &ctx->debugScratch);
}

// Writes the address and returns the position after its last digit. 0x1f gives "001f"; 0x12345
// still has bits above 16 but none above 20, so it gets five digits. The limit of 8 also keeps the
// shift below 32, where it would be undefined for a 32-bit value.
char* putAddress(char* p, uint32_t value) {
    // "%04x": at least four digits.
    int digits = 4;
    while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
    return putHex(p, value, digits);
}

// The lines of the handler at the cursor: its typed pairs, then its
// catch-all. False when a number of it cannot be read; the lines before that
// number stay printed.
bool printCatchHandler(OutputSink out, const KivImage* image, CatchHandlerCursor handler) {
    // The signed size tells both how many typed pairs follow and whether a catch-all address comes
    // after them. The cursor is a copy, so reading here does not move the caller's.
    int32_t size;
    if (!handler.readSize(&size)) return false;
    char line[48];
    const uint32_t pairs = catchHandlerPairCount(size);
    for (uint32_t h = 0; h < pairs; ++h) {
        uint32_t typeIdx;
        uint32_t addr;
        // The type has to be read before the address, as both come from one stream; a failure in
        // either prints nothing for this pair.
        if (!handler.readPairType(&typeIdx) || !handler.readPairAddr(&addr)) return false;
        // The type text has no length limit here, so it bypasses the line buffer.
        outText(out, "          ");
        outText(out, orInvalid(typeDescriptorAt(image, typeIdx)));
        // 6 is the length of " -> 0x"; with at most 8 digits and the newline the buffer needs 15
        // characters.
        char* p = putAddress(std::strcpy(line, " -> 0x") + 6, addr);
        *p++ = '\n';
        outWrite(out, line, static_cast<size_t>(p - line));
    }
    if (catchHandlerHasCatchAll(size)) {
        uint32_t addr;
        if (!handler.readCatchAllAddr(&addr)) return false;
        // 21 is the length of the prefix: 10 spaces, 5 for "<any>" and 6 for the arrow and "0x".
        // Change the text and the number together.
        char* p = putAddress(std::strcpy(line, "          <any> -> 0x") + 21, addr);
        *p++ = '\n';
        outWrite(out, line, static_cast<size_t>(p - line));
    }
    return true;
}

}  // namespace

void printNewline(DumpContext* ctx) {
    outChar(ctx->out, '\n');
}

void printCodeItem(DumpContext* ctx, const KivImage* image, const MethodEntry* method) {
    const OutputSink out = ctx->out;
    const CodeItem* code = codeItemAt(image, method->codeOff);
    if (code == nullptr) {
        std::fprintf(stderr, "Trouble reading code item at 0x%08x\n", method->codeOff);
        return;
    }
    outText(out, "      registers     : ");
    outDecimal(out, code->registersSize);
    outText(out, "\n      ins           : ");
    outDecimal(out, code->insSize);
    outText(out, "\n      outs          : ");
    outDecimal(out, code->outsSize);
    outText(out, "\n      insns size    : ");
    outDecimal(out, static_cast<int32_t>(code->insnsSize));
    outText(out, " 16-bit code units\n");
    if (ctx->settings.disassembleCode) {
        listMethodBytecode(ctx, image, method);
    }
    printCatchTable(ctx, image, code);
    printMethodPositions(ctx, image, code, method);
    printMethodLocals(ctx, image, code, method);
}

void printCatchTable(DumpContext* ctx, const KivImage* image, const CodeItem* code) {
    const OutputSink out = ctx->out;
    if (code->triesSize == 0) {
        outText(out, "      catches       : (none)\n");
        return;
    }
    outPrintf(out, "      catches       : %d\n", code->triesSize);
    // The layout is computed from the offset in the image, so the pointer is turned back into one
    // by subtracting the image base.
    const uint64_t codeOff = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(code) - image->pBase);
    const TryLayout layout = tryLayoutOf(codeOff, code->insnsSize, code->triesSize);
    const ByteCursor bytes = imageCursor(image);
    // One test covers the whole table of try items, up to where the handlers begin. The handlers
    // are not covered by it; their reads report failure one by one.
    if (!bytes.hasRange(layout.triesOff, layout.handlersOff - layout.triesOff)) {
        std::fprintf(stderr, "Trouble reading catch table at 0x%08llx\n",
                     static_cast<unsigned long long>(layout.triesOff));
        return;
    }

    char line[64];
    for (uint32_t t = 0; t < code->triesSize; ++t) {
        TryItem tryItem;
        if (!readTryItem(bytes, layout, t, &tryItem)) break;  // not inside the range tested above
        char* p = line;
        p = putAddress(std::strcpy(p, "        0x") + 10, tryItem.startAddr);
        // The second address is the first one after the range: start 0x10 with a count of 6 prints
        // "0x0010 - 0x0016".
        p = putAddress(std::strcpy(p, " - 0x") + 5, tryItem.startAddr + tryItem.insnCount);
        *p++ = '\n';
        outWrite(out, line, static_cast<size_t>(p - line));
        // handlerOff counts from the start of the handler area, so it is added to handlersOff. A
        // handler that cannot be read is reported and the loop goes on with the next try item.
        if (!printCatchHandler(out, image, CatchHandlerCursor::at(bytes, layout.handlersOff + tryItem.handlerOff,
                                                             Leb128Form::kLoose))) {
            std::fprintf(stderr, "Trouble reading catch handler at 0x%08llx\n",
                         static_cast<unsigned long long>(layout.handlersOff + tryItem.handlerOff));
        }
    }
}

void printMethodPositions(DumpContext* ctx, const KivImage* image, const CodeItem* code, const MethodEntry* method) {
    outText(ctx->out, "      positions     : \n");
    // The null callback leaves the locals out of this walk; printMethodLocals does the reverse.
    walkMethodDebugInfo(ctx, image, code, method, printPositionEntry, nullptr);
}

void printMethodLocals(DumpContext* ctx, const KivImage* image, const CodeItem* code, const MethodEntry* method) {
    outText(ctx->out, "      locals        : \n");
    walkMethodDebugInfo(ctx, image, code, method, nullptr, printLocalEntry);
}

int printPositionEntry(void* context, uint32_t address, int32_t line) {
    const OutputSink out = static_cast<DumpContext*>(context)->out;
    char text[48];
    char* p = putAddress(std::strcpy(text, "        0x") + 10, address);
    // At most 10 + 8 + 6 + 11 characters and the newline, 36 in all, go into the 48 of the buffer,
    // counting the sign of a negative line.
    p = putSigned(std::strcpy(p, " line=") + 6, line);
    *p++ = '\n';
    outWrite(out, text, static_cast<size_t>(p - text));
    return 0;
}

void printLocalEntry(void* context, uint16_t reg, uint16_t startAddress, uint32_t endAddress, const char* name,
                     const char* descriptor, const char* signature) {
    const OutputSink out = static_cast<DumpContext*>(context)->out;
    char text[48];
    // The start has 16 bits and so takes exactly four digits, while the end has 32 and may take up
    // to eight.
    char* p = putAddress(std::strcpy(text, "        0x") + 10, startAddress);
    p = putAddress(std::strcpy(p, " - 0x") + 5, endAddress);
    p = putUnsigned(std::strcpy(p, " reg=") + 5, reg);
    *p++ = ' ';
    outWrite(out, text, static_cast<size_t>(p - text));
    // Name, descriptor and signature can be of any length, so they are not copied into the buffer.
    // A missing name or descriptor prints kNoneText; a missing signature prints nothing, and the
    // line then ends with the space before it.
    outText(out, name != nullptr ? name : kNoneText);
    outChar(out, ' ');
    outText(out, descriptor != nullptr ? descriptor : kNoneText);
    outChar(out, ' ');
    outText(out, signature != nullptr ? signature : "");
    outChar(out, '\n');
}
