// Pass 1, the map list: bounds, order, the data-item budget, type codes,
// duplicates and the records that must be there; and the data map.
#include <algorithm>
#include <vector>

#include "verify_fixture.h"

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

TEST(VerifyMapList, DataMapHasRoomForEveryDataItemTheMapLists) {
    ImageBuilder empty;
    const BuiltImage bare = empty.build();  // the header and the map list alone
    ASSERT_EQ(bare.sections.size(), 2u);
    const PassOne one(bare);
    EXPECT_TRUE(one.passed);
    EXPECT_EQ(one.lines, Lines{});
    ASSERT_NE(one.over.state.pDataMap, nullptr);
    // The map list is itself a data item and the header is not, hence room for one.
    EXPECT_EQ(one.over.state.pDataMap->capacity, 1u);
    // Pass 1 only makes the data map; it enters no item.
    EXPECT_EQ(one.over.state.pDataMap->used, 0u);

    // The string data item and the map list: exactly the data area's budget.
    BuiltImage img = minimalImage();
    // A count equal to dataSize is accepted. The same two items against a dataSize of 1 are
    // refused in the Faults test.
    img.header()->dataSize = 2;
    const PassOne exact(img);
    EXPECT_TRUE(exact.passed);
    EXPECT_EQ(exact.lines, Lines{});
    EXPECT_EQ(exact.over.state.pDataMap->capacity, 2u);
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

struct MapDeleter {
    // unique_ptr doesn't call this for a null pointer, so a handle over a refused create does
    // nothing when it goes.
    void operator()(DataMap* map) const { dataMapDestroy(map); }
};
using MapHandle = std::unique_ptr<DataMap, MapDeleter>;

TEST(VerifyDataMap, CreateRefusesWhatCannotBeHeld) {
    // A capacity of 0 gives a real, empty map; null is the sign of a refusal.
    const MapHandle empty(dataMapCreate(0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(dataMapLookup(empty.get(), 0), -1);
    // 0x2AAAAAA7 entries take 0xFFFFFFEA bytes; one more passes 0xFFFFFFEF.
    EXPECT_EQ(dataMapCreate(0x2AAAAAA8), nullptr);
    // At 6 bytes an entry this count needs 0x100000002 bytes, which 32-bit arithmetic would cut
    // down to 2. The refusal shows that the size isn't taken from a wrapped product.
    EXPECT_EQ(dataMapCreate(0x2AAAAAAB), nullptr);
    EXPECT_EQ(dataMapCreate(0xffffffffu), nullptr);
}

// Offsets must rise strictly. An append that breaks this is logged and dropped, and the map stays
// usable. The capacity of 4 is never reached, so no refusal here comes from a full map.
TEST(VerifyDataMap, AppendLookupExpect) {
    LogCapture log;
    const MapHandle map(dataMapCreate(4));
    dataMapAppend(map.get(), 8, kMapStringData);
    // The same offset with another type: the first entry stays, as the lookup of 8 below confirms.
    dataMapAppend(map.get(), 8, kMapCodeItem);
    EXPECT_EQ(map->used, 1u);
    EXPECT_EQ(log.lines(), (Lines{{E, "Out-of-order data map offset: 0x8 then 0x8\n"}}));
    log.clear();
    dataMapAppend(map.get(), 0x20, kMapCodeItem);
    dataMapAppend(map.get(), 0x10, kMapTypeList);
    EXPECT_EQ(log.lines(), (Lines{{E, "Out-of-order data map offset: 0x20 then 0x10\n"}}));
    // Order is judged against the last offset entered, 0x20, and not against the refused 0x10.
    dataMapAppend(map.get(), 0x30, kMapAnnotationsDirectory);
    EXPECT_EQ(map->used, 3u);

    EXPECT_EQ(dataMapLookup(map.get(), 8), kMapStringData);
    EXPECT_EQ(dataMapLookup(map.get(), 0x20), kMapCodeItem);
    EXPECT_EQ(dataMapLookup(map.get(), 0x30), kMapAnnotationsDirectory);
    // These lie before the first entry, between two entries, just past the last one and at the top
    // of the range. Types are 16 bits wide and returned as int, so -1 can't be mistaken for one.
    for (uint32_t absent : {0u, 4u, 0x18u, 0x31u, 0xffffffffu}) EXPECT_EQ(dataMapLookup(map.get(), absent), -1);

    log.clear();
    // A match logs nothing. A missing entry and an entry of another type have separate texts, and
    // offset 0 is treated like any other absent offset.
    EXPECT_TRUE(dataMapExpect(map.get(), 0x20, kMapCodeItem));
    EXPECT_FALSE(dataMapExpect(map.get(), 0x24, kMapCodeItem));
    EXPECT_FALSE(dataMapExpect(map.get(), 0x20, kMapClassData));
    EXPECT_FALSE(dataMapExpect(map.get(), 0, kMapAnnotationSet));
    EXPECT_EQ(log.lines(), (Lines{{E, "No data map entry found @ 0x24; expected 2001\n"},
                                  {E, "Unexpected data map entry @ 0x20: expected 2000, found 2001\n"},
                                  {E, "No data map entry found @ 0x0; expected 1003\n"}}));
}

TEST(VerifyDataMap, LookupOverManyEntries) {
    const MapHandle map(dataMapCreate(1000));
    // Entry i sits at 4 + 8 * i and has i as its type, so the value returned tells which entry was
    // found. The offsets 8 + 8 * i fall in the gaps, the last of them past the table's end.
    for (uint32_t i = 0; i < 1000; ++i) dataMapAppend(map.get(), 4 + 8 * i, static_cast<uint16_t>(i));
    for (bool sealed : {false, true}) {
        // The first round looks up without buckets, the second with them, and both must give the
        // same answers.
        if (sealed) dataMapSeal(map.get());
        EXPECT_EQ(map->pBuckets != nullptr, sealed);
        for (uint32_t i = 0; i < 1000; ++i) {
            EXPECT_EQ(dataMapLookup(map.get(), 4 + 8 * i), static_cast<int>(i));
            EXPECT_EQ(dataMapLookup(map.get(), 8 + 8 * i), -1);
        }
    }
}

// The index over uneven offsets: clumps, wide gaps, the ends of the offset
// range; it never has more buckets than entries (but the two it needs), and
// an append after it drops it and is found.
TEST(VerifyDataMap, SealedLookupsAgreeWithTheTable) {
    // Neighbours are at least 4 apart, so one more or one less than an entry is always absent, and
    // adding 1 to the largest, 0xfffffffe, doesn't wrap. The pair around 0x80000000 would sort
    // wrongly as signed numbers.
    const std::vector<uint32_t> offsets = {0x70, 0x74, 0x78, 0x7c, 0x80, 0x1000, 0x1004, 0x40000,
                                           0x7ffffff0, 0x80000000, 0xfffffff0, 0xfffffffe};
    // Each prefix gives the index another spread to cover, from a single offset to nearly the
    // whole 32-bit range.
    for (size_t size = 1; size <= offsets.size(); ++size) {
        // One entry more than is filled, so that the append after the seal has room.
        const MapHandle map(dataMapCreate(static_cast<uint32_t>(size) + 1));
        for (size_t i = 0; i < size; ++i) dataMapAppend(map.get(), offsets[i], static_cast<uint16_t>(i + 1));
        dataMapSeal(map.get());
        ASSERT_NE(map->pBuckets, nullptr);
        EXPECT_LE(map->bucketCount, std::max<uint32_t>(map->used, 3));
        for (size_t i = 0; i < size; ++i) {
            EXPECT_EQ(dataMapLookup(map.get(), offsets[i]), static_cast<int>(i + 1)) << size << " " << i;
            EXPECT_EQ(dataMapLookup(map.get(), offsets[i] + 1), -1);
            EXPECT_EQ(dataMapLookup(map.get(), offsets[i] - 1), -1);
        }
        // Keys below the first offset, such as 0 against 0x70, or above the last must give -1 and
        // not lead outside the buckets.
        for (uint32_t absent : {0u, 1u, 0xffffffffu}) EXPECT_EQ(dataMapLookup(map.get(), absent), -1);
        // The full list already ends at 0xfffffffe, and appending that offset again would be
        // refused as out of order.
        if (offsets[size - 1] != 0xfffffffe) {
            dataMapAppend(map.get(), 0xfffffffe, 0x77);
            // The buckets were made without the new entry, so they must go for the lookup to find
            // it. Another seal would be needed to have an index again.
            EXPECT_EQ(map->pBuckets, nullptr);
            EXPECT_EQ(dataMapLookup(map.get(), 0xfffffffe), 0x77);
        }
    }
}

TEST(VerifyDataMap, AppendNeverWritesPastTheCapacity) {
    LogCapture log;
    const MapHandle map(dataMapCreate(1));
    dataMapAppend(map.get(), 4, kMapTypeList);
    // The offset is in order, so the capacity alone refuses it: the entry is dropped with a log
    // line and the used count stays at 1.
    dataMapAppend(map.get(), 8, kMapTypeList);
    EXPECT_EQ(map->used, 1u);
    EXPECT_EQ(dataMapLookup(map.get(), 8), -1);
    EXPECT_EQ(log.lines(), (Lines{{E, "Data map full (capacity 1): item @ 0x8 not entered\n"}}));
}

}  // namespace
