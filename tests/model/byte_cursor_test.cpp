#include "model/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/exact_bytes.h"

using namespace kiv::model;

namespace {

// Bytes3 and Skip3 carry their length of three in the name, because ReadCase has no field for a
// length.
enum class Read { U8, U16, U32, Uleb, UlebLoose, Sleb, SlebLoose, Bytes3, Skip3 };

struct ReadCase {
    const char* what;
    Read read;
    std::vector<uint8_t> bytes;
    uint64_t start;
    // When this is false, value and end are not compared; the cursor must still be at start.
    bool ok;
    uint32_t value;  // the bits read (signed values as their u32 bits); unused for Bytes3/Skip3
    uint64_t end;    // the position after a good read
};

// The narrow and signed reads go through a local that starts at zero, so *value is defined even if
// a failed read writes nothing. Casting a signed result to uint32_t keeps its bits: -1 becomes
// 0xffffffff.
bool doRead(Read read, ByteCursor* c, uint32_t* value) {
    switch (read) {
    case Read::U8: {
        uint8_t v = 0;
        const bool ok = c->readU8(&v);
        *value = v;
        return ok;
    }
    case Read::U16: {
        uint16_t v = 0;
        const bool ok = c->readU16(&v);
        *value = v;
        return ok;
    }
    case Read::U32: return c->readU32(value);
    case Read::Uleb: return c->readUleb128(value);
    case Read::UlebLoose: return c->readUleb128Loose(value);
    case Read::Sleb: {
        int32_t v = 0;
        const bool ok = c->readSleb128(&v);
        *value = static_cast<uint32_t>(v);
        return ok;
    }
    case Read::SlebLoose: {
        int32_t v = 0;
        const bool ok = c->readSleb128Loose(&v);
        *value = static_cast<uint32_t>(v);
        return ok;
    }
    case Read::Bytes3: {
        const uint8_t* p = nullptr;
        const bool ok = c->readBytes(3, &p);
        *value = ok ? static_cast<uint32_t>(p - c->pBase) : 0;  // where the run began
        return ok;
    }
    case Read::Skip3: *value = 0; return c->skip(3);
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enum.
    return false;
}

// One row starts at 2^64 - 2, where adding four wraps to 2. A bounds check that compared that sum
// with the size of four would let the read through.
TEST(ByteCursor, ReadsAtTheirLimits) {
    // In the LEB128 rows four bytes supply 28 bits, so a fifth may add only four more: 0x0f fits,
    // while 0x10 would set bit 32. The strict read refuses that, and the loose one drops the extra
    // bits. The loose read also stops after five bytes even when the fifth has its continuation
    // bit set, so 80 80 80 80 90 05 gives 0 and leaves the 05 unread at position 5.
    const std::vector<ReadCase> cases = {
        {"u8 at the last byte", Read::U8, {1, 2, 0xab}, 2, true, 0xab, 3},
        {"u8 at the end", Read::U8, {1, 2, 3}, 3, false, 0, 0},
        {"u8 beyond the end", Read::U8, {1, 2, 3}, 7, false, 0, 0},
        {"u8 of nothing", Read::U8, {}, 0, false, 0, 0},
        {"u16 ending at the last byte", Read::U16, {0, 0x34, 0x12}, 1, true, 0x1234, 3},
        {"u16 one past", Read::U16, {0, 0, 0x34}, 2, false, 0, 0},
        {"u32 ending at the last byte", Read::U32, {9, 0x78, 0x56, 0x34, 0x12}, 1, true, 0x12345678, 5},
        {"u32 one past", Read::U32, {9, 0x78, 0x56, 0x34}, 1, false, 0, 0},
        {"u32 at an offset near 2^64", Read::U32, {1, 2, 3, 4}, UINT64_MAX - 1, false, 0, 0},
        {"run ending at the last byte", Read::Bytes3, {0, 1, 2, 3}, 1, true, 1, 4},
        {"run one past", Read::Bytes3, {0, 1, 2}, 1, false, 0, 0},
        {"skip to the end", Read::Skip3, {0, 1, 2}, 0, true, 0, 3},
        {"skip one past", Read::Skip3, {0, 1}, 0, false, 0, 0},
        {"uleb one byte at the last byte", Read::Uleb, {0xff, 0x7f}, 1, true, 0x7f, 2},
        {"uleb running into the end", Read::Uleb, {0x80, 0x80}, 0, false, 0, 0},
        {"uleb at the end", Read::Uleb, {0x01}, 1, false, 0, 0},
        {"uleb five bytes, fifth 0x0f", Read::Uleb, {0xff, 0xff, 0xff, 0xff, 0x0f}, 0, true, 0xffffffff, 5},
        {"uleb five bytes, fifth 0x10", Read::Uleb, {0x80, 0x80, 0x80, 0x80, 0x10}, 0, false, 0, 0},
        {"uleb fifth byte one past", Read::Uleb, {0x80, 0x80, 0x80, 0x80}, 0, false, 0, 0},
        {"loose uleb takes fifth 0x8f", Read::UlebLoose, {0xff, 0xff, 0xff, 0xff, 0x8f}, 0, true, 0xffffffff, 5},
        {"loose uleb ends after five", Read::UlebLoose, {0x80, 0x80, 0x80, 0x80, 0x90, 0x05}, 0, true, 0, 5},
        {"loose uleb keeps the end", Read::UlebLoose, {0x80, 0x80, 0x80}, 0, false, 0, 0},
        {"sleb -1", Read::Sleb, {0x7f}, 0, true, 0xffffffff, 1},
        {"sleb 63", Read::Sleb, {0x3f}, 0, true, 63, 1},
        {"sleb -64", Read::Sleb, {0x40}, 0, true, static_cast<uint32_t>(-64), 1},
        {"sleb 64 in two", Read::Sleb, {0xc0, 0x00}, 0, true, 64, 2},
        {"sleb -128 in two", Read::Sleb, {0x80, 0x7f}, 0, true, static_cast<uint32_t>(-128), 2},
        {"sleb min in five", Read::Sleb, {0x80, 0x80, 0x80, 0x80, 0x08}, 0, true, 0x80000000, 5},
        {"sleb max in five", Read::Sleb, {0xff, 0xff, 0xff, 0xff, 0x07}, 0, true, 0x7fffffff, 5},
        {"sleb fifth 0x78", Read::Sleb, {0x80, 0x80, 0x80, 0x80, 0x78}, 0, false, 0, 0},
        {"loose sleb fifth 0x78", Read::SlebLoose, {0x80, 0x80, 0x80, 0x80, 0x78}, 0, true, 0x80000000, 5},
        {"sleb running into the end", Read::Sleb, {0xff}, 0, false, 0, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ExactBytes bytes(c.bytes);
        ByteCursor cursor = bytes.cursor(c.start);
        uint32_t value = 0;
        EXPECT_EQ(doRead(c.read, &cursor, &value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(cursor.offset, c.end);
        } else {
            EXPECT_EQ(cursor.offset, c.start) << "a failed read moves nothing";
        }
    }
}

TEST(ByteCursor, PositionsBeyondTheEnd) {
    const ExactBytes bytes({1, 2, 3, 4});
    ByteCursor c = bytes.cursor(2);
    EXPECT_TRUE(c.has(2));
    EXPECT_FALSE(c.has(3));
    EXPECT_EQ(c.left(), 2u);
    EXPECT_EQ(c.here(), bytes.block.get() + 2);

    // Unlike skip, this moves past the end without failing: 2 + 5 gives 7 in a block of four
    // bytes.
    c.skipUnread(5);  // a payload stepped over unread
    EXPECT_EQ(c.offset, 7u);
    EXPECT_TRUE(c.atEnd());
    // The count stays at zero here, where an unsigned 4 - 7 would wrap to a huge number.
    EXPECT_EQ(c.left(), 0u);
    EXPECT_EQ(c.here(), nullptr);
    EXPECT_FALSE(c.has(0));
    uint8_t b;
    EXPECT_FALSE(c.readU8(&b));

    // Exactly at the end differs from beyond it: an empty read still fits, and here() gives the
    // one-past-the-end pointer instead of null.
    const ByteCursor end = c.at(4);
    EXPECT_TRUE(end.has(0));
    EXPECT_TRUE(end.atEnd());
    EXPECT_EQ(end.here(), bytes.block.get() + 4);

    // Ranges are counted from the start of the bytes, not from the cursor, which still stands at
    // 7.
    EXPECT_TRUE(c.hasRange(0, 4));
    EXPECT_TRUE(c.hasRange(4, 0));
    EXPECT_FALSE(c.hasRange(3, 2));
    EXPECT_FALSE(c.hasRange(5, 0));
    // 1 + UINT64_MAX wraps to 0, so the length has to be compared without forming that sum.
    EXPECT_FALSE(c.hasRange(1, UINT64_MAX));
}

TEST(ByteCursor, RecordsInPlace) {
    // Packing makes the record six bytes with b at offset 2; with normal alignment it would take
    // eight and not fit in the six bytes after offset 1.
    struct __attribute__((packed)) Pair {
        uint16_t a;
        uint32_t b;
    };
    const ExactBytes bytes({0xff, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00});
    ByteCursor c = bytes.cursor(1);
    const Pair* pair = c.readRecord<Pair>();
    ASSERT_NE(pair, nullptr);
    // Copied out first: the checks take their arguments by reference, and a
    // packed member may not be bound to one.
    const uint16_t a = pair->a;
    const uint32_t b = pair->b;
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c.offset, 7u);
    // From offset 2 only five bytes are left, one fewer than the record needs.
    EXPECT_EQ(bytes.cursor(2).readRecord<Pair>(), nullptr);
}

}  // namespace
