#include "tool/code_printers.h"

#include <algorithm>
#include <cstdio>

#include "model/catch_handlers.h"
#include "tool/bytecode_lister.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "platform/diagnostics.h"
#include "platform/memory.h"

namespace kiv::tool {

using namespace kiv::model;
using namespace kiv::platform;

namespace {

// "%04x" of an address.
char* putAddress(char* p, uint32_t value) {
    return putHexAtLeast(p, value, 4);
}

// " -> 0x%04x\n" after a handler's type.
constexpr size_t kHandlerTailRoom = 8 + kHexRoom;

// The lines of the handler at the cursor: its typed pairs, then its
// catch-all. False when a number of it cannot be read; the lines before that
// number stay printed.
bool printCatchHandler(OutputWriter& out, ImageTexts& texts, CatchHandlerCursor handler) {
    int32_t size;
    if (!handler.readSize(&size)) return false;
    const uint32_t pairs = catchHandlerPairCount(size);
    for (uint32_t h = 0; h < pairs; ++h) {
        uint32_t typeIdx;
        uint32_t addr;
        if (!handler.readPairType(&typeIdx) || !handler.readPairAddr(&addr)) return false;
        out.add("          ");
        out.add(typeText(&texts, typeIdx).value_or(kInvalidText));
        char* p = putLiteral(out.reserve(kHandlerTailRoom), " -> 0x");
        p = putAddress(p, addr);
        *p++ = '\n';
        out.commit(p);
    }
    if (catchHandlerHasCatchAll(size)) {
        uint32_t addr;
        if (!handler.readCatchAllAddr(&addr)) return false;
        char* p = putLiteral(out.reserve(32 + kHandlerTailRoom), "          <any> -> 0x");
        p = putAddress(p, addr);
        *p++ = '\n';
        out.commit(p);
    }
    return true;
}

void printCatchTable(DumpContext* ctx, const CodeItem* code) {
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;
    if (code->triesSize == 0) {
        out.add("      catches       : (none)\n");
        return;
    }
    out.add("      catches       : ");
    out.addDecimal(code->triesSize);
    out.add('\n');
    ImageTexts& texts = ctx->texts;
    const uint64_t codeOff = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(code) - image->pBase);
    const TryLayout layout = tryLayoutOf(codeOff, code->insnsSize, code->triesSize);
    const ByteCursor bytes = imageCursor(image);
    if (!bytes.hasRange(layout.triesOff, layout.handlersOff - layout.triesOff)) {
        diagnostic("Trouble reading catch table at 0x%08llx\n",
                     static_cast<unsigned long long>(layout.triesOff));
        return;
    }

