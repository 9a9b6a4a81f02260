#include "model/mutf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/exact_bytes.h"

using namespace kiv::model;

namespace {

struct DecodeCase {
    const char* what;
    std::vector<uint8_t> bytes;  // the limit lies after them when `limited`
    bool limited;
    Mutf8Status status;
    uint8_t size;
    uint8_t length;
    uint8_t faultAt;
    uint16_t unit;
};

TEST(Mutf8, DecodesOneCharacterAndTellsItsFirstFault) {
    using S = Mutf8Status;
    const std::vector<DecodeCase> cases = {
        {"ASCII", {'a', 'b'}, false, S::kValid, 1, 1, 0, 'a'},
        {"the zero character in two bytes", {0xc0, 0x80}, true, S::kValid, 2, 2, 0, 0},
        {"two bytes", {0xc2, 0x80}, true, S::kValid, 2, 2, 0, 0x80},
        {"the last two-byte unit", {0xdf, 0xbf}, true, S::kValid, 2, 2, 0, 0x7ff},
        {"three bytes", {0xe0, 0xa0, 0x80}, true, S::kValid, 3, 3, 0, 0x800},
        {"the last unit", {0xef, 0xbf, 0xbf}, true, S::kValid, 3, 3, 0, 0xffff},
        {"a lone surrogate is a unit", {0xed, 0xa0, 0x80}, true, S::kValid, 3, 3, 0, 0xd800},

        {"the terminating zero", {0x00, 'a'}, false, S::kEnd, 1, 0, 0, 0},
        {"nothing before the limit", {}, true, S::kCutShort, 1, 0, 0, 0},
        {"0x7f in two bytes", {0xc1, 0xbf}, true, S::kOverlong, 2, 2, 0, 0x7f},
        {"0x7ff in three bytes", {0xe0, 0x9f, 0xbf}, true, S::kOverlong, 3, 3, 0, 0x7ff},
        {"0 in three bytes", {0xe0, 0x80, 0x80}, true, S::kOverlong, 3, 3, 0, 0},
        {"a second byte that continues nothing", {0xc2, 0x41, 0x00}, false, S::kBadContinuation, 2, 2, 1, 0x81},
        {"a third byte that continues nothing", {0xe0, 0xa0, 0xc0}, true, S::kBadContinuation, 3, 3, 2, 0x800},
        {"the first bad byte is told, the second is taken too", {0xe3, 0x41, 0x42}, true, S::kBadContinuation, 3, 3,
         1, 0x3042},
        {"a zero byte inside cuts the sequence", {0xe3, 0x81, 0x00, 0x82}, false, S::kBadContinuation, 3, 2, 2,
         0x3040},
        {"a zero second byte", {0xc3, 0x00}, false, S::kBadContinuation, 2, 1, 1, 0xc0},
        {"the limit inside a sequence", {0xe3, 0x81}, true, S::kCutShort, 3, 2, 2, 0x3040},
        {"the limit after a lead", {0xc3}, true, S::kCutShort, 2, 1, 1, 0xc0},
        {"a bad byte before the limit is told first", {0xe3, 0x41}, true, S::kBadContinuation, 3, 2, 1, 0x3040},
        // The lead byte alone gives the length: 80-9F start two bytes, A0-BF and F0-FF three.
        {"80 begins nothing, read as two bytes", {0x81, 0x81}, true, S::kNoLead, 2, 2, 0, 0x41},
        {"BF begins nothing, read as three bytes", {0xbf, 0xbf, 0xbf}, true, S::kNoLead, 3, 3, 0, 0xffff},
        {"F0 begins nothing, read as three bytes", {0xf0, 0x90, 0x80, 0x80}, true, S::kNoLead, 3, 3, 0, 0x0400},
        {"FF begins nothing, cut by the limit", {0xff}, true, S::kNoLead, 3, 1, 0, 0xf000},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The block ends where the bytes do, so a read at the limit is a
        // read past it.
        const ExactBytes exact(c.bytes);
        const uint8_t* p = exact.block.get();
        const Mutf8Char ch = decodeMutf8Char(p, c.limited ? p + c.bytes.size() : nullptr);
        EXPECT_EQ(ch.status, c.status);
        EXPECT_EQ(ch.size, c.size);
        EXPECT_EQ(ch.length, c.length);
        EXPECT_EQ(ch.unit, c.unit);
        EXPECT_EQ(ch.whole(), c.length == c.size);
        if (c.status == S::kBadContinuation || c.status == S::kCutShort) {
            EXPECT_EQ(ch.faultAt, c.faultAt);
        }
    }
}

TEST(Mutf8, Surrogates) {
    EXPECT_TRUE(isLeadSurrogate(0xd800) && isLeadSurrogate(0xdbff));
    EXPECT_FALSE(isLeadSurrogate(0xd7ff) || isLeadSurrogate(0xdc00));
    EXPECT_TRUE(isTrailSurrogate(0xdc00) && isTrailSurrogate(0xdfff));
    EXPECT_FALSE(isTrailSurrogate(0xdbff) || isTrailSurrogate(0xe000));
}

}  // namespace
