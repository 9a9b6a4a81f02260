// The section walkers and the two pass drivers: alignment and its padding,
// gaps and overlaps between sections, the section texts, the data area's
// bounds, the data map's entries, the order of pass 3 and its class bitmap.
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "support/text_format.h"
#include "verify_fixture.h"

using namespace kiv::platform;
using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

// ---- Through whole images --------------------------------------------------

// The minimal image built with 16 bytes of room after the header, the header
// then claiming its usual 0x70: the id tables start after a zero gap.
BuiltImage roomyImage() {
    // The builder places the tables after a header of 0x80. Claiming 0x70 afterwards turns [0x70,
    // 0x80) into a gap that belongs to no section.
    ImageBuilder b;
    b.addClass("LA;");
    b.headerSize = 0x80;
    BuiltImage img = b.build();
    img.header()->headerSize = 0x70;
    // headerSize lies in the summed bytes, so the image needs a new checksum to be valid by
    // itself, without the one that expectCases makes.
    img.fixChecksum();
    return img;
}

TEST(VerifyWalkers, SectionFaultsInWholeImages) {
    // With the header's record at 4, bytes 0 to 3 become a gap, and its first byte is the magic's
    // 'k', 0x6b. The type id that names string 1 is refused with a table of one string: an index
    // equal to the count is already out of range, though the text says ">".
    expectCases(minimalImage, {
        {"first record after offset 0: the gap before it holds the magic",
         [](BuiltImage& img) { img.mapRecord(kMapHeader)->offset = 4; },
         {{E, "Non-zero padding 0x6b before section start @ 0\n"}, kFailed}},
        {"two header items",
         [](BuiltImage& img) { img.mapRecord(kMapHeader)->size = 2; },
         {{E, "Multiple header items\n"}, {E, "Swap of section type 0000 failed\n"}, kFailed}},
        {"two map lists",
         [](BuiltImage& img) { img.mapRecord(kMapMapList)->size = 2; },
         {{E, "Multiple map list items"}, {E, "Swap of section type 1000 failed\n"}, kFailed}},
        {"id section elsewhere than the header says",
         [](BuiltImage& img) { img.header()->stringIdsOff = 0x74; },
         {{E, "Bogus offset for section: got 0x70; expected 0x74\n"},
          {E, "Swap of section type 0001 failed\n"},
          kFailed}},
        {"id section of another size than the header says",
         [](BuiltImage& img) { img.header()->typeIdsSize = 2; },
         {{E, "Bogus size for section: got 0x1; expected 0x2\n"}, {E, "Swap of section type 0002 failed\n"}, kFailed}},
        {"string ids running past the end of the image",
         [](BuiltImage& img) {
             // The header and the map record are changed together, or the size comparison would
             // refuse the section first. Of 32 ids of 4 bytes from 0x70, item 31 starts at 0x70 +
             // 124 = 0xec, the image's end, so it is the first that cannot be read.
             img.header()->stringIdsSize = 0x20;
             img.mapRecord(kMapStringIds)->size = 0x20;
         },
         {{W, "Bad offset range for item..item + 1: 0xec..0xf0\n"},
          {E, "Trouble with item 31 @ offset 0xec\n"},
          {E, "Swap of section type 0001 failed\n"},
          kFailed}},
        {"a type id naming no string",
         [](BuiltImage& img) { img.typeIdItem(0)->descriptorIdx = 1; },
         {{W, "Bad index: (item->descriptorIdx)(1) > (state->pHeader->stringIdsSize)(1)\n"},
          {E, "Trouble with item 0 @ offset 0x74\n"},
          {E, "Swap of section type 0002 failed\n"},
          kFailed}},
        {"non-zero bytes after the last section, inside fileSize",
         [](BuiltImage& img) {
             // fileSize grows with the image, so the three bytes are summed and no "Odd length"
             // warning appears. Padding is checked only in front of a section, and none starts
             // after these bytes.
             img.bytes.insert(img.bytes.end(), {1, 2, 3});
             img.header()->fileSize = img.size();
         },
         {},
         0},
    });
}

