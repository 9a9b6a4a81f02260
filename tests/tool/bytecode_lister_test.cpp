// The bytecode lister: one line per operand form, the payloads, the method
// header, and damaged code that must end the listing without reading past
// the code.
#include "tool/bytecode_lister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bytecode/opcodes.h"
#include "model/class_data.h"
#include "model/image_texts.h"
#include "support/image_builder.h"
#include "support/log_capture.h"
#include "support/sanitizer.h"
#include "support/text_format.h"
#include "tool/output.h"
#include "tool/output_capture.h"

#ifdef KIV_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace kiv::model;
using namespace kiv::bytecode;
using namespace kiv::tool;

namespace {

using kivtest::BuiltImage;
using kivtest::CodeDef;
using kivtest::FieldRef;
using kivtest::ImageBuilder;
using kivtest::MethodRef;
using kivtest::protoOf;

const char kClass[] = "Lcom/ex/Test;";
// kListed is the method that the tests list. The field and the method below it exist to be
// referred to by operands.
const MethodRef kListed{kClass, "m", protoOf("()V")};
const FieldRef kCountField{kClass, "count", "I"};
const MethodRef kRunMethod{kClass, "run", protoOf("(IJLkarn/lang/String;)V")};

// digits is a minimum width, not a limit: hex(0x123, 2) gives three digits. Callers that need
// exactly one byte mask the value first.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// What the lister wrote to the output stream and to standard error.
struct Captured {
    std::string out;
    std::string err;
};

// A test calls build(), then parse(), then list(). The parsed record views the bytes held by
// built_, so after another build() the record and the context are out of date until parse() runs
// again.
class ListerTest : public testing::Test {
protected:
    // Builds an image whose class kClass has the static method m()V with
    // this code, plus kCountField and kRunMethod among its ids.
    static BuiltImage imageWith(const CodeDef& code) {
        ImageBuilder builder;
        // Added explicitly so that both have an index in the image even when the code under test
        // refers to neither.
        builder.addField(kCountField);
        builder.addMethod(kRunMethod);
        builder.addClass(kClass).directMethod("m", protoOf("()V"), kAccStatic, code);
        return builder.build();
    }
    void build(const CodeDef& code) { built_ = imageWith(code); }
    void parse() {
        // The checksum is verified here, so a test that patches built_ has to call fixChecksum()
        // before parsing.
        image_ = parseKivImage(built_.data(), built_.size(), kParseVerifyChecksum);
        ASSERT_TRUE(image_);
        ctx_.bind(&*image_);
    }
    // Offset of the code item: its size in units is stored at +12 and the units begin at +16, two
    // bytes each. With the item at 0x100, unit 3 lies at 0x100 + 16 + 6 = 0x116, which is what
    // at(3) prints.
    uint32_t codeOff() const { return built_.codeItemOffset(kListed); }
    // "%06x:" of the byte offset of instruction i.
    std::string at(uint32_t i) const { return hex(codeOff() + 16 + 2 * i, 6) + ":"; }
    // The blanks fill the place of the unit columns, so that the bar lines up with those of the
    // instruction lines.
    std::string header() const {
        return hex(codeOff(), 6) + ":                                        |[" + hex(codeOff(), 6) +
               "] com.ex.Test.m:()V\n";
    }

    // Runs print with the test's context writing to a capture. The context
    // lives for the whole test, as it does for the dump of one file.
    template <typename Print>
    Captured capture(Print print) {
        // The sink belongs to this local object, so ctx_.out is good for printing only while
        // print() runs. Each capture sets it anew, and both texts are fetched before the object
        // goes away.
        OutputCapture capture;
        ctx_.out = capture.sink();
        print();
        return Captured{capture.out(), capture.err()};
    }
    Captured list() {
        const MethodEntry entry{built_.methodIndex(kListed), kAccStatic, codeOff()};
        return capture([&] { listMethodBytecode(&ctx_, &entry); });
    }

