// Pass 2 over the code items. The code units are not decoded and the debug
// info is not followed here; every number of the handler list is read with
// the strict LEB128 form, each tested before the next is read.
#include "verify/code_item_checks.h"

#include <algorithm>
#include <span>
#include <vector>

#include "model/catch_handlers.h"
#include "platform/log.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

// The head and the four bytes after it must lie in the file, also for an
// item without code units.
constexpr uint32_t kCodeItemCheckedHead = kCodeItemHeaderSize + 4;
// Up to this many outgoing arguments need no registers of the frame's own.
constexpr uint32_t kMaxFreeOuts = 5;
constexpr uint32_t kMaxHandlers = 0xffff;
constexpr int32_t kMaxHandlerSize = 0x10000;

TryLayout layoutOf(uint32_t item, const CodeItem* code) {
    return tryLayoutOf(item, code->insnsSize, code->triesSize);
}

// One handler at the cursor; false after the failing test's text.
bool checkHandler(const VerifyState* state, CatchHandlerCursor* cursor, uint32_t insnsSize) {
    int32_t size = 0;
    if (!cursor->readSize(&size)) {
        KLOGE("Bogus size\n");
        return false;
    }
    if (size < -kMaxHandlerSize || size > kMaxHandlerSize) {
        KLOGE("Invalid size: %d\n", size);
        return false;
    }
    const uint32_t typeIdsSize = state->pHeader->typeIdsSize;
    for (uint32_t pair = catchHandlerPairCount(size); pair > 0; --pair) {
        uint32_t typeIdx = 0;
        uint32_t addr = 0;
        if (!cursor->readPairType(&typeIdx)) {
            KLOGE("Bogus type_idx");
            return false;
        }
        if (!requireIndexBelow(typeIdx, typeIdsSize, "typeIdx", "state->pHeader->typeIdsSize")) return false;
        if (!cursor->readPairAddr(&addr)) {
            KLOGE("Bogus addr");
            return false;
        }
        if (addr >= insnsSize) {
            KLOGE("Invalid addr: 0x%x", addr);
            return false;
        }
    }
    if (catchHandlerHasCatchAll(size)) {
        uint32_t addr = 0;
        if (!cursor->readCatchAllAddr(&addr)) {
            KLOGE("Bogus catch_all_addr");
            return false;
        }
        if (addr >= insnsSize) {
            KLOGE("Invalid catch_all_addr: 0x%x", addr);
            return false;
        }
    }
    return true;
}

// True when `offset` is the start of one of the handlers, whose offsets
// are strictly increasing: a binary search, so that many tries over many
// handlers cost their number times its logarithm.
bool isHandlerStart(std::span<const uint32_t> handlerOffsets, uint32_t offset) {
    const auto found = std::lower_bound(handlerOffsets.begin(), handlerOffsets.end(), offset);
    return found != handlerOffsets.end() && *found == offset;
}

// The `handlersSize` handlers from `firstOffset` (counted from the start of
// the handler list), each well formed, its type indices below typeIdsSize
// and its addresses inside the code. Each handler's offset goes to
// handlerOffsets[i], which must hold handlersSize entries; the offsets come
// out strictly increasing. Returns the offset just past the last handler
// (never 0), or 0 after the failing test's text.
uint32_t validateCatchHandlers(VerifyState* state, uint32_t item, const CodeItem* code, uint32_t firstOffset,
                               uint32_t handlersSize, std::vector<uint32_t>* handlerOffsets) {
    const TryLayout layout = layoutOf(item, code);
    CatchHandlerCursor cursor =
        CatchHandlerCursor::at(fileCursor(state, 0), layout.handlersOff + firstOffset, Leb128Form::kStrict);
    uint32_t offset = firstOffset;
    for (uint32_t i = 0; i < handlersSize; ++i) {
        (*handlerOffsets)[i] = offset;
        if (!checkHandler(state, &cursor, code->insnsSize)) return 0;
        // Inside the file, so well below 2^32.
        offset = static_cast<uint32_t>(cursor.offset() - layout.handlersOff);
    }
    return offset;
}

