/*
 * Builds method descriptors on demand and keeps them in one process-wide cache that serves a
 * single image at a time. A lookup first compares the image with the stored key and restarts the
 * cache on a mismatch, then answers from the slot of the prototype index or builds the text. Kept
 * texts lie end to end in one string, and each slot records where its own begins.
 */
#include "tool/descriptor_cache.h"

#include <cstring>
#include <string>
#include <vector>

#include "model/proto.h"

namespace {

// Prototype indices of method ids are 16-bit.
constexpr uint32_t kMaxCachedProtos = 0x10000;
// The most text the cache keeps for one image.
constexpr size_t kTextLimit = 8u << 20;

enum SlotState : uint8_t { SLOT_UNKNOWN = 0, SLOT_CACHED = 1, SLOT_UNRESOLVED = 2 };

struct Slot {
    uint32_t start;
    uint32_t length;
    SlotState state;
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

    // The key starts with a null record, so the first lookup fails here and sets up the slots. The
    // header is read only once the three cheaper comparisons hold.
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

struct DescriptorCache {
    ImageKey key;
    std::vector<Slot> slots;
    std::string texts;
    std::string scratch;
};

DescriptorCache gCache;

void startCacheFor(const KivImage* image) {
    gCache.key.assign(image);
    const uint32_t protoCount = image->pHeader->protoIdsSize;
    gCache.slots.assign(protoCount < kMaxCachedProtos ? protoCount : kMaxCachedProtos, Slot{0, 0, SLOT_UNKNOWN});
    gCache.texts.clear();
}

}  // namespace

bool cachedMethodDescriptor(const KivImage* image, uint32_t protoIdx, std::string_view* pText) {
    if (!gCache.key.matches(image)) startCacheFor(image);

    // An index without a slot is still resolved, but built again on each lookup: a header claiming
    // 70000 prototypes gets 65536 slots, so 65536 and up go this way.
    Slot* slot = protoIdx < gCache.slots.size() ? &gCache.slots[protoIdx] : nullptr;
    if (slot != nullptr && slot->state == SLOT_CACHED) {
        *pText = std::string_view(gCache.texts).substr(slot->start, slot->length);
        return true;
    }
    if (slot != nullptr && slot->state == SLOT_UNRESOLVED) return false;

    const ProtoRef proto{image, protoIdx};
    if (!methodDescriptorInto(&proto, &gCache.scratch)) {
        if (slot != nullptr) slot->state = SLOT_UNRESOLVED;
        return false;
    }
    if (slot == nullptr || gCache.texts.size() + gCache.scratch.size() > kTextLimit) {
        *pText = gCache.scratch;
        return true;
    }
    slot->start = static_cast<uint32_t>(gCache.texts.size());
    slot->length = static_cast<uint32_t>(gCache.scratch.size());
    slot->state = SLOT_CACHED;
    // Appending may move the buffer, hence slots hold offsets and the view is taken only
    // afterwards. With 10 characters stored, a text of 3 gets start 10 and length 3.
    gCache.texts += gCache.scratch;
    *pText = std::string_view(gCache.texts).substr(slot->start, slot->length);
    return true;
}

void resetMethodDescriptorCache() {
    gCache = DescriptorCache{};
}
