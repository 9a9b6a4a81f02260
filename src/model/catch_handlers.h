// The tries and catch handlers of a code item.
//
// When a code item's triesSize is not 0, its insns are followed by
//   - two bytes of padding when the end of insns is not on a 4-byte boundary
//     counted from the image start (for a code item on a 4-byte boundary,
//     when insnsSize is odd);
//   - triesSize TryItem records: u32 startAddr, u16 insnCount, u16
//     handlerOff, the byte offset of the try's handler from the start of the
//     handler list;
//   - the handler list: ULEB128 handlersSize, then that many
//     EncodedCatchHandler records back to back. The list starts at its
//     count, so the first handler's offset is the length of that number.
// An EncodedCatchHandler is an SLEB128 size, then |size| pairs of ULEB128
// typeIdx and ULEB128 addr, then, when size is 0 or negative, one ULEB128
// catchAllAddr.
//
// The handler cursor reads one number per call, so that a reader can test
// each number before it reads the next: the structural checks read with the
// strict LEB128 form and stop at the first number that cannot be read, the
// dump reads with the loose form. Every read stays inside the cursor's
// range; offsets count from the image start.
#pragma once

#include <cstdint>

#include "model/byte_cursor.h"
#include "model/kiv_format.h"

namespace kiv::model {

// Where the end of the code, the try array and the handler list of a code
// item lie. The padding, when there is any, is the two bytes from insnsEnd
// to triesOff.
struct TryLayout {
    uint64_t insnsEnd;     // the first byte after the code units
    uint64_t triesOff;     // the first TryItem
    uint64_t handlersOff;  // the handler list, at its handlersSize
};

// The layout for the code item at codeItemOff with these counts. Nothing is
// read, and the offsets may lie beyond the image.
constexpr TryLayout tryLayoutOf(uint64_t codeItemOff, uint32_t insnsSize, uint32_t triesSize) {
    const uint64_t insnsEnd = codeItemOff + kCodeItemHeaderSize + uint64_t{insnsSize} * 2;
    const uint64_t triesOff = (insnsEnd & 3) != 0 ? insnsEnd + 2 : insnsEnd;
    return TryLayout{insnsEnd, triesOff, triesOff + uint64_t{triesSize} * sizeof(TryItem)};
}

// Try `index` of the array; false when its bytes are not inside the range
// of `image`, a cursor over the image.
inline bool readTryItem(ByteCursor image, const TryLayout& layout, uint32_t index, TryItem* out) {
    const TryItem* item = image.at(layout.triesOff + uint64_t{index} * sizeof(TryItem)).readRecord<TryItem>();
    if (item == nullptr) return false;
    *out = *item;
    return true;
}

// The typed pairs of a handler of this size, and whether a catch-all
// address follows them (a size of 0 is a catch-all alone).
constexpr uint32_t catchHandlerPairCount(int32_t size) {
    return size > 0 ? static_cast<uint32_t>(size) : 0u - static_cast<uint32_t>(size);
}
constexpr bool catchHandlerHasCatchAll(int32_t size) {
    return size <= 0;
}

// A position in a handler list and the form its numbers are read with.
struct CatchHandlerCursor : Leb128Cursor<CatchHandlerCursor> {
    // The list's handlersSize, at its start.
    bool readHandlersSize(uint32_t* handlersSize) { return readUleb128(handlersSize); }
    // The size that begins a handler.
    bool readSize(int32_t* size) { return readSleb128(size); }
    // A pair's type index, then its handler address.
    bool readPairType(uint32_t* typeIdx) { return readUleb128(typeIdx); }
    bool readPairAddr(uint32_t* addr) { return readUleb128(addr); }
    // The catch-all address after the pairs.
    bool readCatchAllAddr(uint32_t* addr) { return readUleb128(addr); }
};

}  // namespace kiv::model
