#include "model/folded_debug_info.h"

#include "platform/memory.h"

namespace kiv::model {

using namespace kiv::platform;

using namespace debug_info_detail;

namespace {

// Silent bytes (opcodes that hand nothing on) that end a run.
constexpr uint32_t kFoldGap = 64;

// One more record in a table of the folded form, which grows with the stream.
template <typename Record>
void keep(std::vector<Record>& records, const Record& record) {
    if (records.size() == records.capacity()) {
        const size_t room = records.empty() ? 16 : 2 * records.size();
        growFor("debug info index", room * sizeof(Record), [&] { records.reserve(room); });
    }
    records.push_back(record);
}

// What the operations so far have made of a register, in every method whose
// replay has not turned invalid before.
enum RegisterState : uint8_t {
    kUnused,          // nothing yet: live in a method that starts it, else dead
    kEndedUnused,     // ended before anything used it: dead
    kRestarted,       // restarted before any start (so the method started it): live
    kRestartedEnded,  // ended after that: dead
    kStarted,         // started, or restarted after a start: live
    kStartedEnded,    // ended after that: dead
};
// A start without a name or a type: a restart of it is invalid.
constexpr uint8_t kWithoutTexts = 0x80;

// The records of register operations while the stream is folded, before
// they are packed into its FoldedOffsets.
struct FoldRecords {
    std::vector<DebugRegisterOp> starts;
    std::vector<DebugRegisterOp> ends;
    std::vector<uint32_t> restarts;
    std::vector<uint32_t> rises;
    std::vector<uint32_t> marks;
};

// The fold's taker of the opcodes: sorts each operation into the runs, the
// first starts and ends, or nothing.
struct Folder {
    Walk walk;  // for its texts only
    const DebugInfoCursor* cursor;
    FoldedDebugInfo* folded;
    FoldRecords& records;
    std::vector<uint8_t>& states;           // by register
    std::vector<DebugRegisterOp>& pending;  // first starts and ends after the open local run
    uint32_t address = 0;
    uint32_t line = 0;
    uint64_t opStart = 0;  // the offset of the opcode being read
    uint16_t reg = 0;
    bool withoutTexts = false;
    bool anyRegister = false;
    uint16_t highest = 0;
    bool positionOpen = false;
    FoldedPositionRun position{};
    bool localOpen = false;
    FoldedLocalRun local{};

    bool operand(uint8_t /*opcode*/, DebugOperand kind, uint32_t value) {
        switch (kind) {
        case DebugOperand::kAddressDelta: address += value; return true;
        case DebugOperand::kLineDelta: line += value; return true;
        case DebugOperand::kRegister:
            reg = static_cast<uint16_t>(value);
            withoutTexts = false;
            if (!anyRegister || reg > highest) {
                if (records.rises.empty() || opStart - records.rises.back() >= kFoldGap)
                    keep(records.rises, static_cast<uint32_t>(opStart));
                anyRegister = true;
                highest = reg;
            }
            return true;
        case DebugOperand::kName:
            withoutTexts = withoutTexts || value == 0;
            return resolveStringRef(&walk, value, &walk.name);
        case DebugOperand::kType:
            withoutTexts = withoutTexts || value == 0;
            return resolveTypeRef(&walk, value, &walk.descriptor);
        case DebugOperand::kSignature: return resolveStringRef(&walk, value, &walk.signature);
        case DebugOperand::kSourceFile: return true;
        }
        return false;
    }

    DebugStep opcode(uint8_t opcode) {
        const uint64_t opEnd = cursor->offset();
        if (localOpen && opStart - local.end >= kFoldGap) closeLocalRun();
        if (opcode >= kDbgFirstSpecial) {
            takePosition(opcode, opEnd);
        } else if (!takeRegisterOp(opcode, opEnd)) {
            return DebugStep::kRefuse;
        }
        opStart = opEnd;
        return DebugStep::kGoOn;
    }

