// InputMapping and the memory-mapping helpers over the operating system.
#pragma once

#include <cstdint>

// One memory mapping of a file. A record whose pMapped is null and whose
// mappedLength is 0 holds no mapping.
struct InputMapping {
    uint8_t* pData;         // first usable byte
    uint32_t dataLength;    // number of usable bytes
    uint8_t* pMapped;       // start of the whole mapping, page-aligned
    uint32_t mappedLength;  // length of the whole mapping
};

// The system's page size, asked of the system once.
uint32_t systemPageSize();

// A range of a file or of memory widened to start on a page boundary: the
// start rounded down to a multiple of pageSize, and the length grown by the
// bytes that the rounding added (adjust), so that the range ends where it did.
struct PageSpan {
    uint64_t start;
    uint64_t length;
    uint32_t adjust;
};
PageSpan pageSpanOf(uint64_t start, uint64_t length, uint32_t pageSize);

// Maps the file of fd from its current position to its end, private and
// writable, then seals it read-only. 0 on success, -1 on failure (logged).
int mapFileCopyOnWrite(int fd, InputMapping* mapping);

// Stores the current position and the bytes from there to the end of the
// file. 0 on success, -1 on failure (logged); nothing is stored on failure.
int measureFileFromCursor(int fd, uint32_t* pStart, uint32_t* pLength);

// Makes [address, address + length) writable (writable != 0) or read-only.
// 0 on success, the error number of the failed call (-1 when that is 0), or
// -1 when address lies outside the mapping.
int protectMapRange(void* address, uint32_t length, int writable, InputMapping* mapping);

// Unmaps the whole mapping, if the record holds one. A second call does nothing.
void releaseInputMapping(InputMapping* mapping);
