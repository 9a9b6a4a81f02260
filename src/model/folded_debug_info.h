// A debug-info stream folded once, by its offset, for the replays of all the
// methods that name it.
//
// What a replay hands on depends on its method in a few places only: where
// it turns invalid (a register at or beyond the method's registersSize, a
// restart of a register that holds nothing), which registers start live
// ("this" and the named parameters), and the end address of the locals
// still live at the end. The rest is the stream's own. The folded form
// keeps the opcodes as runs of stream bytes that a replay walks again,
// leaves out of them what hands nothing on in any method, and keeps beside
// them the few operations whose effect depends on the method:
//  - position runs: stretches in which special opcodes lie less than
//    kFoldGap (64) bytes apart, each with the address and line at its start;
//  - local runs: the same for the operations that end a live local, start
//    one in a register that has held one, or restart one, each with the
//    address at its start;
//  - the first start in each register and the first end of a register
//    that nothing has used yet, where they lie outside the local runs: a
//    replay applies a first start when it next meets the register (or at
//    the end), and a first end only in a register that the method starts
//    live;
//  - what tells where the replay of a given method turns invalid: the
//    register operations whose register rises above all before them, the
//    first restart of each register before anything starts there (invalid
//    unless the method starts that register), and the fault that every
//    method meets (a reference outside its table, a restart of a local
//    without a name or a type, a stream that runs out of the image).
//
// A replay of one method thus walks at most about kFoldGap bytes of stream
// for each entry it hands on and each register that the method starts,
// besides the stream's head (the parameter names, of which it reads no
// more than the method's prototype has parameters) and searches in the
// tables. Runs of either kind lie kFoldGap bytes apart at least, so they
// take at most 28 bytes for each kFoldGap bytes of stream. A record of a
// register operation is its offset alone, in as few bytes as the stream's
// length needs (two below 64 kB, three below 16 MB): the register and the
// opcode are read again at the offset, and the address is found by walking
// from an address mark, of which there is one for every kFoldGap bytes of
// stream at most. A register operation takes two bytes of stream at least
// and three for the registers from 128 on, and a register has at most one
// first start, one first end and one first restart, so the records take
// about as many bytes as the operations they stand for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/debug_info.h"

namespace kiv::model {

// An offset past every stream: no fault, or no place where a replay turns invalid.
inline constexpr uint64_t kNoFault = UINT64_MAX;

struct FoldedPositionRun {
    uint32_t begin;    // the offset of its first special opcode
    uint32_t end;      // just past its last one
    uint32_t address;  // the address and line before its first opcode
    uint32_t line;
};

struct FoldedLocalRun {
    uint32_t begin;    // the offset of its first operation
    uint32_t end;      // just past its last one
    uint32_t address;  // the address at its start
};

// Offsets of opcodes in one stream, each held as its distance from the
// stream's start in `width` bytes, little-endian.
struct FoldedOffsets {
    uint32_t base = 0;  // the stream's offset
    uint8_t width = 1;
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size() / width; }
    bool empty() const { return bytes.empty(); }
    uint32_t operator[](size_t i) const {
        const uint8_t* at = bytes.data() + i * width;
        uint32_t distance = 0;
        for (uint8_t b = 0; b < width; ++b) distance |= static_cast<uint32_t>(at[b]) << (8 * b);
        return base + distance;
    }
};

struct FoldedDebugInfo {
    uint32_t debugInfoOff = 0;
    // False when the head (line_start, parameters_size, the parameter names)
    // cannot be read, or a name is not a text of the image: every replay is
    // invalid before its first entry.
    bool headReadable = false;
    // The opcode at which every replay turns invalid, or kNoFault when the
    // stream reaches its end opcode.
    uint64_t faultOff = kNoFault;
    std::vector<FoldedPositionRun> positionRuns;   // in stream order
    std::vector<FoldedLocalRun> localRuns;         // in stream order
    FoldedOffsets firstStarts;    // outside the local runs, by register
    FoldedOffsets firstEnds;      // outside the local runs, by register
    FoldedOffsets firstRestarts;  // in stream order
    // In stream order: register operations whose register lies above those
    // of all before them, the first of them and then each that lies
    // kFoldGap bytes or more after the one kept before it; every other such
    // operation lies less than kFoldGap bytes after a kept one.
    FoldedOffsets registerRises;
    // In stream order: operations with the address there, kFoldGap bytes
    // apart at least; each first start and first end lies less than
    // kFoldGap bytes after one.
    FoldedOffsets addressMarks;
    std::vector<uint32_t> markAddresses;
};

// Folds the stream at debugInfoOff of the image that `texts` serves.
void foldDebugInfo(ImageTexts* texts, uint32_t debugInfoOff, FoldedDebugInfo* folded);

// ---- The replay of a folded stream ------------------------------------------

