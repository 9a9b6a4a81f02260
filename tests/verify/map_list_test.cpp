// Pass 1, the map list: bounds, order, the data-item budget, type codes,
// duplicates and the records that must be there; and the data map.
#include <algorithm>
#include <utility>
#include <vector>

#include "support/cost_families.h"
#include "verify_fixture.h"

using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

// A map record takes 12 bytes and the records start at 0xa4, which gives the numbers below. Seven
// records end at 0xa4 + 0x54 = 0xf8, past the image's end at 0xec. 0x15555555 records take
// 0xfffffffc bytes, so the 32-bit end wraps to 0xa0; with one record more the byte count itself no
// longer fits 32 bits.
TEST(VerifyMapList, Faults) {
    // Each case lists its whole log, closed by kFailed. Where an edit causes several faults, the
    // one line expected therefore fixes which check comes first.
    expectCases(minimalImage, {
        {"count 0",
         [](BuiltImage& img) { img.setMapCount(0); },
         {{E, "Map is missing header entry\n"}, kFailed}},
        {"count 0x15555556 has no text of its own",
         [](BuiltImage& img) { img.setMapCount(0x15555556); },
         {kFailed}},
        {"records past the end",
         [](BuiltImage& img) { img.setMapCount(7); },
         {{W, "Bad offset range for item: 0xa4..0xf8\n"}, kFailed}},
        {"records whose end wraps",
         [](BuiltImage& img) { img.setMapCount(0x15555555); },
         {{W, "Bad offset range for item: 0xa4..0xa0\n"}, kFailed}},
        {"count not inside the image",
         [](BuiltImage& img) { img.header()->mapOff = 0xea; },
         {{W, "Bad offset range for mapOff..mapOff + 4: 0xea..0xee\n"}, kFailed}},
        {"count at an offset whose end wraps",
         [](BuiltImage& img) { img.header()->mapOff = 0xfffffffeu; },
         {{W, "Bad offset range for mapOff..mapOff + 4: 0xfffffffe..0x2\n"}, kFailed}},
        {"equal offsets",
         [](BuiltImage& img) { img.mapRecord(kMapTypeIds)->offset = 0x70; },
         {{E, "Out-of-order map item: 0x70 then 0x70\n"}, kFailed}},
        {"decreasing offsets",
         [](BuiltImage& img) { img.mapRecord(kMapTypeIds)->offset = 0x6c; },
         {{E, "Out-of-order map item: 0x70 then 0x6c\n"}, kFailed}},
        {"a record at fileSize, the image longer",
         [](BuiltImage& img) {
             // 0xec is the file size in the header, and the image grows to 0xf0. The offset is
             // then inside the image but not inside the stated size, which shows that the header's
             // size is the limit. The length mismatch itself gives only a warning, and the pass
             // goes on.
             img.mapRecord(kMapMapList)->offset = 0xec;
             img.bytes.resize(0xf0, 0);
         },
         {{W, "WARNING: Odd length: expected 236, got 240\n"},
          {E, "Map item after end of file: ec, size 0xec\n"},
          kFailed}},
        {"one data item more than dataSize",
         [](BuiltImage& img) { img.header()->dataSize = 1; },
         {{E, "Unrealistically many items in the data section: at least 2\n"}, kFailed}},
        {"unknown type",
         [](BuiltImage& img) { img.mapRecord(kMapStringData)->type = 0x0007; },
         {{E, "Unknown map item type 0007\n"}, kFailed}},
        {"unknown type beyond the budget: the budget first",
         [](BuiltImage& img) {
             // The unknown type still counts as a data item. The message says 85 (0x55) and not
             // 86, so the budget is tested at this record, before the map list's own item is
             // added.
             MapItem* r = img.mapRecord(kMapStringData);
             r->type = 0x0007;
             r->size = 0x55;
         },
         {{E, "Unrealistically many items in the data section: at least 85\n"}, kFailed}},
        {"duplicate type",
         [](BuiltImage& img) { img.mapRecord(kMapTypeIds)->type = kMapStringIds; },
         {{E, "Duplicate map section of type 0x1\n"}, kFailed}},
        {"no header record",
         [](BuiltImage& img) { img.mapRecord(kMapHeader)->type = kMapDebugInfo; },
         {{E, "Map is missing header entry\n"}, kFailed}},
        {"no map list record",
         [](BuiltImage& img) { img.mapRecord(kMapMapList)->type = kMapDebugInfo; },
         {{E, "Map is missing map_list entry\n"}, kFailed}},
        {"no header record nor map list record: the header first",
         [](BuiltImage& img) {
             // The two records get different types on purpose: the same type twice would be
             // reported as a duplicate before any missing entry is looked for.
             img.mapRecord(kMapMapList)->type = kMapDebugInfo;
             img.mapRecord(kMapHeader)->type = kMapCodeItem;
         },
         {{E, "Map is missing header entry\n"}, kFailed}},
        {"no string_ids record",
         [](BuiltImage& img) { img.mapRecord(kMapStringIds)->type = kMapDebugInfo; },
         {{E, "Map is missing string_ids entry\n"}, kFailed}},
        {"no string_ids record, the header's size 0 but its offset not",
         [](BuiltImage& img) {
             // The header still gives an offset for the string ids, and that alone is enough to
             // require the record, even with a size of 0.
             img.mapRecord(kMapStringIds)->type = kMapDebugInfo;
             img.header()->stringIdsSize = 0;
         },
         {{E, "Map is missing string_ids entry\n"}, kFailed}},
        {"no class_defs record",
         [](BuiltImage& img) { img.mapRecord(kMapClassDefs)->type = kMapDebugInfo; },
         {{E, "Map is missing class_defs entry\n"}, kFailed}},
        {"no map list record nor type_ids record: the map list first",
         [](BuiltImage& img) {
             // Again two different types, to keep the duplicate check quiet. The map list entry is
             // looked for before those of the id sections.
             img.mapRecord(kMapTypeIds)->type = kMapDebugInfo;
             img.mapRecord(kMapMapList)->type = kMapCodeItem;
         },
         {{E, "Map is missing map_list entry\n"}, kFailed}},
    });
}

