// The checks of type lists, annotation sets, their ref lists and annotation
// directories: heads and entries inside the file, counts at both sides of
// their limits, indices below their tables' sizes and each directory list
// strictly increasing; then the same faults in whole images.
#include "item_check_cases.h"
#include "support/text_format.h"
#include "verify/type_list_annotation_checks.h"

using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

// Runs the type list and annotation checks over small hand-made items and compares the size they
// accept and the lines they log. The helpers lay out the counts and entries of an item and write
// the expected index warnings. The items of the tables start at 0x70, so the ranges in the
// expected texts can be worked out from there. The last test patches whole images at offsets taken
// from a reference build, and there the walker's and the pass's lines follow the check's own.
Bytes typeList(uint32_t count, std::initializer_list<uint16_t> entries) {
    return concat({u32s({count}), u16s(entries)});
}

// (index, offset) entries of a directory list.
Bytes entries(std::initializer_list<uint32_t> indices) {
    // The offsets, 0x1000 and up, lie past the end of the small case images. Lists with them are
    // still accepted, so these checks look at the indices and do not follow the offsets.
    Bytes out;
    for (uint32_t idx : indices) out = concat({out, u32s({idx, 0x1000 + idx})});
    return out;
}

// The head is four words: the offset of the class's own set, then the three counts. 0xdeadbeef is
// accepted as that offset, so the check does not look at it. Field, method and parameter entries
// follow in this order, 8 bytes each: directory(2, 1, 2) with its lists takes 16 + 5 * 8 = 56.
Bytes directory(uint32_t fields, uint32_t methods, uint32_t parameters, const Bytes& lists = {}) {
    return concat({u32s({0xdeadbeef, fields, methods, parameters}), lists});
}

// The text says ">", but a value equal to the bound is refused as well: typeIdxBad(4, 4) is the
// line for index 4 with 4 type ids.
std::string typeIdxBad(uint32_t value, uint32_t bound) {
    return textf("Bad index: (pType->typeIdx)(%u) > (state->pHeader->typeIdsSize)(%u)\n", value, bound);
}

// Parameter entries are reported with "method" too, since they are indexed by method.
std::string memberIdxBad(const char* member, uint32_t value, const char* table, uint32_t bound) {
    return textf("Bad index: (item->%sIdx)(%u) > (state->pHeader->%sIdsSize)(%u)\n", member, value, table, bound);
}

TEST(VerifyTypeLists, Cases) {
    // The head is tested as 8 bytes, though the count alone takes 4, so an empty list needs 4 more
    // bytes after it and still ends at 4. A count of 0x7fffffff gives 0x74 + 0xfffffffe, which
    // wraps to 0x72; an end below the start is refused. Counts that are negative as signed numbers
    // are refused without a line.
    expectDataCheckCases({
        {"two types", validateTypeList, typeList(2, {0, 3}), {}, 8},
        {"an entry equal to typeIdsSize", validateTypeList, typeList(2, {1, 4}), {{W, typeIdxBad(4, 4)}}, {}},
        {"any type without type ids", validateTypeList, typeList(1, {0}), {{W, typeIdxBad(0, 0)}}, {}, {0, 0},
         {kDataCheckSizes.strings, 0, kDataCheckSizes.fields, kDataCheckSizes.methods}},
        {"an empty list with four bytes after it", validateTypeList, typeList(0, {}), {}, 4, {0, 0, 0, 0}},
        {"an empty list 4 bytes before the end: its 8-byte head does not fit", validateTypeList, typeList(0, {}),
         {{W, "Bad offset range for pTypeList..pTypeList + 1: 0x70..0x78\n"}}, {}},
        {"an empty list 7 bytes before the end", validateTypeList, typeList(0, {}),
         {{W, "Bad offset range for pTypeList..pTypeList + 1: 0x70..0x78\n"}}, {}, {0, 0, 0}},
        {"a one-entry list at the end: 6 bytes of its 8-byte head", validateTypeList, typeList(1, {0}),
         {{W, "Bad offset range for pTypeList..pTypeList + 1: 0x70..0x78\n"}}, {}},
        {"a count of 2^31, negative: no text", validateTypeList, typeList(0x80000000u, {0, 0}), {}, {}},
        {"a count of 0xffffffff, negative: no text", validateTypeList, typeList(0xffffffffu, {0, 0}), {}, {}},
        {"a count of 0x7fffffff: its end wraps", validateTypeList, typeList(0x7fffffff, {0, 0}),
         {{W, "Bad offset range for pType: 0x74..0x72\n"}}, {}},
        {"three entries of which two are there", validateTypeList, typeList(3, {0, 1}),
         {{W, "Bad offset range for pType: 0x74..0x7a\n"}}, {}},
    });
}