namespace debug_info_detail {

// Where the replay of the walk's method turns invalid: the first register
// operation at or beyond its registersSize, and the first operation at
// which it is invalid for any reason; kNoFault for none.
struct FoldedCuts {
    uint64_t registerCut;
    uint64_t cut;
};
// Called once startReplay has started the method's registers.
FoldedCuts foldedCutsOf(const Walk* walk, const FoldedDebugInfo& folded);

// The register of the register operation at `offset`.
uint16_t registerAt(const KivImage* image, uint32_t offset);
// The address at the first start or first end at `offset`.
uint32_t addressAt(const KivImage* image, const FoldedDebugInfo& folded, uint32_t offset);

// The first ends and first starts outside the runs of the registers that
// startReplay started, into the scratch's `between`, in stream order; those
// registers need no other first start.
void planBetweenRuns(Walk* walk, const FoldedDebugInfo& folded);

// Applies the register's first start when it lies outside the runs before
// `before`, and marks the register's first start resolved unless it lies
// after that.
void resolveFirstStart(Walk* walk, const FoldedDebugInfo& folded, uint16_t reg, uint32_t before);

// The name, type and signature of the start at `offset` into *slot (texts
// none where the stream gives none).
void readStartTexts(ImageTexts* texts, uint32_t offset, LocalSlot* slot);

template <typename Entries>
struct FoldedPositions {
    Entries& entries;
    uint32_t address;
    uint32_t line;  // signed arithmetic done as u32

    bool operand(uint8_t /*opcode*/, DebugOperand kind, uint32_t value) {
        if (kind == DebugOperand::kAddressDelta) address += value;
        if (kind == DebugOperand::kLineDelta) line += value;
        return true;
    }
    DebugStep opcode(uint8_t opcode) {
        if (opcode >= kDbgFirstSpecial) {
            const SpecialStep step = kSpecialSteps.steps[opcode];
            address += step.address;
            line += static_cast<uint32_t>(static_cast<int32_t>(step.line));
            entries.position(address, static_cast<int32_t>(line));
        }
        return DebugStep::kGoOn;
    }
};

template <typename Entries>
struct LocalsOnly {
    Entries& entries;
    bool position(uint32_t /*address*/, int32_t /*line*/) { return false; }
    void local(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
        entries.local(reg, startAddress, endAddress, slot);
    }
};

// The replay's walk of a local run: before the replay takes a register, the
// register's first start, when it was left out of the runs before this one.
template <typename Entries>
struct FoldedLocals {
    Replay<LocalsOnly<Entries>> replay;
    const FoldedDebugInfo& folded;
    uint32_t runBegin = 0;

    bool operand(uint8_t opcode, DebugOperand kind, uint32_t value) {
        if (kind == DebugOperand::kRegister) {
            const uint16_t reg = static_cast<uint16_t>(value);
            Walk* walk = replay.walk;
            if (reg < walk->registersSize && walk->pScratch->slots[reg].startResolved == 0)
                resolveFirstStart(walk, folded, reg, runBegin);
        }
        return replay.operand(opcode, kind, value);
    }
    DebugStep opcode(uint8_t opcode) { return replay.opcode(opcode); }
};

// A first end or first start between the runs, in a register that the
// method started.
template <typename Locals>
void applyBetweenRuns(Walk* walk, Locals& locals, const DebugRegisterOp& op) {
    emitLocalIfLive(walk, locals, op.reg, op.address);
    if (op.opcode == kDbgEndLocal) {
        if (walk->pScratch->slots[op.reg].live != 0) writeSlot(walk, op.reg).live = 0;
        return;
    }
    LocalSlot texts{};
    readStartTexts(walk->pTexts, op.offset, &texts);
    startLocal(walk, op.reg, texts.name, texts.descriptor, texts.signature, op.address);
}

template <typename Entries>
void replayFoldedPositions(const KivImage* image, const FoldedDebugInfo& folded, uint64_t cut, Entries& entries) {
    FoldedPositions<Entries> positions{entries, 0, 0};
    for (const FoldedPositionRun& run : folded.positionRuns) {
        if (run.begin >= cut) break;
        positions.address = run.address;
        positions.line = run.line;
        DebugInfoCursor cursor{ByteCursor::over(image->pBase, std::min<uint64_t>(run.end, cut), run.begin),
                               Leb128Form::kLoose};
        walkDebugOpcodes(&cursor, positions);
    }
}

// The locals, up to where the replay turns invalid, and when it does not,
// the locals still live at the end in register order: those that the walk
// holds, and those whose first start it never met.
template <typename Entries>
void replayFoldedLocals(Walk* walk, const FoldedDebugInfo& folded, const FoldedCuts& cuts, Entries& entries) {
    LocalsOnly<Entries> locals{entries};
    planBetweenRuns(walk, folded);
    const std::vector<DebugRegisterOp>& between = walk->pScratch->between;
    size_t next = 0;
    const auto applyBefore = [&](uint64_t limit) {
        for (; next < between.size() && between[next].offset < limit; ++next)
            applyBetweenRuns(walk, locals, between[next]);
    };
    FoldedLocals<Entries> runs{Replay<LocalsOnly<Entries>>{walk, locals, 0, 0}, folded};
    const uint8_t* base = walk->pTexts->pImage->pBase;
    for (const FoldedLocalRun& run : folded.localRuns) {
        if (run.begin >= cuts.registerCut) break;
        applyBefore(run.begin);
        runs.replay.address = run.address;
        runs.runBegin = run.begin;
        DebugInfoCursor cursor{ByteCursor::over(base, run.end, run.begin), Leb128Form::kLoose};
        // The run's end is the end of its range; anything else ends the replay.
        if (walkDebugOpcodes(&cursor, runs).end != DebugWalkEnd::kNoOpcode) return;
    }
    applyBefore(cuts.registerCut);
    if (cuts.cut != kNoFault) return;

    std::vector<uint16_t>& touched = walk->pScratch->touched;
    std::sort(touched.begin(), touched.end());
    const FoldedOffsets& starts = folded.firstStarts;
    const KivImage* image = walk->pTexts->pImage;
    const uint32_t end = walk->pCode->insnsSize;
    size_t s = 0;
    const auto emitStartsBelow = [&](uint32_t reg) {
        for (; s < starts.size(); ++s) {
            const uint32_t offset = starts[s];
            const uint16_t startReg = registerAt(image, offset);
            if (startReg >= reg) break;
            LocalSlot texts{};
            readStartTexts(walk->pTexts, offset, &texts);
            locals.local(startReg, static_cast<uint16_t>(addressAt(image, folded, offset)), end, texts);
        }
    };
    for (uint16_t reg : touched) {
        emitStartsBelow(reg);
        if (s < starts.size() && registerAt(image, starts[s]) == reg) ++s;  // the walk holds it
        emitLocalIfLive(walk, locals, reg, end);
    }
    emitStartsBelow(UINT32_MAX);
}

}  // namespace debug_info_detail

