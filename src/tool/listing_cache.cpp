#include "tool/listing_cache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/proto.h"

namespace {

// Prototype indices of method ids are 16-bit.
constexpr uint32_t kMaxCachedProtos = 0x10000;
// Strings past this index are looked up each time.
constexpr uint32_t kMaxCachedStrings = 1u << 20;
// The most descriptor text kept for one image.
constexpr size_t kDescriptorTextLimit = 4u << 20;

// Where a string's text lies in the image. A text never starts at offset 0
// (its length prefix comes first), so offset 0 marks a string not yet looked
// up, or with the length kUnresolvedLength one that cannot be reached.
struct StringSlot {
    uint32_t offset;
    uint32_t length;
};
constexpr uint32_t kUnresolvedLength = UINT32_MAX;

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

struct ListingCache {
    ImageKey key;
    std::vector<StringSlot> strings;
    std::vector<ProtoSlot> protos;
    std::string descriptors;
    std::string scratch;
};

ListingCache gCache;

uint32_t cappedCount(uint32_t count, uint32_t cap) {
    return count < cap ? count : cap;
}

}  // namespace

void useListingCacheFor(const KivImage* image) {
    if (gCache.key.matches(image)) return;
    gCache.key.assign(image);
    // No more slots than the image has room for id items: an unverified
    // header may claim billions, and an index past the room never resolves.
    const uint32_t stringRoom = image->imageLength / sizeof(StringIdItem);
    const uint32_t protoRoom = image->imageLength / sizeof(ProtoIdItem);
    gCache.strings.assign(cappedCount(image->pHeader->stringIdsSize, std::min(kMaxCachedStrings, stringRoom)),
                          StringSlot{0, 0});
    gCache.protos.assign(cappedCount(image->pHeader->protoIdsSize, std::min(kMaxCachedProtos, protoRoom)),
                         ProtoSlot{0, 0, PROTO_UNKNOWN});
    gCache.descriptors.clear();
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

bool cachedStringText(const KivImage* image, uint32_t stringIdx, std::string_view* pText) {
    if (!gCache.key.sameRecord(image)) useListingCacheFor(image);
    if (stringIdx >= gCache.strings.size()) return lookUpString(image, stringIdx, pText);
    StringSlot& slot = gCache.strings[stringIdx];
    if (slot.offset == 0) {
        if (slot.length == kUnresolvedLength) return false;
        std::string_view text;
        if (!lookUpString(image, stringIdx, &text)) {
            slot.length = kUnresolvedLength;
            return false;
        }
        slot.offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text.data()) - image->pBase);
        slot.length = static_cast<uint32_t>(text.size());
    }
    *pText = std::string_view(reinterpret_cast<const char*>(image->pBase) + slot.offset, slot.length);
    return true;
}

bool cachedTypeDescriptor(const KivImage* image, uint32_t typeIdx, std::string_view* pText) {
    const TypeIdItem* type = typeIdAt(image, typeIdx);
    return type != nullptr && cachedStringText(image, type->descriptorIdx, pText);
}

bool cachedMethodDescriptor(const KivImage* image, uint32_t protoIdx, std::string_view* pText) {
    if (!gCache.key.sameRecord(image)) useListingCacheFor(image);
    ProtoSlot* slot = protoIdx < gCache.protos.size() ? &gCache.protos[protoIdx] : nullptr;
    if (slot != nullptr && slot->state == PROTO_CACHED) {
        *pText = std::string_view(gCache.descriptors).substr(slot->start, slot->length);
        return true;
    }
    if (slot != nullptr && slot->state == PROTO_UNRESOLVED) return false;

    const ProtoRef proto{image, protoIdx};
    if (!methodDescriptorInto(&proto, &gCache.scratch)) {
        if (slot != nullptr) slot->state = PROTO_UNRESOLVED;
        return false;
    }
    if (slot == nullptr || gCache.descriptors.size() + gCache.scratch.size() > kDescriptorTextLimit) {
        *pText = gCache.scratch;
        return true;
    }
    slot->start = static_cast<uint32_t>(gCache.descriptors.size());
    slot->length = static_cast<uint32_t>(gCache.scratch.size());
    slot->state = PROTO_CACHED;
    gCache.descriptors += gCache.scratch;
    *pText = std::string_view(gCache.descriptors).substr(slot->start, slot->length);
    return true;
}

void resetListingCache() {
    gCache = ListingCache{};
}
