/*
 * Turns a block of bytes into a KivImage view and reads records out of that view with bounds
 * checks. Parsing first tells a bare image from an optimised file; for the latter it walks the
 * chunk list and narrows the range to the inner image, then checks magic, version, checksums,
 * stored size and class count. What it leaves behind for the accessors is pBase with imageLength,
 * and the table offsets and sizes in the header. The id, type list and code item accessors test
 * against these and answer null for whatever falls outside, so they need a view that parsed
 * successfully.
 */
#include "model/kiv_image.h"

#include <zlib.h>

#include <cstring>

#include "platform/log.h"

namespace kiv::model {

namespace {

// Compares all four bytes, including the closing newline or zero, so bytes must have four readable
// bytes.
bool sameFour(const void* bytes, const char (&expected)[4]) {
    return std::memcmp(bytes, expected, 4) == 0;
}

// Feeds zlib in steps of at most 0x40000000 bytes because its length parameter is a uInt, narrower
// than size. A range of 0x50000000 bytes takes two steps, 0x40000000 and then 0x10000000, with the
// running sum carried over. An empty range yields Adler-32's start value, 1.
uint32_t adlerOver(const uint8_t* p, uint64_t size) {
    uLong sum = adler32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt step = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        sum = adler32(sum, p, step);
        p += step;
        size -= step;
    }
    return static_cast<uint32_t>(sum);
}

// The checksum of an image of which only `available` bytes exist: the
// stored fileSize bounds the range as usual, but never beyond those bytes.
uint32_t boundedKivChecksum(const HeaderItem* header, uint32_t available) {
    // The sum starts at byte 12, past the magic (8 bytes) and the checksum field itself (4).
    // Raising end to 12 keeps the subtraction below from wrapping: a stored fileSize of 5 gives an
    // empty range, not a huge one.
    uint64_t end = header->fileSize;
    if (end > available) end = available;
    if (end < 12) end = 12;
    return adlerOver(reinterpret_cast<const uint8_t*>(header) + 12, end - 12);
}

// Covers the bytes from depsOffset to the end of the optimisation data, both counted from the
// optimised header. The file length is not known here, so the caller must first have shown that
// the range ends inside the file.
uint32_t computeOptChecksum(const OptimizedHeader* optHeader) {
    uint64_t start = optHeader->depsOffset;
    uint64_t end = uint64_t{optHeader->optOffset} + optHeader->optLength;
    if (end < start) return adlerOver(nullptr, 0);
    return adlerOver(reinterpret_cast<const uint8_t*>(optHeader) + start, end - start);
}

// Walks the chunks from optOffset until the end tag and records the payload pointers and sizes of
// the two known kinds. If a kind occurs twice, the later chunk wins. Each round moves on by at
// least 8 bytes, so the walk ends at the end tag or at the file's end.
bool scanOptChunks(const uint8_t* data, uint32_t length, KivImage* image) {
    const uint32_t optOffset = image->pOptimizedHeader->optOffset;
    // Testing against length first also keeps the areaSize subtraction from wrapping.
    if (optOffset >= length || (optOffset & 7) != 0) {
        KLOGE("Bogus opt data start pointer\n");
        return false;
    }
    const uint32_t areaSize = length - optOffset;
    if ((areaSize & 3) != 0) {
        KLOGE("Unaligned opt data area end\n");
        return false;
    }
    if (areaSize < 8) {
        KLOGE("Undersized opt data area (%u)\n", areaSize);
        return false;
    }

    // Every chunk offset is 8-aligned from an 8-aligned start, and the area's
    // size is a multiple of 4, so the tag at a chunk offset below the length
    // is always there; its size may not be.
    const ByteCursor file = ByteCursor::over(data, length);
    OptChunk chunk{optOffset, 0, 0};
    uint32_t count = 0;
    for (;;) {
        const bool read = readOptChunk(file, chunk.offset, &chunk);
        // The end tag is tested before the size bound because it needs just its own 4 bytes. With
        // a length of 60, an end tag at offset 56 is accepted.
        if (read && chunk.tag == kChunkEnd) break;
        if (!read || chunk.offset + 8 >= length) {
            KLOGE("Bogus opt data content pointer at offset %u\n", static_cast<uint32_t>(chunk.offset));
            return false;
        }
        // Computed in 64 bits, so a huge stored size cannot wrap back into the file. A chunk at 40
        // with size 5 is padded to 8 payload bytes, which puts the next one at 56. Requiring next
        // to be below length proves the payload is inside the file and leaves room for another
        // tag.
        const uint64_t next = nextOptChunkOffset(chunk);
        if (next >= length) {
            KLOGE("Opt data area problem for chunk of size %u at offset %u\n", chunk.size,
                  static_cast<uint32_t>(chunk.offset));
            return false;
        }
        const uint8_t* payload = data + chunk.offset + 8;
        if (chunk.tag == kChunkClassLookup) {
            image->pClassLookupChunk = payload;
            image->classLookupSize = chunk.size;
        } else if (chunk.tag == kChunkRegisterMaps) {
            image->pRegisterMapChunk = payload;
            image->registerMapSize = chunk.size;
        } else {
            KLOGI("Unknown chunk 0x%08x (%c%c%c%c), size=%d in opt data area\n", chunk.tag,
                  static_cast<char>(chunk.tag >> 24), static_cast<char>(chunk.tag >> 16),
                  static_cast<char>(chunk.tag >> 8), static_cast<char>(chunk.tag), static_cast<int>(chunk.size));
        }
        // Looks at the first chunk alone; a zero tag further on is merely logged as unknown.
        if (count == 0 && chunk.tag == 0) image->optChunksOldForm = 1;
        ++count;
        chunk.offset = next;
    }
    image->optChunkCount = count;
    return true;
}

}  // namespace

