// The positions and locals of methods that share one debug-info stream:
// each method prints what it prints when the stream is its own, and the
// stream is walked a bounded number of times, not once per method.
#include "tool/code_printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cost_families.h"
#include "support/image_builder.h"
#include "tool/driver.h"
#include "tool/output_capture.h"
#include "tool/settings_for.h"

using namespace kiv::model;
using namespace kiv::tool;

namespace {

using kivtest::BuiltImage;
using kivtest::Bytes;
using kivtest::CodeDef;
using kivtest::DebugInfo;
using kivtest::ImageBuilder;
using kivtest::MethodRef;
using kivtest::protoOf;

struct Dumped {
    std::string out;
    std::string err;
    size_t foldedStreams = 0;
    uint64_t runBytes = 0;  // what a replay of a folded stream walks at most
    size_t keptLocalsCapacity = 0;
};

Dumped dumpInProcess(const Bytes& bytes) {
    const std::optional<KivImage> image =
        parseKivImage(bytes.data(), static_cast<uint32_t>(bytes.size()), kParseVerifyChecksum);
    EXPECT_TRUE(image);
    Dumped dumped;
    if (!image) return dumped;
    OutputCapture capture;
    DumpContext ctx(settingsFor({}), capture.sink());
    printKivContents(&ctx, "shared.kiv", &*image);
    dumped.out = capture.out();
    dumped.err = capture.err();
    for (const auto& [offset, folded] : ctx.debugFolds.streams) {
        if (!folded) continue;
        ++dumped.foldedStreams;
        for (const FoldedPositionRun& run : folded->positionRuns) dumped.runBytes += run.end - run.begin;
        for (const FoldedLocalRun& run : folded->localRuns) dumped.runBytes += run.end - run.begin;
    }
    dumped.keptLocalsCapacity = ctx.keptLocals.capacity();
    return dumped;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

Bytes silence(size_t n) {
    Bytes bytes(n, 0x07);
    return bytes;
}

// A long stream with positions, locals of its own and of the first
// parameter, a restart of register 2 (which holds a named parameter in
// some methods only) and a register that not every method has.
DebugInfo sharedStream() {
    DebugInfo info{.lineStart = 20, .parameterNames = {"first"}};
    info.position(0, 20).rawOps(silence(300));
    info.startLocal(0, "x", "I").position(2, 22).rawOps(silence(300));
    info.endLocal(2).rawOps(silence(300));
    info.restartLocal(2).position(3, 25).rawOps(silence(300));
    info.startLocalExtended(1, "y", "La/Thing;", "TT;").rawOps(silence(300));
    info.endLocal(0).endLocal(0).rawOps(silence(300));
    info.startLocal(5, "far", "J").position(5, 30).rawOps(silence(300));
    info.position(6, 31);
    return info;
}

// Methods of every shape on the stream: static and not, with and without
// a named parameter in register 2, with more or fewer registers than the
// stream uses, and code of different lengths.
struct MethodShape {
    const char* descriptor;
    uint32_t flags;
    uint16_t registers;
    size_t units;
};
const MethodShape kShapes[] = {
    {"(I)V", kAccPublic | kAccStatic, 3, 4},  {"(I)V", kAccPublic, 3, 5},  {"(I)V", kAccPublic, 4, 6},
    {"(J)V", kAccPublic | kAccStatic, 4, 7},  {"()V", kAccPublic, 3, 8},   {"(I)V", kAccPublic | kAccStatic, 6, 9},
    {"(II)V", kAccPublic | kAccStatic, 7, 3}, {"(I)V", kAccPublic, 8, 10}, {"()V", kAccPublic | kAccStatic, 2, 2},
    {"(IIII)V", kAccPublic | kAccStatic, 6, 5}, {"(III)V", kAccPublic, 6, 7},
};
constexpr int kRounds = 4;

// The image with every method naming its own copy of the stream, or all
// naming the first one's.
Bytes methodsOnTheStream(bool shared) {
    ImageBuilder builder;
    kivtest::ClassDef& cls = builder.addClass("La/Shared;");
    std::vector<MethodRef> refs;
    int n = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const MethodShape& shape : kShapes) {
            CodeDef code;
            code.registers = shape.registers;
            code.insns.assign(shape.units - 1, 0x0000);
            code.insns.push_back(0x000e);
            if (!shared || n == 0) code.debugInfo = sharedStream();
            const std::string name = "m" + std::to_string(n++);
            if ((shape.flags & kAccStatic) != 0) {
                cls.directMethod(name, protoOf(shape.descriptor), shape.flags, code);
            } else {
                cls.virtualMethod(name, protoOf(shape.descriptor), shape.flags, code);
            }
            refs.push_back({"La/Shared;", name, protoOf(shape.descriptor)});
        }
    }
    BuiltImage image = builder.build();
    if (shared) {
        const uint32_t debugInfoOff = image.methodPlace(refs.front()).debugInfoOff;
        for (const MethodRef& ref : refs) image.setU32(image.codeItemOffset(ref) + 8, debugInfoOff);
        image.fixChecksum();
    }
    return image.bytes;
}

