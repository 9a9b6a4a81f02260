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

// The fold's taker of the opcodes: sorts each operation into the runs, the
// first starts and ends, or nothing.
struct Folder {
    Walk walk;  // for its texts only
    const DebugInfoCursor* cursor;
    FoldedDebugInfo* folded;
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
                keep(folded->registerRises, FoldedRegisterMark{static_cast<uint32_t>(opStart), reg});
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
                keep(folded->firstRestarts, FoldedRegisterMark{static_cast<uint32_t>(opStart), reg});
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
        keep(op.opcode == kDbgEndLocal ? folded->firstEnds : folded->firstStarts, op);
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

const DebugRegisterOp* findByRegister(const std::vector<DebugRegisterOp>& ops, uint16_t reg) {
    const auto found = std::lower_bound(ops.begin(), ops.end(), reg,
                                        [](const DebugRegisterOp& op, uint16_t r) { return op.reg < r; });
    return found != ops.end() && found->reg == reg ? &*found : nullptr;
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
    Folder folder{walk, &stream, folded, states, pending};
    folder.line = line;
    folder.opStart = stream.offset();
    const DebugWalkEnd end = walkDebugOpcodes(&stream, folder).end;
    folder.finish(end, image->imageLength);

    const auto byRegister = [](const DebugRegisterOp& a, const DebugRegisterOp& b) { return a.reg < b.reg; };
    std::sort(folded->firstStarts.begin(), folded->firstStarts.end(), byRegister);
    std::sort(folded->firstEnds.begin(), folded->firstEnds.end(), byRegister);
    folded->positionRuns.shrink_to_fit();
    folded->localRuns.shrink_to_fit();
    folded->firstStarts.shrink_to_fit();
    folded->firstEnds.shrink_to_fit();
    folded->firstRestarts.shrink_to_fit();
    folded->registerRises.shrink_to_fit();
}

FoldedCuts debug_info_detail::foldedCutsOf(const Walk* walk, const FoldedDebugInfo& folded) {
    const uint16_t registersSize = walk->registersSize;
    const std::vector<FoldedRegisterMark>& rises = folded.registerRises;
    const auto rise = std::partition_point(rises.begin(), rises.end(),
                                           [&](const FoldedRegisterMark& m) { return m.reg < registersSize; });
    const uint64_t registerCut = rise != rises.end() ? rise->offset : kNoFault;
    uint64_t cut = std::min(registerCut, folded.faultOff);
    // The registers the method started are the ones written so far.
    for (const FoldedRegisterMark& restart : folded.firstRestarts) {
        if (restart.offset >= cut) break;
        if (restart.reg >= registersSize || walk->pScratch->slots[restart.reg].touched == 0) {
            cut = restart.offset;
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
    for (uint16_t reg : scratch->touched) {
        scratch->slots[reg].startResolved = 1;
        if (const DebugRegisterOp* end = findByRegister(folded.firstEnds, reg)) between.push_back(*end);
        if (const DebugRegisterOp* start = findByRegister(folded.firstStarts, reg)) between.push_back(*start);
    }
    std::sort(between.begin(), between.end(),
              [](const DebugRegisterOp& a, const DebugRegisterOp& b) { return a.offset < b.offset; });
}

void debug_info_detail::resolveFirstStart(Walk* walk, const FoldedDebugInfo& folded, uint16_t reg, uint32_t before) {
    const DebugRegisterOp* start = findByRegister(folded.firstStarts, reg);
    if (start != nullptr && start->offset >= before) return;  // later in the stream
    writeSlot(walk, reg).startResolved = 1;
    if (start == nullptr) return;
    LocalSlot texts{};
    readStartTexts(walk->pTexts, start->offset, &texts);
    startLocal(walk, reg, texts.name, texts.descriptor, texts.signature, start->address);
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