TEST(VerifyAnnotationSets, SetsAndRefLists) {
    // Entries are 4 bytes. 0x3fffffff of them wrap from 0x74 round to 0x70 and give a range line;
    // 0x40000000 would take 2^32 bytes and is refused without a line. Here too the head is tested
    // as 8 bytes.
    expectDataCheckCases({
        {"a set of two offsets, of any value", validateAnnotationSetItem, u32s({2, 0xffffffffu, 0}), {}, 12},
        {"an empty set with room after it", validateAnnotationSetItem, u32s({0}), {}, 4, {1, 2, 3, 4}},
        {"an empty set at the end", validateAnnotationSetItem, u32s({0}),
         {{W, "Bad offset range for set..set + 1: 0x70..0x78\n"}}, {}},
        {"a set lacking its last entry", validateAnnotationSetItem, u32s({2, 0}),
         {{W, "Bad offset range for item: 0x74..0x7c\n"}}, {}},
        {"a set count of 0x3fffffff: its end wraps", validateAnnotationSetItem, u32s({0x3fffffff, 0}),
         {{W, "Bad offset range for item: 0x74..0x70\n"}}, {}},
        {"a set count of 0x40000000: no text", validateAnnotationSetItem, u32s({0x40000000, 0}), {}, {}},
        {"a ref list with a missing set", validateAnnotationSetRefList, u32s({2, 0, 0x1234}), {}, 12},
        {"an empty ref list at the end", validateAnnotationSetRefList, u32s({0}),
         {{W, "Bad offset range for list..list + 1: 0x70..0x78\n"}}, {}},
        {"a ref-list count of 0x3fffffff", validateAnnotationSetRefList, u32s({0x3fffffff, 0}),
         {{W, "Bad offset range for item: 0x74..0x70\n"}}, {}},
        {"a ref-list count of 0x40000000: no text", validateAnnotationSetRefList, u32s({0x40000000, 0}), {}, {}},
    });
}

TEST(VerifyAnnotationsDirectories, Cases) {
    const TableSizes sizes = kDataCheckSizes;  // 3 fields, 2 methods
    // Indices must strictly increase within a list, so a repeat is refused like a decrease, but
    // the order starts afresh with each list: method 1 followed by parameter 0 is fine. Entries
    // are 8 bytes, so 0x1fffffff of them wrap from 0x80 round to 0x78, and 0x20000000 is refused
    // without a line.
    expectDataCheckCases({
        {"all counts 0, whatever the class's set", validateAnnotationsDirectory, directory(0, 0, 0), {}, 16},
        {"a head cut by the end", validateAnnotationsDirectory, u32s({0, 0, 0}),
         {{W, "Bad offset range for item..item + 1: 0x70..0x80\n"}}, {}},
        {"three lists", validateAnnotationsDirectory, directory(2, 1, 2, entries({0, 2, 1, 0, 1})), {}, 56},
        {"a parameter entry may name a method that has a method entry: each list by itself",
         validateAnnotationsDirectory, directory(0, 1, 1, entries({1, 0})), {}, 32},
        {"a repeated field index", validateAnnotationsDirectory, directory(2, 0, 0, entries({1, 1})),
         {{E, "Out-of-order field_idx: 0x1 then 0x1\n"}}, {}},
        {"field indices decreasing", validateAnnotationsDirectory, directory(2, 0, 0, entries({2, 1})),
         {{E, "Out-of-order field_idx: 0x2 then 0x1\n"}}, {}},
        {"a field index at its bound", validateAnnotationsDirectory, directory(1, 0, 0, entries({3})),
         {{W, memberIdxBad("field", 3, "field", sizes.fields)}}, {}},
        {"a later field index at its bound", validateAnnotationsDirectory, directory(2, 0, 0, entries({0, 3})),
         {{W, memberIdxBad("field", 3, "field", sizes.fields)}}, {}},
        {"method indices decreasing", validateAnnotationsDirectory, directory(0, 2, 0, entries({1, 0})),
         {{E, "Out-of-order method_idx: 0x1 then 0x0\n"}}, {}},
        {"a method index at its bound", validateAnnotationsDirectory, directory(0, 1, 0, entries({2})),
         {{W, memberIdxBad("method", 2, "method", sizes.methods)}}, {}},
        {"a repeated parameter index", validateAnnotationsDirectory, directory(0, 0, 2, entries({1, 1})),
         {{E, "Out-of-order method_idx: 0x1 then 0x1\n"}}, {}},
        {"a parameter index at its bound", validateAnnotationsDirectory, directory(0, 0, 1, entries({2})),
         {{W, memberIdxBad("method", 2, "method", sizes.methods)}}, {}},
        {"a field count of 0x1fffffff: its end wraps", validateAnnotationsDirectory, directory(0x1fffffff, 0, 0),
         {{W, "Bad offset range for item: 0x80..0x78\n"}}, {}},
        {"a field count of 0x20000000: no text", validateAnnotationsDirectory, directory(0x20000000, 0, 0), {}, {}},
        {"a method count of 0x20000000: no text", validateAnnotationsDirectory, directory(0, 0x20000000, 0), {}, {}},
        {"a parameter count of 0x1fffffff", validateAnnotationsDirectory, directory(0, 0, 0x1fffffff),
         {{W, "Bad offset range for item: 0x80..0x78\n"}}, {}},
        {"a method list cut by the end after a field list", validateAnnotationsDirectory,
         directory(1, 1, 0, entries({0})), {{W, "Bad offset range for item: 0x88..0x90\n"}}, {}},
    });
}