TEST(VerifyWalkers, GapsBetweenSectionsAndUnalignedIdSections) {
    expectCases(roomyImage, {
        {"zero bytes between the header and the string ids", [](BuiltImage&) {}, {}, 0},
        {"a non-zero byte between them",
         [](BuiltImage& img) { img.setU8(0x75, 1); },
         {{E, "Non-zero padding 0x01 before section start @ 75\n"}, kFailed}},
        {"string ids at an offset that is no multiple of 4",
         [](BuiltImage& img) {
             // Header and record agree on 0x7e, so the section passes the offset comparison and
             // fails on alignment alone (0x7e is 2 more than a multiple of 4). The gap before it
             // is still all zero.
             img.header()->stringIdsOff = 0x7e;
             img.mapRecord(kMapStringIds)->offset = 0x7e;
         },
         {{E, "Unaligned offset for section: 0x7e\n"}, {E, "Swap of section type 0001 failed\n"}, kFailed}},
    });
}

TEST(VerifyWalkers, TroubleLineCountsItemsWithinTheirSection) {
    ImageBuilder b = memberBuilder();
    BuiltImage img = b.build();
    const uint32_t idx = img.methodIndex({"Lpkg/A;", "run", kivtest::protoOf("(IJ)V")});
    // The expected lines below are written for item 1, so the test stops here if the builder ever
    // sorts the methods otherwise.
    ASSERT_EQ(idx, 1u);
    // The count itself is the smallest index that is out of range.
    img.methodIdItem(idx)->protoIdx = static_cast<uint16_t>(img.header()->protoIdsSize);
    img.fixChecksum();
    // A method id takes 8 bytes, so item 1 starts 8 after the section. The Trouble line pairs that
    // offset in the image with an index counted from the section's start.
    const uint32_t at = img.header()->methodIdsOff + 8;
    const uint32_t protos = img.header()->protoIdsSize;
    EXPECT_EQ(verify(img.bytes).lines,
              (Lines{{W, textf("Bad index: (item->protoIdx)(%u) > (state->pHeader->protoIdsSize)(%u)\n", protos, protos)},
                     {E, textf("Trouble with item 1 @ offset 0x%x\n", at)},
                     {E, "Swap of section type 0005 failed\n"},
                     kFailed}));
}

// ---- The walkers by themselves ---------------------------------------------

// A test item: its first byte is its length; 0xee marks a bad item.
std::optional<uint64_t> sizedItem(VerifyState* state, uint32_t item) {
    // Follows the contract of the item checks: return the offset just past the item, or nothing to
    // refuse it. A first byte of 4 at 0x74 gives 0x78.
    uint8_t length = 0;
    if (!fileCursor(state, item).readU8(&length)) return std::nullopt;
    if (length == 0xee) {
        KLOGE("bad item\n");
        return std::nullopt;
    }
    // Widened before the addition, so that an end past 2^32 would not wrap to a small offset.
    return uint64_t{item} + length;
}

// The same, telling which item came before it in its walk.
std::optional<uint64_t> tracedItem(VerifyState* state, uint32_t item) {
    // Tests whether there is a previous item, not whether its offset is non-zero, as an item at
    // offset 0 is a valid predecessor ("item 0x4 after 0x0"). The trace is written before the item
    // is read, so a refused item shows up in it too.
    if (state->prevItemOffset) {
        KLOGI("item 0x%x after 0x%x\n", item, *state->prevItemOffset);
    } else {
        KLOGI("item 0x%x first\n", item);
    }
    return sizedItem(state, item);
}

constexpr int I = LOG_INFO;

// Every item of a data map over a state's image, by offset, with its type.
std::vector<std::pair<uint32_t, int>> enteredItems(const VerifyState& state) {
    // Asks the map about every offset of the image, so an entry at an unexpected place is found as
    // well as a missing one. A negative type means that no item was entered there. The result is
    // in ascending order, which the comparisons rely on.
    std::vector<std::pair<uint32_t, int>> items;
    for (uint32_t offset = 0; offset < state.fileLength; ++offset)
        if (const int type = dataMapLookup(state.dataMap, offset); type >= 0) items.emplace_back(offset, type);
    return items;
}

