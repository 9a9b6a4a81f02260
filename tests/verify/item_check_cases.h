// Direct calls of one data-item check over small encoded items, as tables:
// each case puts its item at 0x70, behind a header that holds only the table
// sizes, with nothing after it but the bytes the case names (so a read past
// the image is a read past the block), and names every log line it expects
// and where the item ends.
#pragma once

#include <initializer_list>
#include <optional>
#include <vector>

#include "verify_fixture.h"

namespace verifytest {

inline constexpr uint32_t kItemAt = kiv::model::kHeaderItemSize;

// The table sizes of the header that the item's indices are held against.
struct TableSizes {
    uint32_t strings, types, fields, methods;
};

// Numbers and byte strings back to back.
inline Bytes ulebs(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) kivtest::appendUleb128(out, v);
    return out;
}
inline Bytes slebs(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) kivtest::appendSleb128(out, v);
    return out;
}
inline Bytes u16s(std::initializer_list<uint16_t> values) {
    Bytes out;
    for (uint16_t v : values) kivtest::appendU16(out, v);
    return out;
}
inline Bytes u32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) kivtest::appendU32(out, v);
    return out;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The image of a case: the header with the table sizes, the item, the rest.
inline BuiltImage caseImage(const Bytes& item, const Bytes& after, const TableSizes& sizes) {
    BuiltImage img = blankImage(kItemAt);
    img.header()->stringIdsSize = sizes.strings;
    img.header()->typeIdsSize = sizes.types;
    img.header()->fieldIdsSize = sizes.fields;
    img.header()->methodIdsSize = sizes.methods;
    img.bytes.insert(img.bytes.end(), item.begin(), item.end());
    img.bytes.insert(img.bytes.end(), after.begin(), after.end());
    return img;
}

// One call of the check over a case's image: its end (none when it refuses
// the item: `length` none) and every log line, in order. Between items no
// value stays open.
inline void expectCheck(kiv::verify::ItemCheckCallback check, const Bytes& item, const Bytes& after,
                        const TableSizes& sizes, const Lines& lines, std::optional<uint32_t> length) {
    StateOver over(caseImage(item, after, sizes).bytes);
    LogCapture log;
    const std::optional<uint64_t> end = check(&over.state, kItemAt);
    EXPECT_EQ(log.lines(), lines);
    if (length) {
        EXPECT_EQ(end, std::optional<uint64_t>(kItemAt + *length));
    } else {
        EXPECT_EQ(end, std::nullopt);
    }
    EXPECT_TRUE(over.state.openValues.empty());
}

// Cases of one check: class data, code items, string data, debug info.
inline constexpr TableSizes kCheckSizes{8, 6, 5, 4};

struct CheckCase {
    const char* name;
    Bytes item;
    Lines lines;                       // every log line, in order
    std::optional<uint32_t> length{};  // the bytes the item takes; none: refused
    TableSizes sizes = kCheckSizes;
};

inline void expectChecks(kiv::verify::ItemCheckCallback check, const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectCheck(check, c.item, {}, c.sizes, c.lines, c.length);
    }
}

// Cases that name their check (type lists, annotations, encoded values),
// with table sizes distinct from one another, so that a bound taken from the
// wrong table shows.
inline constexpr TableSizes kDataCheckSizes{5, 4, 3, 2};

struct DataCheckCase {
    const char* name;
    kiv::verify::ItemCheckCallback check;
    Bytes item;  // at kItemAt
    Lines lines;
    // The item's length when the check passes; none when it refuses it.
    std::optional<uint32_t> length;
    Bytes after{};  // bytes that follow the item to the end of the image
    TableSizes sizes = kDataCheckSizes;
};

inline void expectDataCheckCases(const std::vector<DataCheckCase>& cases) {
    for (const DataCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectCheck(c.check, c.item, c.after, c.sizes, c.lines, c.length);
    }
}

// The member class with annotations everywhere a class can have them (its
// own, a field's, methods', a method's parameters', one parameter without)
// and static values of every kind, nested ones included.
inline ImageBuilder annotatedBuilder() {
    using kivtest::Annotation;
    using kivtest::EncodedValue;
    ImageBuilder b = memberBuilder();
    kivtest::ClassDef& c = b.classes.front();
    const kivtest::FieldRef count{"Lpkg/A;", "count", "I"};
    const kivtest::MethodRef run{"Lpkg/A;", "run", kivtest::protoOf("(IJ)V")};
    const Annotation tag{kivtest::kVisibilityRuntime, "Lpkg/Tag;",
                         {{"value", EncodedValue::ofString("x")}, {"level", EncodedValue::ofInt(-300)}}};
    const EncodedValue list = EncodedValue::ofArray({EncodedValue::ofType("Lpkg/A;"), EncodedValue::ofNull()});
    const EncodedValue inner = EncodedValue::ofAnnotation("Lpkg/Tag;", {{"value", EncodedValue::ofBoolean(true)}});
    c.annotations = {tag, {kivtest::kVisibilitySystem, "Lpkg/Other;", {{"list", list}, {"inner", inner}}}};
    c.staticFields[0].annotations = {{kivtest::kVisibilityBuild, "Lpkg/Tag;", {}}};
    c.directMethods[0].annotations = {tag};
    c.virtualMethods[0].annotations = {
        {kivtest::kVisibilityRuntime, "Lpkg/Other;", {{"m", EncodedValue::ofMethod(run)}}}};
    c.virtualMethods[0].parameterAnnotations = {{tag}, {}};
    c.staticValues = {
        EncodedValue::ofInt(0x12345678),
        EncodedValue::ofByte(-1),
        EncodedValue::ofShort(-2),
        EncodedValue::ofChar(0xffff),
        EncodedValue::ofLong(-0x123456789),
        EncodedValue::ofFloat(1.5f),
        EncodedValue::ofDouble(-2.25),
        EncodedValue::ofString("x"),
        EncodedValue::ofType("Lpkg/A;"),
        EncodedValue::ofField(count),
        EncodedValue::ofEnum(count),
        EncodedValue::ofMethod(run),
        EncodedValue::ofNull(),
        EncodedValue::ofBoolean(false),
        EncodedValue::ofArray({EncodedValue::ofArray({}), EncodedValue::ofArray({EncodedValue::ofInt(1)})}),
        EncodedValue::ofAnnotation("Lpkg/Tag;", {{"value", EncodedValue::ofArray({EncodedValue::ofString("y")})}}),
    };
    return b;
}

}  // namespace verifytest
