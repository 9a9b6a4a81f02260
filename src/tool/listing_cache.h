// Texts that the bytecode listing names again and again, resolved once per
// image: string texts by string index (with their lengths) and method
// descriptors by prototype index.
//
// The cache belongs to one image at a time: a lookup for another image (or
// for a record that now views other bytes) starts it afresh. String texts
// are kept as offsets into the image; method descriptors are copies, bounded
// in total, past which a descriptor is built into a reusable buffer on each
// lookup instead. A cache is part of the dump's context (tool/dump_context.h),
// so it lives no longer than the dump of one input.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/kiv_image.h"

namespace listing_cache_detail {

// Where a string's text lies in the image. A text never starts at offset 0
// (its length prefix comes first), so offset 0 marks a string not yet looked
// up, or with the length kUnresolvedLength one that cannot be reached.
struct StringSlot {
    uint32_t offset;
    uint32_t length;
};
inline constexpr uint32_t kUnresolvedLength = UINT32_MAX;

enum ProtoState : uint8_t { PROTO_UNKNOWN = 0, PROTO_CACHED = 1, PROTO_UNRESOLVED = 2 };

struct ProtoSlot {
    uint32_t start;
    uint32_t length;
    ProtoState state;
};

// What tells one image from another: the record, the bytes it views and the
// header's checksum and signature (a record and a mapping can come back at
// the same addresses for the next file).
struct ImageKey {
    const KivImage* pImage = nullptr;
    const uint8_t* pBase = nullptr;
    uint32_t imageLength = 0;
    uint32_t checksum = 0;
    uint8_t signature[20] = {};

    // The quick test of every lookup; the entry points make the full one.
    bool sameRecord(const KivImage* image) const {
        return pImage == image && pBase == image->pBase && imageLength == image->imageLength;
    }
    bool matches(const KivImage* image) const {
        return pImage == image && pBase == image->pBase && imageLength == image->imageLength &&
               checksum == image->pHeader->checksum &&
               std::memcmp(signature, image->pHeader->signature, sizeof signature) == 0;
    }
    void assign(const KivImage* image) {
        pImage = image;
        pBase = image->pBase;
        imageLength = image->imageLength;
        checksum = image->pHeader->checksum;
        std::memcpy(signature, image->pHeader->signature, sizeof signature);
    }
};

}  // namespace listing_cache_detail

struct ListingCache {
    listing_cache_detail::ImageKey key;
    std::vector<listing_cache_detail::StringSlot> strings;  // by string index
    std::vector<listing_cache_detail::ProtoSlot> protos;    // by prototype index
    std::string descriptors;  // the cached method descriptors, back to back
    std::string scratch;      // a descriptor built for one lookup
};

// Makes the cache serve image, starting it afresh when image is not the
// one it serves. The lookups below make only a quick test of the record and
// the bytes it views; an entry point calls this first.
void useListingCacheFor(ListingCache* cache, const KivImage* image);

// The text of string stringIdx, pointing into the image; false when the
// index is not below stringIdsSize or the text is not inside the image.
bool cachedStringText(ListingCache* cache, const KivImage* image, uint32_t stringIdx, std::string_view* pText);

// The descriptor text of type typeIdx, pointing into the image; false when
// the type or its string cannot be reached.
inline bool cachedTypeDescriptor(ListingCache* cache, const KivImage* image, uint32_t typeIdx,
                                 std::string_view* pText) {
    const TypeIdItem* type = typeIdAt(image, typeIdx);
    return type != nullptr && cachedStringText(cache, image, type->descriptorIdx, pText);
}

// The descriptor "(" parameter descriptors ")" return descriptor of
// prototype protoIdx; false when the prototype or one of its types cannot be
// reached. The text stays valid until the next lookup or reset.
bool cachedMethodDescriptor(ListingCache* cache, const KivImage* image, uint32_t protoIdx, std::string_view* pText);

// Drops everything cached (for instance once an image is released).
void resetListingCache(ListingCache* cache);