    for (uint32_t t = 0; t < code->triesSize; ++t) {
        TryItem tryItem;
        if (!readTryItem(bytes, layout, t, &tryItem)) break;  // not inside the range tested above
        char* p = putAddress(putLiteral(out.reserve(64), "        0x"), tryItem.startAddr);
        p = putAddress(putLiteral(p, " - 0x"), tryItem.startAddr + tryItem.insnCount);
        *p++ = '\n';
        out.commit(p);
        if (!printCatchHandler(out, texts, CatchHandlerCursor::at(bytes, layout.handlersOff + tryItem.handlerOff,
                                                                 Leb128Form::kLoose))) {
            diagnostic("Trouble reading catch handler at 0x%08llx\n",
                         static_cast<unsigned long long>(layout.handlersOff + tryItem.handlerOff));
        }
    }
}

// "        0x%04x line=%d\n".
void printPositionLine(OutputWriter& out, uint32_t address, int32_t line) {
    char* p = putAddress(putLiteral(out.reserve(64), "        0x"), address);
    p = putDecimal(putLiteral(p, " line="), line);
    *p++ = '\n';
    out.commit(p);
}

// Hot: once per local variable.
[[gnu::hot]] void printLocalLine(OutputWriter& out, const KeptLocalEntry& local) {
    const std::string_view name = local.name.data() != nullptr ? local.name : std::string_view(kNoneText);
    const std::string_view descriptor =
        local.descriptor.data() != nullptr ? local.descriptor : std::string_view(kNoneText);
    const size_t texts = name.size() + descriptor.size() + local.signature.size();
    const bool oneRoom = texts <= OutputWriter::kMaxReserve - 64;
    char* p = putAddress(putLiteral(out.reserve(oneRoom ? 64 + texts : 64), "        0x"), local.startAddress);
    p = putAddress(putLiteral(p, " - 0x"), local.endAddress);
    p = putDecimal(putLiteral(p, " reg="), local.reg);
    *p++ = ' ';
    if (oneRoom) {
        p = putText(p, name);
        *p++ = ' ';
        p = putText(p, descriptor);
        *p++ = ' ';
        p = putText(p, local.signature);
        *p++ = '\n';
        out.commit(p);
        return;
    }
    out.commit(p);
    out.add(name);
    out.add(' ');
    out.add(descriptor);
    out.add(' ');
    out.add(local.signature);
    out.add('\n');
}

KeptLocalEntry keptLocal(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
    return KeptLocalEntry{reg, startAddress, endAddress, slot.name, slot.descriptor, slot.signature};
}

// The local variables that the walk keeps until its positions are written,
// at most this many; a walk that finds more is made once more for them.
constexpr size_t kKeptLocalsLimit = 4096;

// The entries of a method's walk: each position line written as it comes,
// each local variable kept until the positions are done, as long as there
// are few of them.
struct PrintedEntries {
    OutputWriter& out;
    std::vector<KeptLocalEntry>& kept;
    bool tooMany = false;  // more locals than are kept

    bool position(uint32_t address, int32_t line) {
        printPositionLine(out, address, line);
        return false;
    }
    void local(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
        if (kept.size() == kKeptLocalsLimit) {
            tooMany = true;
            return;
        }
        if (kept.size() == kept.capacity()) {
            const size_t room = std::min(kept.empty() ? 16 : 2 * kept.size(), kKeptLocalsLimit);
            growFor("local variables", room * sizeof(KeptLocalEntry), [&] { kept.reserve(room); });
        }
        kept.push_back(keptLocal(reg, startAddress, endAddress, slot));
    }
};

// The entries of the second walk of a method with many locals: each local
// line written as it comes.
struct LocalLines {
    OutputWriter& out;

    bool position(uint32_t /*address*/, int32_t /*line*/) { return false; }
    void local(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
        printLocalLine(out, keptLocal(reg, startAddress, endAddress, slot));
    }
};

// The entries of the replay of a folded stream: positions, then locals,
// each written as it comes, with the invalid stream told between them.
struct FoldedLines {
    DumpContext* ctx;
    std::string_view classDescriptor;
    uint32_t protoIdx;

