// The class_data_item check of pass 2, called directly over encoded items
// (five field ids, four method ids), and through whole images.
#include "item_check_cases.h"
#include "support/text_format.h"
#include "verify/class_data_checks.h"

using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

// Counts, then the entries as they are stored: a field is an index step and
// its flags, a method an index step, its flags and its code offset.
Bytes classData(uint32_t staticFields, uint32_t instanceFields, uint32_t directMethods, uint32_t virtualMethods,
                const Bytes& entries = {}) {
    // The counts are written as given and not compared with the entries, so a case can announce an
    // entry that is then cut short. Counts below 128 take one byte each.
    return ulebs({staticFields, instanceFields, directMethods, virtualMethods}) + entries;
}
// The step is added to the previous index of the same list, starting from 0 in each list: steps 0
// and 4 name fields 0 and 4, the last of the five.
Bytes field(uint32_t step, uint32_t flags) {
    return ulebs({step, flags});
}
Bytes method(uint32_t step, uint32_t flags, uint32_t codeOff) {
    return ulebs({step, flags, codeOff});
}

// These lines follow an entry's own fault and name the list it stood in. A fault among the
// instance fields ends with the entry's line, so that list has no constant.
const LogLine kStaticTrouble{E, "Trouble with static fields\n"};
const LogLine kDirectTrouble{E, "Trouble with direct methods\n"};
const LogLine kVirtualTrouble{E, "Trouble with virtual methods\n"};
// Logged alone, when the item cannot be decoded at all.
const LogLine kUnparsable{E, "Unable to parse class_data_item\n"};

uint32_t lengthOf(const Bytes& b) {
    return static_cast<uint32_t>(b.size());
}

TEST(VerifyClassData, ListsFlagsAndCodeOffsets) {
    const Bytes empty = classData(0, 0, 0, 0);
    const Bytes members = classData(2, 1, 2, 2,
                                    field(0, kAccStatic) + field(4, kAccStatic | 0x50D7) + field(3, 0x50D7) +
                                        method(0, kAccConstructor | kAccPublic, 0x100) +
                                        method(1, kAccStatic | kAccNative | kAccSynchronized, 0) +
                                        method(2, kAccPublic | kAccDeclaredSynchronized, 0x200) +
                                        method(1, kAccAbstract | kAccPublic, 0));
    const Bytes fullMethodFlags = classData(0, 0, 1, 0, method(0, 0x31DFF & ~kAccSynchronized, 0));
    expectChecks(itemCheckClassData, {
        {"four zero counts", empty, {}, 4},
        {"every list, the last index of each table, every allowed flag", members, {}, lengthOf(members)},
        {"a direct method with every method flag but SYNCHRONIZED, native", fullMethodFlags, {},
         lengthOf(fullMethodFlags)},

        {"static field index at the bound", classData(1, 0, 0, 0, field(5, kAccStatic)),
         {{W, "Bad index: field->fieldIdx(5) > state->pHeader->fieldIdsSize(5)\n"}, kStaticTrouble}},
        {"indices are summed within a list", classData(2, 0, 0, 0, field(3, kAccStatic) + field(2, kAccStatic)),
         {{W, "Bad index: field->fieldIdx(5) > state->pHeader->fieldIdsSize(5)\n"}, kStaticTrouble}},
        {"static field without STATIC", classData(1, 0, 0, 0, field(0, kAccPublic)),
         {{E, "Field in wrong list @ 0\n"}, kStaticTrouble}},
        {"instance field with STATIC: no list text", classData(0, 1, 0, 0, field(0, kAccStatic)),
         {{E, "Field in wrong list @ 0\n"}}},
        {"the SYNCHRONIZED bit on a field", classData(0, 1, 0, 0, field(0, kAccSynchronized)),
         {{E, "Bogus field access flags 20 @ 0\n"}}},
        {"the second static field with a method's flag",
         classData(2, 0, 0, 0, field(0, kAccStatic) + field(1, kAccStatic | kAccMiranda)),
         {{E, "Bogus field access flags 8008 @ 1\n"}, kStaticTrouble}},

        {"method index at the bound", classData(0, 0, 0, 1, method(4, kAccPublic, 0x10)),
         {{W, "Bad index: method->methodIdx(4) > state->pHeader->methodIdsSize(4)\n"}, kVirtualTrouble}},
        {"a constructor among the virtual methods", classData(0, 0, 0, 1, method(0, kAccConstructor, 0x10)),
         {{E, "Method in wrong list @ 0\n"}, kVirtualTrouble}},
        {"a private method among the virtual methods", classData(0, 0, 0, 1, method(0, kAccPrivate, 0x10)),
         {{E, "Method in wrong list @ 0\n"}, kVirtualTrouble}},
        {"a public method among the direct methods", classData(0, 0, 1, 0, method(0, kAccPublic, 0x10)),
         {{E, "Method in wrong list @ 0\n"}, kDirectTrouble}},
        {"SYNCHRONIZED without NATIVE", classData(0, 0, 0, 1, method(0, kAccPublic | kAccSynchronized, 0x10)),
         {{E, "Bogus method access flags 21 @ 0\n"}, kVirtualTrouble}},
        {"MIRANDA on a method", classData(0, 0, 0, 1, method(0, kAccPublic | kAccMiranda, 0x10)),
         {{E, "Bogus method access flags 8001 @ 0\n"}, kVirtualTrouble}},
        {"INTERFACE on a method", classData(0, 0, 1, 0, method(0, kAccStatic | kAccInterface, 0x10)),
         {{E, "Bogus method access flags 208 @ 0\n"}, kDirectTrouble}},
        {"a native method with code", classData(0, 0, 0, 1, method(0, kAccPublic | kAccNative, 0x20)),
         {{E, "Unexpected non-zero code_off 0x20 for access_flags 101\n"}, kVirtualTrouble}},
        {"an abstract method with code", classData(0, 0, 0, 1, method(0, kAccAbstract, 0x20)),
         {{E, "Unexpected non-zero code_off 0x20 for access_flags 400\n"}, kVirtualTrouble}},
        {"a method without code that is neither", classData(0, 0, 1, 0, method(0, kAccStatic, 0)),
         {{E, "Unexpected zero code_off for access_flags 8\n"}, kDirectTrouble}},

        // One entry, the tests in the order index, list, flags, code offset.
        {"bad index and bad flags: the index alone", classData(0, 0, 0, 1, method(4, kAccMiranda, 0)),
         {{W, "Bad index: method->methodIdx(4) > state->pHeader->methodIdsSize(4)\n"}, kVirtualTrouble}},
        {"wrong list and bad flags: the list alone", classData(0, 0, 0, 1, method(0, kAccStatic | kAccMiranda, 0)),
         {{E, "Method in wrong list @ 0\n"}, kVirtualTrouble}},
        {"bad flags and no code: the flags alone", classData(0, 0, 0, 1, method(0, kAccMiranda, 0)),
         {{E, "Bogus method access flags 8000 @ 0\n"}, kVirtualTrouble}},
        {"positions count within their list",
         classData(0, 0, 1, 2,
                   method(0, kAccStatic, 0x10) + method(1, kAccPublic, 0x10) + method(1, kAccStatic, 0x10)),
         {{E, "Method in wrong list @ 1\n"}, kVirtualTrouble}},

        {"an item at the very end of the image", {}, {kUnparsable}},
        {"counts cut short by the end of the image", {0, 0, 0}, {kUnparsable}},
        {"the last entry running past the end", classData(0, 0, 0, 1, {1, kAccPublic, 0x80}), {kUnparsable}},
        {"a bad first entry, then one running past the end: unparsable alone",
         classData(1, 0, 0, 1, field(0, kAccPublic) + Bytes{1, kAccPublic, 0x80}), {kUnparsable}},
        {"a count with a fifth byte above 0x0f", {0x80, 0x80, 0x80, 0x80, 0x10, 0, 0, 0}, {kUnparsable}},
    });
}

