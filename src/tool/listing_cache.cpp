/*
 * Resolves strings and method descriptors through a cache that the caller owns and that holds one
 * image's entries at a time. String slots point back into the image itself, whereas descriptors
 * have to be assembled and so are kept end to end in a text of the cache. A lookup makes sure the
 * cache fits the image, tries the slot, and otherwise resolves the entry and, where a slot exists,
 * records failures too.
 */
#include "tool/listing_cache.h"

#include <algorithm>

#include "model/proto.h"

using namespace listing_cache_detail;

namespace {

// Prototype indices of method ids are 16-bit.
constexpr uint32_t kMaxCachedProtos = 0x10000;
// Strings past this index are looked up each time.
constexpr uint32_t kMaxCachedStrings = 1u << 20;
// The most descriptor text kept for one image.
constexpr size_t kDescriptorTextLimit = 4u << 20;

uint32_t cappedCount(uint32_t count, uint32_t cap) {
    return count < cap ? count : cap;
}

}  // namespace

void useListingCacheFor(ListingCache* cache, const KivImage* image) {
    // Returning here keeps all entries when the full key still fits. Past this point slots and
    // texts are dropped together, since descriptor slots index into the texts.
    if (cache->key.matches(image)) return;
    cache->key.assign(image);
    // No more slots than the image has room for id items: an unverified
    // header may claim billions, and an index past the room never resolves.
    const uint32_t stringRoom = image->imageLength / sizeof(StringIdItem);
    const uint32_t protoRoom = image->imageLength / sizeof(ProtoIdItem);
    cache->strings.assign(cappedCount(image->pHeader->stringIdsSize, std::min(kMaxCachedStrings, stringRoom)),
                          StringSlot{0, 0});
    cache->protos.assign(cappedCount(image->pHeader->protoIdsSize, std::min(kMaxCachedProtos, protoRoom)),
                         ProtoSlot{0, 0, PROTO_UNKNOWN});
    cache->descriptors.clear();
}

namespace {

bool lookUpString(const KivImage* image, uint32_t stringIdx, std::string_view* pText) {
    const char* text = stringTextAt(image, stringIdx);
    if (text == nullptr) return false;
    // stringTextAt found the terminating zero inside the image.
    *pText = std::string_view(text);
    return true;
}

}  // namespace

bool cachedStringText(ListingCache* cache, const KivImage* image, uint32_t stringIdx, std::string_view* pText) {
    if (!cache->key.sameRecord(image)) useListingCacheFor(cache, image);
    if (stringIdx >= cache->strings.size()) return lookUpString(image, stringIdx, pText);
    StringSlot& slot = cache->strings[stringIdx];
    // Offset 0 marks a slot without a text, and the length then tells a failed lookup from one not
    // yet tried. New slots hold 0 and 0, so the first lookup goes on to resolve.
    if (slot.offset == 0) {
        if (slot.length == kUnresolvedLength) return false;
        std::string_view text;
        if (!lookUpString(image, stringIdx, &text)) {
            slot.length = kUnresolvedLength;
            return false;
        }
        // Stored relative to the image base: no text is copied, and the views stay usable only
        // while the image's bytes do.
        slot.offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text.data()) - image->pBase);
        slot.length = static_cast<uint32_t>(text.size());
    }
    *pText = std::string_view(reinterpret_cast<const char*>(image->pBase) + slot.offset, slot.length);
    return true;
}

bool cachedMethodDescriptor(ListingCache* cache, const KivImage* image, uint32_t protoIdx, std::string_view* pText) {
    if (!cache->key.sameRecord(image)) useListingCacheFor(cache, image);
    ProtoSlot* slot = protoIdx < cache->protos.size() ? &cache->protos[protoIdx] : nullptr;
    if (slot != nullptr && slot->state == PROTO_CACHED) {
        *pText = std::string_view(cache->descriptors).substr(slot->start, slot->length);
        return true;
    }
    if (slot != nullptr && slot->state == PROTO_UNRESOLVED) return false;

    const ProtoRef proto{image, protoIdx};
    if (!methodDescriptorInto(&proto, &cache->scratch)) {
        if (slot != nullptr) slot->state = PROTO_UNRESOLVED;
        return false;
    }
    // Without a slot, or past the 4 MiB limit, the text stays in scratch, which the next build
    // overwrites.
    if (slot == nullptr || cache->descriptors.size() + cache->scratch.size() > kDescriptorTextLimit) {
        *pText = cache->scratch;
        return true;
    }
    slot->start = static_cast<uint32_t>(cache->descriptors.size());
    slot->length = static_cast<uint32_t>(cache->scratch.size());
    slot->state = PROTO_CACHED;
    // The append may reallocate and so end views handed out earlier. The start is taken before it,
    // since the old size is where the new text begins.
    cache->descriptors += cache->scratch;
    *pText = std::string_view(cache->descriptors).substr(slot->start, slot->length);
    return true;
}

void resetListingCache(ListingCache* cache) {
    *cache = ListingCache{};
}
