// The walks of encoded values, annotations and arrays and the two item checks
// built on them: every value type with its value_arg limits, index payloads
// at their bounds and cut by the end, annotation element names, the texts of
// a failure inside nested values in their order, nesting far deeper than the
// call stack could take, and the same faults in whole images.
#include <algorithm>
#include <limits>
#include <string>

#include "item_check_cases.h"
#include "support/text_format.h"
#include "verify/encoded_value_checks.h"

using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

std::optional<uint64_t> annotation(VerifyState* state, uint32_t at) {
    return walkEncodedAnnotation(state, at);
}
std::optional<uint64_t> array(VerifyState* state, uint32_t at) {
    return walkEncodedArray(state, at);
}

// The table's name goes before IdsSize, so "string" gives stringIdsSize. Enum rows use "field",
// since an enum value is an index into the field ids.
std::string idxBad(uint32_t idx, const char* table, uint32_t bound) {
    return textf("Bad index: idx(%u) > state->pHeader->%sIdsSize(%u)\n", idx, table, bound);
}

// Logged once for each array that holds the failing value, directly or deeper down, after the line
// for the fault itself.
const LogLine kArrayValue{E, "Bogus encoded_array value\n"};
const LogLine kHeaderAtEnd{W, "Bad offset range for data..data + 1: 0x70..0x71\n"};

// A lone value, walked where values stand: as the one value of an encoded
// array, whose size byte comes first. The value starts at kItemAt + 1, and a
// value refused adds the array's own text.
struct ValueCase {
    const char* name;
    Bytes value;
    Lines lines;
    std::optional<uint32_t> length;  // the value's, when it passes
};

void expectValueCases(const std::vector<ValueCase>& cases) {
    std::vector<DataCheckCase> inArrays;
    for (const ValueCase& c : cases) {
        Bytes item{1};
        item.insert(item.end(), c.value.begin(), c.value.end());
        Lines lines = c.lines;
        if (!c.length) lines.push_back(kArrayValue);
        const std::optional<uint32_t> length = c.length ? std::optional<uint32_t>(*c.length + 1) : std::nullopt;
        inArrays.push_back({c.name, array, item, lines, length});
    }
    expectDataCheckCases(inArrays);
}