// A data map of the whole of a state's image as the given sections.
DataMap imageMap(const VerifyState& state, std::initializer_list<DataSectionPlace> places) {
    // Covers the image from offset 0 rather than the header's data area, so the cases may put
    // items anywhere, even at 0.
    return dataMapCreate(4, 0, state.fileLength, std::span(places.begin(), places.size()));
}

struct WalkCase {
    const char* name;
    Bytes bytes;
    // The alignment is used twice: for the walk and for the section's place in the data map.
    uint32_t offset, count, alignment;
    Lines lines;
    bool ok = true;
    uint32_t end = 0;                  // when ok
    std::vector<uint32_t> entered{};   // offsets entered in the data map
};

TEST(VerifyWalkers, WalkSectionItems) {
    // In the first case the walk rounds 2 up to 4, the item there ends at 8, and the one at 8 has
    // length 2, so the end is 10 and is not rounded up. With no items the offset 7 comes back as
    // it is, unaligned. Rounding 0xfffffffe up to a multiple of 4 wraps to 0, which is caught as a
    // bad range. In the last case the item at 4 claims 5 bytes and would end at 9 of 8.
    const WalkCase cases[] = {
        {"aligned from two bytes short", {9, 9, 0, 0, 4, 1, 1, 1, 2, 9, 0, 0}, 2, 2, 4,
         {{I, "item 0x4 first\n"}, {I, "item 0x8 after 0x4\n"}}, true, 10, {4, 8}},
        {"byte-aligned items back to back", {9, 2, 0, 3, 0, 0}, 1, 2, 1,
         {{I, "item 0x1 first\n"}, {I, "item 0x3 after 0x1\n"}}, true, 6, {1, 3}},
        {"the last item ends at the end of the image", {4, 0, 0, 0, 4, 0, 0, 0}, 0, 2, 4,
         {{I, "item 0x0 first\n"}, {I, "item 0x4 after 0x0\n"}}, true, 8, {0, 4}},
        {"no items", {0, 0, 0, 0, 0, 0, 0, 0}, 7, 0, 4, {}, true, 7},
        {"non-zero alignment padding", {9, 9, 0, 7, 4, 1, 1, 1}, 2, 1, 4,
         {{E, "Non-zero padding 0x07 @ 3\n"}}, false},
        {"alignment gap past the end", {0, 0, 0, 0, 0, 1}, 5, 1, 4,
         {{W, "Bad offset range for offset..newOffset: 0x5..0x8\n"}}, false},
        {"alignment rounding past 2^32", {0, 0, 0, 0}, 0xfffffffeu, 1, 4,
         {{W, "Bad offset range for offset..newOffset: 0xfffffffe..0x0\n"}}, false},
        {"an item refused", {4, 1, 1, 1, 0xee, 0, 0, 0}, 0, 2, 4,
         {{I, "item 0x0 first\n"}, {I, "item 0x4 after 0x0\n"}, {E, "bad item\n"},
          {E, "Trouble with item 1 @ offset 0x4\n"}}, false, 0, {0}},
        {"an item ending one past the end", {4, 1, 1, 1, 5, 0, 0, 0}, 0, 2, 4,
         {{I, "item 0x0 first\n"}, {I, "item 0x4 after 0x0\n"},
          {E, "Item 1 @ offset 0x4 ends out of bounds\n"}}, false, 0, {0}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateOver over(c.bytes);
        over.state.dataMap = imageMap(over.state, {{0, kMapTypeList, static_cast<uint8_t>(c.alignment)}});
        // A value that no case expects, so an end that the walk failed to write is noticed.
        uint32_t end = 0xdead;
        LogCapture log;
        const bool ok =
            walkSectionItems(&over.state, c.offset, c.count, tracedItem, c.alignment, &end, kMapTypeList);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(end, c.end);
        }
        // Checked for failed walks too: the items before the fault stay entered, while the refused
        // or overlong item itself is not.
        std::vector<std::pair<uint32_t, int>> entered;
        for (uint32_t offset : c.entered) entered.emplace_back(offset, kMapTypeList);
        EXPECT_EQ(enteredItems(over.state), entered);
    }
}

