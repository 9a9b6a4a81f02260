#include "model/register_map_pool.h"

namespace kiv::model {

namespace {

// Bytes of a class map before its method maps.
constexpr uint32_t kClassMapHeaderSize = 4;

}  // namespace

bool openRegisterMapPool(const uint8_t* payload, uint32_t size, RegisterMapPool* pool) {
    ByteCursor bytes = ByteCursor::over(payload, size);
    uint32_t classCount;
    if (!bytes.readU32(&classCount)) return false;
    *pool = RegisterMapPool{bytes.at(0), classCount};
    return true;
}

bool readClassMapOffset(const RegisterMapPool& pool, uint32_t i, uint32_t* offset) {
    // The leading 4 skips classCount. In 32 bits, i = 0x40000000 would wrap round to entry 0.
    return pool.bytes.at(4 + 4 * uint64_t{i}).readU32(offset);
}

bool readClassMapHead(const RegisterMapPool& pool, uint32_t offset, uint16_t* methodCount, ByteCursor* maps) {
    ByteCursor head = pool.bytes.at(offset);
    if (!head.has(kClassMapHeaderSize)) return false;
    head.readU16(methodCount);
    // The has() check above covers all four header bytes; methodCount took two, and the method
    // maps start after the other two.
    head.skip(kClassMapHeaderSize - 2);
    *maps = head;
    return true;
}

RegisterMapRead readMethodRegisterMap(ByteCursor* maps, MethodRegisterMap* map) {
    ByteCursor c = *maps;
    *map = MethodRegisterMap{};
    map->offset = c.offset;
    if (!c.readU8(&map->format)) return RegisterMapRead::kNoFormatByte;
    switch (map->format) {
    case kRegisterMapCompact8:
    case kRegisterMapCompact16: {
        map->addressWidth = map->format == kRegisterMapCompact8 ? 1 : 2;
        // The two sizes must be read before readBytes uses them. Format 3 with regWidth 2 and 3
        // entries takes 3 * (2 + 2) = 12 bytes, for a map length of 16.
        if (!c.readU8(&map->regWidth) || !c.readU16(&map->entryCount) ||
            !c.readBytes(uint64_t{map->entryCount} * (map->addressWidth + map->regWidth), &map->pEntries)) {
            return RegisterMapRead::kCut;
        }
        break;
    }
    case kRegisterMapDifferential: {
        if (!c.readU8(&map->regWidth) || !c.readU16(&map->entryCount) ||
            !c.readUleb128Loose(&map->compressedLength)) {
            return RegisterMapRead::kCut;
        }
        // The first compressed byte, or with none the byte after the map.
        const ByteCursor first = c;
        if (!c.skip(map->compressedLength)) return RegisterMapRead::kCut;
        // A first byte of 0x85 gives two-byte addresses, 0x05 one-byte ones.
        map->addressWidth = first.has(1) && (*first.here() & 0x80) != 0 ? 2 : 1;
        break;
    }
    default:  // no map, or an unknown format: the format byte alone
        break;
    }
    map->length = c.offset - map->offset;
    *maps = c;
    return RegisterMapRead::kRead;
}

}  // namespace kiv::model