    void takePosition(uint8_t opcode, uint64_t opEnd) {
        if (positionOpen && opStart - position.end < kFoldGap) {
            position.end = static_cast<uint32_t>(opEnd);
        } else {
            if (positionOpen) keep(folded->positionRuns, position);
            position = {static_cast<uint32_t>(opStart), static_cast<uint32_t>(opEnd), address, line};
            positionOpen = true;
        }
        const SpecialStep step = kSpecialSteps.steps[opcode];
        address += step.address;
        line += static_cast<uint32_t>(static_cast<int32_t>(step.line));
    }

    // False for a restart that every method finds invalid.
    bool takeRegisterOp(uint8_t opcode, uint64_t opEnd) {
        uint8_t& state = states[reg];
        const uint8_t noTexts = state & kWithoutTexts;
        const uint8_t kind = state & static_cast<uint8_t>(~kWithoutTexts);
        switch (opcode) {
        case kDbgStartLocal:
        case kDbgStartLocalExtended:
            if (kind == kUnused || kind == kEndedUnused) {
                firstOp(opcode);
            } else {
                dense(opEnd);  // ends a live local, or starts in a register that held one
            }
            state = static_cast<uint8_t>(kStarted | (withoutTexts ? kWithoutTexts : 0));
            return true;
        case kDbgEndLocal:
            switch (kind) {
            case kUnused: firstOp(opcode); state = kEndedUnused; break;
            case kRestarted: dense(opEnd); state = kRestartedEnded; break;
            case kStarted: dense(opEnd); state = static_cast<uint8_t>(kStartedEnded | noTexts); break;
            default: break;  // not live in any method
            }
            return true;
        case kDbgRestartLocal:
            switch (kind) {
            case kUnused:
            case kEndedUnused:
                // Invalid unless the method started the register.
                keep(records.restarts, static_cast<uint32_t>(opStart));
                dense(opEnd);
                state = kRestarted;
                return true;
            case kRestartedEnded: dense(opEnd); state = kRestarted; return true;
            case kStarted: return noTexts == 0;  // live already
            case kStartedEnded:
                if (noTexts != 0) return false;
                dense(opEnd);
                state = kStarted;
                return true;
            default: return true;  // live already
            }
        default: return true;  // no register
        }
    }

    // An operation that a replay walks: it joins the open local run when it
    // lies near enough, and the first starts and ends between them with it.
    void dense(uint64_t end) {
        if (localOpen) {
            local.end = static_cast<uint32_t>(end);
            pending.clear();
        } else {
            local = {static_cast<uint32_t>(opStart), static_cast<uint32_t>(end), address};
            localOpen = true;
        }
    }
    // A first start or end: a record of its own unless a local run takes it.
    void firstOp(uint8_t opcode) {
        const DebugRegisterOp op{static_cast<uint32_t>(opStart), address, reg, opcode};
        if (localOpen) {
            pending.push_back(op);  // within the room reserved: the run closes kFoldGap bytes after its end
        } else {
            keepFirstOp(op);
        }
    }
    void closeLocalRun() {
        if (!localOpen) return;
        keep(folded->localRuns, local);
        localOpen = false;
        for (const DebugRegisterOp& op : pending) keepFirstOp(op);
        pending.clear();
    }
    void keepFirstOp(const DebugRegisterOp& op) {
        if (records.marks.empty() || op.offset - records.marks.back() >= kFoldGap) {
            keep(records.marks, op.offset);
            keep(folded->markAddresses, op.address);
        }
        keep(op.opcode == kDbgEndLocal ? records.ends : records.starts, op);
    }

