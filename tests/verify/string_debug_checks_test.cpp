// The string data and debug-info checks of pass 2, called directly over
// encoded items (eight string ids, six type ids), and through whole images.
#include "item_check_cases.h"
#include "support/text_format.h"
#include "verify/string_debug_checks.h"

using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

// Feeds encoded string data and debug-info items to their checks and compares the log lines and,
// for good items, the number of bytes covered. Helpers build the debug streams and the expected
// texts, so that a row of the two big tables spells out what is special about it. The last test
// puts a fault of each kind into a whole image, where the check's own line comes first and the
// lines of the walker, the pass and the whole run follow.
const LogLine kBeyondEnd{E, "String data would go beyond end-of-file\n"};

// A good item covers its ULEB128 count, the characters and a zero byte. The count is in UTF-16
// units, not bytes: ED A0 BD ED B8 80 is two units in six bytes, so that item takes 1 + 6 + 1 = 8.
TEST(VerifyStringData, CharactersLengthsAndTheTerminator) {
    // Characters must use their shortest form: C1 BF decodes to (1 << 6) | 0x3f = 0x7f, which fits
    // one byte, so it is refused. The exception is C0 80 for the unit 0, since a plain zero byte
    // is the terminator. Rows without a last number expect a refusal.
    expectChecks(validateStringData, {
        {"the empty string", {0, 0}, {}, 2},
        {"one-byte characters", {3, 'a', 0x7f, 0x01, 0}, {}, 5},
        {"C0 80 is the unit 0", {1, 0xc0, 0x80, 0}, {}, 4},
        {"C2 80 is 0x80", {1, 0xc2, 0x80, 0}, {}, 4},
        {"DF BF is 0x7ff", {1, 0xdf, 0xbf, 0}, {}, 4},
        {"E0 A0 80 is 0x800", {1, 0xe0, 0xa0, 0x80, 0}, {}, 5},
        {"EF BF BF is 0xffff", {1, 0xef, 0xbf, 0xbf, 0}, {}, 5},
        {"a lone high surrogate", {1, 0xed, 0xa0, 0x80, 0}, {}, 5},
        {"a lone low surrogate", {1, 0xed, 0xb0, 0x80, 0}, {}, 5},
        {"a surrogate pair counts two units", {2, 0xed, 0xa0, 0xbd, 0xed, 0xb8, 0x80, 0}, {}, 8},

        {"C1 BF: 0x7f in two bytes", {1, 0xc1, 0xbf, 0}, {{E, "Illegal representation for value 7f\n"}}},
        {"C0 81: 0x01 in two bytes", {1, 0xc0, 0x81, 0}, {{E, "Illegal representation for value 1\n"}}},
        {"E0 9F BF: 0x7ff in three bytes", {1, 0xe0, 0x9f, 0xbf, 0}, {{E, "Illegal representation for value 7ff\n"}}},
        {"E0 80 80: 0 in three bytes", {1, 0xe0, 0x80, 0x80, 0}, {{E, "Illegal representation for value 0\n"}}},
        {"F0 starts no character", {1, 0xf0, 0x90, 0x80, 0x80, 0}, {{E, "Illegal start byte 0xf0\n"}}},
        {"FF starts no character", {1, 0xff, 0}, {{E, "Illegal start byte 0xff\n"}}},
        {"80 continues, starts nothing", {1, 0x80, 0}, {{E, "Illegal start byte 0x80\n"}}},
        {"BF continues, starts nothing", {2, 'a', 0xbf, 0}, {{E, "Illegal start byte 0xbf\n"}}},
        {"a two-byte form with a plain second byte", {1, 0xc2, 0x41, 0}, {{E, "Illegal continuation byte 0x41\n"}}},
        {"a three-byte form with a plain second byte", {1, 0xe0, 0x41, 0x80, 0},
         {{E, "Illegal continuation byte 0x41\n"}}},
        {"a three-byte form with a lead byte third", {1, 0xe0, 0xa0, 0xc0, 0},
         {{E, "Illegal continuation byte 0xc0\n"}}},

        {"a count one too large", {3, 'a', 'b', 0}, {{E, "String shorter than indicated utf16_size 0x3\n"}}},
        {"a count one too small", {1, 'a', 'b', 0}, {{E, "String longer than indicated utf16_size 0x1\n"}}},
        {"a count too small by a two-byte character", {1, 'a', 0xc0, 0x80, 0},
         {{E, "String longer than indicated utf16_size 0x1\n"}}},
        {"the terminator would be the first byte past the image", {1, 'a'}, {kBeyondEnd}},
        {"a second byte past the image", {1, 0xc2}, {kBeyondEnd}},
        {"a third byte past the image", {1, 0xe0, 0xa0}, {kBeyondEnd}},
        {"a huge count over a few bytes", {0xff, 0xff, 0xff, 0xff, 0x0f, 'a', 'b'}, {kBeyondEnd}},
        {"a count cut by the image's end", {0x80}, {{E, "Bogus utf16_size\n"}}},
        {"a count with a fifth byte above 0x0f", {0x80, 0x80, 0x80, 0x80, 0x10, 0}, {{E, "Bogus utf16_size\n"}}},
        {"an item at the very end of the image", {}, {{E, "Bogus utf16_size\n"}}},
    });
}

