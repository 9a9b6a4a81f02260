// Class data that many class definitions name (the cost family c): read
// whole once, its summary kept by offset, each definition then costing what
// it prints, with the output of a walk that reads every member.
#include "tool/class_data_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/reader_fixture.h"
#include "support/image_builder.h"
#include "support/opt_file_builder.h"
#include "tool/class_printers.h"
#include "tool/output_capture.h"
#include "tool/register_maps.h"
#include "tool/settings_for.h"

using namespace kiv::model;
using namespace kiv::tool;

namespace {

using kivtest::BuiltImage;
using kivtest::ClassDef;
using kivtest::ImageBuilder;
using kivtest::protoOf;

constexpr uint32_t kDefinitions = 12;

std::string numbered(const char* prefix, int n) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%03d", prefix, n);
    return name;
}

// Whether member n of a list of the shared class data is public: runs of
// private members of every length, long ones among them, and a list that
// ends with a long run.
bool isPublic(int n) {
    return n % 41 == 0 || n % 41 == 5 || n % 41 == 7;
}

// An optimised file of kDefinitions definitions of one class, all naming
// the first one's class data of static and instance fields and direct and
// virtual (native) methods, and one class map of "no map" entries.
kivtest::Bytes sharedClassData() {
    ImageBuilder builder;
    for (uint32_t d = 0; d < kDefinitions; ++d) builder.addClass("Lcost/Shared;");
    ClassDef& first = builder.classes.front();
    for (int n = 0; n < 100; ++n) first.staticField(numbered("s", n), "I", isPublic(n) ? kAccPublic : kAccPrivate);
    for (int n = 0; n < 60; ++n) first.instanceField(numbered("i", n), "J", isPublic(n + 3) ? kAccProtected : 0);
    for (int n = 0; n < 50; ++n) {
        const uint32_t visibility = isPublic(n) ? kAccPublic : kAccPrivate;
        first.directMethod(numbered("d", n), protoOf("()V"), visibility | kAccStatic | kAccNative);
    }
    for (int n = 0; n < 90; ++n) {
        first.virtualMethod(numbered("v", n), protoOf("(I)V"), (isPublic(n + 1) ? kAccPublic : 0) | kAccNative);
    }
    BuiltImage image = builder.build();
    const uint32_t classDataOff = image.classPlace("Lcost/Shared;").classDataOff;
    for (uint32_t d = 1; d < kDefinitions; ++d) image.classDefItem(d)->classDataOff = classDataOff;
    image.fixChecksum();

    std::vector<kivtest::ClassRegisterMaps> maps(kDefinitions);
    maps[0].methods.assign(140, kivtest::MethodRegisterMap{.format = kRegisterMapNone});
    for (uint32_t d = 1; d < kDefinitions; ++d) maps[d].present = false;
    kivtest::Bytes pool = kivtest::buildRegisterMapPool(maps);
    for (uint32_t d = 1; d < kDefinitions; ++d) std::copy(pool.begin() + 4, pool.begin() + 8, pool.begin() + 4 + 4 * d);
    kivtest::OptFileContents contents;
    contents.chunks.push_back({kivtest::chunkTag("RMAP"), std::move(pool)});
    return kivtest::buildOptFile(image.bytes, contents).bytes;
}

struct Dumped {
    std::string out;
    size_t keptSummaries;
    size_t runs;
};

// The listing (or with -m the maps) of the file in this process.
Dumped dump(const kivtest::Bytes& file, const std::vector<std::string>& options) {
    const std::optional<KivImage> image =
        parseKivImage(file.data(), static_cast<uint32_t>(file.size()), kParseVerifyChecksum);
    EXPECT_TRUE(image);
    if (!image) return {};
    OutputCapture capture;
    DumpContext ctx(settingsFor(options), capture.sink());
    ctx.bind(&*image);
    if (ctx.settings.registerMapsOnly) {
        printRegisterMapPool(&ctx);
    } else {
        printClasses(&ctx);
    }
    return Dumped{capture.out(), ctx.classData.kept.size(), ctx.classData.runs.size()};
}

