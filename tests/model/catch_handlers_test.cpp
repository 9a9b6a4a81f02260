#include "model/catch_handlers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/exact_bytes.h"
#include "model/reader_fixture.h"

using namespace kiv::model;

namespace {

TEST(TryLayout, TriesStartOnTheFirstBoundaryCountedFromTheImageStart) {
    struct Case {
        const char* what;
        uint64_t codeOff;
        uint32_t insnsSize;
        uint32_t triesSize;
        uint64_t insnsEnd;
        uint64_t triesOff;
        uint64_t handlersOff;
    };
    // The code units start 16 bytes after codeOff and take two bytes each, the tries start at the
    // next multiple of four, and each try takes eight bytes. For the first row, 0x70 + 0x10 + 2
    // gives 0x82, which rounds up to 0x84, and one try puts the handlers at 0x8c. Rounding applies
    // to the absolute offset, so the third row, with the same single code unit but codeOff 0x72,
    // needs no padding. The last row goes past 32 bits, so the sums must be done in 64.
    const Case cases[] = {
        {"odd insnsSize: two bytes of padding", 0x70, 1, 1, 0x82, 0x84, 0x8c},
        {"even insnsSize: right after the code", 0x70, 2, 2, 0x84, 0x84, 0x94},
        {"a code item two bytes off a boundary", 0x72, 1, 1, 0x84, 0x84, 0x8c},
        {"no code units and no tries", 0x70, 0, 0, 0x80, 0x80, 0x80},
        {"the largest counts, in 64 bits", 0xfffffffc, 0xffffffff, 0xffff, 0x30000000a, 0x30000000c,
         0x30000000c + 8 * 0xffffull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TryLayout layout = tryLayoutOf(c.codeOff, c.insnsSize, c.triesSize);
        EXPECT_EQ(layout.insnsEnd, c.insnsEnd);
        EXPECT_EQ(layout.triesOff, c.triesOff);
        EXPECT_EQ(layout.handlersOff, c.handlersOff);
    }
}

TEST(TryLayout, TryItemsAreReadInsideTheRangeOnly) {
    ByteWriter w;
    w.raw({0, 0, 0, 0});
    w.u32(0x10).u16(3).u16(1);
    w.u32(0x20).u16(4).u16(7);
    const ExactBytes bytes(w.bytes);
    // The tries begin at 4, after the four filler bytes, and two items of eight bytes end at 20,
    // which is also the size of the block.
    const TryLayout layout{0, 4, 20};
    TryItem item;
    ASSERT_TRUE(readTryItem(bytes.cursor(), layout, 1, &item));  // its last byte is the last one
    // Copied out: a packed member may not be bound to the checks' references.
    const uint32_t startAddr = item.startAddr;
    const uint16_t insnCount = item.insnCount;
    const uint16_t handlerOff = item.handlerOff;
    EXPECT_EQ(startAddr, 0x20u);
    EXPECT_EQ(insnCount, 4u);
    EXPECT_EQ(handlerOff, 7u);
    // Index 2 would start at 20, right at the end of the bytes.
    EXPECT_FALSE(readTryItem(bytes.cursor(), layout, 2, &item));
    EXPECT_FALSE(readTryItem(bytes.cursor(), layout, 0xffffffffu, &item));
    // Here the item would start at 2^64 - 4 and its end would wrap to 4, which looks like a
    // position inside the block.
    EXPECT_FALSE(readTryItem(bytes.cursor(), TryLayout{0, UINT64_MAX - 3, 0}, 0, &item));
}

TEST(CatchHandlers, PairsAndCatchAllBySize) {
    // The sign of the size carries the catch-all: zero or negative means there is one, and the
    // magnitude is the number of pairs. The count is unsigned because INT32_MIN stands for
    // 0x80000000 pairs, which int32_t cannot hold as a positive number.
    struct Case {
        int32_t size;
        uint32_t pairs;
        bool catchAll;
    };
    const Case cases[] = {
        {0, 0, true},
        {-1, 1, true},
        {1, 1, false},
        {-2, 2, true},
        {0x10000, 0x10000, false},
        {-0x10000, 0x10000, true},
        {INT32_MIN, 0x80000000u, true},
        {INT32_MAX, 0x7fffffffu, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catchHandlerPairCount(c.size), c.pairs) << c.size;
        EXPECT_EQ(catchHandlerHasCatchAll(c.size), c.catchAll) << c.size;
    }
}

// A list of three handlers read number by number, as the structural check
// reads it, and again in the dump's form: the same numbers at the same
// offsets.
TEST(CatchHandlers, ListReadNumberByNumber) {
    ByteWriter w;
    w.raw({0xee, 0xee});                   // bytes before the list
    w.uleb(3);                             // handlersSize
    w.sleb(0).uleb(5);                     // a catch-all alone
    w.sleb(-1).uleb(2).uleb(129).uleb(7);  // one pair and a catch-all
    w.sleb(2).uleb(1).uleb(3).uleb(300).uleb(4);
    const ExactBytes bytes(w.bytes);

    // No number in this list takes more than two bytes, so both forms must give identical results.
    for (Leb128Form form : {Leb128Form::kStrict, Leb128Form::kLoose}) {
        CatchHandlerCursor c = CatchHandlerCursor::at(bytes.cursor(), 2, form);
        uint32_t count;
        ASSERT_TRUE(c.readHandlersSize(&count));
        EXPECT_EQ(count, 3u);
        std::vector<uint64_t> offsets;
        std::vector<uint32_t> numbers;
        for (uint32_t h = 0; h < count; ++h) {
            // The cursor counts from the start of the bytes, so the two leading bytes are taken
            // off to get an offset within the list.
            offsets.push_back(c.offset() - 2);
            int32_t size;
            ASSERT_TRUE(c.readSize(&size));
            numbers.push_back(static_cast<uint32_t>(size));
            // The order of the calls has to follow the encoding: all pairs first, type before
            // address, and the catch-all address last.
            for (uint32_t p = 0; p < catchHandlerPairCount(size); ++p) {
                uint32_t typeIdx, addr;
                ASSERT_TRUE(c.readPairType(&typeIdx));
                ASSERT_TRUE(c.readPairAddr(&addr));
                numbers.push_back(typeIdx);
                numbers.push_back(addr);
            }
            if (catchHandlerHasCatchAll(size)) {
                uint32_t addr;
                ASSERT_TRUE(c.readCatchAllAddr(&addr));
                numbers.push_back(addr);
            }
        }
        // The count fills byte 0 of the list, the first handler bytes 1 and 2, and the second
        // bytes 3 to 7, because 129 needs two bytes. That puts the third handler at 8.
        EXPECT_EQ(offsets, (std::vector<uint64_t>{1, 3, 8}));
        EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 5, 0xffffffff, 2, 129, 7, 2, 1, 3, 300, 4}));
        EXPECT_EQ(c.offset(), bytes.size);
    }
}