TEST(VerifyMapList, MissingIdSectionsInTableOrder) {
    // Every id section gone from the map: the first of them is named.
    BuiltImage img = memberBuilder().build();
    // The new types are three consecutive ones from kMapAnnotationItem on, so none is a duplicate.
    // The loop starts with the method ids, so the section named in the log can't merely be the
    // first one edited.
    for (uint16_t type : {kMapMethodIds, kMapProtoIds, kMapFieldIds})
        img.mapRecord(type)->type = static_cast<uint16_t>(kMapAnnotationItem + (type - kMapProtoIds));
    // The edits change bytes that the checksum covers; with it made anew, the map fault is what
    // the log shows.
    img.fixChecksum();
    EXPECT_EQ(verify(img.bytes).lines, (Lines{{E, "Map is missing proto_ids entry\n"}, kFailed}));
}

// Pass 1 by itself, for what it leaves behind.
struct PassOne {
    // Calls validateMap directly, without the rest of the verifier. The capture lasts only as long
    // as the constructor, so its lines are copied out before it ends.
    explicit PassOne(const BuiltImage& img) : over(img.bytes) {
        LogCapture log;
        passed = validateMap(&over.state, img.header()->mapOff);
        lines = log.lines();
    }
    // Kept as a member because the tests read the state, and the data map in it, after the pass
    // has returned.
    StateOver over;
    bool passed;
    Lines lines;
};

TEST(VerifyMapList, DataMapCoversTheDataArea) {
    ImageBuilder empty;
    const BuiltImage bare = empty.build();  // the header and the map list alone
    ASSERT_EQ(bare.sections.size(), 2u);
    const PassOne one(bare);
    EXPECT_TRUE(one.passed);
    EXPECT_EQ(one.lines, Lines{});
    EXPECT_TRUE(one.over.state.dataMap.sections.empty());
    EXPECT_TRUE(one.over.state.dataMap.starts.empty());

    // The string data item and the map list: exactly the data area's budget.
    BuiltImage img = minimalImage();
    img.header()->dataSize = 2;
    const PassOne exact(img);
    EXPECT_TRUE(exact.passed);
    EXPECT_EQ(exact.lines, Lines{});
    const DataMap& map = exact.over.state.dataMap;
    ASSERT_EQ(map.sections.size(), 1u);
    EXPECT_EQ(map.sections[0].type, kMapStringData);
    EXPECT_EQ(map.sections[0].offset, img.section(kMapStringData)->offset);
    EXPECT_EQ(map.sections[0].end, img.header()->dataOff + 2);  // the data area's end, before the map list's
}