TEST(VerifyEncodedValues, ValueTypesAndTheirArguments) {
    const TableSizes sizes = kDataCheckSizes;  // 5 strings, 4 types, 3 fields, 2 methods
    expectValueCases({
        {"null as the last byte", {0x1e}, {}, 1},
        {"a header byte at the end", {}, {{W, "Bad offset range for data..data + 1: 0x71..0x72\n"}}, {}},
        {"boolean true", {0x3f}, {}, 1},
        {"boolean value_arg 2", {0x5f}, {{E, "Bogus boolean value_arg 0x2\n"}}, {}},
        {"null value_arg 1", {0x3e}, {{E, "Bogus null value_arg 0x1\n"}}, {}},
        {"byte", {0x00, 0xff}, {}, 2},
        {"byte value_arg 1, before its payload is looked at", {0x20, 0, 0},
         {{E, "Bogus byte size 0x1\n"}}, {}},
        {"short of two bytes", {0x22, 1, 2}, {}, 3},
        {"short value_arg 2", {0x42, 1, 2, 3}, {{E, "Bogus char/short size 0x2\n"}}, {}},
        {"char of two bytes", {0x23, 1, 2}, {}, 3},
        {"char value_arg 7", {0xe3}, {{E, "Bogus char/short size 0x7\n"}}, {}},
        {"int of four bytes", {0x64, 1, 2, 3, 4}, {}, 5},
        {"int value_arg 4", {0x84, 1, 2, 3, 4, 5}, {{E, "Bogus int/float size 0x4\n"}}, {}},
        {"float of four bytes", {0x70, 1, 2, 3, 4}, {}, 5},
        {"float value_arg 4", {0x90}, {{E, "Bogus int/float size 0x4\n"}}, {}},
        {"long of one byte", {0x06, 1}, {}, 2},
        {"long of eight bytes", {0xe6, 1, 2, 3, 4, 5, 6, 7, 8}, {}, 9},
        {"double of eight bytes", {0xf1, 1, 2, 3, 4, 5, 6, 7, 8}, {}, 9},
        {"string index of four bytes, the last string, ending the image", {0x77, 4, 0, 0, 0}, {}, 5},
        {"string index equal to stringIdsSize", {0x77, 5, 0, 0, 0},
         {{W, idxBad(5, "string", sizes.strings)}}, {}},
        {"string index read little-endian", {0x77, 0, 0, 0, 1},
         {{W, idxBad(0x01000000, "string", sizes.strings)}}, {}},
        {"string value_arg 4", {0x97, 0, 0, 0, 0, 0}, {{E, "Bogus string size 0x4\n"}}, {}},
        {"type index", {0x18, 3}, {}, 2},
        {"type index at its bound", {0x18, 4}, {{W, idxBad(4, "type", sizes.types)}}, {}},
        {"type value_arg 4", {0x98}, {{E, "Bogus type size 0x4\n"}}, {}},
        {"field index", {0x19, 2}, {}, 2},
        {"field index of two bytes at its bound", {0x39, 3, 0}, {{W, idxBad(3, "field", sizes.fields)}},
         {}},
        {"enum index at the field bound", {0x1b, 3}, {{W, idxBad(3, "field", sizes.fields)}}, {}},
        {"field value_arg 4", {0x99}, {{E, "Bogus field/enum size 0x4\n"}}, {}},
        {"enum value_arg 5", {0xbb}, {{E, "Bogus field/enum size 0x5\n"}}, {}},
        {"method index", {0x1a, 1}, {}, 2},
        {"method index at its bound", {0x1a, 2}, {{W, idxBad(2, "method", sizes.methods)}}, {}},
        {"method value_arg 4", {0x9a}, {{E, "Bogus method size 0x4\n"}}, {}},
        {"an index of two bytes whose second lies past the end", {0x37, 1},
         {{W, "Bad offset range for data..data + size: 0x72..0x74\n"}}, {}},
        {"an index byte at the end", {0x17},
         {{W, "Bad offset range for data..data + size: 0x72..0x73\n"}}, {}},
        {"array value_arg 1", {0x3c, 0}, {{E, "Bogus array value_arg 0x1\n"}}, {}},
        {"annotation value_arg 1", {0x3d, 0, 0}, {{E, "Bogus annotation value_arg 0x1\n"}}, {}},
        {"an array", {0x1c, 2, 0x1e, 0x3f}, {}, 4},
        {"an annotation", {0x1d, 1, 1, 0, 0x1e}, {}, 5},
        // The payload is stepped over unread; what follows it (here the
        // walker's end test) finds the value too long.
        {"an int of four bytes of which two are there", {0x64, 1, 2}, {}, 5},
    });
}

TEST(VerifyEncodedValues, ValueTypesThatDoNotExist) {
    std::vector<ValueCase> cases;
    std::vector<std::string> names;
    names.reserve(32);
    for (uint8_t type = 0; type <= kValueTypeMask; ++type) {
        const bool exists = type == 0x00 || (type >= 0x02 && type <= 0x04) || type == 0x06 || type == 0x10 ||
                            type == 0x11 || type >= 0x17;
        if (exists) continue;
        names.push_back(textf("value_type 0x%02x, whatever its value_arg", type));
        for (uint8_t arg : {0, 7})
            cases.push_back({names.back().c_str(), {static_cast<uint8_t>(arg << kValueArgShift | type), 0, 0},
                             {{E, textf("Bogus value_type 0x%x\n", type)}}, {}});
    }
    ASSERT_EQ(cases.size(), 2u * 16);
    expectValueCases(cases);
}

