/*
 * Walks the register-map pool of an image and prints it as text. The pool's offset table leads to
 * each class map, the decoded class data tells how many direct and virtual methods to expect, and
 * one cursor then runs through the method maps in that order. Because each map is found only by
 * reading the one before it, a map that cannot be read ends its class, while the next class starts
 * again from its own table entry. Results go to the context's sink and trouble reports to standard
 * error.
 */
#include "tool/register_maps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/output.h"
#include "tool/printer_texts.h"

namespace {

// p must point into the same mapping as pFileData; the difference is cut to 32 bits.
uint32_t fileOffsetOf(const KivImage* image, const uint8_t* p) {
    return static_cast<uint32_t>(p - image->pFileData);
}

void reportPoolTrouble(int32_t classEntry) {
    std::fprintf(stderr, "Trouble reading register maps of class #%d\n", classEntry);
}

// "      #j: 0x<file offset> <name>", built by hand: one per method.
void printMethodHeading(OutputSink out, uint32_t j, uint32_t fileOffset, const char* name) {
    // The longest heading takes 31 bytes: 7 for the label, 11 for a signed number, 4 for ": 0x", 8
    // hex digits and a blank. The name has no bound, so it is written separately.
    char line[48];
    char* o = line;
    std::memcpy(o, "      #", 7);
    o = putSigned(o + 7, static_cast<int32_t>(j));
    std::memcpy(o, ": 0x", 4);
    o = putHex(o + 4, fileOffset, 8);
    *o++ = ' ';
    outWrite(out, line, static_cast<size_t>(o - line));
    outText(out, name);
    outChar(out, '\n');
}

// The entries of a compact map.
void printCompactEntries(OutputSink out, const MethodRegisterMap& map) {
    // Eight blanks, four address columns, a colon, three characters per
    // register byte (at most 255) and the newline.
    char line[8 + 4 + 1 + 3 * 255 + 1];
    // These blanks are set once and stay for all entries; each pass rewrites the line only from
    // position 8 on.
    std::memset(line, ' ', 8);
    for (uint32_t n = 0; n < map.entryCount; ++n) {
        const uint32_t address = compactEntryAddress(map, n);
        // Address 0x1f needs two digits, so two blanks go before it and the colons line up.
        int digits = 1;
        while (digits < 4 && (address >> (4 * digits)) != 0) ++digits;
        char* o = line + 8;
        for (int pad = digits; pad < 4; ++pad) *o++ = ' ';
        o = putHex(o, address, digits);
        *o++ = ':';
        const uint8_t* registers = compactEntryRegisters(map, n);
        for (uint32_t r = 0; r < map.regWidth; ++r) {
            *o++ = ' ';
            o = putHex(o, registers[r], 2);
        }
        *o++ = '\n';
        outWrite(out, line, static_cast<size_t>(o - line));
    }
}

// The maps of one class: the method count, then the direct and the virtual
// methods' maps in class-data order. False when the class map does not lie
// inside the pool.
bool printClassMaps(DumpContext* ctx, const KivImage* image, const RegisterMapPool& pool, uint32_t mapOffset,
                    const DecodedClassData* data) {
    const OutputSink out = ctx->out;
    uint16_t methodCount;
    ByteCursor maps;
    // Nothing has been printed for the methods yet when this fails.
    if (!readClassMapHead(pool, mapOffset, &methodCount, &maps)) return false;
    // The sum is taken in 64 bits so that two large sizes cannot wrap round to a matching count. A
    // mismatch is only noted: the loops below go by the class data's sizes, not by methodCount.
    if (methodCount != uint64_t{data->directMethodsSize} + data->virtualMethodsSize) {
        outPrintf(out, "NOTE: method count discrepancy (%d != %d + %d)\n", methodCount,
                  static_cast<int32_t>(data->directMethodsSize), static_cast<int32_t>(data->virtualMethodsSize));
    }

    outPrintf(out, "    direct methods: %d\n", static_cast<int32_t>(data->directMethodsSize));
    for (uint32_t j = 0; j < data->directMethodsSize; ++j) {
        // The cursor moves past the map on success, so the virtual loop starts where the direct
        // one stops. After a failure its position is unspecified, and going on would read from the
        // wrong place.
        if (!printMethodRegisterMap(ctx, image, data->pDirectMethods[j], j, &maps)) return false;
    }
    outPrintf(out, "    virtual methods: %d\n", static_cast<int32_t>(data->virtualMethodsSize));
    for (uint32_t j = 0; j < data->virtualMethodsSize; ++j) {
        if (!printMethodRegisterMap(ctx, image, data->pVirtualMethods[j], j, &maps)) return false;
    }
    return true;
}

}  // namespace