    // Declared before the record that views its bytes, so that it is destroyed after it.
    BuiltImage built_;
    std::optional<KivImage> image_;
    // Starts without an output; capture() supplies one for each listing.
    DumpContext ctx_{DumpSettings{}, nullptr};
};

// ---- One instruction per case ----------------------------------------------

// The line of the method's first instruction from the unit columns on; the
// method holds `units`, with any index operand written by `refs`.
struct LineCase {
    // Also the suffix of the generated test's name, so it must be unique within the suite and made
    // of letters and digits.
    const char* name;
    std::vector<uint16_t> units;
    std::string line;  // after "%06x:"; {S} {T} {F} {M} stand for the index of the reference
    // Null when the instruction has no index operand. substituted() also compares this pointer to
    // tell which type the case refers to.
    void (*refs)(CodeDef&) = nullptr;
};

// GoogleTest finds this overload by argument type and shows the case by name instead of dumping
// the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// The reference texts of the cases.
void helloAt1(CodeDef& c) { c.stringAt(1, "hello"); }
// A jumbo index takes two units, 1 and 2, which is why that case shows four zero digits before {S}
// and a zero unit after {s}.
void jumboHelloAt1(CodeDef& c) { c.jumboStringAt(1, "hello"); }
void classAt1(CodeDef& c) { c.typeAt(1, kClass); }
void intArrayAt1(CodeDef& c) { c.typeAt(1, "[I"); }
void countAt1(CodeDef& c) { c.fieldAt(1, kCountField); }
void runAt1(CodeDef& c) { c.methodAt(1, kRunMethod); }

// {S} {T} {F} {M} become the index in "%04x"; {s} {t} {f} {m} the index as
// its unit column shows it, low byte first.
std::string substituted(std::string text, const BuiltImage& image, const LineCase& c) {
    // Every mark is three characters long, which is the length that replace() removes. The loops
    // end because the inserted hex digits never contain a mark again.
    auto put = [&](const char* mark, const char* columnMark, uint32_t value) {
        for (size_t pos; (pos = text.find(mark)) != std::string::npos;) text.replace(pos, 3, hex(value, 4));
        // Index 0x0102 reads 0102 in the operand text but 0201 in the unit column, where the bytes
        // stand in memory order.
        const std::string column = hex(value & 0xff, 2) + hex(value >> 8 & 0xff, 2);
        for (size_t pos; (pos = text.find(columnMark)) != std::string::npos;) text.replace(pos, 3, column);
    };
    put("{S}", "{s}", image.stringIndex("hello"));
    // Only intArrayAt1 refers to a type other than kClass. A new helper with a third type needs
    // its own branch here, or {T} would get the index of kClass.
    put("{T}", "{t}", c.refs == intArrayAt1 ? image.typeIndex("[I") : image.typeIndex(kClass));
    put("{F}", "{f}", image.fieldIndex(kCountField));
    put("{M}", "{m}", image.methodIndex(kRunMethod));
    return text;
}

class InstructionLines : public ListerTest, public testing::WithParamInterface<LineCase> {};

TEST_P(InstructionLines, FollowTheirTemplate) {
    const LineCase& c = GetParam();
    CodeDef code;
    // 512 registers, enough for the highest one that the cases name, v300.
    code.registers = 0x200;
    code.insns = c.units;
    if (c.refs != nullptr) c.refs(code);
    build(code);
    parse();
    const Captured r = list();
    ASSERT_EQ(r.err, "");
    // Only the header and the first line are compared; the substr() below drops whatever the
    // listing prints after them.
    const std::string expected = header() + at(0) + substituted(c.line, built_, c) + "\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

// Blanks of unused unit columns.
const std::string k7 = "                                   ";
// The digit in the name is the number of free unit columns. A line has eight columns of five
// characters, a blank and four hex digits, so a two-unit instruction is followed by k6, 30 blanks,
// and a five-unit one by k3, 15 blanks.
const std::string k6 = "                              ";
const std::string k5 = "                         ";
const std::string k3 = "               ";

// The low byte of the first unit is the opcode. In 0xf112 that is 0x12, then nibble 1 is the
// register and nibble f the signed literal -1. In 0x526e the top nibble 5 counts the registers and
// the 2 is the fifth of them; 0x4310 gives the first four from its lowest nibble up, so the list
// reads v0, v1, v3, v4, v2. Branch targets are the instruction's index plus the offset in 32 bits,
// so -3 from index 0 shows as fffffffd.
INSTANTIATE_TEST_SUITE_P(
    Templates, InstructionLines,
    testing::Values(
        LineCase{"ReturnVoid", {0x000e}, " 0e00" + k7 + "|0000: return-void"},
        LineCase{"Spacer", {0x0000}, " 0000" + k7 + "|0000: nop // spacer"},
        LineCase{"SpacerWithHighByte", {0x0700}, " 0007" + k7 + "|0000: nop // spacer"},
        LineCase{"TwoNibbleRegisters", {0x2101}, " 0121" + k7 + "|0000: move v1, v2"},
        LineCase{"Const4MinusOne", {0xf112}, " 12f1" + k7 + "|0000: const/4 v1, #int -1 // #ff"},
        LineCase{"Const4Seven", {0x7012}, " 1270" + k7 + "|0000: const/4 v0, #int 7 // #7"},
        LineCase{"ByteRegister", {0x070a}, " 0a07" + k7 + "|0000: move-result v7"},
        LineCase{"GotoForwardPastEnd", {0x0528}, " 2805" + k7 + "|0000: goto 0005 // +0005"},
        LineCase{"GotoBeforeStart", {0xfd28}, " 28fd" + k7 + "|0000: goto fffffffd // -0003"},
        LineCase{"VerificationError", {0x01ed, 0x0005},
                 " ed01 0500" + k6 + "|0000: ^throw-verification-error ???"},
        LineCase{"Goto16", {0x0029, 0x0100}, " 2900 0001" + k6 + "|0000: goto/16 0100 // +0100"},
        LineCase{"MoveFrom16", {0x0102, 0x012c}, " 0201 2c01" + k6 + "|0000: move/from16 v1, v300"},
        LineCase{"IfEqzBackwards", {0x0338, 0xfffe},
                 " 3803 feff" + k6 + "|0000: if-eqz v3, fffffffe // -0002"},
        LineCase{"Const16MinusOne", {0x0113, 0xffff},
                 " 1301 ffff" + k6 + "|0000: const/16 v1, #int -1 // #ffff"},
        LineCase{"ConstWide16", {0x0616, 0x0010}, " 1606 1000" + k6 + "|0000: const-wide/16 v6, #int 16 // #10"},
        LineCase{"ConstHigh16", {0x0415, 0x4120},
                 " 1504 2041" + k6 + "|0000: const/high16 v4, #int 1092616192 // #4120"},
        LineCase{"ConstHigh16Negative", {0x0415, 0x8000},
                 " 1504 0080" + k6 + "|0000: const/high16 v4, #int -2147483648 // #8000"},
        LineCase{"ConstWideHigh16MostNegative", {0x0619, 0x8000},
                 " 1906 0080" + k6 + "|0000: const-wide/high16 v6, #long -9223372036854775808 // #8000"},
        LineCase{"ConstWideHigh16", {0x0619, 0x3ff0},
                 " 1906 f03f" + k6 + "|0000: const-wide/high16 v6, #long 4607182418800017408 // #3ff0"},
        LineCase{"ConstString", {0x001a, 0}, " 1a00 {s}" + k6 + "|0000: const-string v0, \"hello\" // string@{S}",
                 helloAt1},
        LineCase{"ConstClass", {0x011c, 0}, " 1c01 {t}" + k6 + "|0000: const-class v1, Lcom/ex/Test; // class@{T}",
                 classAt1},
        LineCase{"CheckCast", {0x011f, 0}, " 1f01 {t}" + k6 + "|0000: check-cast v1, Lcom/ex/Test; // class@{T}",
                 classAt1},
        LineCase{"NewInstance", {0x0122, 0},
                 " 2201 {t}" + k6 + "|0000: new-instance v1, Lcom/ex/Test; // class@{T}", classAt1},
        LineCase{"StaticField", {0x0560, 0},
                 " 6005 {f}" + k6 + "|0000: sget v5, Lcom/ex/Test;.count:I // field@{F}", countAt1},
        LineCase{"ThreeByteRegisters", {0x0190, 0x0302}, " 9001 0203" + k6 + "|0000: add-int v1, v2, v3"},
        LineCase{"Lit8Negative", {0x01d8, 0xfe02},
                 " d801 02fe" + k6 + "|0000: add-int/lit8 v1, v2, #int -2 // #fe"},
        LineCase{"Lit8Small", {0x01da, 0x0302}, " da01 0203" + k6 + "|0000: mul-int/lit8 v1, v2, #int 3 // #03"},
        LineCase{"IfEqForward", {0x2132, 0x0003}, " 3221 0300" + k6 + "|0000: if-eq v1, v2, 0003 // +0003"},
        LineCase{"Lit16", {0x21d0, 0xffff}, " d021 ffff" + k6 + "|0000: add-int/lit16 v1, v2, #int -1 // #ffff"},
        LineCase{"Lit16Small", {0x21d1, 0x0005}, " d121 0500" + k6 + "|0000: rsub-int v1, v2, #int 5 // #0005"},
        LineCase{"InstanceField", {0x2152, 0},
                 " 5221 {f}" + k6 + "|0000: iget v1, v2, Lcom/ex/Test;.count:I // field@{F}", countAt1},
        LineCase{"InstanceOf", {0x2120, 0}, " 2021 {t}" + k6 + "|0000: instance-of v1, v2, [I // class@{T}",
                 intArrayAt1},
        LineCase{"NewArray", {0x2123, 0}, " 2321 {t}" + k6 + "|0000: new-array v1, v2, [I // class@{T}",
                 intArrayAt1},
        LineCase{"FieldOffset", {0x21f2, 0x0010}, " f221 1000" + k6 + "|0000: +iget-quick v1, v2, [obj+0010]"},
        LineCase{"Move16", {0x0003, 0x0100, 0x0101}, " 0300 0001 0101" + k5 + "|0000: move/16 v256, v257"},
        LineCase{"Goto32", {0x002a, 0xfffe, 0xffff}, " 2a00 feff ffff" + k5 + "|0000: goto/32 #fffffffe"},
        LineCase{"FillArrayData", {0x0026, 0x0030, 0x0000},
                 " 2600 3000 0000" + k5 + "|0000: fill-array-data v0, 00000030 // +00000030"},
        LineCase{"PackedSwitchBackwards", {0x012b, 0xfffe, 0xffff},
                 " 2b01 feff ffff" + k5 + "|0000: packed-switch v1, fffffffe // +fffffffe"},
        LineCase{"ConstFloatOne", {0x0314, 0x0000, 0x3f80},
                 " 1403 0000 803f" + k5 + "|0000: const v3, #float 1.000000 // #3f800000"},
        LineCase{"ConstFloatSmall", {0x0314, 0x0001, 0x0000},
                 " 1403 0100 0000" + k5 + "|0000: const v3, #float 0.000000 // #00000001"},
        LineCase{"ConstFloatNegativeZero", {0x0314, 0x0000, 0x8000},
                 " 1403 0000 0080" + k5 + "|0000: const v3, #float -0.000000 // #80000000"},
        LineCase{"ConstFloatInfinity", {0x0314, 0x0000, 0xff80},
                 " 1403 0000 80ff" + k5 + "|0000: const v3, #float -inf // #ff800000"},
        LineCase{"ConstFloatNan", {0x0314, 0x0000, 0x7fc0},
                 " 1403 0000 c07f" + k5 + "|0000: const v3, #float nan // #7fc00000"},
        LineCase{"ConstFloatLarge", {0x0314, 0xffff, 0x7f7f},
                 " 1403 ffff 7f7f" + k5 +
                     "|0000: const v3, #float 340282346638528859811704183484516925440.000000 // #7f7fffff"},
        LineCase{"ConstWide32AsFloat", {0x0617, 0x0000, 0xbf80},
                 " 1706 0000 80bf" + k5 + "|0000: const-wide/32 v6, #float -1.000000 // #bf800000"},
        LineCase{"ConstStringJumbo", {0x001b, 0, 0},
                 " 1b00 {s} 0000" + k5 + "|0000: const-string/jumbo v0, \"hello\" // string@0000{S}",
                 jumboHelloAt1},
        LineCase{"InvokeFive", {0x526e, 0, 0x4310},
                 " 6e52 {m} 1043" + k5 +
                     "|0000: invoke-virtual {v0, v1, v3, v4, v2}, Lcom/ex/Test;.run:(IJLkarn/lang/String;)V "
                     "// method@{M}",
                 runAt1},
        LineCase{"InvokeNone", {0x0071, 0, 0x0000},
                 " 7100 {m} 0000" + k5 + "|0000: invoke-static {}, Lcom/ex/Test;.run:(IJLkarn/lang/String;)V // "
                                         "method@{M}",
                 runAt1},
        LineCase{"FilledNewArray", {0x2024, 0, 0x0021},
                 " 2420 {t} 2100" + k5 + "|0000: filled-new-array {v1, v2}, [I // class@{T}", intArrayAt1},
        LineCase{"VtableList", {0x20f8, 0x0003, 0x0021},
                 " f820 0300 2100" + k5 + "|0000: +invoke-virtual-quick {v1, v2}, [0003] // vtable #0003"},
        LineCase{"RangeOfThree", {0x0377, 0, 0x0005},
                 " 7703 {m} 0500" + k5 +
                     "|0000: invoke-static/range {v5, v6, v7}, Lcom/ex/Test;.run:(IJLkarn/lang/String;)V // "
                     "method@{M}",
                 runAt1},
        LineCase{"RangeOfNone", {0x0077, 0, 0x0005},
                 " 7700 {m} 0500" + k5 +
                     "|0000: invoke-static/range {}, Lcom/ex/Test;.run:(IJLkarn/lang/String;)V // method@{M}",
                 runAt1},
        LineCase{"FilledNewArrayRange", {0x0125, 0, 0x0003},
                 " 2501 {t} 0300" + k5 + "|0000: filled-new-array/range {v3}, [I // class@{T}", intArrayAt1},
        LineCase{"VtableRange", {0x02f9, 0x0004, 0x0005},
                 " f902 0400 0500" + k5 + "|0000: +invoke-virtual-quick/range {v5, v6}, [0004] // vtable #0004"},
        LineCase{"InlineList", {0x20ee, 0x0002, 0x0021},
                 " ee20 0200 2100" + k5 + "|0000: +execute-inline {v1, v2}, [0002] // inline #0002"},
        LineCase{"InlineListOfFour", {0x40ee, 0x0002, 0x4321},
                 " ee40 0200 2143" + k5 + "|0000: +execute-inline {v1, v2, v3, v4}, [0002] // inline #0002"},
        LineCase{"InlineRange", {0x03ef, 0x0001, 0x0004},
                 " ef03 0100 0400" + k5 + "|0000: +execute-inline/range {v4, v5, v6}, [0001] // inline #0001"},
        LineCase{"ConstWideDouble", {0x0618, 0x0000, 0x0000, 0x0000, 0x3ff8},
                 " 1806 0000 0000 0000 f83f" + k3 + "|0000: const-wide v6, #double 1.500000 // #3ff8000000000000"},
        LineCase{"ConstWideDoubleTiny", {0x0618, 0x0001, 0x0000, 0x0000, 0x8000},
                 " 1806 0100 0000 0000 0080" + k3 +
                     "|0000: const-wide v6, #double -0.000000 // #8000000000000001"}),
    [](const testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

// ---- Payloads and whole listings --------------------------------------------

TEST_F(ListerTest, PayloadsAreSizedByTheirOwnUnits) {
    CodeDef code;
    // A packed switch takes 4 + 2 * targets units, here 4 + 6 = 10, and a sparse one 2 + 4 *
    // entries, here 2 + 8 = 10. The payloads stand back to back, so one wrong size would shift
    // each index after it: 0, 10, 20, 30, 37, 41, 43.
    code.insns = {
        0x0100, 3, 0, 0, 1, 0, 2, 0, 3, 0,  // packed-switch-data, 3 targets: 10 units
        0x0200, 2, 1, 0, 5, 0, 7, 0, 9, 0,  // sparse-switch-data, 2 entries: 10 units
        0x0300, 4, 3, 0, 1, 0, 2, 0, 3, 0,  // array-data, 3 words: (12 + 1) / 2 + 4 = 10 units
        0x0300, 1, 5, 0, 0x0201, 0x0403, 0x0005,  // array-data, 5 bytes: 7 units
        0x0300, 2, 0, 0,                    // array-data without elements: 4 units
        0x0200, 0,                          // sparse-switch-data without entries: 2 units
        0x000e,
    };
    build(code);
    parse();
    const Captured r = list();
    EXPECT_EQ(r.err, "");
    // A line shows at most seven units, and a longer payload has " ..." in the eighth column. The
    // payload of exactly seven units is shown whole, with that column blank.
    EXPECT_EQ(r.out, header() +
                         at(0) + " 0001 0300 0000 0000 0100 0000 0200 ... |0000: packed-switch-data (10 units)\n" +
                         at(10) + " 0002 0200 0100 0000 0500 0000 0700 ... |000a: sparse-switch-data (10 units)\n" +
                         at(20) + " 0003 0400 0300 0000 0100 0000 0200 ... |0014: array-data (10 units)\n" +
                         at(30) + " 0003 0100 0500 0000 0102 0304 0500     |001e: array-data (7 units)\n" +
                         at(37) + " 0003 0200 0000 0000" + k3 + "     |0025: array-data (4 units)\n" +
                         at(41) + " 0002 0000" + k6 + "|0029: sparse-switch-data (2 units)\n" +
                         at(43) + " 0e00" + k7 + "|002b: return-void\n");
}

TEST_F(ListerTest, GotoAtSixteenPointsBackToThirteen) {
    CodeDef code;
    // Sixteen zero units are sixteen one-unit nops, which puts the goto at index 0x10. Its offset
    // byte 0xfd is -3, and 16 - 3 = 13 = 0x000d.
    code.insns.assign(0x10, 0x0000);
    code.insns.push_back(0xfd28);
    build(code);
    parse();
    const Captured r = list();
    const std::string last = at(0x10) + " 28fd" + k7 + "|0010: goto 000d // -0003\n";
    // Stops the test before the subtraction below could wrap on a listing that is too short.
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    // One header line, sixteen nops and the goto.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 0x11);
}

TEST_F(ListerTest, FillArrayDataAtThirtyTwo) {
    CodeDef code;
    // The 32 nops put the instruction at index 0x20. Its offset counts from there, so the target
    // is 0x20 + 0x30 = 0x50.
    code.insns.assign(0x20, 0x0000);
    code.insns.insert(code.insns.end(), {0x0026, 0x0030, 0x0000});
    build(code);
    parse();
    const Captured r = list();
    const std::string last = at(0x20) + " 2600 3000 0000" + k5 + "|0020: fill-array-data v0, 00000050 // +00000030\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

TEST_F(ListerTest, EmptyCodePrintsTheHeaderAlone) {
    // The method still has a code item, whose offset the header shows, but no units follow it.
    build(CodeDef{});
    parse();
    const Captured r = list();
    EXPECT_EQ(r.out, header());
    EXPECT_EQ(r.err, "");
}

TEST_F(ListerTest, CodeSizeOfTwoToTheThirtyFirstListsNothing) {
    CodeDef code;
    code.insns = {0x000e};
    build(code);
    // Overwrites the size in units. 0x80000000 units are 2^32 bytes, which a 32-bit product would
    // wrap to 0 and so accept as fitting the image.
    built_.setU32(codeOff() + 12, 0x80000000u);
    built_.fixChecksum();
    parse();
    const Captured r = list();
    // The header is printed even though the size is refused; the complaint goes to standard error
    // alone.
    EXPECT_EQ(r.out, header());
    EXPECT_EQ(r.err, "GLITCH: code item at 0x" + hex(codeOff(), 6) + " lies outside the image\n");
}

TEST_F(ListerTest, UnresolvableMethodHeaderShowsQuestionMarks) {
    CodeDef code;
    code.insns = {0x000e};
    build(code);
    parse();
    const MethodEntry entry{0xffffu, 0, codeOff()};
    const Captured r = capture([&] { listMethodBytecode(&ctx_, &entry); });
    EXPECT_EQ(r.out, hex(codeOff(), 6) + ":                                        |[" + hex(codeOff(), 6) + "] ???\n" +
                         at(0) + " 0e00" + k7 + "|0000: return-void\n");
}

// The references that the lister's operands show, from the image's text
// table: whole, or none for an index the image has no id for.
TEST_F(ListerTest, MemberReferencesResolveOrGiveNone) {
    CodeDef code;
    code.insns = {0x000e};
    build(code);
    parse();
    ImageTexts texts;
    bindImageTexts(&texts, &*image_);
    const uint32_t run = built_.methodIndex(kRunMethod);
    // Reduces a result to a plain view that can be compared. A text that is absent and one that is
    // not kept both become nullopt, so the comparisons with a text below also require it to be
    // kept.
    const auto kept = [](const std::optional<BuiltText>& text) {
        return text && text->isKept() ? std::optional<std::string_view>(text->kept()) : std::nullopt;
    };
    EXPECT_EQ(kept(fieldRefText(&texts, built_.fieldIndex(kCountField))), std::string(kClass) + ".count:I");
    EXPECT_EQ(kept(methodRefText(&texts, run)), std::string(kClass) + ".run:(IJLkarn/lang/String;)V");
    const std::optional<MethodRefParts> parts = methodRef(&texts, run);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->classDescriptor, kClass);
    EXPECT_EQ(parts->name, "run");
    EXPECT_EQ(parts->descriptor.kept(), "(IJLkarn/lang/String;)V");
    // The size of an id table is the first index beyond it, so these checks sit exactly on the
    // boundary; 0xffffffff tests the far end.
    EXPECT_EQ(fieldRefText(&texts, image_->pHeader->fieldIdsSize), std::nullopt);
    EXPECT_EQ(methodRefText(&texts, image_->pHeader->methodIdsSize), std::nullopt);
    EXPECT_EQ(methodRefText(&texts, 0xffffffffu), std::nullopt);
    EXPECT_EQ(methodRef(&texts, 0xffffffffu).has_value(), false);
    EXPECT_EQ(typeText(&texts, built_.typeIndex(kClass)), kClass);
    EXPECT_EQ(typeText(&texts, image_->pHeader->typeIdsSize), std::nullopt);
}

// A context bound to the next image shows none of the texts it had for the
// one before, even when the next one's record and bytes come back at the
// same addresses (here: the same record and buffer, rewritten).
TEST_F(ListerTest, EachImageShowsItsOwnTexts) {
    // The descriptors have the same length, which keeps the images the same size. The copy into
    // the old buffer below depends on that.
    for (const char* descriptor : {"(Z)V", "(B)V", "(C)V"}) {
        const MethodRef callee{kClass, "callee", protoOf(descriptor)};
        CodeDef code;
        code.insns = {0x0071, 0, 0x0000};
        code.methodAt(1, callee);
        // The first pass builds and binds in the usual way. Later passes put the next image into
        // the buffer and the record already in use.
        if (!image_) {
            build(code);
            parse();
        } else {
            BuiltImage next = imageWith(code);
            ASSERT_EQ(next.bytes.size(), built_.bytes.size());
            // The new bytes are copied into the old buffer, and the swap then hands that buffer to
            // next. Moving next into built_ brings the new lookups together with the old address;
            // a plain assignment would have changed the address.
            std::copy(next.bytes.begin(), next.bytes.end(), built_.bytes.begin());
            next.bytes.swap(built_.bytes);
            built_ = std::move(next);
            const std::optional<KivImage> fresh = parseKivImage(built_.data(), built_.size(), kParseVerifyChecksum);
            ASSERT_TRUE(fresh);
            *image_ = *fresh;  // the same record, now viewing the new bytes
            // The pointer is the same as before, so bind() cannot tell a new image by its address
            // and has to drop the earlier texts whenever it is called.
            ctx_.bind(&*image_);
        }
        const Captured r = list();
        const uint32_t index = built_.methodIndex(callee);
        // The column is written as the index's low byte and a fixed 00, which holds while the
        // index is below 256.
        EXPECT_EQ(r.out, header() + at(0) + " 7100 " + hex(index, 2) + "00 0000" + k5 +
                             "|0000: invoke-static {}, Lcom/ex/Test;.callee:" + descriptor + " // method@" +
                             hex(index, 4) + "\n")
            << descriptor;
    }
}

// The decoder's record is reused from one instruction to the next: a line
// shows only what its own instruction's format carries, and never registers
// the decoder refused.
TEST_F(ListerTest, LinePrintsOnlyWhatTheInstructionWrote) {
    CodeDef code;
    code.insns = {0x556e, 0x0000, 0x4321,  // invoke-virtual {v1, v2, v3, v4, v5} fills the record
                  0x60f8, 0x0003, 0x0000,  // a register list of six is refused
                  0x50ee, 0x0003, 0x0000,  // an inline list takes at most four
                  0x000e};
    // Only the first instruction has a reference to resolve; the 0x0003 of the other two is
    // printed as a bare number.
    code.methodAt(1, kRunMethod);
    build(code);
    parse();
    const std::string lines = list().out;
    const uint32_t run = built_.methodIndex(kRunMethod);
    const std::string runColumn = hex(run & 0xff, 2) + hex(run >> 8 & 0xff, 2);
    EXPECT_EQ(lines, header() + at(0) + " 6e55 " + runColumn + " 2143" + k5 +
                         "|0000: invoke-virtual {v1, v2, v3, v4, v5}, Lcom/ex/Test;.run:(IJLkarn/lang/String;)V "
                         "// method@" +
                         hex(run, 4) + "\n" + at(3) + " f860 0300 0000" + k5 +
                         "|0003: +invoke-virtual-quick {???}, [0003] // vtable #0003\n" + at(6) +
                         " ee50 0300 0000" + k5 + "|0006: +execute-inline {???}, [0003] // inline #0003\n" +
                         at(9) + " 0e00" + k7 + "|0009: return-void\n");
}

// The hand-made number formatting against the C library's, over many
// operand values: each template's numbers as printf prints them. The
// instructions are listed as the code of one method, a line each.
TEST_F(ListerTest, NumbersMatchTheirPrintfForms) {
    // The fixed start value makes each run test the same operands, so a failure can be repeated.
    // It must not be zero, because the shifts would then yield only zeros.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Bit patterns that matter besides random ones: exact constants, halves,
    // rounding edges, the extremes.
    std::vector<uint64_t> doubles = {0x3ff0000000000000ull, 0xbff8000000000000ull, 0x4024000000000000ull,
                                     0x3eb0c6f7a0b5ed8dull, 0x3fe0000000000000ull, 0x0000000000000001ull,
                                     0x7fefffffffffffffull, 0x41dfffffffc00000ull, 0x3f50624dd2f1a9fcull,
                                     0x3eb0c6f7a0b5ed8eull, 0x4330000000000000ull, 0xc3e0000000000000ull};
    std::vector<uint32_t> floats = {0x3f800000u, 0x3dcccccdu, 0x35800000u, 0x358637bdu, 0x4b7fffffu, 0xcf000000u,
                                    0x7f7fffffu, 0x00000001u, 0x3f000000u, 0x49742400u};
    for (int k = 0; k < 2000; ++k) {
        doubles.push_back(next());
        const uint64_t r = next();
        floats.push_back(static_cast<uint32_t>(r));
        // Numbers of few significant bits, where the short path applies.
        doubles.push_back((r & 0xfff0000000000000ull) | (r & 0x000fff0000000000ull));
        // Multiples of 1/64 are exact in a double and have at most six decimals, as 1/64 =
        // 0.015625, so %f prints them without rounding.
        const double sixtyFourths = static_cast<double>(static_cast<int32_t>(r >> 20)) / 64;
        uint64_t sixtyFourthsBits;
        // Copying the bytes gives the bit pattern without reading a double through a pointer to
        // another type.
        std::memcpy(&sixtyFourthsBits, &sixtyFourths, sizeof sixtyFourthsBits);
        doubles.push_back(sixtyFourthsBits);
    }

    // The code gathered so far, and each of its lines from "|" on.
    CodeDef code;
    std::vector<std::string> expected;
    // Appends one instruction and the line expected for it. The index is taken before the units
    // are inserted, so it is that of the new instruction. The mnemonic comes from the opcode
    // table, which leaves the operands as what is really compared.
    auto add = [&](std::vector<uint16_t> units, const std::string& operands) {
        const int32_t i = static_cast<int32_t>(code.insns.size());
        expected.push_back("|" + textf("%04x", i) + ": " + kOpcodeRows[units[0] & 0xff].mnemonic + operands);
        code.insns.insert(code.insns.end(), units.begin(), units.end());
    };
    auto u16 = [](uint64_t value, int shift) { return static_cast<uint16_t>(value >> shift); };
    // Lists the gathered code and checks its lines; a method's indices stay
    // within four digits.
    auto listGathered = [&] {
        build(code);
        parse();
        std::istringstream lines(list().out);
        std::string line;
        // Skips the method header, which has no entry in expected.
        std::getline(lines, line);  // the method header
        for (const std::string& want : expected) {
            ASSERT_TRUE(std::getline(lines, line)) << want;
            // Compares from the bar on; the byte offset and the unit columns are left to the other
            // tests.
            EXPECT_EQ(line.substr(line.find('|')), want);
        }
        // A surplus line means that some instruction was split or given the wrong width.
        EXPECT_FALSE(std::getline(lines, line)) << line;
        // Both are emptied together, so that the next batch starts at index 0 with no lines left
        // from this one.
        code = CodeDef{};
        expected.clear();
    };

    for (uint64_t bits : doubles) {
        // The register is taken from the value's own top byte, which varies the register number
        // along with the constant.
        const auto a = static_cast<uint16_t>(bits >> 56);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // A wide constant is stored lowest unit first: 1.5, which is 0x3ff8000000000000, becomes
        // 0, 0, 0, 0x3ff8 after the opcode unit.
        add({static_cast<uint16_t>(0x18 | a << 8), u16(bits, 0), u16(bits, 16), u16(bits, 32), u16(bits, 48)},
            textf(" v%d, #double %f // #%016llx", a, value, static_cast<unsigned long long>(bits)));
    }
    for (uint32_t bits : floats) {
        const auto a = static_cast<uint16_t>(bits & 0xff);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        add({static_cast<uint16_t>(0x14 | a << 8), u16(bits, 0), u16(bits, 16)},
            textf(" v%d, #float %f // #%08x", a, static_cast<double>(value), bits));
    }
    // 6012 doubles of five units and 2010 floats of three make 36090 units, which fit one method
    // with four-digit indices.
    listGathered();
    for (int k = 0; k < 2000; ++k) {
        const uint64_t r = next();
        const auto a = static_cast<uint16_t>(r >> 24 & 0xff);
        const auto b = static_cast<uint32_t>(r >> 32);
        const auto a4 = static_cast<uint16_t>(a & 0xf);
        const auto b4 = static_cast<uint16_t>(b & 0xf);
        // The index of this round's first instruction only. The branch further down comes after
        // four others and reads the size again.
        const auto i = static_cast<uint32_t>(code.insns.size());

        // payload offset
        add({static_cast<uint16_t>(0x26 | a << 8), u16(b, 0), u16(b, 16)},
            textf(" v%d, %08x // +%08x", a, i + b, b));
        // 32-bit branch
        add({0x002a, u16(b, 0), u16(b, 16)}, textf(" #%08x", b));
        // byte literal
        const auto small = static_cast<int8_t>(r >> 16);
        // The second unit holds the register in its low byte and the literal in its high byte. The
        // literal prints signed and then as its raw byte: 0xfe gives #int -2 // #fe. Without the
        // mask, the sign extension would print as eight digits.
        add({static_cast<uint16_t>(0xd8 | a << 8), static_cast<uint16_t>((b & 0xff) | (r >> 16 & 0xff) << 8)},
            textf(" v%d, v%d, #int %d // #%02x", a, static_cast<int>(b & 0xff), small, small & 0xff));
        // 16-bit literal
        const auto literal = static_cast<int16_t>(r >> 8);
        // The literal is bits 8 to 23 of r, the same bits that u16(r, 8) stores, so the unit and
        // the expected text agree.
        add({static_cast<uint16_t>(0xd0 | a4 << 8 | b4 << 12), u16(r, 8)},
            textf(" v%d, v%d, #int %d // #%04x", a4, b4, literal, literal & 0xffff));
        // two registers and a 16-bit branch
        const auto at32 = static_cast<int32_t>(code.insns.size());
        // A target before the start of the code prints as a 32-bit number, such as fffffffe, while
        // the offset prints as a sign and a magnitude. The negation is done in int, so -32768
        // correctly gives 8000.
        add({static_cast<uint16_t>(0x32 | a4 << 8 | b4 << 12), u16(r, 8)},
            textf(" v%d, v%d, %04x // %c%04x", a4, b4, static_cast<uint32_t>(at32 + literal),
                  literal < 0 ? '-' : '+', static_cast<uint32_t>(literal < 0 ? -literal : literal)));
        // high 16 bits of a long, then of an int
        const uint16_t high = u16(r, 48);
        // The operand is the top 16 bits of the value, and the shift is done unsigned before the
        // conversion: 0x3ff0 becomes 4607182418800017408. The comment part shows the operand
        // itself, without padding.
        add({static_cast<uint16_t>(0x19 | a << 8), high},
            textf(" v%d, #long %lld // #%x", a, static_cast<long long>(static_cast<uint64_t>(high) << 48), high));
        add({static_cast<uint16_t>(0x15 | a << 8), high},
            textf(" v%d, #int %d // #%x", a, static_cast<int32_t>(static_cast<uint32_t>(high) << 16), high));
        // A round adds 16 units, so one that begins at the limit of 0xff00 ends at 0xff10, still
        // within four digits.
        if (code.insns.size() > 0xff00) listGathered();
    }
    // Lists what has gathered since the last full batch; without this call those lines would never
    // be compared.
    listGathered();
}

// ---- Damaged code ------------------------------------------------------------

// Code whose stored size is `codeUnits`; the units after them are written
// to the image but lie outside the code, and under AddressSanitizer reading
// them is an error.
struct DamagedCase {
    const char* name;
    // May hold more units than codeUnits. The surplus is real data in the image that looks like a
    // continuation of the code.
    std::vector<uint16_t> units;
    uint32_t codeUnits;
    std::string lines;  // after the header; {atN} is the "%06x:" of instruction N
    std::string err;
    void (*refs)(CodeDef&) = nullptr;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedCode : public ListerTest, public testing::WithParamInterface<DamagedCase> {};

// The units past the code (at least nine bytes of them) become unreadable.
class PoisonAfterCode {
public:
    PoisonAfterCode(const uint8_t* codeEnd, size_t spareBytes) {
#ifdef KIV_TEST_ASAN
        // AddressSanitizer tracks memory in granules of eight bytes and cannot mark just the front
        // of one as poisoned, so the end is rounded down to a granule boundary. With the code
        // ending at 0x1006 and 16 spare bytes, 0x1016 becomes 0x1010 and ten bytes are poisoned.
        // Rounding costs at most seven bytes, so 16 spare bytes leave at least nine.
        const uintptr_t end = (reinterpret_cast<uintptr_t>(codeEnd) + spareBytes) & ~uintptr_t{7};
        start_ = codeEnd;
        size_ = end > reinterpret_cast<uintptr_t>(codeEnd) ? end - reinterpret_cast<uintptr_t>(codeEnd) : 0;
        ASAN_POISON_MEMORY_REGION(start_, size_);
#else
        (void)codeEnd;
        (void)spareBytes;
#endif
    }
    // The buffer outlives this object, so the mark is lifted before the bytes are read or freed by
    // others.
    ~PoisonAfterCode() {
#ifdef KIV_TEST_ASAN
        ASAN_UNPOISON_MEMORY_REGION(start_, size_);
#endif
    }
    // A copy would lift the poison when it is destroyed, while the first object still relies on
    // it.
    PoisonAfterCode(const PoisonAfterCode&) = delete;
    PoisonAfterCode& operator=(const PoisonAfterCode&) = delete;

private:
#ifdef KIV_TEST_ASAN
    const uint8_t* start_ = nullptr;
    size_t size_ = 0;
#endif
};

TEST_P(DamagedCode, EndsTheListingWithoutReadingPastTheCode) {
    const DamagedCase& c = GetParam();
    CodeDef code;
    code.registers = 0x200;
    code.insns = c.units;
    // A lister that ran on would print extra const/16 lines, so the text comparison notices it
    // even without AddressSanitizer.
    code.insns.insert(code.insns.end(), 8, 0x1313);  // spare units, all of them const/16
    if (c.refs != nullptr) c.refs(code);
    build(code);
    // The builder stored the full length, spare units included. The smaller size is written over
    // it afterwards, and the checksum is renewed so that parse() accepts the image.
    built_.setU32(codeOff() + 12, c.codeUnits);
    built_.fixChecksum();
    parse();
    // Placed after parse(), because verifying the checksum reads the whole image, including the
    // units to be poisoned. The length covers the case's own surplus units plus the eight spare
    // ones, 16 bytes.
    PoisonAfterCode poison(image_->pBase + codeOff() + 16 + 2 * c.codeUnits,
                           2 * (c.units.size() - c.codeUnits) + 16);
    LogCapture log;
    const Captured r = list();
    // "{atN}": the offset of instruction N (one hex digit).
    std::string lines = c.lines;
    // A mark is five characters long with its digit at position 3, so a case can name instructions
    // 0 to f. at() supplies the colon as well.
    for (size_t pos; (pos = lines.find("{at")) != std::string::npos;) {
        lines.replace(pos, 5, at(static_cast<uint32_t>(std::stoul(lines.substr(pos + 3, 1), nullptr, 16))));
    }
    EXPECT_EQ(r.out, header() + lines);
    EXPECT_EQ(r.err, c.err);
}

// Shared by the cases whose first instruction already fails, hence index 0 and no instruction
// lines.
const char kPastEnd[] = "GLITCH: instruction at idx=0x0000 runs past the end of the code\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCode,
    testing::Values(
        DamagedCase{"InstructionPastTheEnd", {0x0013, 0x0005}, 1, "", kPastEnd},
        DamagedCase{"ConstWidePastTheEnd", {0x0018, 1, 2, 3, 4}, 4, "", kPastEnd},
        DamagedCase{"PackedSwitchSizeUnitMissing", {0x0100, 0x0001}, 1, "", kPastEnd},
        DamagedCase{"SparseSwitchSizeUnitMissing", {0x0200, 0x0001}, 1, "", kPastEnd},
        DamagedCase{"ArrayCountUnitsMissing", {0x0300, 0x0001, 0x0004, 0x0000}, 3, "", kPastEnd},
        DamagedCase{"PackedSwitchRunsPastTheEnd", {0x0100, 0x0003, 0, 0, 1, 0, 2, 0, 3, 0}, 9, "", kPastEnd},
        DamagedCase{"SparseSwitchRunsPastTheEnd", {0x0200, 0xffff, 0, 0}, 4, "", kPastEnd},
        DamagedCase{"ArrayPayloadThatWouldOverflow", {0x0300, 0xffff, 0xffff, 0xffff}, 4, "", kPastEnd},
        DamagedCase{"ArrayPayloadOfTwoToTheThirtyTwoBytes", {0x0300, 0x0002, 0x0000, 0x8000}, 4, "", kPastEnd},
        DamagedCase{"ArrayPayloadOfMinusOneBytes", {0x0300, 0x0001, 0xffff, 0xffff}, 4, "", kPastEnd},
        DamagedCase{"ZeroWidthOpcode", {0x003e}, 1, "", "GLITCH: zero-width instruction at idx=0x0000\n"},
        DamagedCase{"BreakpointAfterAnInstruction", {0x000e, 0x00ec}, 2,
                    "{at0} 0e00" + k7 + "|0000: return-void\n", "GLITCH: zero-width instruction at idx=0x0001\n"},
        DamagedCase{"StringIndexOutOfRange", {0x001a, 0xffff}, 2,
                    "{at0} 1a00 ffff" + k6 + "|0000: const-string v0, ??? // string@ffff\n", ""},
        DamagedCase{"JumboStringIndexOutOfRange", {0x001b, 0xffff, 0xffff}, 3,
                    "{at0} 1b00 ffff ffff" + k5 + "|0000: const-string/jumbo v0, ??? // string@ffffffff\n", ""},
        DamagedCase{"TypeIndexOutOfRange", {0x011c, 0xffff}, 2,
                    "{at0} 1c01 ffff" + k6 + "|0000: const-class v1, ??? // class@ffff\n", ""},
        DamagedCase{"NewArrayTypeOutOfRange", {0x2123, 0xfffe}, 2,
                    "{at0} 2321 feff" + k6 + "|0000: new-array v1, v2, ??? // class@fffe\n", ""},
        DamagedCase{"FilledNewArrayTypeOutOfRange", {0x1024, 0xffff, 0x0003}, 3,
                    "{at0} 2410 ffff 0300" + k5 + "|0000: filled-new-array {v3}, ??? // class@ffff\n", ""},
        DamagedCase{"FieldIndexOutOfRange", {0x0160, 0xffff}, 2,
                    "{at0} 6001 ffff" + k6 + "|0000: sget v1, ??? // field@ffff\n", ""},
        DamagedCase{"InstanceFieldIndexOutOfRange", {0x2152, 0xffff}, 2,
                    "{at0} 5221 ffff" + k6 + "|0000: iget v1, v2, ??? // field@ffff\n", ""},
        DamagedCase{"MethodIndexOutOfRange", {0x106e, 0xffff, 0x0001}, 3,
                    "{at0} 6e10 ffff 0100" + k5 + "|0000: invoke-virtual {v1}, ??? // method@ffff\n", ""},
        DamagedCase{"RangeMethodIndexOutOfRange", {0x0174, 0xffff, 0x0001}, 3,
                    "{at0} 7401 ffff 0100" + k5 + "|0000: invoke-virtual/range {v1}, ??? // method@ffff\n", ""},
        DamagedCase{"BadRegisterCountFirst", {0x606e, 0xffff, 0x4321, 0x000e}, 4,
                    "{at0} 6e60 ffff 2143" + k5 + "|0000: invoke-virtual {???}, ??? // method@ffff\n" +
                        "{at3} 0e00" + k7 + "|0003: return-void\n",
                    ""}),
    [](const testing::TestParamInfo<DamagedCase>& param) { return std::string(param.param.name); });

}  // namespace
