// Test builder of optimised KIV files: a plain image wrapped with the outer
// header, dependency data and a chunk list, and the register-map pool that
// an RMAP chunk carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/kiv_format.h"
#include "model/register_map_pool.h"
#include "support/image_builder.h"

namespace kivtest {

// A chunk tag from its four-character name: "RMAP" gives 0x524d4150, stored
// in the file as the bytes 50 41 4d 52.
uint32_t chunkTag(std::string_view name);

struct OptChunk {
    uint32_t tag{};
    Bytes payload{};
};

struct OptFileContents {
    Bytes deps = {'d', 'e', 'p', 's'};  // dependency data, any bytes
    std::vector<OptChunk> chunks{};       // in file order
    bool endChunk = true;                 // close the list with AEND
    uint32_t flags = 0;
};

// The layout: the 40-byte header, the image at kivOffset (8-aligned), the
// dependency data, then the chunk list at optOffset (8-aligned), each chunk
// an 8-byte head, its payload and zero padding to 8, and AEND last.
// optLength covers the whole chunk list, AEND included.
struct BuiltOptFile : FileBytes {
    uint32_t kivOffset = 0;
    uint32_t depsOffset = 0;
    uint32_t optOffset = 0;
    std::vector<uint32_t> chunkOffsets;  // file offset of each chunk's tag
    uint32_t endChunkOffset = 0;         // 0 without AEND

    kiv::model::OptimizedHeader* header() { return reinterpret_cast<kiv::model::OptimizedHeader*>(bytes.data()); }
    const kiv::model::OptimizedHeader* header() const {
        return reinterpret_cast<const kiv::model::OptimizedHeader*>(bytes.data());
    }
    kiv::model::HeaderItem* innerHeader() {
        return reinterpret_cast<kiv::model::HeaderItem*>(bytes.data() + kivOffset);
    }
    // File offset of chunk i's payload.
    uint32_t payloadOffset(size_t i) const { return chunkOffsets.at(i) + 8; }

    // Recomputes the inner image's checksum (over its bytes 12 up to its
    // fileSize) and then the outer one (over [depsOffset, optOffset +
    // optLength)), each bounded by the bytes there are.
    void fixChecksums();
};

BuiltOptFile buildOptFile(const Bytes& image, const OptFileContents& contents = {});

// ---- Register-map pool -----------------------------------------------------

// Map formats: RegisterMapFormat of model/register_map_pool.h.

struct RegisterMapEntry {
    uint16_t address{};
    Bytes registers{};  // regWidth bytes
};

// One method's map. Compact formats write `entries`; the differential one
// writes entryCount and the ULEB128 length of `compressed`, then its bytes;
// any other format is its format byte alone.
struct MethodRegisterMap {
    uint8_t format = kiv::model::kRegisterMapCompact8;  // a RegisterMapFormat, or any other byte
    uint8_t regWidth = 1;
    std::vector<RegisterMapEntry> entries{};
    uint16_t entryCount = 0;
    Bytes compressed{};
};

// One class's maps: its direct methods, then its virtual ones, in the order
// of its class data. An absent class has offset 0.
struct ClassRegisterMaps {
    bool present = true;
    std::vector<MethodRegisterMap> methods{};
    std::optional<uint16_t> methodCount{};  // default: methods.size()
};

// The pool: the class count, one offset per class, then the class maps
// (each 4-aligned in the pool).
Bytes buildRegisterMapPool(const std::vector<ClassRegisterMaps>& classes);

}  // namespace kivtest