// Takes the opcode as the two hex digits of the log text: "03" goes with kDbgStartLocal.
LogLine syntax(const char* opcode) {
    return {E, textf("Bogus syntax for opcode %s\n", opcode)};
}
// Index faults are warnings, not errors. The value is the decoded index, one less than the stored
// number, where 0 means none: a stored 9 is reported as 8, which is already out of range for 8
// string ids.
LogLine badIndex(const char* label, uint32_t value, const char* table, uint32_t bound) {
    return {W, textf("Bad index: %s(%u) > state->pHeader->%s(%u)\n", label, value, table, bound)};
}

// line_start 1 and no parameters, then the given opcodes and the end opcode.
Bytes stream(const Bytes& ops) {
    // The end opcode is appended here, so a case about a stream that is cut short has to write its
    // bytes out by hand.
    return ulebs({1, 0}) + ops + Bytes{kDbgEndSequence};
}
uint32_t lengthOf(const Bytes& b) {
    return static_cast<uint32_t>(b.size());
}

TEST(VerifyDebugInfo, StreamsOperandsAndReferences) {
    // 0x10000 parameters without a name each.
    const Bytes manyParameters = ulebs({0, 0x10000}) + Bytes(0x10000, 0) + Bytes{0};
    // Stored 8 is string 7, the last of eight; 0 is no name; 1 is string 0.
    const Bytes namedParameters = ulebs({0, 3, 8, 0, 1}) + Bytes{0};
    // Register 0xffff is the largest one, a stored 8 is the last string and a stored 6 is type 5,
    // the last of six. The zeros in the extended form leave out its name and type.
    const Bytes locals = stream(Bytes{kDbgStartLocal} + ulebs({0xffff, 8, 6}) + Bytes{kDbgStartLocalExtended} +
                                ulebs({0, 0, 0, 8}) + Bytes{kDbgEndLocal} + ulebs({0xffff}) +
                                Bytes{kDbgRestartLocal} + ulebs({0}) + Bytes{kDbgSetFile} + ulebs({8}));
    // 0xffffffff is the largest address advance. Special opcodes run up to 0xff and take no
    // operand.
    const Bytes moves = stream(Bytes{kDbgAdvancePc} + ulebs({0xffffffffu}) + Bytes{kDbgAdvanceLine} +
                               slebs({-0x8000000}) + Bytes{kDbgSetPrologueEnd, kDbgSetEpilogueBegin,
                                                           kDbgFirstSpecial, 0x7f, 0xff});
    const Bytes noFile = stream({kDbgSetFile, 0});
    // Faulty values sit one step past accepted ones: 0x10001 parameters against 0x10000, register
    // 0x10000 against 0xffff. A bad or cut operand is reported under its opcode, while an index
    // out of range gets only its own line.
    expectChecks(validateDebugInfo, {
        {"the minimal stream", {0, 0, 0}, {}, 3},
        {"parameters_size at its limit", manyParameters, {}, lengthOf(manyParameters)},
        {"parameter names: the last string and none", namedParameters, {}, lengthOf(namedParameters)},
        {"locals at the largest register, the last string and type", locals, {}, lengthOf(locals)},
        {"advances, marks and special opcodes", moves, {}, lengthOf(moves)},
        {"a file of none", noFile, {}, lengthOf(noFile)},

        {"line_start at the very end of the image", {}, {{E, "Bogus line_start\n"}}},
        {"line_start with a fifth byte above 0x0f", {0xff, 0xff, 0xff, 0xff, 0x10, 0, 0},
         {{E, "Bogus line_start\n"}}},
        {"parameters_size cut by the image's end", {1, 0x80}, {{E, "Bogus parameters_size\n"}}},
        {"parameters_size one above its limit", ulebs({1, 0x10001}) + Bytes{0},
         {{E, "Invalid parameters_size: 0x10001\n"}}},
        {"a parameter name cut by the image's end", {1, 2, 0}, {{E, "Bogus parameter_name\n"}}},
        {"a parameter name past the last string", ulebs({1, 2, 1, 9}) + Bytes{0},
         {badIndex("parameterName", 8, "stringIdsSize", 8)}},

        {"a register of 0x10000", stream(Bytes{kDbgStartLocal} + ulebs({0x10000, 0, 0})), {syntax("03")}},
        {"end local of 0x10000", stream(Bytes{kDbgEndLocal} + ulebs({0x10000})), {syntax("05")}},
        {"restart local of 0x10000", stream(Bytes{kDbgRestartLocal} + ulebs({0x10000})), {syntax("06")}},
        {"a local's name past the last string", stream(Bytes{kDbgStartLocal} + ulebs({0, 9, 0})),
         {badIndex("idx", 8, "stringIdsSize", 8)}},
        {"a local's type past the last type, though strings go further",
         stream(Bytes{kDbgStartLocal} + ulebs({0, 0, 7})), {badIndex("idx", 6, "typeIdsSize", 6)}},
        {"a signature past the last string", stream(Bytes{kDbgStartLocalExtended} + ulebs({0, 0, 0, 9})),
         {badIndex("idx", 8, "stringIdsSize", 8)}},
        {"a file past the last string", stream(Bytes{kDbgSetFile} + ulebs({9})),
         {badIndex("idx", 8, "stringIdsSize", 8)}},
        {"an address advance cut by the image's end", {1, 0, kDbgAdvancePc, 0x80}, {syntax("01")}},
        {"a line advance with a fifth byte above 0x0f",
         stream({kDbgAdvanceLine, 0xff, 0xff, 0xff, 0xff, 0x7f}), {syntax("02")}},

        // Each operand is tested before the next is read.
        {"a bad register before a bad name: the register alone",
         stream(Bytes{kDbgStartLocal} + ulebs({0x10000, 9, 0})), {syntax("03")}},
        {"a bad name before a missing type: the name alone", {1, 0, kDbgStartLocal, 0, 9},
         {badIndex("idx", 8, "stringIdsSize", 8)}},
        {"a local cut after its register", {1, 0, kDbgStartLocal, 0}, {syntax("03")}},

        {"a stream cut before its end opcode", {1, 0, kDbgSetPrologueEnd, 0x20},
         {{E, "Debug info would go beyond end-of-file\n"}}},
    });
}

