/*
 * Checks the four LEB128 readers, unsigned and signed, each in a bounded and a plain form, on
 * single numbers and on numbers read in sequence. A table of encoded bytes goes through one
 * dispatcher, and each row is compared on success flag, bytes consumed and value. Two further
 * tests pin down what callers rely on when they chain reads: the pointer moves to the next number,
 * and a failure stays recorded in the shared flag.
 */
#include "model/leb128.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace kiv::model;

namespace {

// The forms differ at the fifth byte: the bounded readers refuse one with bits that do not fit in
// 32, while the plain ones drop those bits and succeed.
enum class Reader { UBounded, SBounded, UPlain, SPlain };

struct LebCase {
    const char* what;
    Reader reader;
    std::vector<uint8_t> bytes;  // they end at the limit (when one is given)
    bool withLimit;
    uint32_t value;              // for the signed readers, the bits of the s32
    // In a row that fails, 0 means the final position is not checked; 5 means the pointer must
    // have moved past the refused fifth byte.
    size_t used;
    bool ok;
};

// Signed results are converted modulo 2^32, so one unsigned column serves all readers: -64 is
// compared as 0xffffffc0.
uint32_t readWith(Reader reader, const uint8_t** p, const uint8_t* limit, bool* ok) {
    switch (reader) {
    case Reader::UBounded: return readUleb128Bounded(p, limit, ok);
    case Reader::SBounded: return static_cast<uint32_t>(readSleb128Bounded(p, limit, ok));
    case Reader::UPlain: return readUleb128Plain(p, limit, ok);
    case Reader::SPlain: return static_cast<uint32_t>(readSleb128Plain(p, limit, ok));
    }
    return 0;
}

TEST(Leb128, ReadersTable) {
    // Seven bits per byte, lowest first: 0xac 0x02 is 0x2c + (2 << 7) = 300. Signed readers extend
    // bit 6 of the last byte, so 0xc0 0x00 is 64, whereas 0x40 alone is -64.
    const std::vector<LebCase> cases = {
        {"one byte", Reader::UBounded, {0x00}, true, 0, 1, true},
        {"one byte max", Reader::UBounded, {0x7f}, true, 0x7f, 1, true},
        {"two bytes", Reader::UBounded, {0x80, 0x01}, true, 0x80, 2, true},
        {"four bytes", Reader::UBounded, {0xff, 0xff, 0xff, 0x7f}, true, 0x0fffffff, 4, true},
        {"fifth byte 0x0f", Reader::UBounded, {0x80, 0x80, 0x80, 0x80, 0x0f}, true, 0xf0000000, 5, true},
        {"all ones", Reader::UBounded, {0xff, 0xff, 0xff, 0xff, 0x0f}, true, 0xffffffff, 5, true},
        {"fifth byte 0x10", Reader::UBounded, {0x80, 0x80, 0x80, 0x80, 0x10}, true, 0, 5, false},
        {"fifth byte 0x8f", Reader::UBounded, {0xff, 0xff, 0xff, 0xff, 0x8f}, true, 0, 5, false},
        {"ends on the last byte before the limit", Reader::UBounded, {0x81, 0x01}, true, 0x81, 2, true},
        {"runs into the limit", Reader::UBounded, {0x81, 0x81}, true, 0, 0, false},
        {"starts at the limit", Reader::UBounded, {}, true, 0, 0, false},
        {"fifth byte at the limit", Reader::UBounded, {0x80, 0x80, 0x80, 0x80}, true, 0, 0, false},
        {"no limit", Reader::UBounded, {0xac, 0x02}, false, 300, 2, true},
        {"signed 63", Reader::SBounded, {0x3f}, true, 63, 1, true},
        {"signed -64", Reader::SBounded, {0x40}, true, static_cast<uint32_t>(-64), 1, true},
        {"signed -1", Reader::SBounded, {0x7f}, true, static_cast<uint32_t>(-1), 1, true},
        {"signed -1 in two", Reader::SBounded, {0xff, 0x7f}, true, static_cast<uint32_t>(-1), 2, true},
        {"signed -128", Reader::SBounded, {0x80, 0x7f}, true, static_cast<uint32_t>(-128), 2, true},
        {"signed 64 in two", Reader::SBounded, {0xc0, 0x00}, true, 64, 2, true},
        {"signed -2^27 in four", Reader::SBounded, {0x80, 0x80, 0x80, 0x40}, true, 0xf8000000, 4, true},
        {"signed max in five", Reader::SBounded, {0xff, 0xff, 0xff, 0xff, 0x07}, true, 0x7fffffff, 5, true},
        {"signed min in five", Reader::SBounded, {0x80, 0x80, 0x80, 0x80, 0x08}, true, 0x80000000, 5, true},
        {"signed fifth byte 0x78", Reader::SBounded, {0x80, 0x80, 0x80, 0x80, 0x78}, true, 0, 5, false},
        {"signed runs into the limit", Reader::SBounded, {0xff}, true, 0, 0, false},
        {"plain takes fifth byte 0x8f", Reader::UPlain, {0xff, 0xff, 0xff, 0xff, 0x8f}, true, 0xffffffff, 5, true},
        {"plain ends after five bytes", Reader::UPlain, {0x80, 0x80, 0x80, 0x80, 0x90, 0x05}, true, 0, 5, true},
        {"plain keeps the limit", Reader::UPlain, {0x80, 0x80}, true, 0, 0, false},
        {"plain signed fifth byte 0x78", Reader::SPlain, {0x80, 0x80, 0x80, 0x80, 0x78}, true, 0x80000000, 5, true},
        {"plain signed -3", Reader::SPlain, {0x7d}, true, static_cast<uint32_t>(-3), 1, true},
    };
    for (const LebCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The block is exactly as long as the bytes (even when there are
        // none), so a read at the limit is a read past the heap block.
        std::unique_ptr<uint8_t[]> block(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), block.get());
        const uint8_t* start = block.get();
        const uint8_t* limit = c.withLimit ? start + c.bytes.size() : nullptr;
        const uint8_t* p = start;
        // Must start true, because a successful read leaves the flag as it was.
        bool ok = true;
        const uint32_t value = readWith(c.reader, &p, limit, &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok || c.used != 0) {
            EXPECT_EQ(static_cast<size_t>(p - start), c.used);
        }
        // The value of a failed read is left unchecked; the 0 in those rows is only a filler.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A flag already false stays false through a good read, yet the number is still consumed. One flag
// can therefore cover a run of reads and be tested once at the end.
TEST(Leb128, OkFlagIsNeverSet) {
    const uint8_t bytes[] = {0x05, 0x7f};
    for (Reader reader : {Reader::UBounded, Reader::SBounded, Reader::UPlain, Reader::SPlain}) {
        const uint8_t* p = bytes;
        bool ok = false;
        readWith(reader, &p, bytes + 2, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(p, bytes + 1);
    }
}

TEST(Leb128, RunOfNumbersStartsEachWhereThePreviousEnded) {
    const uint8_t bytes[] = {0x81, 0x01, 0x7f, 0x05};
    const uint8_t* p = bytes;
    bool ok = true;
    EXPECT_EQ(readUleb128Bounded(&p, bytes + 4, &ok), 0x81u);
    EXPECT_EQ(readSleb128Bounded(&p, bytes + 4, &ok), -1);
    EXPECT_EQ(readUleb128Bounded(&p, bytes + 4, &ok), 5u);
    EXPECT_TRUE(ok);
    // The pointer now equals the limit, so this read has no byte to take and must clear the flag
    // that three good reads left true.
    readUleb128Bounded(&p, bytes + 4, &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