    // The walk's end: the fault, where there is one, becomes an operation
    // that a replay walks, so that it meets the fault itself after whatever
    // the faulting operation hands on first.
    void finish(DebugWalkEnd end, uint64_t imageLength) {
        switch (end) {
        case DebugWalkEnd::kEnd:
        case DebugWalkEnd::kStopped: break;
        case DebugWalkEnd::kNoOpcode: folded->faultOff = opStart; break;
        case DebugWalkEnd::kRefused:
        case DebugWalkEnd::kNoOperand:
            folded->faultOff = opStart;
            if (localOpen && opStart - local.end >= kFoldGap) closeLocalRun();
            // An operand that runs out of the image runs out of the run too.
            dense(end == DebugWalkEnd::kRefused ? cursor->offset() : imageLength);
            break;
        }
        closeLocalRun();
        if (positionOpen) keep(folded->positionRuns, position);
    }
};

// The offsets into *packed, in the fewest bytes that the farthest needs.
template <typename Records, typename OffsetOf>
void pack(const Records& records, OffsetOf offsetOf, uint32_t base, FoldedOffsets* packed) {
    uint32_t farthest = 0;
    for (const auto& record : records) farthest = std::max(farthest, offsetOf(record) - base);
    uint8_t width = 1;
    while (width < 4 && farthest >> (8 * width) != 0) ++width;
    packed->base = base;
    packed->width = width;
    growFor("debug info index", records.size() * width, [&] { packed->bytes.resize(records.size() * width); });
    uint8_t* at = packed->bytes.data();
    for (const auto& record : records) {
        const uint32_t distance = offsetOf(record) - base;
        for (uint8_t b = 0; b < width; ++b) *at++ = static_cast<uint8_t>(distance >> (8 * b));
    }
}

// The offset of the first operation of `ops` (by register) on `reg`, or
// kNoFault.
// The index of the first offset for which `below` is false; it is true
// for all before it and for none after.
template <typename Below>
size_t partitionPoint(const FoldedOffsets& offsets, Below below) {
    size_t low = 0;
    size_t high = offsets.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (below(offsets[middle])) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

uint64_t findByRegister(const KivImage* image, const FoldedOffsets& ops, uint16_t reg) {
    const size_t low = partitionPoint(ops, [&](uint32_t offset) { return registerAt(image, offset) < reg; });
    return low < ops.size() && registerAt(image, ops[low]) == reg ? ops[low] : kNoFault;
}

// The first start or end at `offset`, on `reg`, as the fold read it.
DebugRegisterOp firstOpAt(const KivImage* image, const FoldedDebugInfo& folded, uint64_t offset, uint16_t reg) {
    const auto at = static_cast<uint32_t>(offset);
    return DebugRegisterOp{at, addressAt(image, folded, at), reg, image->pBase[at]};
}

// The address after the opcodes of a range.
struct AddressWalk {
    uint32_t address;

    bool operand(uint8_t /*opcode*/, DebugOperand kind, uint32_t value) {
        if (kind == DebugOperand::kAddressDelta) address += value;
        return true;
    }
    DebugStep opcode(uint8_t opcode) {
        if (opcode >= kDbgFirstSpecial) address += kSpecialSteps.steps[opcode].address;
        return DebugStep::kGoOn;
    }
};

// The first register operation at or above a register count, among the
// opcodes that start before `limit`.
struct RegisterFinder {
    const DebugInfoCursor* cursor;
    uint16_t registersSize;
    uint64_t limit;
    uint64_t opStart;
    uint64_t found = kNoFault;

    bool operand(uint8_t /*opcode*/, DebugOperand kind, uint32_t value) {
        if (kind != DebugOperand::kRegister) return true;
        if (opStart >= limit) return false;
        if (static_cast<uint16_t>(value) < registersSize) return true;
        found = opStart;
        return false;
    }
    DebugStep opcode(uint8_t /*opcode*/) {
        opStart = cursor->offset();
        return opStart < limit ? DebugStep::kGoOn : DebugStep::kStop;
    }
};

// The offset of the first register operation at or beyond registersSize,
// or kNoFault.
uint64_t firstRegisterFrom(const KivImage* image, const FoldedDebugInfo& folded, uint16_t registersSize) {
    const FoldedOffsets& rises = folded.registerRises;
    const size_t low =
        partitionPoint(rises, [&](uint32_t offset) { return registerAt(image, offset) < registersSize; });
    const uint64_t kept = low < rises.size() ? rises[low] : kNoFault;
    if (low == 0) return kept;
    // The rises that were not kept after the last kept one below
    // registersSize lie less than kFoldGap bytes after it, and none lies
    // beyond the opcode where every replay ends.
    const uint32_t from = rises[low - 1];
    const uint64_t end = folded.faultOff == kNoFault ? kNoFault : folded.faultOff + 1;
    DebugInfoCursor cursor = DebugInfoCursor::at(imageCursor(image), from, Leb128Form::kLoose);
    RegisterFinder finder{&cursor, registersSize, std::min<uint64_t>(uint64_t{from} + kFoldGap, end), from};
    walkDebugOpcodes(&cursor, finder);
    return std::min(finder.found, kept);
}

}  // namespace

void foldDebugInfo(ImageTexts* texts, uint32_t debugInfoOff, FoldedDebugInfo* folded) {
    *folded = FoldedDebugInfo{};
    folded->debugInfoOff = debugInfoOff;
    const KivImage* image = texts->pImage;
    DebugInfoCursor stream = DebugInfoCursor::at(imageCursor(image), debugInfoOff, Leb128Form::kLoose);
    uint32_t line;
    uint32_t parametersSize;
    if (!stream.readLineStart(&line) || !stream.readParametersSize(&parametersSize)) return;
    Walk walk{texts, nullptr, nullptr, 0};
    for (uint32_t n = 0; n < parametersSize; ++n) {
        uint32_t nameRef;
        std::string_view name;
        if (!stream.readParameterName(&nameRef) || !resolveStringRef(&walk, nameRef, &name)) return;
    }
    folded->headReadable = true;

    std::vector<uint8_t> states(UINT16_MAX + 1, kUnused);
    std::vector<DebugRegisterOp> pending;
    pending.reserve(kFoldGap);
    FoldRecords records;
    Folder folder{walk, &stream, folded, records, states, pending};
    folder.line = line;
    folder.opStart = stream.offset();
    const DebugWalkEnd end = walkDebugOpcodes(&stream, folder).end;
    folder.finish(end, image->imageLength);

    const auto byRegister = [](const DebugRegisterOp& a, const DebugRegisterOp& b) { return a.reg < b.reg; };
    std::sort(records.starts.begin(), records.starts.end(), byRegister);
    std::sort(records.ends.begin(), records.ends.end(), byRegister);
    const auto opOffset = [](const DebugRegisterOp& op) { return op.offset; };
    const auto itself = [](uint32_t offset) { return offset; };
    pack(records.starts, opOffset, debugInfoOff, &folded->firstStarts);
    pack(records.ends, opOffset, debugInfoOff, &folded->firstEnds);
    pack(records.restarts, itself, debugInfoOff, &folded->firstRestarts);
    pack(records.rises, itself, debugInfoOff, &folded->registerRises);
    pack(records.marks, itself, debugInfoOff, &folded->addressMarks);
    folded->positionRuns.shrink_to_fit();
    folded->localRuns.shrink_to_fit();
    folded->markAddresses.shrink_to_fit();
}

uint16_t debug_info_detail::registerAt(const KivImage* image, uint32_t offset) {
    // The fold read the operation whole: its register follows its opcode.
    DebugInfoCursor cursor = DebugInfoCursor::at(imageCursor(image), uint64_t{offset} + 1, Leb128Form::kLoose);
    uint32_t reg = 0;
    cursor.readOperand(DebugOperand::kRegister, &reg);
    return static_cast<uint16_t>(reg);
}

uint32_t debug_info_detail::addressAt(const KivImage* image, const FoldedDebugInfo& folded, uint32_t offset) {
    const FoldedOffsets& marks = folded.addressMarks;
    const size_t low = partitionPoint(marks, [&](uint32_t mark) { return mark <= offset; });
    // low > 0: the operation lies less than kFoldGap bytes after a mark.
    const uint32_t from = marks[low - 1];
    AddressWalk walk{folded.markAddresses[low - 1]};
    DebugInfoCursor cursor{ByteCursor::over(image->pBase, offset, from), Leb128Form::kLoose};
    walkDebugOpcodes(&cursor, walk);
    return walk.address;
}

FoldedCuts debug_info_detail::foldedCutsOf(const Walk* walk, const FoldedDebugInfo& folded) {
    const uint16_t registersSize = walk->registersSize;
    const KivImage* image = walk->pTexts->pImage;
    const uint64_t registerCut = firstRegisterFrom(image, folded, registersSize);
    uint64_t cut = std::min(registerCut, folded.faultOff);
    // The registers the method started are the ones written so far.
    for (size_t i = 0; i < folded.firstRestarts.size(); ++i) {
        const uint32_t offset = folded.firstRestarts[i];
        if (offset >= cut) break;
        const uint16_t reg = registerAt(image, offset);
        if (reg >= registersSize || walk->pScratch->slots[reg].touched == 0) {
            cut = offset;
            break;
        }
    }
    return {registerCut, cut};
}

void debug_info_detail::planBetweenRuns(Walk* walk, const FoldedDebugInfo& folded) {
    DebugInfoScratch* scratch = walk->pScratch;
    std::vector<DebugRegisterOp>& between = scratch->between;
    between.clear();
    const size_t room = 2 * scratch->touched.size();
    if (between.capacity() < room)
        growFor("local variables", room * sizeof(DebugRegisterOp), [&] { between.reserve(room); });
    const KivImage* image = walk->pTexts->pImage;
    for (uint16_t reg : scratch->touched) {
        scratch->slots[reg].startResolved = 1;
        const uint64_t end = findByRegister(image, folded.firstEnds, reg);
        if (end != kNoFault) between.push_back(firstOpAt(image, folded, end, reg));
        const uint64_t start = findByRegister(image, folded.firstStarts, reg);
        if (start != kNoFault) between.push_back(firstOpAt(image, folded, start, reg));
    }
    std::sort(between.begin(), between.end(),
              [](const DebugRegisterOp& a, const DebugRegisterOp& b) { return a.offset < b.offset; });
}

void debug_info_detail::resolveFirstStart(Walk* walk, const FoldedDebugInfo& folded, uint16_t reg, uint32_t before) {
    const KivImage* image = walk->pTexts->pImage;
    const uint64_t start = findByRegister(image, folded.firstStarts, reg);
    if (start != kNoFault && start >= before) return;  // later in the stream
    writeSlot(walk, reg).startResolved = 1;
    if (start == kNoFault) return;
    const auto offset = static_cast<uint32_t>(start);
    LocalSlot texts{};
    readStartTexts(walk->pTexts, offset, &texts);
    startLocal(walk, reg, texts.name, texts.descriptor, texts.signature, addressAt(image, folded, offset));
}

namespace {

// Takes the texts of one start and stops.
struct StartTexts {
    Walk walk;  // for its texts only
    LocalSlot* slot;