// The plain listing without the members that the public-API filter leaves
// out: a member's block begins with "    #" and ends before the next block
// or heading, and its access line gives its flags.
std::string withoutLeftOutMembers(const std::string& listing) {
    std::istringstream in(listing);
    std::string out, block, line;
    bool inMember = false;
    uint32_t flags = 0;
    const auto flush = [&] {
        if (!inMember || !leftOutOfPublicApi(flags)) out += block;
        block.clear();
    };
    while (std::getline(in, line)) {
        line += '\n';
        const bool member = line.rfind("    #", 0) == 0;
        const bool heading = line.rfind("  ", 0) != 0 || (line.size() > 2 && line[2] != ' ');
        if (member || heading) {
            flush();
            inMember = member;
        }
        if (line.rfind("      access        : 0x", 0) == 0) {
            flags = static_cast<uint32_t>(std::stoul(line.substr(24), nullptr, 16));
        }
        block += line;
    }
    flush();
    return out;
}

TEST(SharedClassData, IsReadWholeOnceAndPrintsWhatAWalkOfEveryMemberPrints) {
    const kivtest::Bytes file = sharedClassData();

    // Without the filter every member is read and printed.
    const Dumped everyMember = dump(file, {"-l", "plain"});
    EXPECT_EQ(everyMember.runs, 0u);
    EXPECT_EQ(everyMember.keptSummaries, 1u);
    const Dumped filtered = dump(file, {"-l", "xml", "-l", "plain"});
    EXPECT_EQ(filtered.out, withoutLeftOutMembers(everyMember.out));
    EXPECT_NE(filtered.out.find("    #41              : (in Lcost/Shared;)\n      name          : 's041'"),
              std::string::npos);
    EXPECT_EQ(filtered.out.find("'s040'"), std::string::npos);
    // One summary, its runs of left-out members kept once for all the
    // definitions: those of at least kLeftOutRunBytes, the 33 members
    // between public ones (two in the static fields, one in the instance
    // fields, one in the direct and two in the virtual methods).
    EXPECT_EQ(filtered.keptSummaries, 1u);
    EXPECT_EQ(filtered.runs, 6u);

    // The xml layout takes the same walk; every definition prints alike.
    const std::string xml = dump(file, {"-l", "xml"}).out;
    const std::string::size_type firstClass = xml.find("<class ");
    const std::string::size_type secondClass = xml.find("<class ", firstClass + 1);
    ASSERT_NE(secondClass, std::string::npos);
    const std::string oneClass = xml.substr(firstClass, secondClass - firstClass);
    EXPECT_NE(oneClass.find("<field name=\"s005\""), std::string::npos);
    EXPECT_EQ(oneClass.find("<field name=\"s004\""), std::string::npos);
    std::string expected = xml.substr(0, firstClass);
    for (uint32_t d = 0; d < kDefinitions; ++d) expected += oneClass;
    expected += "</package>\n</api>\n";
    EXPECT_EQ(xml, expected);

    // -m starts at the first method, every definition from the same mark:
    // the direct then the virtual methods in their order.
    const Dumped maps = dump(file, {"-m"});
    EXPECT_EQ(maps.keptSummaries, 1u);
    std::istringstream in(maps.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("      #", 0) == 0) names.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(names.size(), 140u * kDefinitions);
    for (uint32_t d = 0; d < kDefinitions; ++d) {
        for (int n = 0; n < 50; ++n) EXPECT_EQ(names[140 * d + n], numbered("d", n));
        for (int n = 0; n < 90; ++n) EXPECT_EQ(names[140 * d + 50 + n], numbered("v", n));
    }
}