// Counts near 2^32 in an item of a few bytes are refused at once.
TEST(VerifyClassData, HugeCountsInATinyItem) {
    const Bytes huge = {0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 1, 2};
    StateOver over(caseImage(huge, {}, kCheckSizes).bytes);
    LogCapture log;
    EXPECT_EQ(itemCheckClassData(&over.state, kItemAt), std::nullopt);
    EXPECT_EQ(log.lines(), Lines{kUnparsable});
}

// One state over items one after another: each is judged on its own
// entries.
TEST(VerifyClassData, ItemsOneAfterAnother) {
    const Bytes first = classData(0, 0, 0, 2, method(0, kAccPublic, 0x10) + method(1, kAccPublic, 0x10));
    const Bytes second = classData(0, 0, 0, 1, method(2, kAccPublic | kAccMiranda, 0x10));
    StateOver over(caseImage(first + second, {}, kCheckSizes).bytes);
    LogCapture log;
    const uint32_t secondAt = kItemAt + lengthOf(first);
    EXPECT_EQ(itemCheckClassData(&over.state, kItemAt), std::optional<uint64_t>{secondAt});
    EXPECT_EQ(itemCheckClassData(&over.state, secondAt), std::nullopt);
    EXPECT_EQ(log.lines(), (Lines{{E, "Bogus method access flags 8001 @ 0\n"}, kVirtualTrouble}));
}

// The builder's member image passes; the same image with its virtual
// method marked synchronized fails on its class data.
TEST(VerifyClassData, ThroughWholeImages) {
    EXPECT_EQ(verify(memberBuilder().build().bytes).lines, Lines{});

    ImageBuilder b = memberBuilder();
    b.lenientMembers = true;
    // The method is already PUBLIC and keeps that flag, so the log shows 21.
    b.classes[0].virtualMethods[0].accessFlags |= kAccSynchronized;
    const BuiltImage img = b.build();
    const uint32_t at = img.classPlace("Lpkg/A;").classDataOff;
    const Outcome out = verify(img.bytes);
    EXPECT_EQ(out.result, 1);
    // The lines go from the inside out: the entry, its list, the item, the map section (2000 is
    // the hex type of class data) and the closing line.
    EXPECT_EQ(out.lines, (Lines{{E, "Bogus method access flags 21 @ 0\n"},
                               kVirtualTrouble,
                               {E, textf("Trouble with item 0 @ offset 0x%x\n", at)},
                               {E, "Swap of section type 2000 failed\n"},
                               kFailed}));
}

}  // namespace