// Replays `folded` for one method, as replayDebugInfo replays the stream
// for it: hands `entries` each position, as entries.position(address,
// line), then entries.positionsDone(valid), then each local, as
// entries.local(reg, startAddress, endAddress, slot). The positions and the
// locals come each in the order of that replay. classDescriptor, protoIdx
// and accessFlags as there; codeItem names the folded stream. False when
// the stream is invalid for the method; nothing is logged.
template <typename Entries>
bool replayFoldedDebugInfo(ImageTexts* texts, const FoldedDebugInfo& folded, const CodeItem* codeItem,
                           std::string_view classDescriptor, uint32_t protoIdx, uint32_t accessFlags,
                           Entries& entries, DebugInfoScratch* scratch) {
    using namespace debug_info_detail;
    Walk walk{texts, codeItem, scratch, codeItem->registersSize};
    bool started = false;
    if (folded.headReadable) {
        DebugInfoCursor head =
            DebugInfoCursor::at(imageCursor(texts->pImage), folded.debugInfoOff, Leb128Form::kLoose);
        uint32_t line;
        started = startReplay(&walk, &head, classDescriptor, protoIdx, accessFlags, &line);
    }
    FoldedCuts cuts{kNoFault, kNoFault};
    if (started) {
        cuts = foldedCutsOf(&walk, folded);
        replayFoldedPositions(texts->pImage, folded, cuts.cut, entries);
    }
    const bool valid = started && cuts.cut == kNoFault;
    entries.positionsDone(valid);
    if (started) replayFoldedLocals(&walk, folded, cuts, entries);
    endReplay(&walk);
    return valid;
}

// ---- The folded streams of one image ----------------------------------------

// A direct replay that reads more of its stream than this makes the stream
// one to fold when another method names it.
inline constexpr uint64_t kLongDebugInfo = 512;

// The streams that a direct replay found long, by offset, each with its
// folded form once a second method has named it.
struct FoldedDebugInfoTable {
    std::unordered_map<uint32_t, std::unique_ptr<FoldedDebugInfo>> streams;
};

const FoldedDebugInfo* foldedDebugInfoOf(FoldedDebugInfoTable* table, ImageTexts* texts, uint32_t debugInfoOff);
void noteLongDebugInfo(FoldedDebugInfoTable* table, uint32_t debugInfoOff);

// The folded form of the stream at debugInfoOff, folded now if need be,
// when a direct replay has found it long; null when it is to be replayed
// directly.
inline const FoldedDebugInfo* foldedDebugInfoAt(FoldedDebugInfoTable* table, ImageTexts* texts,
                                                uint32_t debugInfoOff) {
    if (table->streams.empty() || debugInfoOff == 0) return nullptr;
    return foldedDebugInfoOf(table, texts, debugInfoOff);
}

// Tells the table where a direct replay of the stream at debugInfoOff
// stopped reading.
inline void noteDirectReplay(FoldedDebugInfoTable* table, uint32_t debugInfoOff, uint64_t streamEnd) {
    if (streamEnd - debugInfoOff > kLongDebugInfo) noteLongDebugInfo(table, debugInfoOff);
}

}  // namespace kiv::model
