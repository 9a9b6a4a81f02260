// Zip directory reader: finds the end of central directory record, maps the
// central directory read-only and indexes the entry names in an
// open-addressing hash table.
//
// All offsets and sizes taken from the archive are unsigned and every sum of
// them is formed in 64 bits. Zip64 is not supported. An archive that leaves
// its entry count, directory size or directory offset to a zip64 record (the
// end record holds the field's largest value, and a zip64 locator stands
// before it), or whose directory holds more entries than the end record
// counts, is told apart as kZipIsZip64; any other directory offset with its
// top bit set is refused as a bad offset, so `directoryOffset` always fits in
// 31 bits.
#pragma once

#include <cstdint>
#include <memory>

#include "io/input_mapping.h"
#include "platform/descriptor_io.h"

namespace kiv::io {

// One slot of the name table. The name lies inside the directory mapping and
// is not NUL-terminated; a null pName marks an empty slot.
struct ZipNameSlot {
    const uint8_t* pName;
    uint16_t nameLength;
};

// One opened archive; it owns its descriptor, mapping and table, which go
// with it.
struct ZipDirectory {
    platform::UniqueFd fd;                  // descriptor of the archive, -1 for none
    int32_t directoryOffset = 0;            // file offset of the central directory
    InputMapping directoryMapping;          // the central directory, read-only
    int32_t entryCount = 0;                 // entries to index, from the end record
    int32_t slotCount = 0;                  // slots of the name table, a power of two
    std::unique_ptr<ZipNameSlot[]> pSlots;  // the name table
};

// Handle of one entry: its slot index plus kZipEntryBase; null means none.
struct ZipEntryHandle;
using ZipEntry = ZipEntryHandle*;
inline constexpr long kZipEntryBase = 10000;

inline constexpr uint32_t kZipEocdSignature = 0x06054b50;
inline constexpr uint32_t kZipLocalSignature = 0x04034b50;
inline constexpr uint32_t kZipEocdLength = 22;
inline constexpr uint32_t kZipCentralHeaderLength = 46;
inline constexpr uint32_t kZipLocalHeaderLength = 30;

// Little-endian fields, read byte by byte.
inline uint16_t zipReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t zipReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The text of an error number for a message; a failure that left no error
// number is never described as success.
const char* zipErrorText(int err);

// The result of the open functions for a zip64 archive, which is not read;
// nothing is logged for it.
inline constexpr int kZipIsZip64 = -2;

// Opens and indexes the archive at path. 0 on success; the error number of a
// failed open (or -1 when that is 0); kZipIsZip64 for a zip64 archive; -1 for
// any other later failure. After a failure that followed the open the record
// is already shut.
int zipOpenPath(const char* path, ZipDirectory* dir);

// The entry whose name equals name byte for byte (the earliest of equal
// names), or null.
ZipEntry zipLookupName(const ZipDirectory* dir, const char* name);

// The slots that the name tables' insertions and lookups have visited in
// this process: a measure of their work, which the tests bound.
uint64_t zipTableProbes();

// True when the handle names a used slot of the table. The handle's index
// (handle minus kZipEntryBase) goes through pIndex either way.
bool zipEntryIsValid(const ZipDirectory* dir, ZipEntry entry, long* pIndex);

// The central header of the entry in slot index (46 bytes, followed inside
// the mapping by its name); index must name a used slot.
inline const uint8_t* zipCentralHeader(const ZipDirectory* dir, long index) {
    return dir->pSlots[index].pName - kZipCentralHeaderLength;
}

// Releases everything the record holds and marks it shut, at once rather
// than when the record goes. Safe on any record, and more than once.
void zipShutArchive(ZipDirectory* dir);

}  // namespace kiv::io
