// KivImage: the parsed view of one KIV image held in memory, and the one
// bounded reader over it.
//
// The record points into the caller's mapped bytes and owns nothing. Besides
// the pointers it records how many bytes the image really has and the sizes
// of the chunk payloads, and every reader of image data goes through the
// accessors below, which test each offset, index and length as a 64-bit sum
// against those sizes. An optimised image is never verified, and even a
// verified one holds indices that must not be followed blindly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/byte_cursor.h"
#include "model/kiv_format.h"

namespace kiv::model {

static_assert(std::endian::native == std::endian::little, "the format is little-endian");

struct KivImage {
    const OptimizedHeader* pOptimizedHeader;
    const HeaderItem* pHeader;
    const uint8_t* pClassLookupChunk;
    const uint8_t* pRegisterMapChunk;
    const uint8_t* pBase;

    // Bounds, recorded by the parse.
    uint32_t imageLength;        // bytes available from pBase
    uint32_t classLookupSize;    // payload bytes of the CLKP chunk
    uint32_t registerMapSize;    // payload bytes of the RMAP chunk
    const uint8_t* pFileData;    // the whole input (the optimised file, or the image)
    uint32_t fileLength;         // its length

    // The chunk list of an optimised file as the parse walked it, from
    // optOffset: the number of chunks before the end tag, and whether the
    // list's first word is 0, the 1.0 form that holds only a class lookup
    // table and lists no chunks.
    uint32_t optChunkCount;
    uint8_t optChunksOldForm;
};

// Parse flags.
inline constexpr int kParseVerifyChecksum = 1;
inline constexpr int kParseContinueOnError = 2;

// The parsed view of the image in data[0, length), or none when the bytes
// are no image it can view (logged). The view points into the bytes, which
// must stay in place while it is used.
std::optional<KivImage> parseKivImage(const uint8_t* data, uint32_t length, int flags);
// Points pHeader and pBase at base; the other fields do not change.
void linkSectionPointers(KivImage* image, const uint8_t* base);

// One chunk of the optimisation data: its file offset, its tag and its
// payload size (not read for the end tag).
struct OptChunk {
    uint64_t offset;
    uint32_t tag;
    uint32_t size;
};

// The chunk at `offset` of the file that `file` ranges over; false when its
// tag, or for a tag other than the end tag its size, is not inside the range.
bool readOptChunk(ByteCursor file, uint64_t offset, OptChunk* chunk);

// Where the chunk after `chunk` starts: past its payload, padded to a
// multiple of 8 (without wrap-around).
constexpr uint64_t nextOptChunkOffset(const OptChunk& chunk) {
    return chunk.offset + 8 + ((uint64_t{chunk.size} + 7) & ~uint64_t{7});
}

// ---- Bounded reads -------------------------------------------------------

// True when [offset, offset + size) lies inside the image.
inline bool imageHasRange(const KivImage* image, uint64_t offset, uint64_t size) {
    return offset <= image->imageLength && size <= image->imageLength - offset;
}

// The bytes [offset, offset + size) of the image, or null when they are not all there.
inline const uint8_t* imageBytesAt(const KivImage* image, uint64_t offset, uint64_t size) {
    return imageHasRange(image, offset, size) ? image->pBase + offset : nullptr;
}

// A cursor over the whole image, at offset.
inline ByteCursor imageCursor(const KivImage* image, uint64_t offset = 0) {
    return ByteCursor::over(image->pBase, image->imageLength, offset);
}

// The bytes from offset to the end of the image (empty when offset is beyond it).
std::span<const uint8_t> imageTailAt(const KivImage* image, uint64_t offset);

// Id items by index: null when the index is at or beyond the table's size in
// the header, or when the item does not lie wholly inside the image.
const StringIdItem* stringIdAt(const KivImage* image, uint32_t idx);
const TypeIdItem* typeIdAt(const KivImage* image, uint32_t idx);
const ProtoIdItem* protoIdAt(const KivImage* image, uint32_t idx);
const FieldIdItem* fieldIdAt(const KivImage* image, uint32_t idx);
const MethodIdItem* methodIdAt(const KivImage* image, uint32_t idx);
const ClassDefItem* classDefAt(const KivImage* image, uint32_t idx);

// A string data item's text is the bytes after its ULEB128 length prefix up
// to its terminating zero. The text table (model/image_texts.h) reads the
// texts of any image. Here are the texts of string data items known to be
// terminated inside the image (the structural check has examined the item,
// and the string id that leads to it has been proven to name it), as the
// text's first byte, found without a scan for its end, so that reading a
// long text again costs nothing. None when the string id, the type id, the
// length prefix or the byte after it is not inside the image. By the item's
// offset, by string index, and the descriptor of a type index. They are
// inline, so that no optional is built in memory on their path: the
// verifier reads them once per item and entry.
namespace kiv_image_detail {

// Where the text of the string data item at an image offset starts, past
// its length prefix, when the prefix and the byte after it lie inside the
// image; else 0 (a text never starts at offset 0, its prefix comes first).
inline uint64_t textOffsetAt(const KivImage* image, uint32_t stringDataOffset) {
    const uint8_t* base = image->pBase;
    const uint64_t length = image->imageLength;
    uint64_t pos = stringDataOffset;
    while (pos < length && (base[pos] & 0x80) != 0) ++pos;
    ++pos;  // the last byte of the length prefix
    return pos < length ? pos : 0;
}

// The first byte of the proven text that a string id names, or null where
// the accessors give none (no id, or no text inside the image).
inline const char* provenTextOrNull(const KivImage* image, const StringIdItem* item) {
    const uint64_t text = item != nullptr ? textOffsetAt(image, item->stringDataOffset) : 0;
    return text != 0 ? reinterpret_cast<const char*>(image->pBase + text) : nullptr;
}

inline std::optional<const char*> someText(const char* text) {
    return text != nullptr ? std::optional<const char*>(text) : std::nullopt;
}

}  // namespace kiv_image_detail

inline std::optional<const char*> provenStringDataTextAt(const KivImage* image, uint32_t stringDataOffset) {
    const uint64_t text = kiv_image_detail::textOffsetAt(image, stringDataOffset);
    if (text == 0) return std::nullopt;
    return reinterpret_cast<const char*>(image->pBase + text);
}

inline std::optional<const char*> provenStringTextAt(const KivImage* image, uint32_t idx) {
    using namespace kiv_image_detail;
    return someText(provenTextOrNull(image, stringIdAt(image, idx)));
}

inline std::optional<const char*> provenTypeDescriptorAt(const KivImage* image, uint32_t typeIdx) {
    using namespace kiv_image_detail;
    const TypeIdItem* type = typeIdAt(image, typeIdx);
    return someText(provenTextOrNull(image, type != nullptr ? stringIdAt(image, type->descriptorIdx) : nullptr));
}

// A type list at an image offset, null when offset is 0 or the list (its
// count and every entry) is not inside the image.
const TypeList* typeListAt(const KivImage* image, uint32_t offset);
// A code item at an image offset, null when its fixed part or its insns are
// not inside the image. (Tries and handlers are bounded by their readers.)
const CodeItem* codeItemAt(const KivImage* image, uint32_t offset);

}  // namespace kiv::model