// The summary of small items, read whole each time, and of what cannot be
// read.
TEST(SharedClassData, SmallAndUnreadableItemsAreNotKept) {
    TinyImage img{kivtest::ImageBuilder{}};
    ByteWriter small;
    small.uleb(0).uleb(40).uleb(1).uleb(0);
    for (int n = 0; n < 40; ++n) small.uleb(n == 0 ? 0 : 1).uleb(kAccPrivate);
    small.uleb(0).uleb(kAccPublic | kAccStatic).uleb(0);
    const uint32_t smallOff = img.append(small.bytes);
    const uint32_t cutOff = img.append({0, 1, 0, 0, 1, 0x81});

    ClassDataSummaries summaries;
    const ClassDataSummary none = summarizeClassData(&summaries, &img.image, 0, true);
    EXPECT_TRUE(none.readable);
    EXPECT_EQ(none.counts[0] + none.counts[1] + none.counts[2] + none.counts[3], 0u);
    const ClassDataSummary first = summarizeClassData(&summaries, &img.image, smallOff, true);
    ASSERT_TRUE(first.readable);
    EXPECT_EQ(first.counts[1], 40u);
    EXPECT_EQ(first.methods.offset, small.bytes.size() - 3);
    // The forty private fields are one run, to the end of their list.
    ASSERT_EQ(first.runCount, 1u);
    const LeftOutRun run = summaries.runs[first.firstRun];
    EXPECT_EQ(run.start, 4u);
    EXPECT_EQ(run.after.list, ClassDataList::kDirectMethods);
    EXPECT_EQ(run.after.offset, first.methods.offset);
    EXPECT_TRUE(summaries.kept.empty());
    EXPECT_FALSE(summarizeClassData(&summaries, &img.image, cutOff, true).readable);
    EXPECT_FALSE(summarizeClassData(&summaries, &img.image, img.image.imageLength, true).readable);
    // Without the filter, no runs.
    EXPECT_EQ(summarizeClassData(&summaries, &img.image, smallOff, false).runCount, 0u);
    EXPECT_TRUE(summaries.kept.empty());
}

// Items that overlap one kept before (an unverified image may aim class
// definitions into the middle of an item) are read whole each time, and
// what is kept stays a fraction of the bytes of items that do not overlap.
TEST(SharedClassData, OverlappingItemsAreNotKept) {
    TinyImage img{kivtest::ImageBuilder{}};
    // Read from any of its bytes, a run of 0x40 is an item of 64 members in
    // each list, 644 bytes long.
    const uint32_t run = img.append(std::vector<uint8_t>(2000, 0x40));
    ClassDataSummaries summaries;
    ASSERT_TRUE(summarizeClassData(&summaries, &img.image, run, true).readable);
    EXPECT_EQ(summaries.kept.size(), 1u);
    EXPECT_EQ(summaries.kept.begin()->second.length, 644u);
    const size_t keptRuns = summaries.runs.size();
    EXPECT_EQ(keptRuns, 4u);  // every member is left out
    for (uint32_t inside : {1u, 2u, 643u}) {
        const ClassDataSummary again = summarizeClassData(&summaries, &img.image, run + inside, true);
        EXPECT_TRUE(again.readable);
        EXPECT_EQ(again.runCount, 4u);
        EXPECT_EQ(summaries.kept.size(), 1u) << inside;
    }
    // In a second run: one kept, then one that begins before it and reaches
    // into it.
    const uint32_t second = img.append(std::vector<uint8_t>(2000, 0x40)) + 1000;
    ASSERT_TRUE(summarizeClassData(&summaries, &img.image, second, true).readable);
    EXPECT_EQ(summaries.kept.size(), 2u);
    EXPECT_TRUE(summarizeClassData(&summaries, &img.image, second - 600, true).readable);
    EXPECT_EQ(summaries.kept.size(), 2u);
    // Past the kept ones, kept again; the runs of the items not kept are gone.
    ASSERT_TRUE(summarizeClassData(&summaries, &img.image, run + 644, true).readable);
    EXPECT_EQ(summaries.kept.size(), 3u);
    EXPECT_EQ(summaries.runs.size(), 3 * keptRuns);
}

}  // namespace
