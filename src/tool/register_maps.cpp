#include "tool/register_maps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/leb128.h"
#include "tool/output.h"
#include "tool/printer_texts.h"

namespace {

// Map formats.
constexpr uint8_t kMapNone = 1;
constexpr uint8_t kMapCompact8 = 2;
constexpr uint8_t kMapCompact16 = 3;
constexpr uint8_t kMapDifferential = 4;

// Bytes of a class map before its method maps: the method count and two
// bytes that are not read.
constexpr uint32_t kClassMapHeaderSize = 4;
// Bytes of a compact or differential map after its format byte: the
// register width and the entry count.
constexpr uint32_t kMapHeaderSize = 3;

bool has(const PoolCursor& c, uint64_t n) {
    return n <= static_cast<uint64_t>(c.pEnd - c.p);
}

uint8_t takeU8(PoolCursor* c) {
    return *c->p++;
}

uint16_t takeU16(PoolCursor* c) {
    uint16_t v;
    std::memcpy(&v, c->p, sizeof v);
    c->p += sizeof v;
    return v;
}

uint32_t fileOffsetOf(const KivImage* image, const uint8_t* p) {
    return static_cast<uint32_t>(p - image->pFileData);
}

void reportPoolTrouble(int32_t classEntry) {
    std::fprintf(stderr, "Trouble reading register maps of class #%d\n", classEntry);
}

// "      #j: 0x<file offset> <name>", built by hand: one per method.
void printMethodHeading(uint32_t j, uint32_t fileOffset, const char* name) {
    char line[48];
    char* o = line;
    std::memcpy(o, "      #", 7);
    o = putSigned(o + 7, static_cast<int32_t>(j));
    std::memcpy(o, ": 0x", 4);
    o = putHex(o + 4, fileOffset, 8);
    *o++ = ' ';
    outWrite(line, static_cast<size_t>(o - line));
    outText(name);
    outChar('\n');
}

// The entries of a compact map, all of which lie before the cursor's end.
void printCompactEntries(PoolCursor* c, uint32_t addressWidth, uint32_t regWidth, uint32_t entryCount) {
    // Eight blanks, four address columns, a colon, three characters per
    // register byte (at most 255) and the newline.
    char line[8 + 4 + 1 + 3 * 255 + 1];
    std::memset(line, ' ', 8);
    for (uint32_t n = 0; n < entryCount; ++n) {
        const uint32_t address = addressWidth == 1 ? takeU8(c) : takeU16(c);
        int digits = 1;
        while (digits < 4 && (address >> (4 * digits)) != 0) ++digits;
        char* o = line + 8;
        for (int pad = digits; pad < 4; ++pad) *o++ = ' ';
        o = putHex(o, address, digits);
        *o++ = ':';
        for (uint32_t r = 0; r < regWidth; ++r) {
            *o++ = ' ';
            o = putHex(o, takeU8(c), 2);
        }
        *o++ = '\n';
        outWrite(line, static_cast<size_t>(o - line));
    }
}

// The maps of one class: the method count, then the direct and the virtual
// methods' maps in class-data order. False when a map does not lie inside
// the payload.
bool printClassMaps(const KivImage* image, const DecodedClassData* data, PoolCursor* cursor) {
    const uint16_t methodCount = takeU16(cursor);
    cursor->p += 2;
    if (methodCount != uint64_t{data->directMethodsSize} + data->virtualMethodsSize) {
        outPrintf("NOTE: method count discrepancy (%d != %d + %d)\n", methodCount,
                  static_cast<int32_t>(data->directMethodsSize), static_cast<int32_t>(data->virtualMethodsSize));
    }

    outPrintf("    direct methods: %d\n", static_cast<int32_t>(data->directMethodsSize));
    for (uint32_t j = 0; j < data->directMethodsSize; ++j) {
        if (!printMethodRegisterMap(image, data->pDirectMethods[j], j, cursor)) return false;
    }
    outPrintf("    virtual methods: %d\n", static_cast<int32_t>(data->virtualMethodsSize));
    for (uint32_t j = 0; j < data->virtualMethodsSize; ++j) {
        if (!printMethodRegisterMap(image, data->pVirtualMethods[j], j, cursor)) return false;
    }
    return true;
}

}  // namespace