TEST(SharedDebugInfo, EveryMethodPrintsWhatItsOwnStreamPrints) {
    const Dumped own = dumpInProcess(methodsOnTheStream(false));
    const Dumped shared = dumpInProcess(methodsOnTheStream(true));
    EXPECT_EQ(shared.out, own.out);
    EXPECT_EQ(shared.err, own.err);
    // Some methods find the stream invalid (registers too few for it, or
    // nothing in register 2 to restart), the others print its entries.
    EXPECT_GT(countOf(own.err, "Invalid debug info stream"), 0u);
    EXPECT_GT(countOf(own.out, " reg=0 x I "), 0u);
    EXPECT_GT(countOf(own.out, " line=31\n"), 0u);
    // Own streams are each walked once; the shared one is folded once, and
    // its replays walk its entries' bytes, not its silences.
    EXPECT_EQ(own.foldedStreams, 0u);
    EXPECT_EQ(shared.foldedStreams, 1u);
    EXPECT_LT(shared.runBytes, 100u);
}

TEST(SharedDebugInfo, CostFamiliesWalkTheirStreamOnce) {
    constexpr uint64_t kSize = 64 * 1024;
    for (Bytes (*make)(uint64_t) : {costSharedCodeItem, costSharedDebugInfo}) {
        const Dumped dumped = dumpInProcess(make(kSize));
        // Every method prints empty positions and locals; the stream, which
        // hands nothing on, folds to nothing to walk.
        const size_t methods = countOf(dumped.out, "      code          -\n");
        EXPECT_GT(methods, 500u);
        EXPECT_EQ(countOf(dumped.out, "      positions     : \n      locals        : \n"), methods);
        EXPECT_TRUE(dumped.err.empty());
        EXPECT_EQ(dumped.foldedStreams, 1u);
        EXPECT_EQ(dumped.runBytes, 0u);
    }
}

TEST(SharedDebugInfo, ManyLocalsAreNotKeptWhole) {
    // One start every four bytes, each closing the one before: 16384
    // locals, written from a second walk rather than kept.
    constexpr uint64_t kSize = 64 * 1024;
    const Dumped dumped = dumpInProcess(costRestartedLocal(kSize));
    const size_t starts = kSize / 4;
    EXPECT_EQ(countOf(dumped.out, " reg=0 x I \n"), starts);
    EXPECT_EQ(countOf(dumped.out, "        0x0000 - 0x0000 reg=0 x I \n"), starts - 1);
    EXPECT_EQ(countOf(dumped.out, "        0x0000 - 0x0001 reg=0 x I \n"), 1u);
    EXPECT_LE(dumped.keptLocalsCapacity, 4096u);
    EXPECT_TRUE(dumped.err.empty());
}

}  // namespace
