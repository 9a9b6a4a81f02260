/*
 * Keeps a sorted array of offsets beside an array of types and answers which type was entered at
 * an offset. Entries are appended in rising order, which the binary search relies on; sealing then
 * builds buckets that narrow a lookup to a slice of the table. An accepted append drops the
 * buckets, and without them lookups search the whole table, so they change the speed but not the
 * result.
 */
#include "verify/data_map.h"

#include <cstdlib>

#include "platform/log.h"

namespace {

// bucketShift keeps its old value, since it is read only while pBuckets is non-null.
void unseal(DataMap* map) {
    std::free(map->pBuckets);
    map->pBuckets = nullptr;
    map->bucketCount = 0;
}

// The entry for `offset` among entries [low, high), by a search without a
// branch on the comparison: the table of a large image is far bigger than
// the caches, and a mispredicted step costs as much as a load. Both halves
// of the next step are fetched ahead.
int searchEntries(const DataMap* map, uint32_t low, uint32_t high, uint32_t offset) {
    uint32_t count = high - low;
    if (count == 0) return -1;
    const uint32_t* base = map->pOffsets + low;
    // An offset that is present stays within the count entries from base; 5 entries shrink to 3,
    // 2, then 1, which is tested for equality.
    while (count > 1) {
        const uint32_t half = count / 2;
        __builtin_prefetch(base + half / 2);
        __builtin_prefetch(base + half + half / 2);
        base = base[half] <= offset ? base + half : base;
        count -= half;
    }
    return *base == offset ? map->pTypes[base - map->pOffsets] : -1;
}

}  // namespace

DataMap* dataMapCreate(uint32_t capacity) {
    constexpr uint64_t kEntryBytes = sizeof(uint32_t) + sizeof(uint16_t);
    if (capacity > 0x2AAAAAAAu || capacity * kEntryBytes > 0xFFFFFFEFu) return nullptr;
    const uint64_t offsetsBytes = uint64_t{capacity} * sizeof(uint32_t);
    void* block = std::malloc(sizeof(DataMap) + capacity * kEntryBytes);
    if (block == nullptr) return nullptr;
    auto* map = static_cast<DataMap*>(block);
    auto* arrays = static_cast<uint8_t*>(block) + sizeof(DataMap);
    map->used = 0;
    map->capacity = capacity;
    map->pOffsets = reinterpret_cast<uint32_t*>(arrays);
    // The 4-byte offsets go first to keep both arrays aligned; with capacity 3 the types start 12
    // bytes in.
    map->pTypes = reinterpret_cast<uint16_t*>(arrays + offsetsBytes);
    map->pBuckets = nullptr;
    map->bucketCount = 0;
    map->bucketShift = 0;
    return map;
}

void dataMapAppend(DataMap* map, uint32_t offset, uint16_t type) {
    if (map->used > 0 && map->pOffsets[map->used - 1] >= offset) {
        KLOGE("Out-of-order data map offset: 0x%x then 0x%x\n", map->pOffsets[map->used - 1], offset);
        return;
    }
    if (map->used == map->capacity) {
        KLOGE("Data map full (capacity %u): item @ 0x%x not entered\n", map->capacity, offset);
        return;
    }
    // Refused entries have returned by now, so they leave the index standing.
    unseal(map);
    map->pOffsets[map->used] = offset;
    map->pTypes[map->used] = type;
    ++map->used;
}

void dataMapSeal(DataMap* map) {
    unseal(map);
    if (map->used == 0) return;
    // The smallest shift that leaves no more buckets than entries.
    const uint32_t last = map->pOffsets[map->used - 1];
    uint32_t shift = 0;
    while (shift < 31 && (uint64_t{last} >> shift) + 2 > map->used) ++shift;
    // Offsets 0x10, 0x20, 0x30, 0x40 give shift 5 and 4 buckets holding 0, 1, 3, 4; a lookup of
    // 0x30 falls in bucket 1 and searches entries 1 and 2.
    const uint32_t count = static_cast<uint32_t>((uint64_t{last} >> shift) + 2);
    auto* buckets = static_cast<uint32_t*>(std::malloc(uint64_t{count} * sizeof(uint32_t)));
    if (buckets == nullptr) return;
    uint32_t entry = 0;
    for (uint32_t b = 0; b < count; ++b) {
        // In 64 bits because the last bucket can start at 2^32, which would wrap to 0.
        const uint64_t start = uint64_t{b} << shift;
        while (entry < map->used && map->pOffsets[entry] < start) ++entry;
        buckets[b] = entry;
    }
    map->pBuckets = buckets;
    map->bucketCount = count;
    map->bucketShift = shift;
}

int dataMapLookup(const DataMap* map, uint32_t offset) {
    if (map->pBuckets == nullptr) return searchEntries(map, 0, map->used, offset);
    const uint32_t b = offset >> map->bucketShift;
    if (b >= map->bucketCount - 1) return -1;  // above the last entry
    return searchEntries(map, map->pBuckets[b], map->pBuckets[b + 1], offset);
}

bool dataMapExpect(const DataMap* map, uint32_t offset, uint16_t type) {
    const int found = dataMapLookup(map, offset);
    // A missing entry is -1, which no uint16_t type equals.
    if (found == type) return true;
    if (found < 0) {
        KLOGE("No data map entry found @ 0x%x; expected %x\n", offset, type);
    } else {
        KLOGE("Unexpected data map entry @ 0x%x: expected %x, found %x\n", offset, type, found);
    }
    return false;
}

void dataMapDestroy(DataMap* map) {
    if (map != nullptr) unseal(map);
    std::free(map);
}