// The lists by themselves, as the directory hands them over.
TEST(VerifyAnnotationsDirectories, ListChecksAtTheirCountLimit) {
    // Indices 0 and 1 are in range for both fields and methods, so the same 16 bytes serve all
    // three list checks.
    StateOver over(caseImage(entries({0, 1}), {}, kDataCheckSizes).bytes);
    LogCapture log;
    EXPECT_EQ(validateFieldAnnotationList(&over.state, 2, kItemAt), std::optional<uint64_t>(kItemAt + 16));
    EXPECT_EQ(validateMethodAnnotationList(&over.state, 2, kItemAt), std::optional<uint64_t>(kItemAt + 16));
    EXPECT_EQ(validateParameterAnnotationList(&over.state, 2, kItemAt), std::optional<uint64_t>(kItemAt + 16));
    EXPECT_EQ(validateParameterAnnotationList(&over.state, 0x20000000, kItemAt), std::nullopt);
    EXPECT_EQ(validateMethodAnnotationList(&over.state, 0x1fffffff, kItemAt), std::nullopt);
    // One line for five calls: the good lists and the count of 0x20000000 log nothing. The line is
    // from 0x1fffffff, where 0x70 + 0xfffffff8 wraps to 0x68.
    EXPECT_EQ(log.lines(), (Lines{{W, "Bad offset range for item: 0x70..0x68\n"}}));
}

// ---- In whole images -------------------------------------------------------

TEST(VerifyTypeListsAndAnnotations, WholeImages) {
    // Used just to find offsets. Every case changes a new image from the same builder, so the
    // offsets hold there only as long as equal builders lay out equal images.
    const BuiltImage ref = annotatedBuilder().build();
    const uint32_t types = ref.header()->typeIdsSize;
    const uint32_t list = ref.typeLists.at({"I", "J"});
    const uint32_t dir = ref.classPlace("Lpkg/A;").annotationsOff;
    // The directory's 16-byte head and one 8-byte field entry come before the first method entry,
    // at dir + 24; the second is at dir + 32.
    const uint32_t firstMethod = ref.u32(dir + 24);
    const uint32_t firstSet = ref.section(kMapAnnotationSet)->offset;
    const uint32_t refList = ref.section(kMapAnnotationSetRefList)->offset;
    // The fixed offsets 24 and 32 depend on these two counts, so the test stops here if the
    // builder's output changes.
    ASSERT_EQ(ref.u32(dir + 4), 1u);
    ASSERT_EQ(ref.u32(dir + 8), 2u);
    const auto trouble = [](uint32_t at, const char* type) {
        return Lines{{E, textf("Trouble with item 0 @ offset 0x%x\n", at)},
                     {E, textf("Swap of section type %s failed\n", type)},
                     kFailed};
    };
    // Puts the check's own lines ahead of the walker's, the order in which they are logged.
    const auto after = [](Lines first, const Lines& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // list + 4 is the first entry, just after the count. The set count of 0x40000000 has no line
    // of its own, so trouble() alone is expected. For the ref list, refList + 4 + 4 * 0x3fffffff
    // wraps round to refList.
    expectCases([] { return annotatedBuilder().build(); },
                {
                    {"as built", [](BuiltImage&) {}, {}, 0},
                    {"a parameter type equal to typeIdsSize",
                     [&](BuiltImage& img) { img.setU16(list + 4, static_cast<uint16_t>(types)); },
                     after({{W, typeIdxBad(types, types)}}, trouble(list, "1001"))},
                    {"two method entries of one method",
                     [&](BuiltImage& img) { img.setU32(dir + 32, firstMethod); },
                     after({{E, textf("Out-of-order method_idx: 0x%x then 0x%x\n", firstMethod, firstMethod)}},
                           trouble(dir, "2006"))},
                    {"an annotation set's count at its limit",
                     [&](BuiltImage& img) { img.setU32(firstSet, 0x40000000); }, trouble(firstSet, "1003")},
                    {"a ref list's count one below it",
                     [&](BuiltImage& img) { img.setU32(refList, 0x3fffffff); },
                     after({{W, textf("Bad offset range for item: 0x%x..0x%x\n", refList + 4, refList)}},
                           trouble(refList, "1002"))},
                });
}

}  // namespace