// Does no bounds check: the caller must know that a whole header lies at base, and must keep
// imageLength in step with it, since the accessors measure from pBase.
void linkSectionPointers(KivImage* image, const uint8_t* base) {
    const HeaderItem* header = reinterpret_cast<const HeaderItem*>(base);
    image->pHeader = header;
    image->pBase = base;
}

bool readOptChunk(ByteCursor file, uint64_t offset, OptChunk* chunk) {
    ByteCursor c = file.at(offset);
    uint32_t tag;
    uint32_t size = 0;
    // On failure the output stays untouched, so the chunk walk can still log the offset it was
    // trying. For the end tag the size is left at 0.
    if (!c.readU32(&tag) || (tag != kChunkEnd && !c.readU32(&size))) return false;
    *chunk = OptChunk{offset, tag, size};
    return true;
}

std::optional<KivImage> parseKivImage(const uint8_t* data, uint32_t length, int flags) {
    // This minimum of 0x70 bytes also covers the 40-byte optimised header, so either header can be
    // read from data without another length test.
    if (length < kHeaderItemSize) {
        KLOGE("too short to be a valid .kiv\n");
        return std::nullopt;
    }
    KivImage image{};
    image.pFileData = data;
    image.fileLength = length;

    const uint8_t* imageStart = data;
    uint32_t expectedSize = length;
    if (sameFour(data, kOptMagic)) {
        if (!sameFour(data + 4, kOptVersion)) {
            KLOGE("bad opt version (0x%02x %02x %02x %02x)\n", data[4], data[5], data[6], data[7]);
            return std::nullopt;
        }
        const OptimizedHeader* optHeader = reinterpret_cast<const OptimizedHeader*>(data);
        image.pOptimizedHeader = optHeader;
        if (!scanOptChunks(data, length, &image)) {
            return std::nullopt;
        }
        const uint32_t kivOffset = optHeader->kivOffset;
        const uint32_t kivLength = optHeader->kivLength;
        // The offset is tested first so that length - kivOffset cannot wrap. With length 1000 and
        // kivOffset 40, a kivLength of 960 fits and 961 is refused.
        if (kivOffset > length || kivLength > length - kivOffset) {
            KLOGE("File truncated? stored len=%d, rem len=%d\n", static_cast<int>(kivLength),
                  static_cast<int>(length - kivOffset));
            return std::nullopt;
        }
        // The inner image must at least hold its header before it is read.
        if (kivLength < kHeaderItemSize) {
            KLOGE("too short to be a valid .kiv\n");
            return std::nullopt;
        }
        imageStart = data + kivOffset;
        expectedSize = kivLength;
    }
    image.imageLength = expectedSize;

    linkSectionPointers(&image, imageStart);
    const HeaderItem* header = image.pHeader;
    if (!sameFour(header->magic, kKivMagic)) {
        KLOGE("bad magic number (0x%02x %02x %02x %02x)\n", header->magic[0], header->magic[1],
              header->magic[2], header->magic[3]);
        return std::nullopt;
    }
    if (!sameFour(header->magic + 4, kKivVersion)) {
        KLOGE("bad kiv version (0x%02x %02x %02x %02x)\n", header->magic[4], header->magic[5],
              header->magic[6], header->magic[7]);
        return std::nullopt;
    }

    // Lets parsing go on after a checksum or stored size mismatch; the other failures still end
    // it.
    const bool goOn = (flags & kParseContinueOnError) != 0;
    if ((flags & kParseVerifyChecksum) != 0) {
        // The stored fileSize has not been compared with the real size yet, hence the sum bounded
        // by imageLength.
        const uint32_t computed = boundedKivChecksum(header, image.imageLength);
        if (computed != header->checksum) {
            KLOGE("ERROR: bad checksum (%08x vs %08x)\n", computed, header->checksum);
            if (!goOn) {
                return std::nullopt;
            }
        }
        if (const OptimizedHeader* optHeader = image.pOptimizedHeader) {
            const uint64_t start = optHeader->depsOffset;
            const uint64_t end = uint64_t{optHeader->optOffset} + optHeader->optLength;
            // Compared with the length of the whole file, not of the inner image, because these
            // offsets count from the start of the optimised file.
            if (start > end || end > length) {
                KLOGE("ERROR: bad opt checksum range (0x%x - 0x%llx, file length %u)\n",
                      optHeader->depsOffset, static_cast<unsigned long long>(end), length);
                if (!goOn) {
                    return std::nullopt;
                }
            } else {
                const uint32_t optComputed = computeOptChecksum(optHeader);
                if (optComputed != optHeader->checksum) {
                    KLOGE("ERROR: bad opt checksum (%08x vs %08x)\n", optComputed, optHeader->checksum);
                    if (!goOn) {
                        return std::nullopt;
                    }
                }
            }
        }
    }

    // When this mismatch is tolerated, the accessors still keep to imageLength, not to the stored
    // fileSize.
    if (header->fileSize != expectedSize) {
        KLOGE("ERROR: stored file size (%d) != expected (%d)\n", static_cast<int>(header->fileSize),
              static_cast<int>(expectedSize));
        if (!goOn) {
            return std::nullopt;
        }
    }
    if (header->classDefsSize == 0) {
        KLOGE("ERROR: KIV file has no classes in it, failing\n");
        return std::nullopt;
    }
    return image;
}