TEST(VerifyWalkers, EveryWalkStartsWithoutAPreviousItemAndMapTypeNoneEntersNothing) {
    StateOver over(Bytes{4, 0, 0, 0, 4, 0, 0, 0});
    LogCapture log;
    // No data map is set up and the end pointer is null: a walk with type -1 has to manage without
    // either. The second walk starts at 4, which the first walk reached after 0, and must still
    // call it the first item.
    EXPECT_TRUE(walkSectionItems(&over.state, 0, 2, tracedItem, 4, nullptr, -1));
    EXPECT_TRUE(walkSectionItems(&over.state, 4, 1, tracedItem, 4, nullptr, -1));
    EXPECT_EQ(log.lines(), (Lines{{I, "item 0x0 first\n"}, {I, "item 0x4 after 0x0\n"}, {I, "item 0x4 first\n"}}));
}

// A header naming the data area [0x70, 0x78) of a 0xa0-byte image, with
// test items of 4 bytes at 0x70 and 0x74, one of 4 bytes at 0x75, and a map
// list of two records at 0x78.
BuiltImage dataAreaImage() {
    BuiltImage img = blankImage(0xa0);
    img.header()->dataOff = 0x70;
    // The map list at 0x78 lies outside this area, right at its end.
    img.header()->dataSize = 8;
    img.header()->headerSize = 0x70;
    img.header()->mapOff = 0x78;
    img.setU8(0x70, 4);
    img.setU8(0x74, 4);
    // This item overlaps the one at 0x74 and would end at 0x79, one past the data area. Each case
    // walks only one of the two readings.
    img.setU8(0x75, 4);
    // Only the count is set. Two records of 12 bytes put the list's end at 0x78 + 4 + 24 = 0x94,
    // within the 0xa0 bytes.
    img.setU32(0x78, 2);
    return img;
}

struct SectionCase {
    const char* name;
    // Wraps walkers of different signatures in one shape, so that the loop below can run them all
    // alike.
    std::function<bool(VerifyState*, uint32_t*)> walk;
    Lines lines;
    bool ok;
    uint32_t end = 0;
};

TEST(VerifyWalkers, SectionWalkersAndEntries) {
    // A data section's start is checked even when it has no items, and the area's end, 0x78, is
    // refused as a start but accepted as an end: two items from 0x70 finish exactly there. The
    // unaligned id section gets 0x72 as its expected offset too, so only the alignment can fail.
    // The last case passes a count of 1, yet the end follows the two records that the list itself
    // declares.
    const SectionCase cases[] = {
        {"data section below the data area",
         [](VerifyState* s, uint32_t* end) { return walkDataSection(s, 0x6f, 0, sizedItem, 1, end, kMapStringData); },
         {{E, "Bogus offset for data subsection: 0x6f\n"}}, false},
        {"empty data section at the data area's end",
         [](VerifyState* s, uint32_t* end) { return walkDataSection(s, 0x78, 0, sizedItem, 1, end, kMapStringData); },
         {{E, "Bogus offset for data subsection: 0x78\n"}}, false},
        {"data section ending one past the data area",
         [](VerifyState* s, uint32_t* end) {
             return walkDataSection(s, 0x75, 1, sizedItem, 1, end, kMapStringData);
         },
         {{E, "Out-of-bounds end of data subsection: 0x79\n"}}, false},
        {"data section ending at the data area's end",
         [](VerifyState* s, uint32_t* end) { return walkDataSection(s, 0x70, 2, sizedItem, 4, end, kMapTypeList); },
         {}, true, 0x78},
        {"id section elsewhere",
         [](VerifyState* s, uint32_t* end) { return walkIdSection(s, 0x70, 1, 0x74, 1, sizedItem, end); },
         {{E, "Bogus offset for section: got 0x70; expected 0x74\n"}}, false},
        {"id section of another size",
         [](VerifyState* s, uint32_t* end) { return walkIdSection(s, 0x74, 0, 0x74, 1, sizedItem, end); },
         {{E, "Bogus size for section: got 0x0; expected 0x1\n"}}, false},
        {"unaligned id section",
         [](VerifyState* s, uint32_t* end) { return walkIdSection(s, 0x72, 1, 0x72, 1, sizedItem, end); },
         {{E, "Unaligned offset for section: 0x72\n"}}, false},
        {"empty id section ends at its offset",
         [](VerifyState* s, uint32_t* end) { return walkIdSection(s, 0x74, 0, 0x74, 0, sizedItem, end); },
         {}, true, 0x74},
        {"header entry elsewhere",
         [](VerifyState* s, uint32_t* end) { return validateHeaderEntry(s, 4, 1, end); },
         {{E, "Header at 0x4; not at start of file\n"}}, false},
        {"header entry ends at headerSize",
         [](VerifyState* s, uint32_t* end) { return validateHeaderEntry(s, 0, 1, end); },
         {}, true, 0x70},
        {"map list entry elsewhere",
         [](VerifyState* s, uint32_t* end) { return validateMapListEntry(s, 0x7c, 1, end); },
         {{E, "Map not at header-defined offset: 0x7c, expected 0x78\n"}}, false},
        {"map list entry ends after its records",
         [](VerifyState* s, uint32_t* end) { return validateMapListEntry(s, 0x78, 1, end); },
         {}, true, 0x78 + 4 + 12 * 2},
    };
    const BuiltImage img = dataAreaImage();
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, so that nothing a walker left in the last one carries over.
        StateOver over(img.bytes);
        over.state.dataMap = imageMap(over.state, {{0x70, kMapTypeList, 4}});
        uint32_t end = 0xdead;
        LogCapture log;
        EXPECT_EQ(c.walk(&over.state, &end), c.ok);
        EXPECT_EQ(log.lines(), c.lines);
        if (c.ok) {
            EXPECT_EQ(end, c.end);
        }
    }
}