void printRegisterMapPool(DumpContext* ctx, const KivImage* image) {
    const OutputSink out = ctx->out;
    if (image->pRegisterMapChunk == nullptr) {
        outText(out, "No register maps found\n");
        return;
    }
    const uint32_t poolOffset = fileOffsetOf(image, image->pRegisterMapChunk);
    outPrintf(out, "RMAP begins at offset 0x%07x\n", poolOffset);
    RegisterMapPool pool;
    // On failure the "RMAP begins" line is already out; only the classes are left off.
    if (!openRegisterMapPool(image->pRegisterMapChunk, image->registerMapSize, &pool)) {
        std::fputs("Trouble reading register map pool\n", stderr);
        return;
    }
    const int32_t classCount = static_cast<int32_t>(pool.classCount);
    outPrintf(out, "Maps for %d classes\n", classCount);

    for (int32_t i = 0; i < classCount; ++i) {
        // Entry i describes class definition i: an entry beyond the pool's
        // offset table or beyond the class definitions ends the walk.
        uint32_t mapOffset;
        const ClassDefItem* def = classDefAt(image, static_cast<uint32_t>(i));
        if (!readClassMapOffset(pool, static_cast<uint32_t>(i), &mapOffset) || def == nullptr) {
            reportPoolTrouble(i);
            return;
        }
        const char* descriptor = orInvalid(typeDescriptorAt(image, def->classIdx));
        // The map's place is given within the pool and within the file: a pool at 0x1000 and an
        // offset of 32 print as +32 (0x00001020).
        outPrintf(out, "%4d: +%d (0x%08x) %s\n", i, static_cast<int32_t>(mapOffset), poolOffset + mapOffset,
                  descriptor);
        // With offset 0 the class gets its line above and no method maps.
        if (mapOffset == 0) continue;

        // The decoded data belongs to this loop and is freed after printing, whether or not the
        // maps could be read.
        DecodedClassData* data = decodeClassDataAt(image, def->classDataOff);
        if (data == nullptr) {
            std::fputs("Trouble reading class data\n", stderr);
            continue;
        }
        // A failure costs only the rest of this class, since the next one has its own offset.
        if (!printClassMaps(ctx, image, pool, mapOffset, data)) reportPoolTrouble(i);
        std::free(data);
    }
}

bool printMethodRegisterMap(DumpContext* ctx, const KivImage* image, const MethodEntry& method, uint32_t j,
                            ByteCursor* maps) {
    const OutputSink out = ctx->out;
    const MethodIdItem* methodId = methodIdAt(image, method.methodIdx);
    const char* name = orInvalid(methodId != nullptr ? stringTextAt(image, methodId->nameIdx) : nullptr);
    MethodRegisterMap map;
    const RegisterMapRead read = readMethodRegisterMap(maps, &map);
    // Without a format byte no heading is printed, unlike a cut map, which returns just after it.
    if (read == RegisterMapRead::kNoFormatByte) return false;
    // map.offset counts from the chunk's start, so the chunk's own file offset is added.
    printMethodHeading(out, j, fileOffsetOf(image, image->pRegisterMapChunk) + static_cast<uint32_t>(map.offset), name);
    if (read == RegisterMapRead::kCut) return false;

    switch (map.format) {
    case kRegisterMapNone:
        outText(out, "        (no map)\n");
        break;
    case kRegisterMapCompact8:
    case kRegisterMapCompact16:
        printCompactEntries(out, map);
        break;
    case kRegisterMapDifferential:
        printDiffCompressedMapSummary(ctx, map);
        break;
    default:
        outPrintf(out, "        (unknown format %d!)\n", map.format);
        break;
    }
    // An unknown format counts as read too, so the caller goes on to the next method.
    return true;
}

void printDiffCompressedMapSummary(DumpContext* ctx, const MethodRegisterMap& map) {
    const OutputSink out = ctx->out;
    // The size of the entries in the compact form, and with its four head bytes.
    const int32_t compactSize = static_cast<int32_t>(map.entryCount * (map.addressWidth + map.regWidth));
    // Three entries with 1 address byte and 2 register bytes take 3 * (1 + 2) = 9 bytes, printed
    // as 13 with the head and as 9 in the brackets.
    outPrintf(out, "        (differential compression %d -> %d [%d -> %d])\n", compactSize + 4,
              static_cast<int32_t>(map.length), compactSize, static_cast<int32_t>(map.compressedLength));
}
