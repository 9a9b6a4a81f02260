// The id-item checks of pass 2, one table over the six callbacks: each item
// inside the file, each index below its table's size, NO_INDEX only where
// it means none.
#include "verify/id_items.h"
#include "item_check_cases.h"

using namespace kiv::verify;

using namespace verifytest;

namespace {

// A field or method id: two u16 indices, then a u32 name index.
Bytes memberItem(uint16_t classIdx, uint16_t second, uint32_t nameIdx) {
    return u16s({classIdx, second}) + u32s({nameIdx});
}

// Eight words, 32 bytes, with the three indices at words 0, 2 and 4. The other words hold fixed
// values that the check must let through without a log line, so a case fails only through the
// index it sets.
Bytes classDefItem(uint32_t classIdx, uint32_t superclassIdx, uint32_t sourceFileIdx) {
    return u32s({classIdx, 0xffffffffu, superclassIdx, 0xdeadbeef, sourceFileIdx, 0x12345678, 1, 0xffffffffu});
}

// Works on its own copy, which must not be empty because pop_back on an empty vector is undefined.
// A proto id cut this way ends at 0x7b, one byte short of the 0x7c its check asks for.
Bytes withoutLastByte(Bytes b) {
    b.pop_back();
    return b;
}

// The text a failed index test logs, with field and table spelled as the check's own expressions.
// It appears for equality as well: index 4 against a bound of 4 logs "(4) > ... (4)". Values print
// in decimal, so NO_INDEX shows as 4294967295.
std::string badIndex(const char* field, uint32_t value, const char* table, uint32_t bound) {
    return "Bad index: (item->" + std::string(field) + ")(" + std::to_string(value) + ") > (state->pHeader->" + table +
           ")(" + std::to_string(bound) + ")\n";
}

// The expected lines also decide the expected result: no lines means that the check passes and
// returns the item's end, any line means that it refuses the item.
struct IdCase {
    const char* name;
    ItemCheckCallback check;
    Bytes item;  // at 0x70, the last bytes of the file
    Lines lines;
    // Last and with a default, so only the cases without type ids name it. With 4 the valid type
    // indices are 0 to 3.
    uint32_t typeIdsSize = 4;
};

// Together with the default of 4 type ids the three sizes differ, so a bound taken from the wrong
// table shows: index 3 is a valid type but no valid prototype.
constexpr uint32_t kStrings = 5, kProtos = 3;

TEST(VerifyIdItems, ChecksOfTheSixIdSections) {
    // Most bounds are tried from both sides, the last valid index and the first invalid one. Where
    // an item has two bad indices, as the proto id {5, 4, 0}, a single line is expected, which
    // pins both the order of the tests and the stop at the first failure.
    const IdCase cases[] = {
        {"string id of any value", validateStringIdItem, u32s({0xffffffffu}), {}},
        {"string id lacking its last byte", validateStringIdItem, {1, 2, 3},
         {{W, "Bad offset range for item..item + 1: 0x70..0x74\n"}}},
        {"type id naming the last string", validateTypeIdItem, u32s({4}), {}},
        {"type id naming the string past the last", validateTypeIdItem, u32s({5}),
         {{W, badIndex("descriptorIdx", 5, "stringIdsSize", kStrings)}}},
        {"proto id with any parameters offset", validateProtoIdItem, u32s({4, 3, 0xffffffffu}), {}},
        {"proto id whose shorty is no string", validateProtoIdItem, u32s({5, 4, 0}),
         {{W, badIndex("shortyIdx", 5, "stringIdsSize", kStrings)}}},
        {"proto id whose return type is no type", validateProtoIdItem, u32s({0, 4, 0}),
         {{W, badIndex("returnTypeIdx", 4, "typeIdsSize", 4)}}},
        {"proto id without type ids", validateProtoIdItem, u32s({0, 0, 0}),
         {{W, badIndex("returnTypeIdx", 0, "typeIdsSize", 0)}}, 0},
        {"proto id lacking its last byte", validateProtoIdItem, withoutLastByte(u32s({0, 0, 0})),
         {{W, "Bad offset range for item..item + 1: 0x70..0x7c\n"}}},
        {"field id", validateFieldIdItem, memberItem(3, 3, 4), {}},
        {"field id whose class and type are out of range: the class alone", validateFieldIdItem,
         memberItem(4, 4, 0), {{W, badIndex("classIdx", 4, "typeIdsSize", 4)}}},
        {"field id whose type is out of range", validateFieldIdItem, memberItem(0, 4, 0),
         {{W, badIndex("typeIdx", 4, "typeIdsSize", 4)}}},
        {"field id whose name is out of range", validateFieldIdItem, memberItem(0, 0, 5),
         {{W, badIndex("nameIdx", 5, "stringIdsSize", kStrings)}}},
        {"field id without type ids", validateFieldIdItem, memberItem(0, 0, 0),
         {{W, badIndex("classIdx", 0, "typeIdsSize", 0)}}, 0},
        {"method id", validateMethodIdItem, memberItem(3, 2, 4), {}},
        {"method id whose class is the largest u16", validateMethodIdItem, memberItem(0xffff, 0, 0),
         {{W, badIndex("classIdx", 0xffff, "typeIdsSize", 4)}}},
        {"method id whose prototype is out of range", validateMethodIdItem, memberItem(0, 3, 0),
         {{W, badIndex("protoIdx", 3, "protoIdsSize", kProtos)}}},
        {"method id whose name is out of range", validateMethodIdItem, memberItem(0, 0, 5),
         {{W, badIndex("nameIdx", 5, "stringIdsSize", kStrings)}}},
        {"method id lacking its last byte", validateMethodIdItem, withoutLastByte(memberItem(0, 0, 0)),
         {{W, "Bad offset range for item..item + 1: 0x70..0x78\n"}}},
        {"class def with any flags and offsets", validateClassDefItem, classDefItem(3, 3, 4), {}},
        {"class def without superclass or source file", validateClassDefItem,
         classDefItem(0, 0xffffffffu, 0xffffffffu), {}},
        {"class def whose class is NO_INDEX", validateClassDefItem, classDefItem(0xffffffffu, 0, 0),
         {{W, badIndex("classIdx", 0xffffffffu, "typeIdsSize", 4)}}},
        {"class def whose superclass is out of range", validateClassDefItem, classDefItem(0, 4, 0),
         {{W, badIndex("superclassIdx", 4, "typeIdsSize", 4)}}},
        {"class def whose source file is out of range", validateClassDefItem, classDefItem(0, 0, 5),
         {{W, badIndex("sourceFileIdx", 5, "stringIdsSize", kStrings)}}},
        {"class def without type ids", validateClassDefItem, classDefItem(0, 0xffffffffu, 0xffffffffu),
         {{W, badIndex("classIdx", 0, "typeIdsSize", 0)}}, 0},
        {"class def lacking its last byte", validateClassDefItem, withoutLastByte(classDefItem(0, 0, 0)),
         {{W, "Bad offset range for item..item + 1: 0x70..0x90\n"}}},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The image ends at 0x70 until the item is appended, so the item starts exactly where the
        // check is pointed.
        BuiltImage img = blankImage(0x70);
        img.header()->stringIdsSize = kStrings;
        img.header()->typeIdsSize = c.typeIdsSize;
        img.header()->protoIdsSize = kProtos;
        // Nothing follows the item, so a truncated one runs past the end of the image. The insert
        // may reallocate the bytes, so no header pointer is kept across it.
        img.bytes.insert(img.bytes.end(), c.item.begin(), c.item.end());
        StateOver over(img.bytes);
        LogCapture log;
        const std::optional<uint64_t> end = c.check(&over.state, 0x70);
        // Compares level, text, order and number of lines, so an extra message fails a case just
        // as a missing one does.
        EXPECT_EQ(log.lines(), c.lines);
        if (c.lines.empty()) {
            // A type id of 4 bytes must return 0x70 + 4 = 0x74, which is also the size of the
            // image.
            EXPECT_EQ(end, std::optional<uint64_t>(img.size())) << "the item ends the file";
        } else {
            EXPECT_EQ(end, std::nullopt);
        }
    }
}

// The second refusal needs an unsigned comparison: as signed numbers 0xffffffff would be -1 and
// pass as below 0.
TEST(VerifyIdItems, IndexTest) {
    LogCapture log;
    EXPECT_TRUE(requireIndexBelow(0, 1, "a", "b"));
    EXPECT_TRUE(requireIndexBelow(0xfffffffeu, 0xffffffffu, "a", "b"));
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_FALSE(requireIndexBelow(7, 7, "value", "bound"));
    EXPECT_FALSE(requireIndexBelow(0xffffffffu, 0, "v", "b"));
    // The log isn't cleared between the two refusals, so both lines are here in call order. The
    // extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(log.lines(), (Lines{{W, "Bad index: value(7) > bound(7)\n"}, {W, "Bad index: v(4294967295) > b(0)\n"}}));
}

}  // namespace