// ---- The pass drivers over a table of test checks ---------------------------

// The records of a hand-made map list at mapOff, after the header.
void writeMap(BuiltImage& img, uint32_t mapOff, const std::vector<kivtest::MapSection>& records) {
    // Sets only mapOff in the header; the data area is left to the caller. The image must already
    // have room for 4 + 12 * n bytes from mapOff.
    img.header()->mapOff = mapOff;
    img.setU32(mapOff, static_cast<uint32_t>(records.size()));
    for (uint32_t i = 0; i < records.size(); ++i) {
        // A record takes 12 bytes: the type in its first two, the count at 4 and the offset at 8,
        // all after the list's 4-byte count. The first record's fields thus lie at mapOff + 4, + 8
        // and + 12, the second's at + 16, + 20 and + 24.
        img.setU16(mapOff + 4 + 12 * i, records[i].type);
        img.setU32(mapOff + 8 + 12 * i, records[i].count);
        img.setU32(mapOff + 12 + 12 * i, records[i].offset);
    }
}

constexpr SectionType row(uint16_t code, SectionKind kind, uint8_t alignment, ItemCheckCallback itemCheck,
                          ItemCheckCallback crossCheck = nullptr, bool typeBitmaps = false) {
    // Filled by position, so the order must follow SectionType's fields. The ones that these tests
    // do not set are null or 0.
    return {code, nullptr, 0, alignment, kind, 0, 0, itemCheck, crossCheck, typeBitmaps};
}

// Pass 2 over a data section of 4-aligned test items from 0x72 (one item,
// at 0x74) and one of byte-aligned items at 0x78 and 0x7b, the map list at
// 0x80.
BuiltImage itemPassImage() {
    // 0x80 + 4 + 4 * 12 = 0xb4: the image ends with the map list's last record.
    BuiltImage img = blankImage(0xb4);
    HeaderItem* h = img.header();
    h->headerSize = 0x70;
    h->dataOff = 0x70;
    h->dataSize = 0xb4 - 0x70;
    // The type list is recorded at 0x72 but its item is at 0x74 and ends at 0x78, where the
    // byte-aligned items begin. Those run to 0x7b and 0x7e, which leaves two zero bytes before the
    // map list.
    img.setU8(0x74, 4);
    img.setU8(0x78, 3);
    img.setU8(0x7b, 3);
    writeMap(img, 0x80, {{kMapHeader, 1, 0}, {kMapTypeList, 1, 0x72}, {kMapStringData, 2, 0x78}, {kMapMapList, 1, 0x80}});
    return img;
}