void printRegisterMapPool(const KivImage* image) {
    const uint8_t* pool = image->pRegisterMapChunk;
    if (pool == nullptr) {
        outText("No register maps found\n");
        return;
    }
    const uint32_t poolOffset = fileOffsetOf(image, pool);
    const uint64_t poolSize = image->registerMapSize;
    outPrintf("RMAP begins at offset 0x%07x\n", poolOffset);
    if (poolSize < 4) {
        std::fputs("Trouble reading register map pool\n", stderr);
        return;
    }
    const int32_t classCount = static_cast<int32_t>(loadU32(pool));
    outPrintf("Maps for %d classes\n", classCount);

    for (int32_t i = 0; i < classCount; ++i) {
        // Entry i describes class definition i: an entry beyond the pool's
        // offset table or beyond the class definitions ends the walk.
        const uint64_t entryAt = 4 + 4 * uint64_t(i);
        const ClassDefItem* def = classDefAt(image, static_cast<uint32_t>(i));
        if (entryAt + 4 > poolSize || def == nullptr) {
            reportPoolTrouble(i);
            return;
        }
        const char* descriptor = orInvalid(typeDescriptorAt(image, def->classIdx));
        const uint32_t mapOffset = loadU32(pool + entryAt);
        outPrintf("%4d: +%d (0x%08x) %s\n", i, static_cast<int32_t>(mapOffset), poolOffset + mapOffset, descriptor);
        if (mapOffset == 0) continue;

        DecodedClassData* data = decodeClassDataAt(image, def->classDataOff);
        if (data == nullptr) {
            std::fputs("Trouble reading class data\n", stderr);
            continue;
        }
        PoolCursor cursor{pool + mapOffset, pool + poolSize};
        const bool whole = mapOffset <= poolSize - kClassMapHeaderSize && printClassMaps(image, data, &cursor);
        if (!whole) reportPoolTrouble(i);
        std::free(data);
    }
}

bool printMethodRegisterMap(const KivImage* image, const MethodEntry& method, uint32_t j, PoolCursor* cursor) {
    const MethodIdItem* methodId = methodIdAt(image, method.methodIdx);
    const char* name = orInvalid(methodId != nullptr ? stringTextAt(image, methodId->nameIdx) : nullptr);
    if (!has(*cursor, 1)) return false;
    printMethodHeading(j, fileOffsetOf(image, cursor->p), name);

    const uint8_t format = takeU8(cursor);
    switch (format) {
    case kMapNone:
        outText("        (no map)\n");
        return true;
    case kMapCompact8:
    case kMapCompact16: {
        if (!has(*cursor, kMapHeaderSize)) return false;
        const uint32_t regWidth = takeU8(cursor);
        const uint32_t entryCount = takeU16(cursor);
        const uint32_t addressWidth = format == kMapCompact8 ? 1 : 2;
        if (!has(*cursor, uint64_t{entryCount} * (addressWidth + regWidth))) return false;
        printCompactEntries(cursor, addressWidth, regWidth, entryCount);
        return true;
    }
    case kMapDifferential:
        return printDiffCompressedMapSummary(cursor);
    default:
        outPrintf("        (unknown format %d!)\n", format);
        return true;
    }
}

bool printDiffCompressedMapSummary(PoolCursor* cursor) {
    const uint8_t* formatByte = cursor->p - 1;
    if (!has(*cursor, kMapHeaderSize)) return false;
    const uint32_t regWidth = takeU8(cursor);
    const uint32_t entryCount = takeU16(cursor);
    bool ok = true;
    const uint32_t compressedLength = readUleb128Plain(&cursor->p, cursor->pEnd, &ok);
    if (!ok || !has(*cursor, compressedLength)) return false;

    // Bit 7 of the first compressed byte selects two-byte addresses. With no
    // compressed data that is the byte after the map; at the end of the pool
    // there is none, and the addresses count as one byte.
    const uint32_t addressWidth = has(*cursor, 1) && (cursor->p[0] & 0x80) != 0 ? 2 : 1;
    const int32_t compactSize = static_cast<int32_t>(entryCount * (addressWidth + regWidth));
    cursor->p += compressedLength;
    outPrintf("        (differential compression %d -> %d [%d -> %d])\n", compactSize + 4,
              static_cast<int32_t>(cursor->p - formatByte), compactSize, static_cast<int32_t>(compressedLength));
    return true;
}
