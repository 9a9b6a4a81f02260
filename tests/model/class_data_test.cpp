#include "model/class_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/reader_fixture.h"

using namespace kiv::model;

namespace {

// One entry as the cursor gives it, with where it stood.
struct Read {
    ClassDataList list;
    uint32_t position;
    uint32_t index;
    uint32_t accessFlags;
    uint32_t codeOff;
    bool operator==(const Read&) const = default;
};

constexpr ClassDataList kStatic = ClassDataList::kStaticFields;
constexpr ClassDataList kInstance = ClassDataList::kInstanceFields;
constexpr ClassDataList kDirect = ClassDataList::kDirectMethods;
constexpr ClassDataList kVirtual = ClassDataList::kVirtualMethods;

// The next entry, or none when it cannot be read.
std::optional<Read> readNext(ClassDataCursor* cursor) {
    const ClassDataList list = cursor->list;
    const uint32_t position = cursor->position;
    if (cursor->atField()) {
        FieldEntry field;
        if (!cursor->readField(&field)) return std::nullopt;
        return Read{list, position, field.fieldIdx, field.accessFlags, 0};
    }
    MethodEntry method;
    if (!cursor->readMethod(&method)) return std::nullopt;
    return Read{list, position, method.methodIdx, method.accessFlags, method.codeOff};
}

// Bytes that end exactly at the limit (a heap block of their size), read
// with a cursor as far as they can be.
struct Walked {
    std::unique_ptr<uint8_t[]> block;
    bool opened = false;
    ClassDataCursor cursor{};
    std::vector<Read> entries;
    bool whole = false;  // every entry read, to the end
};
Walked walk(const std::vector<uint8_t>& bytes) {
    Walked w;
    w.block.reset(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), w.block.get());
    w.opened = openClassData(&w.cursor, w.block.get(), w.block.get() + bytes.size());
    if (!w.opened) return w;
    while (!w.cursor.atEnd()) {
        const std::optional<Read> read = readNext(&w.cursor);
        if (!read) return w;
        w.entries.push_back(*read);
    }
    w.whole = true;
    return w;
}

TEST(ClassData, EntriesInStoredOrderWithTheirIndicesSummedPerList) {
    ByteWriter w;
    w.uleb(3).uleb(1).uleb(2).uleb(1);
    w.uleb(3).uleb(0x1).uleb(1).uleb(0x8).uleb(2).uleb(0x10008);  // static: 3, 4, 6
    w.uleb(5).uleb(0x2);                                           // instance starts again: 5
    w.uleb(7).uleb(0x10001).uleb(0x100).uleb(1).uleb(0x2).uleb(0);  // direct: 7, 8
    w.uleb(0xffffffff).uleb(0x1).uleb(0x2000);                      // virtual: wraps to 0xffffffff
    const Walked walked = walk(w.bytes);
    ASSERT_TRUE(walked.whole);
    EXPECT_EQ(walked.cursor.offset(), w.bytes.size());
    EXPECT_EQ(walked.cursor.count(kInstance), 1u);
    EXPECT_EQ(walked.entries, (std::vector<Read>{{kStatic, 0, 3, 0x1, 0},
                                                 {kStatic, 1, 4, 0x8, 0},
                                                 {kStatic, 2, 6, 0x10008, 0},
                                                 {kInstance, 0, 5, 0x2, 0},
                                                 {kDirect, 0, 7, 0x10001, 0x100},
                                                 {kDirect, 1, 8, 0x2, 0},
                                                 {kVirtual, 0, 0xffffffffu, 0x1, 0x2000}}));
}