// A data area of one-byte items, as many as it has bytes: the data map takes
// one bit a byte, whatever the number of items.
TEST(VerifyMapList, DataMapSizeFollowsTheDataAreaNotTheItems) {
    StateOver over(costOneByteItems(64 * 1024));
    const HeaderItem* header = over.state.pHeader;
    ASSERT_TRUE(validateMap(&over.state, header->mapOff));
    ASSERT_TRUE(runItemPass(&over.state, header->mapOff));
    const DataMap& map = over.state.dataMap;
    uint32_t arrays = 0;
    dataMapForEach(map, kMapEncodedArray, [&](uint32_t) { ++arrays; });
    EXPECT_GT(arrays, header->dataSize / 2);
    EXPECT_LE(map.starts.capacity() * sizeof(uint64_t), header->dataSize / 8 + map.sections.size() * sizeof(uint64_t));
}

// The scattered type codes are packed into bits 0 to 17 of one word: codes from 0 keep their
// number, those from 0x1000 start at bit 7 and those from 0x2000 at bit 11. Thus 0x1003 gives 7 +
// 3 = 10.
TEST(VerifyMapList, TypeBits) {
    LogCapture log;
    EXPECT_EQ(mapTypeToBit(kMapHeader), 1u << 0);
    EXPECT_EQ(mapTypeToBit(kMapClassDefs), 1u << 6);
    EXPECT_EQ(mapTypeToBit(kMapMapList), 1u << 7);
    EXPECT_EQ(mapTypeToBit(kMapAnnotationSet), 1u << 10);
    EXPECT_EQ(mapTypeToBit(kMapClassData), 1u << 11);
    EXPECT_EQ(mapTypeToBit(kMapAnnotationsDirectory), 1u << 17);
    EXPECT_EQ(log.lines(), Lines{});
    // 0x2007 is the first code past the last known one. It yields 0, which is no type's bit, and a
    // log line.
    EXPECT_EQ(mapTypeToBit(0x2007), 0u);
    EXPECT_EQ(log.lines(), (Lines{{E, "Unknown map item type 2007\n"}}));
}

// ---- The data map ----------------------------------------------------------

// A map of the data area [0x70, 0x170): type lists (aligned to 4) from 0x72,
// two bytes short of the alignment, with items at 0x74, 0x78, 0x84 and a gap
// after them; string data (aligned to 1) from 0x8a, with items at 0x90,
// 0x91, 0x95 and across a word of the bitmap at 0xc9, 0xca; encoded arrays
// from 0x100, with items there and at the last byte, 0x16f; annotation sets
// at the data area's end, where none can be entered.
constexpr DataSectionPlace kSamplePlaces[] = {
    {0x72, kMapTypeList, 4}, {0x8a, kMapStringData, 1}, {0x100, kMapEncodedArray, 1}, {0x170, kMapAnnotationSet, 4}};

DataMap sampleMap() {
    DataMap map = dataMapCreate(10, 0x70, 0x170, kSamplePlaces);
    for (uint32_t offset : {0x74u, 0x78u, 0x84u}) dataMapAppend(&map, offset, kMapTypeList);
    for (uint32_t offset : {0x90u, 0x91u, 0x95u, 0xc9u, 0xcau}) dataMapAppend(&map, offset, kMapStringData);
    for (uint32_t offset : {0x100u, 0x16fu}) dataMapAppend(&map, offset, kMapEncodedArray);
    return map;
}