TEST(VerifyEncodedValues, Annotations) {
    const TableSizes sizes = kDataCheckSizes;
    // An annotation is a type index, a count and that many pairs of name index and value: {3, 2,
    // 0, 0x1e, 4, 0x00, 7} has type 3, name 0 with null and name 4 with the byte 7. Names must
    // strictly increase, so a repeat fails like a decrease. Where a payload is stepped past the
    // end, the int's four bytes would run from 0x74 to 0x78 but the image ends at 0x75, so the
    // next name is refused. An annotation item has a visibility byte in front, which its length
    // counts.
    expectDataCheckCases({
        {"size 0: complete after its two numbers", annotation, {3, 0}, {}, 2, {0xff}},
        {"two elements", annotation, {3, 2, 0, 0x1e, 4, 0x00, 7}, {}, 7},
        {"a repeated name_idx", annotation, {3, 2, 1, 0x1e, 1, 0x1e},
         {{E, "Out-of-order encoded_annotation name_idx: 0x1 then 0x1\n"}}, {}},
        {"names decreasing", annotation, {3, 2, 2, 0x1e, 1, 0x1e},
         {{E, "Out-of-order encoded_annotation name_idx: 0x2 then 0x1\n"}}, {}},
        {"type_idx at its bound", annotation, {4, 0}, {{W, idxBad(4, "type", sizes.types)}}, {}},
        {"type_idx at the end", annotation, {}, {{E, "Bogus encoded_annotation type_idx\n"}}, {}},
        {"type_idx whose fifth byte is above 0x0f", annotation, {0x80, 0x80, 0x80, 0x80, 0x10, 0},
         {{E, "Bogus encoded_annotation type_idx\n"}}, {}},
        {"size at the end", annotation, {0}, {{E, "Bogus encoded_annotation size\n"}}, {}},
        {"size cut by the end", annotation, {0, 0x80}, {{E, "Bogus encoded_annotation size\n"}}, {}},
        {"name_idx cut by the end", annotation, {0, 1, 0x80}, {{E, "Bogus encoded_annotation name_idx\n"}}, {}},
        {"name_idx at its bound", annotation, {0, 1, 5, 0x1e}, {{W, idxBad(5, "string", sizes.strings)}}, {}},
        {"more elements than bytes", annotation, {0, 2, 0, 0x1e}, {{E, "Bogus encoded_annotation name_idx\n"}},
         {}},
        {"a name after a payload stepped past the end: nothing there is read", annotation, {0, 2, 0, 0x64, 1},
         {{E, "Bogus encoded_annotation name_idx\n"}}, {}},
        {"a bad element value adds no text of the annotation", annotation, {0, 1, 0, 0x01},
         {{E, "Bogus value_type 0x1\n"}}, {}},
        {"an annotation item", itemCheckAnnotation, {1, 0, 0}, {}, 3},
        {"an annotation item of system visibility", itemCheckAnnotation, {2, 3, 1, 4, 0x1f}, {}, 5},
        {"visibility 3", itemCheckAnnotation, {3, 0, 0}, {{E, "Bogus annotation visibility: 0x3\n"}}, {}},
        {"visibility 0xff", itemCheckAnnotation, {0xff, 0, 0}, {{E, "Bogus annotation visibility: 0xff\n"}}, {}},
        {"no visibility byte", itemCheckAnnotation, {}, {kHeaderAtEnd}, {}},
        {"an annotation item without its annotation", itemCheckAnnotation, {1},
         {{E, "Bogus encoded_annotation type_idx\n"}}, {}},
    });
}