// Each read at the last byte and one past it, and the two forms at five
// bytes. A failed read leaves the position where it was.
TEST(CatchHandlers, ReadsAtTheirLimits) {
    enum class Number { HandlersSize, Size, PairType, PairAddr, CatchAll };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Number number;
        Leb128Form form;
        bool ok;
        uint32_t value;  // signed sizes as their bits
    };
    const Leb128Form kStrict = Leb128Form::kStrict;
    const Leb128Form kLoose = Leb128Form::kLoose;
    // The strict and loose rows share the same bytes where the forms differ. With a fifth byte of
    // 0x78 only its low four bits fit above the first 28, so the loose size is 0x80000000 and the
    // strict read fails. A fifth byte of 0x10 has none of those four bits set, so the loose result
    // is 0. Being loose does not excuse a missing byte: a number cut short fails in that form too.
    const Case cases[] = {
        {"count at the last byte", {0x01}, Number::HandlersSize, kStrict, true, 1},
        {"count of nothing", {}, Number::HandlersSize, kStrict, false, 0},
        {"count running into the end", {0x81}, Number::HandlersSize, kLoose, false, 0},
        {"size -1 at the last byte", {0x7f}, Number::Size, kStrict, true, 0xffffffff},
        {"size running into the end", {0xc0}, Number::Size, kStrict, false, 0},
        {"size with fifth byte 0x78, strict", {0x80, 0x80, 0x80, 0x80, 0x78}, Number::Size, kStrict, false, 0},
        {"size with fifth byte 0x78, loose", {0x80, 0x80, 0x80, 0x80, 0x78}, Number::Size, kLoose, true, 0x80000000},
        {"size 0x10000", {0x80, 0x80, 0x04}, Number::Size, kStrict, true, 0x10000},
        {"type with fifth byte 0x10, strict", {0x80, 0x80, 0x80, 0x80, 0x10}, Number::PairType, kStrict, false, 0},
        {"type with fifth byte 0x10, loose", {0x80, 0x80, 0x80, 0x80, 0x10}, Number::PairType, kLoose, true, 0},
        {"type with fifth byte 0x0f", {0xff, 0xff, 0xff, 0xff, 0x0f}, Number::PairType, kStrict, true, 0xffffffff},
        {"address at the last byte", {0x7f}, Number::PairAddr, kStrict, true, 0x7f},
        {"address missing its fifth byte", {0x80, 0x80, 0x80, 0x80}, Number::PairAddr, kLoose, false, 0},
        {"catch-all at the last byte", {0x90, 0x01}, Number::CatchAll, kStrict, true, 0x90},
        {"catch-all running into the end", {0x90, 0x81}, Number::CatchAll, kLoose, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExactBytes bytes(c.bytes);
        CatchHandlerCursor cursor = CatchHandlerCursor::at(bytes.cursor(), 0, c.form);
        uint32_t value = 0;
        int32_t size = 0;
        bool ok = false;
        switch (c.number) {
        case Number::HandlersSize: ok = cursor.readHandlersSize(&value); break;
        case Number::Size:
            ok = cursor.readSize(&size);
            // A size is read as signed and compared by its bits, so the byte 0x7f, which is -1,
            // must match 0xffffffff.
            value = static_cast<uint32_t>(size);
            break;
        case Number::PairType: ok = cursor.readPairType(&value); break;
        case Number::PairAddr: ok = cursor.readPairAddr(&value); break;
        case Number::CatchAll: ok = cursor.readCatchAllAddr(&value); break;
        }
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(value, c.value);
            // The bytes of a row that succeeds hold exactly one number, so the read has to finish
            // at their end.
            EXPECT_EQ(cursor.offset(), bytes.size);
        } else {
            EXPECT_EQ(cursor.offset(), 0u);
        }
    }
}