    bool operand(uint8_t /*opcode*/, DebugOperand kind, uint32_t value) {
        switch (kind) {
        case DebugOperand::kName: return resolveStringRef(&walk, value, &slot->name);
        case DebugOperand::kType: return resolveTypeRef(&walk, value, &slot->descriptor);
        case DebugOperand::kSignature: return resolveStringRef(&walk, value, &slot->signature);
        default: return true;
        }
    }
    DebugStep opcode(uint8_t /*opcode*/) { return DebugStep::kStop; }
};

}  // namespace

void debug_info_detail::readStartTexts(ImageTexts* texts, uint32_t offset, LocalSlot* slot) {
    DebugInfoCursor cursor = DebugInfoCursor::at(imageCursor(texts->pImage), offset, Leb128Form::kLoose);
    StartTexts taker{Walk{texts, nullptr, nullptr, 0}, slot};
    walkDebugOpcodes(&cursor, taker);
}

const FoldedDebugInfo* foldedDebugInfoOf(FoldedDebugInfoTable* table, ImageTexts* texts, uint32_t debugInfoOff) {
    const auto found = table->streams.find(debugInfoOff);
    if (found == table->streams.end()) return nullptr;
    if (!found->second) {
        auto folded =
            growFor("debug info index", sizeof(FoldedDebugInfo), [] { return std::make_unique<FoldedDebugInfo>(); });
        foldDebugInfo(texts, debugInfoOff, folded.get());
        found->second = std::move(folded);
    }
    return found->second.get();
}

void noteLongDebugInfo(FoldedDebugInfoTable* table, uint32_t debugInfoOff) {
    growFor("debug info index", 64, [&] { table->streams.try_emplace(debugInfoOff); });
}

}  // namespace kiv::model