TEST(VerifyEncodedValues, ArraysAndNesting) {
    const TableSizes sizes = kDataCheckSizes;
    expectDataCheckCases({
        {"an empty array item: one byte", itemCheckArrayItem, {0}, {}, 1},
        {"values of every shape", itemCheckArrayItem, {4, 0x00, 1, 0x37, 4, 0, 0x1e, 0x1c, 1, 0x3f}, {}, 10},
        {"size at the end", itemCheckArrayItem, {}, {{E, "Bogus encoded_array size\n"}}, {}},
        {"size whose fifth byte is above 0x0f", array, {0xff, 0xff, 0xff, 0xff, 0x1f},
         {{E, "Bogus encoded_array size\n"}}, {}},
        {"more values than bytes", array, {3, 0x1e},
         {{W, "Bad offset range for data..data + 1: 0x72..0x73\n"}, kArrayValue}, {}},
        {"a header byte after a payload stepped past the end", array, {2, 0x64, 1, 2},
         {{W, "Bad offset range for data..data + 1: 0x76..0x77\n"}, kArrayValue}, {}},
        {"a bad value two arrays deep", itemCheckArrayItem, {1, 0x1c, 1, 0x42},
         {{E, "Bogus char/short size 0x2\n"}, kArrayValue, kArrayValue}, {}},
        {"an annotation between two arrays adds nothing", itemCheckArrayItem, {1, 0x1d, 0, 1, 0, 0x1c, 1, 0x01},
         {{E, "Bogus value_type 0x1\n"}, kArrayValue, kArrayValue}, {}},
        {"a bad name inside an annotation inside an array", itemCheckArrayItem, {1, 0x1c, 1, 0x1d, 0, 1, 7, 0x1e},
         {{W, idxBad(7, "string", sizes.strings)}, kArrayValue, kArrayValue}, {}},
        {"an inner array without its size: no value text of its own", itemCheckArrayItem, {1, 0x1c},
         {{E, "Bogus encoded_array size\n"}, kArrayValue}, {}},
        {"values after closed arrays and annotations", itemCheckArrayItem,
         {3, 0x1c, 2, 0x1c, 0, 0x3f, 0x1d, 1, 1, 0, 0x1c, 0, 0x00, 9}, {}, 14, {0x1e}},
        {"a bad value after closed ones", itemCheckArrayItem, {2, 0x1c, 1, 0x1c, 0, 0x1c, 1, 0x5f},
         {{E, "Bogus boolean value_arg 0x2\n"}, kArrayValue, kArrayValue}, {}},
        {"arrays that end with the value that was their last are no longer open", itemCheckArrayItem,
         {2, 0x1c, 1, 0x1c, 1, 0x00, 5, 0x01}, {{E, "Bogus value_type 0x1\n"}, kArrayValue}, {}},
        {"the last element of an annotation inside the last value of arrays", itemCheckArrayItem,
         {1, 0x1c, 1, 0x1d, 0, 2, 0, 0x1e, 1, 0x1c, 1, 0x01},
         {{E, "Bogus value_type 0x1\n"}, kArrayValue, kArrayValue, kArrayValue}, {}},
        {"an annotation's last name is kept while a value nested in it is walked", itemCheckArrayItem,
         {2, 0x1d, 0, 2, 1, 0x1c, 2, 0x1c, 1, 0x1e, 0x1e, 0, 0x1e, 0x1e},
         {{E, "Out-of-order encoded_annotation name_idx: 0x1 then 0x0\n"}, kArrayValue}, {}},
        {"the same in order", itemCheckArrayItem, {2, 0x1d, 0, 2, 1, 0x1c, 2, 0x1c, 1, 0x1e, 0x1e, 4, 0x1e, 0x1e},
         {}, 14},
        {"values left at every level, the bad one at the top", itemCheckArrayItem,
         {2, 0x1c, 2, 0x1d, 0, 2, 0, 0x1c, 0, 1, 0x1e, 0x1e, 0x01},
         {{E, "Bogus value_type 0x1\n"}, kArrayValue}, {}},
    });
}

// An encoded array item at the end of the image whose last value's payload
// is cut: stepped over unread, it is caught by the walker's end-of-item test.
TEST(VerifyEncodedValues, APayloadCutByTheEndFailsTheWalkersEndTest) {
    StateOver over(caseImage({1, 0x64, 1, 2}, {}, kDataCheckSizes).bytes);
    LogCapture log;
    uint32_t end = 0;
    // The item check alone accepts this item and returns 0x76, while the image ends at 0x74. The
    // walk makes that comparison, so a caller that uses the item check without it must make the
    // test itself.
    EXPECT_FALSE(walkSectionItems(&over.state, kItemAt, 1, itemCheckArrayItem, 1, &end, -1));
    EXPECT_EQ(log.lines(), (Lines{{E, "Item 0 @ offset 0x70 ends out of bounds\n"}}));
}

