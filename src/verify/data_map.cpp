#include "verify/data_map.h"

#include <cstdlib>

#include "platform/log.h"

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
    map->pTypes = reinterpret_cast<uint16_t*>(arrays + offsetsBytes);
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
    map->pOffsets[map->used] = offset;
    map->pTypes[map->used] = type;
    ++map->used;
}

int dataMapLookup(const DataMap* map, uint32_t offset) {
    int64_t low = 0;
    int64_t high = int64_t{map->used} - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const uint32_t here = map->pOffsets[middle];
        if (offset < here) {
            high = middle - 1;
        } else if (offset > here) {
            low = middle + 1;
        } else {
            return map->pTypes[middle];
        }
    }
    return -1;
}

bool dataMapExpect(const DataMap* map, uint32_t offset, uint16_t type) {
    const int found = dataMapLookup(map, offset);
    if (found == type) return true;
    if (found < 0) {
        KLOGE("No data map entry found @ 0x%x; expected %x\n", offset, type);
    } else {
        KLOGE("Unexpected data map entry @ 0x%x: expected %x, found %x\n", offset, type, found);
    }
    return false;
}

void dataMapDestroy(DataMap* map) {
    std::free(map);
}