TEST(VerifyDataMap, Lookups) {
    LogCapture log;
    const DataMap map = sampleMap();
    EXPECT_EQ(log.lines(), Lines{});
    // A bit per 4 bytes of the type lists (one word), per byte of the others
    // (two words each), none for the annotation sets.
    EXPECT_EQ(map.starts.size(), 5u);
    const struct {
        const char* name;
        uint32_t offset;
        int type;
    } cases[] = {
        {"the first item of a section aligned to 4", 0x74, kMapTypeList},
        {"an item between two others", 0x78, kMapTypeList},
        {"the last item of the section", 0x84, kMapTypeList},
        {"the section's offset, short of its first item", 0x72, -1},
        {"inside an item, off the alignment", 0x76, -1},
        {"on the alignment between two items", 0x80, -1},
        {"in the gap after the last item", 0x88, -1},
        {"the next section's offset, before its first item", 0x8a, -1},
        {"the first item of a section aligned to 1", 0x90, kMapStringData},
        {"the next byte, an item of its own", 0x91, kMapStringData},
        {"between two items aligned to 1", 0x93, -1},
        {"an item", 0x95, kMapStringData},
        {"the last bit of a word of the bitmap", 0xc9, kMapStringData},
        {"the first bit of the next word", 0xca, kMapStringData},
        {"after the section's last item", 0xcb, -1},
        {"the first item of the last section", 0x100, kMapEncodedArray},
        {"the last byte of the data area", 0x16f, kMapEncodedArray},
        {"the data area's end", 0x170, -1},
        {"the data area's first byte, before the first section", 0x70, -1},
        {"below the data area", 0x6f, -1},
        {"offset 0", 0, -1},
        {"the last offset", 0xffffffffu, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dataMapLookup(map, c.offset), c.type);
    }

    EXPECT_TRUE(dataMapExpect(map, 0x95, kMapStringData));
    EXPECT_FALSE(dataMapExpect(map, 0x94, kMapStringData));
    EXPECT_FALSE(dataMapExpect(map, 0x95, kMapTypeList));
    EXPECT_FALSE(dataMapExpect(map, 0, kMapAnnotationSet));
    EXPECT_EQ(log.lines(), (Lines{{E, "No data map entry found @ 0x94; expected 2002\n"},
                                  {E, "Unexpected data map entry @ 0x95: expected 1001, found 2002\n"},
                                  {E, "No data map entry found @ 0x0; expected 1003\n"}}));

    const auto itemsOf = [&map](uint16_t type) {
        std::vector<uint32_t> items;
        dataMapForEach(map, type, [&](uint32_t offset) { items.push_back(offset); });
        return items;
    };
    EXPECT_EQ(itemsOf(kMapTypeList), (std::vector<uint32_t>{0x74, 0x78, 0x84}));
    EXPECT_EQ(itemsOf(kMapStringData), (std::vector<uint32_t>{0x90, 0x91, 0x95, 0xc9, 0xca}));
    EXPECT_EQ(itemsOf(kMapEncodedArray), (std::vector<uint32_t>{0x100, 0x16f}));
    EXPECT_EQ(itemsOf(kMapAnnotationSet), std::vector<uint32_t>{});
}

TEST(VerifyDataMap, AnEmptyMapFindsNothing) {
    const DataSectionPlace lists[] = {{0x70, kMapTypeList, 4}};
    for (const DataMap& map : {DataMap{}, dataMapCreate(0, 0x70, 0x70, {}), dataMapCreate(1, 0x70, 0x80, lists)}) {
        for (uint32_t offset : {0u, 0x6fu, 0x70u, 0x74u, 0x7fu, 0x80u, 0xffffffffu})
            EXPECT_EQ(dataMapLookup(map, offset), -1);
        bool visited = false;
        dataMapForEach(map, kMapTypeList, [&](uint32_t) { visited = true; });
        EXPECT_FALSE(visited);
    }
}