// `levels` arrays, each but the innermost holding the next one; the
// innermost holds `innermost` (none: it is empty).
Bytes nestedArrays(uint32_t levels, const Bytes& innermost = {}) {
    Bytes out;
    // Each level takes a header and a count, except the first, which has no header: 2 * levels - 1
    // bytes before innermost.
    out.reserve(2 * levels + innermost.size());
    out.push_back(1);  // the item's own array
    // 0x1c is the header of an array value, and its count of 1 announces the next level. Three
    // levels give 1, 0x1c, 1, 0x1c, 1 at this point.
    for (uint32_t i = 1; i < levels; ++i) out.insert(out.end(), {0x1c, 1});
    if (innermost.empty()) {
        // The last array was announced with one value, but nothing follows, so its count becomes
        // 0. With a single level this is the item's own count.
        out.back() = 0;
    } else {
        // The count of 1 stays, so innermost must be exactly one encoded value.
        out.insert(out.end(), innermost.begin(), innermost.end());
    }
    return out;
}

// An encoded array item of nested levels, one per letter of `kinds` from
// the outside in ('a' an array, 'n' an annotation of type 0 with element
// name 0), the innermost holding `innermost`. With `valuesAfter` each level
// holds one more value after the nested one (a null, named 1 in an
// annotation), so that every level stays open while the one inside it is
// walked.
Bytes nestedLevels(const std::string& kinds, const Bytes& innermost, bool valuesAfter) {
    Bytes out{1};  // the item's own array, holding the outermost level
    for (char kind : kinds) {
        if (kind == 'a') {
            out.insert(out.end(), {0x1c, static_cast<uint8_t>(valuesAfter ? 2 : 1)});
        } else {
            out.insert(out.end(), {0x1d, 0, static_cast<uint8_t>(valuesAfter ? 2 : 1), 0});
        }
    }
    out.insert(out.end(), innermost.begin(), innermost.end());
    if (valuesAfter) {
        for (auto kind = kinds.rbegin(); kind != kinds.rend(); ++kind) {
            if (*kind == 'n') out.push_back(1);
            out.push_back(0x1e);
        }
    }
    return out;
}

constexpr uint32_t kDeep = 100000;

// Nesting far deeper than the call stack could take, of arrays, of
// annotations and of both, each level its last value or with values left
// after it: the walk ends where the item does, and the stack of open levels
// takes at most a few bytes a level, nothing at all for levels whose last
// value is the nested one. When the innermost value is bad, every array
// open around it adds its text, innermost first, and the annotations none.
TEST(VerifyEncodedValues, NestingFarDeeperThanTheCallStackCouldTake) {
    const struct {
        const char* name;
        std::string kinds;
        bool valuesAfter;
        size_t maxStackBytes;  // of the stack's room
    } shapes[] = {
        {"arrays, each the last value of the one around it", std::string(kDeep, 'a'), false, 0},
        {"annotations likewise", std::string(kDeep, 'n'), false, 0},
        {"arrays with an annotation between", std::string(kDeep / 2, 'a') + "n" + std::string(kDeep / 2, 'a'),
         false, 0},
        {"arrays with a value after each nested one", std::string(kDeep, 'a'), true, 2 * kDeep},
        {"annotations likewise", std::string(kDeep, 'n'), true, 4 * kDeep},
        {"both in turn", [] {
             std::string kinds;
             for (uint32_t i = 0; i < kDeep / 2; ++i) kinds += "an";
             return kinds;
         }(), true, 3 * kDeep},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const Bytes good = nestedLevels(shape.kinds, {0x1e}, shape.valuesAfter);
        StateOver over(caseImage(good, {}, kDataCheckSizes).bytes);
        LogCapture log;
        EXPECT_EQ(itemCheckArrayItem(&over.state, kItemAt), std::optional<uint64_t>(kItemAt + good.size()));
        EXPECT_EQ(log.lines(), Lines{});
        EXPECT_TRUE(over.state.openValues.empty());
        EXPECT_LE(over.state.openValues.capacity(), shape.maxStackBytes);
        // Below a third of the nesting's bytes, whatever the shape.
        EXPECT_LE(over.state.openValues.capacity(), good.size() * 2 / 3);
        if (shape.maxStackBytes > 0) {
            EXPECT_GE(over.state.openValues.capacity(), kDeep);
        }

        // The room is kept for the next item.
        const size_t capacity = over.state.openValues.capacity();
        EXPECT_TRUE(itemCheckArrayItem(&over.state, kItemAt));
        EXPECT_EQ(over.state.openValues.capacity(), capacity);

        StateOver bad(caseImage(nestedLevels(shape.kinds, {0x01}, shape.valuesAfter), {}, kDataCheckSizes).bytes);
        log.clear();
        EXPECT_EQ(itemCheckArrayItem(&bad.state, kItemAt), std::nullopt);
        const auto arrays = static_cast<size_t>(std::count(shape.kinds.begin(), shape.kinds.end(), 'a'));
        Lines expected{{E, "Bogus value_type 0x1\n"}};
        expected.insert(expected.end(), 1 + arrays, kArrayValue);
        EXPECT_EQ(log.lines(), expected);
        EXPECT_TRUE(bad.state.openValues.empty());
    }
}

