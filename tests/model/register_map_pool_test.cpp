#include "model/register_map_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/exact_bytes.h"
#include "model/reader_fixture.h"

using namespace kiv::model;

namespace {

// EXPECT is used because gtest's ASSERT macros cannot return from a function with a result; after
// a failed open the zeroed pool or what was set in it is returned.
RegisterMapPool poolOver(const ExactBytes& bytes) {
    RegisterMapPool pool{};
    EXPECT_TRUE(openRegisterMapPool(bytes.block.get(), static_cast<uint32_t>(bytes.size), &pool));
    return pool;
}

TEST(RegisterMapPool, CountOffsetsAndClassMapHeadsInsideThePayload) {
    ByteWriter w;
    // The count is at 0 and the entries are at 4 and 8.
    w.u32(2).u32(12).u32(0xfffffffc);  // two entries
    w.u16(5).u16(0xeeee);              // the class map at 12, the pool's last four bytes
    const ExactBytes bytes(w.bytes);
    const RegisterMapPool pool = poolOver(bytes);
    EXPECT_EQ(pool.classCount, 2u);

    uint32_t offset;
    ASSERT_TRUE(readClassMapOffset(pool, 1, &offset));
    EXPECT_EQ(offset, 0xfffffffcu);
    ASSERT_TRUE(readClassMapOffset(pool, 2, &offset));  // the entry's bytes are there: they are the class map
    EXPECT_EQ(offset, 0xeeee0005u);
    // Entry 3 would start at 4 + 4 * 3 = 16, exactly the end of the pool.
    EXPECT_FALSE(readClassMapOffset(pool, 3, &offset));
    // In 32 bits 4 + 4 * 0xffffffff wraps to 0, which would look like a valid position, so the
    // range check must not wrap.
    EXPECT_FALSE(readClassMapOffset(pool, 0xffffffffu, &offset));

    uint16_t methodCount;
    ByteCursor maps;
    ASSERT_TRUE(readClassMapHead(pool, 12, &methodCount, &maps));
    EXPECT_EQ(methodCount, 5u);
    EXPECT_EQ(maps.offset, 16u);
    EXPECT_TRUE(maps.atEnd());
    // The head takes four bytes; from 13 it would end at 17, one past the pool. From 0xfffffffc
    // the end wraps to 0 in 32 bits.
    EXPECT_FALSE(readClassMapHead(pool, 13, &methodCount, &maps));
    EXPECT_FALSE(readClassMapHead(pool, 0xfffffffcu, &methodCount, &maps));

    const ExactBytes cut({1, 0, 0});
    RegisterMapPool none;
    EXPECT_FALSE(openRegisterMapPool(cut.block.get(), 3, &none));
}

// The maps of every format back to back, read one after another.
TEST(RegisterMapPool, MethodMapsOfEveryFormat) {
    ByteWriter w;
    w.u8(1);                                                       // at 0: no map
    // Four head bytes and two entries of one address byte and two register bytes make 10, so the
    // next map starts at 11.
    w.u8(2).u8(2).u16(2).raw({0x00, 0xa1, 0xa2, 0x1a, 0xb1, 0xb2});  // at 1: two entries, 8-bit addresses
    w.u8(3).u8(1).u16(1).raw({0x34, 0x12, 0xc1});                  // at 11: one entry, 16-bit address
    // Four head bytes, one length byte and 20 compressed bytes make 25. The loop adds the 19 bytes
    // after 0x85, and the next map starts at 43.
    w.u8(4).u8(3).u16(10).uleb(20).u8(0x85);                       // at 18: differential, 20 bytes
    for (int k = 1; k < 20; ++k) w.u8(0);
    w.u8(7);                                                       // at 43: unknown
    w.u8(4).u8(2).u16(3).uleb(0);                                  // at 44: no compressed bytes, at the end
    const ExactBytes bytes(w.bytes);
    ByteCursor maps = bytes.cursor();
    MethodRegisterMap map;

    ASSERT_EQ(readMethodRegisterMap(&maps, &map), RegisterMapRead::kRead);
    EXPECT_EQ(map.offset, 0u);
    EXPECT_EQ(map.format, kRegisterMapNone);
    EXPECT_EQ(map.length, 1u);

    ASSERT_EQ(readMethodRegisterMap(&maps, &map), RegisterMapRead::kRead);
    EXPECT_EQ(map.offset, 1u);
    EXPECT_EQ(map.regWidth, 2u);
    EXPECT_EQ(map.entryCount, 2u);
    EXPECT_EQ(map.addressWidth, 1u);
    EXPECT_EQ(compactEntryAddress(map, 1), 0x1au);
    EXPECT_EQ(compactEntryRegisters(map, 1)[1], 0xb2u);
    EXPECT_EQ(map.length, 10u);

    ASSERT_EQ(readMethodRegisterMap(&maps, &map), RegisterMapRead::kRead);
    EXPECT_EQ(map.offset, 11u);
    EXPECT_EQ(map.addressWidth, 2u);
    EXPECT_EQ(compactEntryAddress(map, 0), 0x1234u);
    EXPECT_EQ(compactEntryRegisters(map, 0)[0], 0xc1u);

    ASSERT_EQ(readMethodRegisterMap(&maps, &map), RegisterMapRead::kRead);
    EXPECT_EQ(map.offset, 18u);
    EXPECT_EQ(map.format, kRegisterMapDifferential);
    EXPECT_EQ(map.regWidth, 3u);
    EXPECT_EQ(map.entryCount, 10u);
    EXPECT_EQ(map.compressedLength, 20u);
    EXPECT_EQ(map.addressWidth, 2u);  // bit 7 of 0x85
    EXPECT_EQ(map.length, 25u);

    ASSERT_EQ(readMethodRegisterMap(&maps, &map), RegisterMapRead::kRead);
    EXPECT_EQ(map.offset, 43u);
    EXPECT_EQ(map.format, 7u);
    // An unknown format counts as its format byte alone, so the reader can go on to the map behind
    // it.
    EXPECT_EQ(map.length, 1u);

    ASSERT_EQ(readMethodRegisterMap(&maps, &map), RegisterMapRead::kRead);
    EXPECT_EQ(map.compressedLength, 0u);
    EXPECT_EQ(map.addressWidth, 1u);  // no byte after the map to tell
    EXPECT_EQ(map.length, 5u);
    EXPECT_TRUE(maps.atEnd());
    EXPECT_EQ(readMethodRegisterMap(&maps, &map), RegisterMapRead::kNoFormatByte);
}

// Maps cut by the end of the pool; the byte after a map with no compressed
// bytes gives the address width.
TEST(RegisterMapPool, MapsCutByTheEndOfThePool) {
    // One map at the start of its own block, with the expected outcome.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        RegisterMapRead read;
        uint8_t addressWidth;  // for a map read whole
    };
    // The compact cases need 4 + 2 * 3 = 10 bytes, so nine are cut and ten are whole. With
    // compressed bytes 0x05 0x80 the width is 1: bit 7 of the first byte counts, not that of the
    // second.
    const Case cases[] = {
        {"nothing", {}, RegisterMapRead::kNoFormatByte, 0},
        {"compact head cut", {3, 1}, RegisterMapRead::kCut, 0},
        {"compact entries one byte short", {2, 2, 2, 0, 0x00, 0x01, 0x02, 0x03, 0x04}, RegisterMapRead::kCut, 0},
        {"compact entries ending at the last byte", {2, 2, 2, 0, 0, 1, 2, 3, 4, 5}, RegisterMapRead::kRead, 1},
        {"compressed length unfinished", {4, 1, 1, 0, 0x80, 0x80}, RegisterMapRead::kCut, 0},
        {"compressed bytes beyond the pool", {4, 1, 1, 0, 10, 1, 2, 3}, RegisterMapRead::kCut, 0},
        {"compressed bytes ending at the last byte", {4, 1, 1, 0, 2, 0x05, 0x80}, RegisterMapRead::kRead, 1},
        {"no compressed bytes, the next byte 0x85", {4, 2, 3, 0, 0, 0x85}, RegisterMapRead::kRead, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExactBytes bytes(c.bytes);
        ByteCursor maps = bytes.cursor();
        MethodRegisterMap map;
        EXPECT_EQ(readMethodRegisterMap(&maps, &map), c.read);
        // Even a cut map reports where it began and which format it claimed. Reading bytes[0] is
        // valid because the cut cases hold at least one byte.
        if (c.read == RegisterMapRead::kCut) {
            EXPECT_EQ(map.offset, 0u);
            EXPECT_EQ(map.format, c.bytes[0]);
        }
        if (c.read == RegisterMapRead::kRead) {
            EXPECT_EQ(map.addressWidth, c.addressWidth);
        }
    }
}

}  // namespace