TEST(VerifyDataMap, AppendsOutOfOrderOrOutsideTheirSection) {
    LogCapture log;
    DataMap map = sampleMap();
    dataMapAppend(&map, 0x16f, kMapEncodedArray);
    dataMapAppend(&map, 0x100, kMapEncodedArray);
    EXPECT_EQ(log.lines(), (Lines{{E, "Out-of-order data map offset: 0x16f then 0x16f\n"},
                                  {E, "Out-of-order data map offset: 0x16f then 0x100\n"}}));

    // Not entered, without a text, but the order holds on: past the data
    // area, in the stretch of another type's section, off the alignment.
    log.clear();
    DataMap other = dataMapCreate(10, 0x70, 0x170, kSamplePlaces);
    dataMapAppend(&other, 0x74, kMapStringData);
    dataMapAppend(&other, 0x7a, kMapTypeList);
    dataMapAppend(&other, 0x170, kMapAnnotationSet);
    dataMapAppend(&other, 0x7ffffff0, kMapEncodedArray);
    EXPECT_EQ(log.lines(), Lines{});
    for (uint32_t offset : {0x74u, 0x78u, 0x7au, 0x7cu, 0x170u, 0x7ffffff0u})
        EXPECT_EQ(dataMapLookup(other, offset), -1);
    dataMapAppend(&other, 0x80, kMapTypeList);
    EXPECT_EQ(log.lines(), (Lines{{E, "Out-of-order data map offset: 0x7ffffff0 then 0x80\n"}}));
    EXPECT_EQ(std::count(other.starts.begin(), other.starts.end(), 0u), static_cast<long>(other.starts.size()));

    // A section that starts below the data area holds nothing.
    const DataSectionPlace low[] = {{0x10, kMapTypeList, 4}, {0x80, kMapStringData, 1}};
    DataMap below = dataMapCreate(2, 0x70, 0x90, low);
    dataMapAppend(&below, 0x74, kMapTypeList);
    dataMapAppend(&below, 0x80, kMapStringData);
    EXPECT_EQ(dataMapLookup(below, 0x74), -1);
    EXPECT_EQ(dataMapLookup(below, 0x80), kMapStringData);
}

// Sections of both alignments full of items at uneven steps, against a
// plain table of the items.
TEST(VerifyDataMap, LookupsAgreeWithATable) {
    std::vector<DataSectionPlace> places;
    std::vector<std::pair<uint32_t, uint16_t>> items;
    uint32_t offset = 0x1002;
    for (uint16_t type = 1; type <= 10; ++type) {
        const uint8_t alignment = type % 2 == 0 ? 4 : 1;
        places.push_back({offset, type, alignment});
        for (uint32_t i = 0; i < 20u * type; ++i) {
            offset = (offset + alignment - 1) & ~(alignment - 1u);
            items.emplace_back(offset, type);
            offset += 1 + (i * 7 + type) % 13;
        }
        offset += type % 3 == 0 ? 0 : 100;  // a gap after most sections
    }
    DataMap map = dataMapCreate(static_cast<uint32_t>(items.size()), 0x1000, offset, places);
    for (const auto& [at, type] : items) dataMapAppend(&map, at, type);
    size_t next = 0;
    for (uint32_t at = 0xff0; at < offset + 16; ++at) {
        const bool isItem = next < items.size() && items[next].first == at;
        ASSERT_EQ(dataMapLookup(map, at), isItem ? items[next].second : -1) << std::hex << at;
        if (isItem) ++next;
    }
    for (uint16_t type = 1; type <= 10; ++type) {
        std::vector<uint32_t> found, expected;
        dataMapForEach(map, type, [&](uint32_t at) { found.push_back(at); });
        for (const auto& [at, t] : items)
            if (t == type) expected.push_back(at);
        EXPECT_EQ(found, expected) << type;
    }
}

TEST(VerifyDataMap, CreateRefusesMoreItemsThan6ByteEntriesIn32Bits) {
    EXPECT_NO_THROW(dataMapCreate(0x2AAAAAA7, 0x70, 0x70, {}));
    for (uint32_t capacity : {0x2AAAAAA8u, 0x2AAAAAABu, 0xffffffffu}) {
        try {
            dataMapCreate(capacity, 0x70, 0x80, {});
            ADD_FAILURE() << capacity;
        } catch (const VerifyShortage& shortage) {
            EXPECT_STREQ(shortage.what(), "data map");
            EXPECT_EQ(shortage.shown(), capacity);
        }
    }
}

}  // namespace