// ---- In whole images -------------------------------------------------------

ImageBuilder staticValuesBuilder(const Bytes& raw) {
    ImageBuilder b;
    // The raw bytes are one whole value, header included; the builder puts the item's count in
    // front.
    b.addClass("LA;").staticValues = {kivtest::EncodedValue::ofRaw(raw)};
    return b;
}

TEST(VerifyEncodedValues, WholeImages) {
    const BuiltImage ref = annotatedBuilder().build();
    // This is the offset of the item's count byte; the header of the first value is one further
    // on.
    const uint32_t values = ref.classPlace("Lpkg/A;").staticValuesOff;
    const uint32_t firstAnnotation = ref.section(kMapAnnotationItem)->offset;
    // Guards the first edit below, where 0x84 keeps the type bits of 0x64 and raises the value_arg
    // from 3 to 4.
    ASSERT_EQ(ref.u8(values + 1), 0x64);  // the first static value: an int of four bytes
    // Each fault is a change of one byte. The item's own lines match those of the direct calls;
    // then come its place, the section's type in hex and the closing line. Static values are an
    // encoded array, so their fault brings an array line, while the annotation item has none.
    expectCases([] { return annotatedBuilder().build(); },
                {
                    {"as built", [](BuiltImage&) {}, {}, 0},
                    {"an int of five bytes among the static values",
                     [&](BuiltImage& img) { img.setU8(values + 1, 0x84); },
                     {{E, "Bogus int/float size 0x4\n"},
                      kArrayValue,
                      {E, textf("Trouble with item 0 @ offset 0x%x\n", values)},
                      {E, "Swap of section type 2005 failed\n"},
                      kFailed}},
                    {"an annotation of visibility 3",
                     [&](BuiltImage& img) { img.setU8(firstAnnotation, 3); },
                     {{E, "Bogus annotation visibility: 0x3\n"},
                      {E, textf("Trouble with item 0 @ offset 0x%x\n", firstAnnotation)},
                      {E, "Swap of section type 2004 failed\n"},
                      kFailed}},
                });

    // Static values nested 100,000 arrays deep (the item's own array and
    // the raw value's), then the same with a bad value at the bottom.
    const auto rawValue = [](const Bytes& item) { return Bytes(item.begin() + 1, item.end()); };
    // Dropping the item's count leaves a single value that starts with 0x1c. The builder writes a
    // count again, so the depth is still 100,000.
    const Bytes deep = rawValue(nestedArrays(kDeep));
    const Bytes deepBad = rawValue(nestedArrays(kDeep, {0x01}));
    const Outcome good = verify(staticValuesBuilder(deep).build().bytes);
    EXPECT_EQ(good.result, 0);
    EXPECT_EQ(good.lines, Lines{});

    // This image is kept, unlike the good one, because the expected lines need the offset of its
    // static values.
    const BuiltImage badImage = staticValuesBuilder(deepBad).build();
    const Outcome bad = verify(badImage.bytes);
    EXPECT_EQ(bad.result, 1);
    Lines expected{{E, "Bogus value_type 0x1\n"}};
    // The array lines are as many as in the direct call, since the depth is the same; the lines
    // for the item, the section and the whole file follow once each.
    expected.insert(expected.end(), kDeep, kArrayValue);
    expected.insert(expected.end(),
                    {{E, textf("Trouble with item 0 @ offset 0x%x\n", badImage.classPlace("LA;").staticValuesOff)},
                     {E, "Swap of section type 2005 failed\n"},
                     kFailed});
    EXPECT_EQ(bad.lines, expected);
}

}  // namespace