// ---- Bounded reads -------------------------------------------------------

std::span<const uint8_t> imageTailAt(const KivImage* image, uint64_t offset) {
    if (offset >= image->imageLength) return {};
    return {image->pBase + offset, image->imageLength - offset};
}

namespace {

bool readImageU32(const KivImage* image, uint64_t offset, uint32_t* out) {
    const uint8_t* p = imageBytesAt(image, offset, 4);
    if (p == nullptr) return false;
    std::memcpy(out, p, 4);
    return true;
}

// Item idx of the id table whose offset and size the header holds in the
// fields kOff and kSize.
template <typename Item, uint32_t HeaderItem::*kOff, uint32_t HeaderItem::*kSize>
const Item* tableItem(const KivImage* image, uint32_t idx) {
    const HeaderItem* h = image->pHeader;
    // The index test comes first, then the item's own bytes are checked, as the header's table may
    // reach past the image. For 4-byte items in a table at 0x70, index 3 lies at 0x7C. The 64-bit
    // product and sum cannot wrap.
    if (idx >= h->*kSize) return nullptr;
    const uint64_t offset = uint64_t{h->*kOff} + uint64_t{idx} * sizeof(Item);
    return reinterpret_cast<const Item*>(imageBytesAt(image, offset, sizeof(Item)));
}

}  // namespace

const StringIdItem* stringIdAt(const KivImage* image, uint32_t idx) {
    return tableItem<StringIdItem, &HeaderItem::stringIdsOff, &HeaderItem::stringIdsSize>(image, idx);
}

const TypeIdItem* typeIdAt(const KivImage* image, uint32_t idx) {
    return tableItem<TypeIdItem, &HeaderItem::typeIdsOff, &HeaderItem::typeIdsSize>(image, idx);
}

const ProtoIdItem* protoIdAt(const KivImage* image, uint32_t idx) {
    return tableItem<ProtoIdItem, &HeaderItem::protoIdsOff, &HeaderItem::protoIdsSize>(image, idx);
}

const FieldIdItem* fieldIdAt(const KivImage* image, uint32_t idx) {
    return tableItem<FieldIdItem, &HeaderItem::fieldIdsOff, &HeaderItem::fieldIdsSize>(image, idx);
}

const MethodIdItem* methodIdAt(const KivImage* image, uint32_t idx) {
    return tableItem<MethodIdItem, &HeaderItem::methodIdsOff, &HeaderItem::methodIdsSize>(image, idx);
}

const ClassDefItem* classDefAt(const KivImage* image, uint32_t idx) {
    return tableItem<ClassDefItem, &HeaderItem::classDefsOff, &HeaderItem::classDefsSize>(image, idx);
}

const TypeList* typeListAt(const KivImage* image, uint32_t offset) {
    if (offset == 0) return nullptr;
    uint32_t size;
    // The count must be read before the length of the list is known. A list at 0x200 with 3
    // entries then needs the 6 bytes from 0x204 up to 0x20A.
    if (!readImageU32(image, offset, &size)) return nullptr;
    if (!imageHasRange(image, uint64_t{offset} + kTypeListHeaderSize, uint64_t{size} * 2)) return nullptr;
    return reinterpret_cast<const TypeList*>(image->pBase + offset);
}

const CodeItem* codeItemAt(const KivImage* image, uint32_t offset) {
    const uint8_t* p = imageBytesAt(image, offset, kCodeItemHeaderSize);
    if (p == nullptr) return nullptr;
    const CodeItem* code = reinterpret_cast<const CodeItem*>(p);
    // insnsSize may be read here because the fixed 16 bytes were proven present above. It counts
    // 2-byte units, so a value of 5 needs 10 more bytes. Offset 0 gets no special treatment,
    // unlike in typeListAt.
    if (!imageHasRange(image, uint64_t{offset} + kCodeItemHeaderSize, uint64_t{code->insnsSize} * 2)) {
        return nullptr;
    }
    return code;
}

}  // namespace kiv::model