// The string data's row has to stay last: the case of a code outside the table drops it by taking
// the first three rows.
constexpr SectionType kItemPassTable[] = {
    row(kMapHeader, SectionKind::kHeader, 0, nullptr),
    row(kMapMapList, SectionKind::kMapList, 0, nullptr),
    row(kMapTypeList, SectionKind::kData, 4, sizedItem),
    row(kMapStringData, SectionKind::kData, 1, sizedItem),
};

TEST(VerifyPasses, ItemPassWalksEachSectionAndEntersItsItems) {
    struct Case {
        const char* name;
        std::function<void(BuiltImage&)> change;
        Lines lines;
        std::span<const SectionType> table = kItemPassTable;
    };
    // Where a stray byte lies decides the message. 0x73 is inside the type list, which starts at
    // 0x72, so it is alignment padding and the section's line follows; 0x7f is between two
    // sections and gets one line. A length of 6 at 0x7b ends the section at 0x81, past the map
    // list's start at 0x80.
    const Case cases[] = {
        {"good", [](BuiltImage&) {}, {}},
        {"non-zero bytes after the last section", [](BuiltImage& img) { img.bytes.insert(img.bytes.end(), {7, 7}); }, {}},
        {"non-zero alignment padding inside a section",
         [](BuiltImage& img) { img.setU8(0x73, 1); },
         {{E, "Non-zero padding 0x01 @ 73\n"}, {E, "Swap of section type 1001 failed\n"}}},
        {"an item refused",
         [](BuiltImage& img) { img.setU8(0x7b, 0xee); },
         {{E, "bad item\n"}, {E, "Trouble with item 1 @ offset 0x7b\n"}, {E, "Swap of section type 2002 failed\n"}}},
        {"non-zero byte between two sections",
         [](BuiltImage& img) { img.setU8(0x7f, 5); },
         {{E, "Non-zero padding 0x05 before section start @ 7f\n"}}},
        {"a section ending past the start of the next",
         [](BuiltImage& img) { img.setU8(0x7b, 6); },
         {{E, "Section overlap or out-of-order map: 81, 80\n"}}},
        {"a code outside the table",
         [](BuiltImage&) {},
         {{E, "Unknown map item type 2002\n"}},
         std::span<const SectionType>(kItemPassTable).first(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltImage img = itemPassImage();
        // The change comes before the state is made, because the state works on its own copy of
        // the bytes.
        c.change(img);
        StateOver over(img.bytes);
        over.state.dataMap = imageMap(over.state, {{0x72, kMapTypeList, 4}, {0x78, kMapStringData, 1}});
        LogCapture log;
        const bool ok = runItemPass(&over.state, 0x80, c.table);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(ok, c.lines.empty());
        if (ok) {
            // The header and the map list are walked as well but leave no entry; only the items of
            // the data sections are in the map.
            EXPECT_EQ(enteredItems(over.state),
                      (std::vector<std::pair<uint32_t, int>>{{0x74, kMapTypeList}, {0x78, kMapStringData},
                                                             {0x7b, kMapStringData}}));
        }
    }
}

// Pass 3: type ids at 0x70 before the string ids at 0x74, two class
// definitions from 0x78, the map list at 0xb8; 40 type indices.
BuiltImage crossPassImage() {
    BuiltImage img = blankImage(0xb8 + 4 + 12 * 5);
    // 40 indices need two 32-bit words, and seenClass reads both. With 32 or fewer a second word
    // would not be needed.
    img.header()->typeIdsSize = 40;
    img.setU32(0x78, 3);          // classIdx of the first class definition
    // A class definition takes 32 bytes, so the second is at 0x98 and ends at 0xb8, where the map
    // list starts. Index 35 falls in the second word (35 / 32 = 1, bit 3), index 3 in the first.
    img.setU32(0x78 + 32, 35);    // and of the second
    writeMap(img, 0xb8, {{kMapHeader, 1, 0}, {kMapTypeIds, 1, 0x70}, {kMapStringIds, 1, 0x74},
                         {kMapClassDefs, 2, 0x78}, {kMapMapList, 1, 0xb8}});
    return img;
}

std::optional<uint64_t> crossedId(VerifyState*, uint32_t item) {
    // Logs the offset, so the captured lines give the order in which the sections were crossed.
    KLOGI("cross 0x%x\n", item);
    return uint64_t{item} + 4;
}

std::optional<uint64_t> refusedId(VerifyState*, uint32_t) {
    // Refuses without a line of its own, so whatever is logged comes from the walker and the pass.
    return std::nullopt;
}

// Shows the bitmap as the class definition finds it, then sets its class's bit.
std::optional<uint64_t> seenClass(VerifyState* state, uint32_t item) {
    uint32_t classIdx = 0;
    if (!fileCursor(state, item).readU32(&classIdx)) return std::nullopt;
    std::vector<uint32_t>& bits = state->classSeenBits;
    // Logged before the bit is set: the first class shows what the pass handed over, the second
    // what the first left behind.
    KLOGI("class 0x%x: words %x %x\n", item, bits[0], bits[1]);
    bits[classIdx / 32] |= 1u << (classIdx % 32);
    return uint64_t{item} + 32;
}

// The rows of the pass-3 tests: the string ids crossed by `strings`, the
// type ids by crossedId and, when asked, the class definitions by seenClass.
std::vector<SectionType> crossTable(ItemCheckCallback strings, bool withClasses) {
    std::vector<SectionType> rows = {
        row(kMapHeader, SectionKind::kHeader, 0, nullptr),
        row(kMapStringIds, SectionKind::kIds, 4, sizedItem, strings),
        row(kMapTypeIds, SectionKind::kIds, 4, sizedItem, crossedId),
        row(kMapMapList, SectionKind::kMapList, 0, nullptr),
    };
    // Only this row asks for the type bitmap. Without the row the map still lists the class
    // definitions, whose code is then unknown to the pass.
    if (withClasses) rows.push_back(row(kMapClassDefs, SectionKind::kIds, 4, sizedItem, seenClass, true));
    return rows;
}

TEST(VerifyPasses, CrossPassTakesTheStringIdsFirstAndGivesEachClassWalkAFreshBitmap) {
    const std::vector<SectionType> table = crossTable(crossedId, true);
    const BuiltImage img = crossPassImage();
    StateOver over(img.bytes);
    // The string ids at 0x74 come first although the map lists the type ids at 0x70 before them.
    // The second class sees 8, the bit 1 << 3 that the first one set for index 3.
    const Lines walk = {{I, "cross 0x74\n"},
                        {I, "cross 0x70\n"},
                        {I, "class 0x78: words 0 0\n"},
                        {I, "class 0x98: words 8 0\n"}};
    // The same state is used twice. A bitmap kept from the first run would show 8 8 at the first
    // class of the second instead of 0 0, and it must also be empty once the pass returns.
    for (int run = 0; run < 2; ++run) {
        LogCapture log;
        EXPECT_TRUE(crossCheckAllSections(&over.state, 0xb8, table));
        EXPECT_EQ(log.lines(), walk);
        EXPECT_TRUE(over.state.classSeenBits.empty());
    }
}

TEST(VerifyPasses, CrossPassFaults) {
    const BuiltImage img = crossPassImage();
    StateOver over(img.bytes);
    {
        LogCapture log;
        // The string ids are crossed first, so their refusal ends the pass: there is no "cross
        // 0x70" line for the type ids.
        EXPECT_FALSE(crossCheckAllSections(&over.state, 0xb8, crossTable(refusedId, true)));
        EXPECT_EQ(log.lines(),
                  (Lines{{E, "Trouble with item 0 @ offset 0x74\n"}, {E, "Cross-item verify of section type 0001 failed\n"}}));
    }
    {
        LogCapture log;
        // The unknown code is reported only when its turn comes, after both id sections have been
        // crossed, and no section line follows it.
        EXPECT_FALSE(crossCheckAllSections(&over.state, 0xb8, crossTable(crossedId, false)));
        EXPECT_EQ(log.lines(),
                  (Lines{{I, "cross 0x74\n"}, {I, "cross 0x70\n"}, {E, "Unknown map item type 0006\n"}}));
    }
}

}  // namespace