// Where a read stops: what opens, what the entries give, and where a
// failing read leaves the cursor (untouched: it stays on the entry).
TEST(ClassData, EdgeCasesOfCountsLimitsAndTheFiveByteRule) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool opens;
        std::vector<Read> entries;  // those read before the end or the failure
        bool whole;
        uint32_t stopsAt;  // the cursor's offset at the end or the failure
    };
    const std::vector<Case> cases = {
        {"four zero counts", {0, 0, 0, 0}, true, {}, true, 4},
        {"counts cut short", {0, 0, 0}, false, {}, false, 0},
        {"a count of five bytes, fifth byte 0x00", {0x80, 0x80, 0x80, 0x80, 0x00, 0, 0, 0}, true, {}, true, 8},
        {"a count whose fifth byte is above 0x0f", {0x80, 0x80, 0x80, 0x80, 0x10, 0, 0, 0}, false, {}, false, 0},
        {"an entry's fifth byte 0x0f gives bits 28 to 31",
         {1, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x0f, 0},
         true,
         {{kStatic, 0, 0xf0000000u, 0, 0}},
         true,
         10},
        {"an entry whose fifth byte is above 0x0f", {1, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0x1f}, true, {}, false, 4},
        // Counts near 2^32 in a few bytes: the entries they give cannot fit.
        {"2^32 - 1 static fields", {0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0, 0, 1, 2, 3, 4}, false, {}, false, 0},
        {"0x20000000 static fields", {0x80, 0x80, 0x80, 0x80, 0x02, 0, 0, 0, 1, 2, 3, 4}, false, {}, false, 0},
        {"two method counts near 2^32, summing past it",
         {0, 0, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xff, 0xff, 0xff, 0xff, 0x0f},
         false,
         {},
         false,
         0},
        {"one byte short of the smallest encoding", {2, 0, 0, 0, 1, 1, 1}, false, {}, false, 0},
        {"counts that just fit",
         {2, 0, 1, 0, 1, 1, 1, 1, 4, 5, 6},
         true,
         {{kStatic, 0, 1, 1, 0}, {kStatic, 1, 2, 1, 0}, {kDirect, 0, 4, 5, 6}},
         true,
         11},
        {"the limit in the middle of the third direct method",
         {0, 0, 3, 0, 0x81, 0x01, 1, 0, 1, 1, 0, 1, 1, 0x80},
         true,
         {{kDirect, 0, 0x81, 1, 0}, {kDirect, 1, 0x82, 1, 0}},
         false,
         11},
        {"the limit in the middle of a number", {0, 1, 0, 0, 0x05, 0x81}, true, {}, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Walked walked = walk(c.bytes);
        ASSERT_EQ(walked.opened, c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(walked.entries, c.entries);
        EXPECT_EQ(walked.whole, c.whole);
        EXPECT_EQ(walked.cursor.offset(), c.stopsAt);
        if (!c.whole) {
            // Nothing of the failing entry was taken.
            EXPECT_EQ(walked.cursor.position, c.entries.empty() ? 0u : c.entries.back().position + 1);
        }
    }
}

// A mark taken on an entry gives, when resumed, the same entries again.
TEST(ClassData, ResumingAtAMarkReadsTheSameEntries) {
    ByteWriter w;
    w.uleb(0).uleb(2).uleb(0).uleb(2);
    w.uleb(4).uleb(1).uleb(3).uleb(2);
    w.uleb(9).uleb(1).uleb(0x10).uleb(1).uleb(1).uleb(0x20);
    Walked first = walk(w.bytes);
    ASSERT_TRUE(first.whole);
    ClassDataCursor cursor;
    ASSERT_TRUE(openClassData(&cursor, first.block.get(), first.block.get() + w.bytes.size()));
    ASSERT_TRUE(readNext(&cursor));
    const ClassDataMark mark = cursor.mark();
    std::vector<Read> rest;
    while (!cursor.atEnd()) rest.push_back(*readNext(&cursor));
    EXPECT_EQ(rest, std::vector<Read>(first.entries.begin() + 1, first.entries.end()));
    cursor.resume(mark);
    EXPECT_EQ(readNext(&cursor), first.entries[1]);
    EXPECT_EQ(readNext(&cursor), first.entries[2]);
    while (!cursor.atEnd()) ASSERT_TRUE(readNext(&cursor));
    EXPECT_EQ(cursor.offset(), w.bytes.size());
}

TEST(ClassData, AtImageOffsetIsBoundedByTheImage) {
    TinyImage img{kivtest::ImageBuilder{}};
    ByteWriter good;
    good.uleb(1).uleb(0).uleb(0).uleb(0).uleb(4).uleb(1);
    const uint32_t goodOff = img.append(good.bytes);
    // Last in the image: a field entry whose flags run to the end.
    const uint32_t cutOff = img.append({1, 0, 0, 0, 4, 0x81});

    ClassDataCursor cursor;
    ASSERT_TRUE(openClassDataAt(&cursor, &img.image, 0));
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(cursor.count(kStatic) + cursor.count(kVirtual), 0u);
    ASSERT_TRUE(openClassDataAt(&cursor, &img.image, goodOff));
    FieldEntry field;
    ASSERT_TRUE(cursor.readField(&field));
    EXPECT_EQ(field.fieldIdx, 4u);
    ASSERT_TRUE(openClassDataAt(&cursor, &img.image, cutOff));
    EXPECT_FALSE(cursor.readField(&field));
    EXPECT_FALSE(openClassDataAt(&cursor, &img.image, img.image.imageLength));
    EXPECT_FALSE(openClassDataAt(&cursor, &img.image, 0xffffffffu));
}

}  // namespace
