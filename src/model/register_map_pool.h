// The register maps of an optimised file: the pool in its RMAP chunk, with
// a table of code addresses and register bits for each method of each class.
//
// The pool, as stored (little-endian, offsets from the pool start):
//   u32 classCount, then classCount u32 class-map offsets (0: no maps);
//     entry i belongs to class definition i;
//   a class map: u16 methodCount, two bytes not read, then one method map
//     per method of the class's class data, direct methods first, back to
//     back;
//   a method map: u8 format, then
//     1: nothing more (no map);
//     2, 3: u8 regWidth, u16 entryCount, entryCount entries of an address
//           (u8 for format 2, u16 for format 3) and regWidth register bytes;
//     4: u8 regWidth, u16 entryCount, ULEB128 compressedLength (loose
//        form), then that many bytes of differentially compressed entries,
//        whose first byte's bit 7 tells two-byte addresses from one-byte
//        ones;
//     anything else: the format byte alone.
//
// Nothing in the pool is trusted: every read stays inside the payload.
#pragma once

#include <cstdint>

#include "model/byte_cursor.h"

namespace kiv::model {

enum RegisterMapFormat : uint8_t {
    kRegisterMapNone = 1,
    kRegisterMapCompact8 = 2,
    kRegisterMapCompact16 = 3,
    kRegisterMapDifferential = 4,
};

struct RegisterMapPool {
    ByteCursor bytes;  // the payload
    uint32_t classCount;
};

// The pool in `size` payload bytes at `payload`; false when its class count
// is not there.
bool openRegisterMapPool(const uint8_t* payload, uint32_t size, RegisterMapPool* pool);

// The class-map offset of entry i; false when the entry is not inside the pool.
bool readClassMapOffset(const RegisterMapPool& pool, uint32_t i, uint32_t* offset);

// The head of the class map at `offset`: its method count, and a cursor on
// its first method map. False when the head is not inside the pool.
bool readClassMapHead(const RegisterMapPool& pool, uint32_t offset, uint16_t* methodCount, ByteCursor* maps);

// One method's map as stored. Only the fields of its format are set.
struct MethodRegisterMap {
    uint64_t offset;            // of its format byte, from the pool start
    uint8_t format;
    uint8_t regWidth;           // formats 2 to 4: register bytes per entry
    uint16_t entryCount;        // formats 2 to 4
    uint8_t addressWidth;       // formats 2 to 4: bytes of an entry's address
    const uint8_t* pEntries;    // formats 2 and 3: the entries, all inside the pool
    uint32_t compressedLength;  // format 4
    uint64_t length;            // bytes from the format byte to the end of the map
};

enum class RegisterMapRead {
    kRead,          // the whole map is inside the pool
    kNoFormatByte,  // nothing of it is
    kCut,           // its format byte is (offset and format are set), the rest is not
};

// Reads the map at the cursor and moves the cursor past it; after kCut or
// kNoFormatByte the cursor is unspecified. For format 4 with no compressed
// bytes, the address width comes from the byte after the map, and at the
// end of the pool, where there is none, it is 1.
RegisterMapRead readMethodRegisterMap(ByteCursor* maps, MethodRegisterMap* map);

// Entry n of a compact map (n below entryCount): its address, and its
// regWidth register bytes.
inline uint32_t compactEntryAddress(const MethodRegisterMap& map, uint32_t n) {
    const uint8_t* entry = map.pEntries + uint64_t{n} * (map.addressWidth + map.regWidth);
    return map.addressWidth == 1 ? entry[0] : loadU16(entry);
}
inline const uint8_t* compactEntryRegisters(const MethodRegisterMap& map, uint32_t n) {
    return map.pEntries + uint64_t{n} * (map.addressWidth + map.regWidth) + map.addressWidth;
}

}  // namespace kiv::model
