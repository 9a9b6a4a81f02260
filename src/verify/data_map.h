// The data map: the sorted table from data-item offset to map item type,
// made at the end of pass 1, filled by pass 2 with every data item it meets
// (in increasing offset order) and consulted by pass 3.
#pragma once

#include <cstdint>

// One heap block holds the four fields and both arrays; pOffsets and pTypes
// point into it. Offset 0 is never entered (the header is no data item).
struct DataMap {
    uint32_t used;       // entries in use
    uint32_t capacity;   // entries the block holds
    uint32_t* pOffsets;  // item offsets, strictly increasing over the first `used`
    uint16_t* pTypes;    // the map item type of the item at the same index
    // Made by dataMapSeal once the map is full, for pass 3's lookups: bucket
    // b holds the index of the first entry at or above offset b << bucketShift;
    // bucketCount buckets, the last one `used`. Null until sealed.
    uint32_t* pBuckets;
    uint32_t bucketCount;
    uint32_t bucketShift;
};

// A new, empty map of `capacity` entries; none when the capacity is too large
// (above 0x2AAAAAAA, or entries of 6 bytes beyond 0xFFFFFFEF bytes) or no
// memory is left. Logs nothing.
DataMap* dataMapCreate(uint32_t capacity);
// Enters an item after the last one. An offset not above the last entered
// one is logged and not entered; so is one for which the map has no room
// left (which pass 1's count of the data items rules out). The caller is not
// told and goes on.
void dataMapAppend(DataMap* map, uint32_t offset, uint16_t type);
// Indexes the entries by offset so that a lookup goes straight to the few
// near it, with at most as many buckets as entries. Appends after it undo
// it. Without memory for the index, a lookup searches the whole table.
// Logs nothing.
void dataMapSeal(DataMap* map);
// The type entered for an offset (0 to 0xFFFF), or -1 when there is none.
int dataMapLookup(const DataMap* map, uint32_t offset);
// True when the offset was entered with that type; else logs and returns false.
bool dataMapExpect(const DataMap* map, uint32_t offset, uint16_t type);
void dataMapDestroy(DataMap* map);
