// The state of one verification, the form of every per-item check, and the
// two tests that every check uses: the range test and the index test.
//
// Positions: every position in the image is an offset from its first byte
// (pFileBegin). A range is tested on unsigned 32-bit offsets, its end formed
// modulo 2^32, so an end that wraps lies below its start and fails. No
// pointer is formed from a file value before its range has been tested;
// checks read the bytes through a ByteCursor over the image (fileCursor).
//
// Texts go to the platform log: the range and index texts at priority 5
// (a warning, although the check that made the test then fails), every
// other text of the verifier at priority 6. The first fault ends the
// verification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "model/byte_cursor.h"
#include "model/kiv_format.h"
#include "model/kiv_image.h"
#include "platform/memory.h"
#include "verify/data_map.h"
#include "verify/long_lists.h"

namespace kiv::verify {

// Memory of the verifier that could not be had: what it was for, the bytes
// asked for, and the size that the verifier's line shows ("Unable to
// allocate %s (size 0x%x)\n"), a count of what the request holds (items,
// bits, levels). Thrown through every check up to checkKivImage, which
// reports it and refuses the image.
class VerifyShortage : public platform::MemoryShortage {
public:
    VerifyShortage(const char* what, size_t bytes, uint32_t shown)
        : platform::MemoryShortage(what, bytes), shown_(shown) {}
    uint32_t shown() const noexcept { return shown_; }

private:
    uint32_t shown_;
};

// Runs grow(), a request of about `bytes` bytes for `what` of `shown`
// entries; its failure becomes a VerifyShortage.
template <typename Grow>
decltype(auto) growForVerifier(const char* what, uint32_t shown, size_t bytes, Grow&& grow) {
    try {
        return grow();
    } catch (const std::bad_alloc&) {
        throw VerifyShortage(what, bytes, shown);
    } catch (const std::length_error&) {
        throw VerifyShortage(what, bytes, shown);
    }
}

// The section that a pass is walking: a failure that ends the walk by an
// exception (memory that could not be had) adds that pass's line for it.
struct WalkedSection {
    uint16_t type;
    bool crossPass;  // pass 3, else pass 2
};

// One record per verification, owned by checkKivImage for its call and
// cleared at its start. Nothing of it survives the call.
struct VerifyState {
    // The image's header, once the file-level checks have passed.
    const model::HeaderItem* pHeader;
    // The first byte of the image and the byte just past it.
    const uint8_t* pFileBegin;
    const uint8_t* pFileEnd;
    // The mapped length (which may exceed the header's fileSize): the bound
    // of every range test and of every item end.
    uint32_t fileLength;
    // Made by pass 1 (a map of no section before it), filled by pass 2,
    // read by pass 3.
    DataMap dataMap;
    // A view of the image for pass 3 (ids and strings); none before it.
    const model::KivImage* pImage;
    // One bit per type index, only while pass 3 walks the class definitions
    // (empty otherwise).
    std::vector<uint32_t> classSeenBits;
    // As long, with the same lifetime: bits that a check sets and clears
    // again before it returns, so that they are all clear between items.
    std::vector<uint32_t> typeScratchBits;
    // Pass 3 only (empty otherwise): the type indices whose descriptors have
    // been judged legal, and the string indices whose texts have been judged
    // legal member names, so that a text is judged once however many items
    // name it.
    std::vector<uint32_t> legalTypeBits;
    std::vector<uint32_t> legalNameBits;
    // The offset of the previous item of the section being walked; none for
    // the first item of each walk.
    std::optional<uint32_t> prevItemOffset;
    // Working store that a check may reuse from one item to the next
    // (checks make no heap allocation per item); released with the state.
    std::vector<uint32_t> scratch;
    // The arrays and annotations open in the encoded value being walked,
    // packed into the few bytes that resuming each needs (see
    // encoded_value_checks.cpp): empty between values, its capacity kept from
    // one item to the next.
    std::vector<uint8_t> openValues;
    // Pass 3: what has been proven of the long type lists that items share.
    LongTypeLists longLists;
    // The section being walked by pass 2 or pass 3, none between sections.
    std::optional<WalkedSection> walkedSection;
};

// The form of every per-item check of passes 2 and 3: `item` is the offset of
// the item's first byte, already aligned and not beyond the end of the image
// (nothing more is known of it). The result is the offset just past the item,
// or none after the check has logged its own text (where it has one). The
// end may lie beyond the image; the walker refuses it then.
using ItemCheckCallback = std::optional<uint64_t> (*)(VerifyState* state, uint32_t item);

// True when s <= e <= fileLength; otherwise logs "Bad offset range for
// %s: 0x%x..0x%x\n" (priority 5) with the label, s and e, and returns false.
// Both ends may equal the end of the image.
bool checkRangeInFile(const VerifyState* state, uint32_t start, uint32_t end, const char* label);

// Logs "Bad index: %s(%u) > %s(%u)\n" (priority 5) with the labels and the
// numbers; false.
bool reportIndexNotBelow(uint32_t value, uint32_t bound, const char* valueLabel, const char* boundLabel);
// True when value < bound (unsigned); otherwise logs the index text and
// returns false, which fails the item.
inline bool requireIndexBelow(uint32_t value, uint32_t bound, const char* valueLabel, const char* boundLabel) {
    return value < bound || reportIndexNotBelow(value, bound, valueLabel, boundLabel);
}

// Bit i of a bitmap of u32 words: bit (i & 31) of word (i >> 5).
inline bool bitIsSet(std::span<const uint32_t> bits, uint32_t i) {
    return ((bits[i >> 5] >> (i & 31)) & 1u) != 0;
}
inline void setBit(std::span<uint32_t> bits, uint32_t i) {
    bits[i >> 5] |= 1u << (i & 31);
}
inline void clearBit(std::span<uint32_t> bits, uint32_t i) {
    bits[i >> 5] &= ~(1u << (i & 31));
}
// The words of a bitmap of `count` bits.
inline size_t bitmapWords(uint32_t count) {
    return (size_t{count} + 31) / 32;
}

// A cursor over the whole image at an offset.
inline model::ByteCursor fileCursor(const VerifyState* state, uint64_t offset) {
    return model::ByteCursor::over(state->pFileBegin, state->fileLength, offset);
}

// What the state's table of long lists is made from.
inline LongListImage longListImage(const VerifyState* state) {
    return LongListImage{fileCursor(state, 0), &state->dataMap};
}

// A fixed-size record at an offset, after the range test of its bytes with
// the given label; null when the test failed (it has logged its text).
template <typename Record>
const Record* checkedRecord(const VerifyState* state, uint32_t offset, const char* label) {
    const uint32_t end = offset + static_cast<uint32_t>(sizeof(Record));  // modulo 2^32
    if (!checkRangeInFile(state, offset, end, label)) return nullptr;
    return fileCursor(state, offset).readRecord<Record>();
}

}  // namespace kiv::verify