// The tries and the handler list of the code item at `item` (its head at
// `code`, the code units and padding already checked): the end of the
// handler list, or none after the failing test's text. Kept out of line:
// inlined into validateCodeItem, the binary search over its handlers
// compiles to a slower loop (verify_bench's code item).
[[gnu::noinline]] std::optional<uint64_t> validateTriesAndHandlers(VerifyState* state, uint32_t item,
                                                                  const CodeItem* code) {
    const TryLayout layout = layoutOf(item, code);
    const uint32_t insnsSize = code->insnsSize;
    const ByteCursor image = fileCursor(state, 0);

    CatchHandlerCursor list = CatchHandlerCursor::at(image, layout.handlersOff, Leb128Form::kStrict);
    uint32_t handlersSize = 0;
    if (!list.readHandlersSize(&handlersSize)) {
        KLOGE("Bogus handlers_size\n");
        return std::nullopt;
    }
    if (handlersSize == 0 || handlersSize > kMaxHandlers) {
        KLOGE("Invalid handlers_size: %d\n", static_cast<int>(handlersSize));
        return std::nullopt;
    }
    // One table for every code item of the verification, grown to the
    // largest handler count met.
    std::vector<uint32_t>& handlerOffsets = state->scratch;
    if (handlerOffsets.size() < handlersSize) handlerOffsets.resize(handlersSize);
    const auto firstOffset = static_cast<uint32_t>(list.offset() - layout.handlersOff);
    const uint32_t listEnd = validateCatchHandlers(state, item, code, firstOffset, handlersSize, &handlerOffsets);
    if (listEnd == 0) return std::nullopt;
    const std::span<const uint32_t> handlerStarts(handlerOffsets.data(), handlersSize);

    // The handler list behind the tries has been read, so they lie in the
    // file; the test stays for its own sake.
    const auto triesStart = static_cast<uint32_t>(layout.triesOff);
    if (!checkRangeInFile(state, triesStart, static_cast<uint32_t>(layout.handlersOff), "tries")) return std::nullopt;
    uint32_t previousEnd = 0;
    for (uint32_t i = 0; i < code->triesSize; ++i) {
        TryItem tryItem{};
        if (!readTryItem(image, layout, i, &tryItem)) return std::nullopt;  // inside the range just tested
        const uint32_t startAddr = tryItem.startAddr;
        if (startAddr < previousEnd) {
            KLOGE("Out-of-order try\n");
            return std::nullopt;
        }
        if (startAddr >= insnsSize) {
            KLOGE("Invalid start_addr: 0x%x\n", startAddr);
            return std::nullopt;
        }
        if (!isHandlerStart(handlerStarts, tryItem.handlerOff)) {
            KLOGE("Bogus handler offset: 0x%x\n", tryItem.handlerOff);
            return std::nullopt;
        }
        // startAddr is below insnsSize (below 2^31), so this cannot wrap.
        const uint32_t end = startAddr + tryItem.insnCount;
        if (end > insnsSize) {
            KLOGE("Invalid insn_count: 0x%x (end addr 0x%x)\n", tryItem.insnCount, end);
            return std::nullopt;
        }
        previousEnd = end;
    }
    return layout.handlersOff + listEnd;
}

}  // namespace

std::optional<uint64_t> validateCodeItem(VerifyState* state, uint32_t item) {
    if (!checkRangeInFile(state, item, item + kCodeItemCheckedHead, "item..item + 1")) return std::nullopt;
    const CodeItem* code = fileCursor(state, item).readRecord<CodeItem>();
    if (code == nullptr) return std::nullopt;  // inside the range just tested
    const uint32_t registersSize = code->registersSize;
    const uint32_t insSize = code->insSize;
    const uint32_t outsSize = code->outsSize;
    if (insSize > registersSize) {
        KLOGE("insSize (%u) > registersSize (%u)\n", insSize, registersSize);
        return std::nullopt;
    }
    if (outsSize > kMaxFreeOuts && outsSize > registersSize) {
        KLOGE("outsSize (%u) > registersSize (%u)\n", outsSize, registersSize);
        return std::nullopt;
    }
    const uint32_t insnsSize = code->insnsSize;
    if (static_cast<int32_t>(insnsSize) < 0) return std::nullopt;
    const TryLayout layout = layoutOf(item, code);
    const uint32_t insnsStart = item + kCodeItemHeaderSize;
    if (!checkRangeInFile(state, insnsStart, insnsStart + insnsSize * 2, "insns")) return std::nullopt;
    if (code->triesSize == 0) return layout.insnsEnd;

    // The padding unit, when the code does not end on a multiple of 4 and
    // the unit lies inside the file; when it does not, the handler list
    // behind it cannot be read.
    uint16_t padding = 0;
    if (layout.triesOff != layout.insnsEnd && fileCursor(state, layout.insnsEnd).readU16(&padding) &&
        padding != 0) {
        KLOGE("Non-zero padding: 0x%x\n", padding);
        return std::nullopt;
    }
    return validateTriesAndHandlers(state, item, code);
}

}  // namespace kiv::verify
