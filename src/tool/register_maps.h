// The register-map printer (-m): the register maps of an optimised file's
// RMAP chunk, class by class and method by method.
//
// The pool, as stored (little-endian, offsets from the pool start):
//   u32 classCount, then classCount u32 class-map offsets (0: no maps);
//   a class map: u16 methodCount, two bytes not read, then one method map
//   per method of the class's class data, direct methods first;
//   a method map: u8 format, then
//     1: nothing more (no map);
//     2, 3: u8 regWidth, u16 entryCount, entryCount entries of an address
//           (u8 for format 2, u16 for format 3) and regWidth register bytes;
//     4: u8 regWidth, u16 entryCount, ULEB128 compressedLength, then that
//        many bytes of differentially compressed entries;
//     anything else: the format byte alone.
//
// Nothing in the pool is trusted: every read stays inside the chunk's
// payload, and a class entry, class map or method map that reaches past it
// is reported on standard error. Class descriptors and method names that
// the image does not give print as "<invalid>".
#pragma once

#include <cstdint>

#include "model/class_data.h"
#include "model/kiv_image.h"

// A read position inside the pool payload and the payload's end.
struct PoolCursor {
    const uint8_t* p;
    const uint8_t* pEnd;
};

// The whole -m output for one image.
void printRegisterMapPool(const KivImage* image);

// One method's map, the j-th of its list, read at the cursor and the cursor
// moved past it. False, with the cursor unspecified, when the map does not
// lie inside the payload. A name that the image does not give prints as
// "<invalid>".
bool printMethodRegisterMap(const KivImage* image, const MethodEntry& method, uint32_t j, PoolCursor* cursor);

// The summary line of a differentially compressed map whose format byte has
// just been read; the cursor moves past the compressed data. False when the
// map does not lie inside the payload.
bool printDiffCompressedMapSummary(PoolCursor* cursor);
