#include "tool/register_maps.h"

#include <cstring>
#include <string_view>

#include "model/byte_cursor.h"
#include "model/class_data.h"
#include "tool/class_data_summary.h"
#include "model/image_texts.h"
#include "model/register_map_pool.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "platform/diagnostics.h"

namespace kiv::tool {

using namespace kiv::model;
using namespace kiv::platform;

namespace {

// p must point into the same mapping as pFileData; the difference is cut to 32 bits.
uint32_t fileOffsetOf(const KivImage* image, const uint8_t* p) {
    return static_cast<uint32_t>(p - image->pFileData);
}

void reportPoolTrouble(int32_t classEntry) {
    diagnostic("Trouble reading register maps of class #%d\n", classEntry);
}

// "      #j: 0x<file offset> <name>", built by hand: one per method.
void printMethodHeading(OutputWriter& out, uint32_t j, uint32_t fileOffset, std::string_view name) {
    char* o = putSigned(putLiteral(out.reserve(48), "      #"), static_cast<int32_t>(j));
    o = putHex(putLiteral(o, ": 0x"), fileOffset, 8);
    *o++ = ' ';
    out.commit(o);
    out.add(name);
    out.add('\n');
}

// The entries of a compact map.
void printCompactEntries(OutputWriter& out, const MethodRegisterMap& map) {
    // Eight blanks, four address columns, a colon, three characters per
    // register byte (at most 255) and the newline.
    constexpr size_t kLineRoom = 8 + 4 + 1 + 3 * 255 + 1;
    for (uint32_t n = 0; n < map.entryCount; ++n) {
        const uint32_t address = compactEntryAddress(map, n);
        int digits = 1;
        while (digits < 4 && (address >> (4 * digits)) != 0) ++digits;
        char* o = out.reserve(kLineRoom);
        std::memset(o, ' ', 8 + 4 - static_cast<size_t>(digits));
        o = putHex(o + 8 + 4 - digits, address, digits);
        *o++ = ':';
        const uint8_t* registers = compactEntryRegisters(map, n);
        for (uint32_t r = 0; r < map.regWidth; ++r) {
            *o++ = ' ';
            o = putHex(o, registers[r], 2);
        }
        *o++ = '\n';
        out.commit(o);
    }
}

// The summary line of a differentially compressed map.
void printDiffCompressedMapSummary(DumpContext* ctx, const MethodRegisterMap& map) {
    OutputWriter& out = *ctx->out;
    // The size of the entries in the compact form, and with its four head bytes.
    const int32_t compactSize = static_cast<int32_t>(map.entryCount * (map.addressWidth + map.regWidth));
    out.printf("        (differential compression %d -> %d [%d -> %d])\n", compactSize + 4,
              static_cast<int32_t>(map.length), compactSize, static_cast<int32_t>(map.compressedLength));
}

// One method's map, the j-th of its list, read at the cursor (over the
// pool) and the cursor moved past it. False, with the cursor unspecified,
// when the map does not lie inside the pool; the method's heading is printed
// once the map's format byte is there.
bool printMethodRegisterMap(DumpContext* ctx, const MethodEntry& method, uint32_t j, ByteCursor* maps) {
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;
    const MethodIdItem* methodId = methodIdAt(image, method.methodIdx);
    const std::string_view name =
        methodId != nullptr ? stringText(&ctx->texts, methodId->nameIdx).value_or(kInvalidText) : kInvalidText;
    MethodRegisterMap map;
    const RegisterMapRead read = readMethodRegisterMap(maps, &map);
    if (read == RegisterMapRead::kNoFormatByte) return false;
    printMethodHeading(out, j, fileOffsetOf(image, image->pRegisterMapChunk) + static_cast<uint32_t>(map.offset), name);
    if (read == RegisterMapRead::kCut) return false;

    switch (map.format) {
    case kRegisterMapNone:
        out.add("        (no map)\n");
        break;
    case kRegisterMapCompact8:
    case kRegisterMapCompact16:
        printCompactEntries(out, map);
        break;
    case kRegisterMapDifferential:
        printDiffCompressedMapSummary(ctx, map);
        break;
    default:
        out.printf("        (unknown format %d!)\n", map.format);
        break;
    }
    return true;
}

// The maps of the methods of one list, from the cursor, which stands on the
// list's first method (or after the list when it has none), on. False when
// a map does not lie inside the pool.
bool printListMaps(DumpContext* ctx, ClassDataCursor* cursor, ClassDataList list, ByteCursor* maps) {
    while (cursor->list == list) {
        const uint32_t j = cursor->position;
        MethodEntry method;
        if (!cursor->readMethod(&method)) return true;
        if (!printMethodRegisterMap(ctx, method, j, maps)) return false;
    }
    return true;
}

// The maps of one class: the method count, then the direct and the virtual
// methods' maps in class-data order, read from the class data at
// classDataOff from its first method on. False when the class map does not
// lie inside the pool.
bool printClassMaps(DumpContext* ctx, const RegisterMapPool& pool, uint32_t mapOffset, uint32_t classDataOff,
                    const ClassDataSummary& data) {
    OutputWriter& out = *ctx->out;
    const uint32_t directMethods = data.counts[2];
    const uint32_t virtualMethods = data.counts[3];
    uint16_t methodCount;
    ByteCursor maps;
    if (!readClassMapHead(pool, mapOffset, &methodCount, &maps)) return false;
    if (methodCount != uint64_t{directMethods} + virtualMethods) {
        out.printf("NOTE: method count discrepancy (%d != %d + %d)\n", methodCount,
                  static_cast<int32_t>(directMethods), static_cast<int32_t>(virtualMethods));
    }

    ClassDataCursor cursor;
    if (!openClassDataAt(&cursor, ctx->image(), classDataOff)) return true;
    cursor.resume(data.methods);
    out.printf("    direct methods: %d\n", static_cast<int32_t>(directMethods));
    if (!printListMaps(ctx, &cursor, ClassDataList::kDirectMethods, &maps)) return false;
    out.printf("    virtual methods: %d\n", static_cast<int32_t>(virtualMethods));
    return printListMaps(ctx, &cursor, ClassDataList::kVirtualMethods, &maps);
}

}  // namespace

void printRegisterMapPool(DumpContext* ctx) {
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;
    if (image->pRegisterMapChunk == nullptr) {
        out.add("No register maps found\n");
        return;
    }
    const uint32_t poolOffset = fileOffsetOf(image, image->pRegisterMapChunk);
    out.printf("RMAP begins at offset 0x%07x\n", poolOffset);
    RegisterMapPool pool;
    if (!openRegisterMapPool(image->pRegisterMapChunk, image->registerMapSize, &pool)) {
        diagnostic("Trouble reading register map pool\n");
        return;
    }
    const int32_t classCount = static_cast<int32_t>(pool.classCount);
    out.printf("Maps for %d classes\n", classCount);

    for (int32_t i = 0; i < classCount; ++i) {
        // Entry i describes class definition i: an entry beyond the pool's
        // offset table or beyond the class definitions ends the walk.
        uint32_t mapOffset;
        const ClassDefItem* def = classDefAt(image, static_cast<uint32_t>(i));
        if (!readClassMapOffset(pool, static_cast<uint32_t>(i), &mapOffset) || def == nullptr) {
            reportPoolTrouble(i);
            return;
        }
        out.printf("%4d: +%d (0x%08x) ", i, static_cast<int32_t>(mapOffset), poolOffset + mapOffset);
        out.add(typeText(&ctx->texts, def->classIdx).value_or(kInvalidText));
        out.add('\n');
        if (mapOffset == 0) continue;

        const ClassDataSummary& data = ctx->classDataSummary(def->classDataOff);
        if (!data.readable) {
            diagnostic("Trouble reading class data\n");
            continue;
        }
        if (!printClassMaps(ctx, pool, mapOffset, def->classDataOff, data)) reportPoolTrouble(i);
    }
}

}  // namespace kiv::tool