    void position(uint32_t address, int32_t line) { printPositionLine(*ctx->out, address, line); }
    void positionsDone(bool valid) {
        if (!valid) reportInvalidDebugInfo(&ctx->texts, classDescriptor.data(), protoIdx);
        ctx->out->add("      locals        : \n");
    }
    void local(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
        printLocalLine(*ctx->out, keptLocal(reg, startAddress, endAddress, slot));
    }
};

// The sections of a method whose stream many methods name, from its folded form.
[[gnu::noinline]] void printFoldedDebugInfo(DumpContext* ctx, const FoldedDebugInfo& folded, const CodeItem* code,
                                            const MethodEntry* method, std::string_view classDescriptor,
                                            uint32_t protoIdx) {
    FoldedLines lines{ctx, classDescriptor, protoIdx};
    if (!replayFoldedDebugInfo(&ctx->texts, folded, code, classDescriptor, protoIdx, method->accessFlags, lines,
                               &ctx->debugScratch))
        reportInvalidDebugInfo(&ctx->texts, classDescriptor.data(), protoIdx);
}

// The local lines of a method with more locals than are kept, from a second walk.
[[gnu::noinline]] void printManyLocals(DumpContext* ctx, const CodeItem* code, const MethodEntry* method,
                                       std::string_view classDescriptor, uint32_t protoIdx) {
    LocalLines lines{*ctx->out};
    replayDebugInfo(&ctx->texts, code, classDescriptor, protoIdx, method->accessFlags, lines, &ctx->debugScratch);
}

// The "positions" and "locals" sections of a method. A stream that many
// methods name is replayed in its folded form; any other is walked once,
// the position lines written as the walk meets them, the local variables
// kept until it ends and then written under their heading (or, when there
// are many, taken from a second walk). Out of line, so that the walk is
// inlined here and keeps its cursor in a register.
[[gnu::noinline]] void printMethodDebugInfo(DumpContext* ctx, const CodeItem* code, const MethodEntry* method) {
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;
    out.add("      positions     : \n");
    // A method whose id is not in the image has no debug information to show.
    const MethodIdItem* methodId = methodIdAt(image, method->methodIdx);
    if (methodId == nullptr) {
        out.add("      locals        : \n");
        return;
    }
    ImageTexts& texts = ctx->texts;
    const std::string_view classDescriptor = typeText(&texts, methodId->classIdx).value_or(kInvalidText);
    const uint32_t protoIdx = methodId->protoIdx;
    if (const FoldedDebugInfo* folded = foldedDebugInfoAt(&ctx->debugFolds, &texts, code->debugInfoOff)) {
        printFoldedDebugInfo(ctx, *folded, code, method, classDescriptor, protoIdx);
        return;
    }

    ctx->keptLocals.clear();
    PrintedEntries entries{out, ctx->keptLocals};
    uint64_t streamEnd;
    const bool valid = replayDebugInfo(&texts, code, classDescriptor, protoIdx, method->accessFlags, entries,
                                       &ctx->debugScratch, &streamEnd);
    // The positions and the locals are two listings of the same stream,
    // and each tells of an invalid one.
    if (!valid) reportInvalidDebugInfo(&ctx->texts, classDescriptor.data(), protoIdx);
    out.add("      locals        : \n");
    if (entries.tooMany) {
        printManyLocals(ctx, code, method, classDescriptor, protoIdx);
    } else {
        for (const KeptLocalEntry& local : ctx->keptLocals) printLocalLine(out, local);
    }
    if (!valid) reportInvalidDebugInfo(&ctx->texts, classDescriptor.data(), protoIdx);
    noteDirectReplay(&ctx->debugFolds, code->debugInfoOff, streamEnd);
}

}  // namespace

void printNewline(DumpContext* ctx) {
    ctx->out->add('\n');
}

// Hot: once per method with code.
[[gnu::hot]] void printCodeItem(DumpContext* ctx, const MethodEntry* method) {
    OutputWriter& out = *ctx->out;
    const CodeItem* code = codeItemAt(ctx->image(), method->codeOff);
    if (code == nullptr) {
        diagnostic("Trouble reading code item at 0x%08x\n", method->codeOff);
        return;
    }
    char* p = out.reserve(160);
    p = putDecimal(putLiteral(p, "      registers     : "), code->registersSize);
    p = putDecimal(putLiteral(p, "\n      ins           : "), code->insSize);
    p = putDecimal(putLiteral(p, "\n      outs          : "), code->outsSize);
    p = putDecimal(putLiteral(p, "\n      insns size    : "), static_cast<int32_t>(code->insnsSize));
    out.commit(putLiteral(p, " 16-bit code units\n"));
    if (ctx->settings.disassembleCode) {
        listMethodBytecode(ctx, method);
    }
    printCatchTable(ctx, code);
    printMethodDebugInfo(ctx, code, method);
}

}  // namespace kiv::tool