TEST(VerifyStringDebug, ThroughWholeImages) {
    // The string item starts with its one-byte count, so offset + 2 is the 'A'. expectCases
    // repairs the checksum after the change, which lets the damaged byte reach the string check.
    expectCases(minimalImage, {
        {"a class name with a byte that starts no character",
         [](BuiltImage& img) { img.setU8(img.stringDataOffset("LA;") + 2, 0x80); },
         {{E, "Illegal start byte 0x80\n"},
          {E, textf("Trouble with item 0 @ offset 0x%x\n", minimalImage().stringDataOffset("LA;"))},
          {E, "Swap of section type 2002 failed\n"},
          kFailed}},
    });

    const kivtest::MethodRef run{"Lpkg/A;", "run", kivtest::protoOf("(IJ)V")};
    const auto withDebugInfo = [](kivtest::DebugInfo info) {
        ImageBuilder b = memberBuilder();
        // memberBuilder makes one class whose single virtual method is run, with code, so index 0
        // is that method. A new builder for each call keeps the good and bad streams apart.
        b.classes[0].virtualMethods[0].code->debugInfo = std::move(info);
        return b.build();
    };
    kivtest::DebugInfo good;
    // One entry for each parameter of (IJ)V, the second one without a name.
    good.parameterNames = {"a", std::nullopt};
    good.startLocal(3, "x", "I").position(0, 2).endLocal(3);
    EXPECT_EQ(verify(withDebugInfo(good).bytes).lines, Lines{});

    // line_start 1, no parameters, then an end local whose register 80 80 04 decodes to 4 << 14 =
    // 0x10000, one above the largest allowed.
    const BuiltImage bad = withDebugInfo(kivtest::DebugInfo::raw({1, 0, kDbgEndLocal, 0x80, 0x80, 0x04, 0}));
    const Outcome out = verify(bad.bytes);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.lines, (Lines{syntax("05"),
                               {E, textf("Trouble with item 0 @ offset 0x%x\n", bad.methodPlace(run).debugInfoOff)},
                               {E, "Swap of section type 2003 failed\n"},
                               kFailed}));
}

}  // namespace