// A handler cut after a pair's type: the type is read, the address is not,
// and the position stays on the address (where the check reports it).
TEST(CatchHandlers, ACutHandlerFailsAtTheNumberThatIsMissing) {
    ByteWriter w;
    w.sleb(-1).uleb(2);
    const ExactBytes bytes(w.bytes);
    // The two bytes are the size -1, which promises one pair and a catch-all, and the type 2;
    // nothing follows them.
    CatchHandlerCursor c = CatchHandlerCursor::at(bytes.cursor(), 0, Leb128Form::kStrict);
    int32_t size;
    uint32_t typeIdx, addr;
    ASSERT_TRUE(c.readSize(&size));
    ASSERT_TRUE(c.readPairType(&typeIdx));
    EXPECT_FALSE(c.readPairAddr(&addr));
    EXPECT_EQ(c.offset(), 2u);
    // A cursor may be placed at the end or far beyond it; the failure shows only when a number is
    // read.
    EXPECT_FALSE(CatchHandlerCursor::at(bytes.cursor(), 2, Leb128Form::kLoose).readCatchAllAddr(&addr));
    EXPECT_FALSE(CatchHandlerCursor::at(bytes.cursor(), UINT64_MAX, Leb128Form::kLoose).readSize(&size));
}

}  // namespace
