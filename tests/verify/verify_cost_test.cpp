// The verifier on the cost families (tests/support/cost_families.h) at
// small sizes, its heap counted by the heap probe: what it holds follows
// the image's size, not the number of items or the depth of nesting, and a
// refusal that quotes two long strings writes a few kB.
#include <string>

#include "platform/diagnostics.h"
#include "platform/log.h"
#include "support/cost_families.h"
#include "support/heap_probe.h"
#include "support/run_tool.h"
#include "support/text_format.h"
#include "support/zip_helpers.h"
#include "verify_fixture.h"

using namespace kiv::platform;
using namespace kiv::verify;

using namespace verifytest;

namespace {

constexpr uint64_t kSize = 256 * 1024;

struct Measured {
    int result;
    Lines lines;
    size_t peakHeap;
};

// checkMappedKiv over the bytes, and the most heap it held at once (the
// lines that the log capture keeps among it).
Measured measure(const Bytes& bytes) {
    ExactBytes exact(bytes);
    LogCapture log;
    Measured out{};
    {
        HeapProbe heap;
        out.result = checkMappedKiv(exact.block.get(), exact.size);
        out.peakHeap = heap.peakBytes();
    }
    out.lines = log.lines();
    return out;
}

// (g) The image filled with one-byte items: the data map takes a bit a byte
// of the data area (an eighth of the image), where a record per item took
// several bytes a byte.
TEST(VerifyCost, OneByteItemsTakeABitEachInTheDataMap) {
    const Bytes bytes = costOneByteItems(kSize);
    const Measured out = measure(bytes);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.lines, Lines{});
    EXPECT_LE(out.peakHeap, bytes.size() / 8 + 16 * 1024);
}

// (h) One array nested two bytes a level: each level's last value is the
// one nested in it, so no level is kept.
TEST(VerifyCost, NestedArrayKeepsNoLevel) {
    const Bytes bytes = costNestedArray(kSize);
    const Measured out = measure(bytes);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.lines, Lines{});
    EXPECT_LE(out.peakHeap, bytes.size() / 8 + 16 * 1024);  // the data map, the class's bitmaps
}

// (m) Many long lists, whose prototypes' order makes the table of long
// lists: a few bytes a list, where ten shorty slots a list and the lists'
// views for the ranks took more than the lists' own bytes.
TEST(VerifyCost, ManyLongListsTakeAFewBytesEach) {
    const Bytes bytes = costManyLongLists(kSize);
    const Measured out = measure(bytes);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.lines, Lines{});
    EXPECT_LE(out.peakHeap, bytes.size() / 2);  // about 0.4: the data map, 22 bytes for each list of 56
}

// (k) Two strings of half the image each, out of order: pass 3's line that
// quotes them is cut at the log's bound, nothing of them is copied (the
// data map aside, the heap holds the lines kept), and the tool writes a few
// kB to standard error.
class VerifyCostTool : public TempDirTest {};

TEST_F(VerifyCostTool, LongStringsOutOfOrderAreQuotedInACutLine) {
    const Bytes bytes = costLongStringsOutOfOrder(kSize);
    const Measured out = measure(bytes);
    EXPECT_EQ(out.result, 1);
    ASSERT_EQ(out.lines.size(), 4u);
    const std::string& order = out.lines[0].text;
    EXPECT_EQ(order.size(), kLogMessageLimit);
    EXPECT_TRUE(order.starts_with("Out-of-order string_ids: 'long bbbb"));
    EXPECT_TRUE(order.ends_with(std::string(kCutMark) + "\n"));
    EXPECT_TRUE(out.lines[1].text.starts_with("Trouble with item "));
    EXPECT_EQ(out.lines[2].text, "Cross-item verify of section type 0001 failed\n");
    EXPECT_EQ(out.lines[3], kFailed);
    EXPECT_LE(out.peakHeap, bytes.size() / 8 + 32 * 1024);  // the data map, the lines kept

    const std::string file = path("order.kiv");
    writeFile(file, bytes);
    const ToolResult tool = runKivdump({"-c", file});
    EXPECT_EQ(tool.status, 1);
    EXPECT_LE(tool.err.size(), 2 * kLogMessageLimit);
    EXPECT_TRUE(tool.err.ends_with("ERROR: Failed structural verification of '" + file + "'\n")) << tool.err;
}

}  // namespace
