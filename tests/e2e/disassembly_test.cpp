// kivdump -d: the whole dump of a class whose method holds an instruction of
// every format and every operand form, and of a method whose code ends in
// an opcode that has no width.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/run_tool.h"

using namespace kiv::model;

namespace {

using kivtest::BuiltImage;
using kivtest::CodeDef;
using kivtest::FieldRef;
using kivtest::ImageBuilder;
using kivtest::MethodRef;
using kivtest::protoOf;

// Assembles one class with one method, runs kivdump on it through dump() and compares standard
// output, standard error and exit status in full. The expected text is put together from fixed
// literals and from offsets and indices read back from the same built image, so it does not depend
// on where the builder places things. The class head and method tail are shared by both tests; the
// register counts, listing and catch table between them are written out in each.
const char kAll[] = "Lcom/ex/All;";
const MethodRef kAllMethod{kAll, "all", protoOf("()V")};
// With the receiver, a call to this method takes five registers, since the long fills two. The
// listing takes its registers from the instruction, though: the invoke-static/range below names
// the same method and shows only three.
const MethodRef kRun{kAll, "run", protoOf("(IJLkarn/lang/String;)V")};
const MethodRef kObjectInit{"Lkarn/lang/Object;", "<init>", protoOf("()V")};
const FieldRef kCount{kAll, "count", "I"};
const FieldRef kName{kAll, "name", "Lkarn/lang/String;"};

// The digits are a minimum, as %0*x pads but does not cut: hex(0x6c, 4) is "006c", while a wider
// value keeps its full length. The buffer takes up to 15 characters, enough for the 4, 6 and 8
// digits used here.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// The unit column of a 16-bit index: its low byte first.
std::string column(uint32_t index) {
    // Units are listed in the byte order of the file, so index 0x0123 reads "2301". Bits above the
    // sixteenth are dropped, so the jumbo string's line adds its upper unit, " 0000", separately.
    return hex(index & 0xff, 2) + hex(index >> 8 & 0xff, 2);
}

// The listing's header line of the method all()V with code at codeOff.
std::string listingHeader(uint32_t codeOff) {
    // Both numbers are the offset of the code item itself, not of its first instruction, which
    // lies 16 bytes further on. The class name appears here with dots and without the L and the
    // semicolon.
    return hex(codeOff, 6) + ":                                        |[" + hex(codeOff, 6) + "] com.ex.All.all:()V\n";
}

// The image is kept beside the result because the expected text needs the offsets and indices of
// exactly the file that was dumped.
struct Dumped {
    BuiltImage image;
    ToolResult result;
};

// Works in a directory of its own and removes it before returning, as the result already holds the
// output as strings.
Dumped dump(const ImageBuilder& builder, const std::vector<std::string>& options) {
    Dumped d{builder.build(), {}};
    const std::string dir = makeTempDir();
    writeFile(dir + "/all.kiv", d.image.bytes);
    std::vector<std::string> args = options;
    args.push_back("all.kiv");
    // The tool runs inside the directory and gets the bare file name, so the "Processing" line
    // reads 'all.kiv' whatever the temporary path is.
    d.result = runKivdump(args, dir);
    removeTree(dir);
    return d;
}

// Ends at the "code" heading because the lines after it, from the register count on, differ
// between the tests.
const char kClassHead[] =
    "Processing 'all.kiv'...\n"
    "Opened 'all.kiv', KIV version '035'\n"
    "Class #0            -\n"
    "  Class descriptor  : 'Lcom/ex/All;'\n"
    "  Access flags      : 0x0001 (PUBLIC)\n"
    "  Superclass        : 'Lkarn/lang/Object;'\n"
    "  Interfaces        -\n"
    "  Static fields     -\n"
    "  Instance fields   -\n"
    "  Direct methods    -\n"
    "    #0              : (in Lcom/ex/All;)\n"
    "      name          : 'all'\n"
    "      type          : '()V'\n"
    "      access        : 0x0009 (PUBLIC STATIC)\n"
    "      code          -\n";

// After the catch table: the positions and locals of a method without debug
// information, the empty line of -d, and the rest of the class.
const char kMethodTail[] =
    "      positions     : \n"
    "      locals        : \n"
    "\n"
    "  Virtual methods   -\n"
    "  source_file_idx   : -1 (unknown)\n"
    "\n";

TEST(Disassembly, EveryFormatAndOperandForm) {
    CodeDef code;
    // 512 registers cover the highest operand used, v300 in move/from16, as well as v256 and v257
    // in move/16, which do not fit in eight bits.
    code.registers = 0x200;
    // The largest call, invoke-virtual, passes five argument registers.
    code.outs = 5;
    // The low byte of an instruction's first unit is the opcode: 0xf112 is const/4 (0x12) with
    // register 1 and the value nibble f, or -1. The trailing comments give each unit's address in
    // hex, and branch and data offsets count units from their own instruction, so 0x61 + 0x0b
    // reaches the array data at 0x6c. Inserting or removing a unit therefore shifts the offsets,
    // the addresses given to the calls below and the expected lines. The nop at 0x6b makes the
    // data start at an even unit.
    code.insns = {
        0x0000,                                  // 00 nop (spacer)
        0xf112,                                  // 01 const/4
        0x0213, 0xffff,                          // 02 const/16
        0x0314, 0x0000, 0x3f80,                  // 04 const
        0x0415, 0x4120,                          // 07 const/high16
        0x0616, 0xfffe,                          // 09 const-wide/16
        0x0617, 0x0000, 0xbf80,                  // 0b const-wide/32
        0x0618, 0x0000, 0x0000, 0x0000, 0x3ff8,  // 0e const-wide
        0x0619, 0x8000,                          // 13 const-wide/high16
        0x001a, 0,                               // 15 const-string
        0x001b, 0, 0,                            // 17 const-string/jumbo
        0x001c, 0,                               // 1a const-class
        0x001f, 0,                               // 1c check-cast
        0x0022, 0,                               // 1e new-instance
        0x0120, 0,                               // 20 instance-of
        0x2123, 0,                               // 22 new-array
        0x0560, 0,                               // 24 sget
        0x2154, 0,                               // 26 iget-object
        0x21f2, 0x0010,                          // 28 +iget-quick
        0x2101,                                  // 2a move
        0x0102, 0x012c,                          // 2b move/from16
        0x0003, 0x0100, 0x0101,                  // 2d move/16
        0x070a,                                  // 30 move-result
        0x0190, 0x0302,                          // 31 add-int
        0x01d8, 0xfe02,                          // 33 add-int/lit8
        0x21d0, 0xffff,                          // 35 add-int/lit16
        0x2132, 0x0003,                          // 37 if-eq
        0x0139, 0xffc7,                          // 39 if-nez
        0xfe28,                                  // 3b goto
        0x0029, 0x0002,                          // 3c goto/16
        0x002a, 0x0003, 0x0000,                  // 3e goto/32
        0x01ed, 0x0005,                          // 41 ^throw-verification-error
        0x0071, 0, 0x0000,                       // 43 invoke-static, no arguments
        0x526e, 0, 0x4310,                       // 46 invoke-virtual, five
        0x2070, 0, 0x0021,                       // 49 invoke-direct, two
        0x0377, 0, 0x0005,                       // 4c invoke-static/range
        0x2024, 0, 0x0021,                       // 4f filled-new-array
        0x0125, 0, 0x0003,                       // 52 filled-new-array/range
        0x20f8, 0x0003, 0x0021,                  // 55 +invoke-virtual-quick
        0x02f9, 0x0004, 0x0005,                  // 58 +invoke-virtual-quick/range
        0x20ee, 0x0002, 0x0021,                  // 5b +execute-inline
        0x03ef, 0x0001, 0x0004,                  // 5e +execute-inline/range
        0x0026, 0x000b, 0x0000,                  // 61 fill-array-data
        0x012b, 0x0012, 0x0000,                  // 64 packed-switch
        0x012c, 0x0017, 0x0000,                  // 67 sparse-switch
        0x000e,                                  // 6a return-void
        0x0000,                                  // 6b nop (spacer)
        0x0300, 0x0004, 0x0003, 0x0000, 0x0001, 0x0000, 0x0002, 0x0000, 0x0003, 0x0000,  // 6c
        0x0100, 0x0002, 0x0000, 0x0000, 0x0003, 0x0000, 0x0006, 0x0000,                  // 76
        0x0200, 0x0001, 0x000a, 0x0000, 0x0004, 0x0000,                                  // 7e
    };
    // Each address is that of the index unit, one past the opcode: const-string stands at 0x15, so
    // its string goes to 0x16. The zeros in the array hold these places until the builder knows
    // the final indices. Quick and inline instructions get no entry here, since they carry plain
    // numbers that are printed as they are, such as [obj+0010].
    code.stringAt(0x16, "hello")
        .jumboStringAt(0x18, "jumbo")
        .typeAt(0x1b, kAll)
        .typeAt(0x1d, "Lkarn/lang/String;")
        .typeAt(0x1f, kAll)
        .typeAt(0x21, "[I")
        .typeAt(0x23, "[I")
        .fieldAt(0x25, kCount)
        .fieldAt(0x27, kName)
        .methodAt(0x44, kAllMethod)
        .methodAt(0x47, kRun)
        .methodAt(0x4a, kObjectInit)
        .methodAt(0x4d, kRun)
        .typeAt(0x50, "[I")
        .typeAt(0x53, "[I");
    ImageBuilder builder;
    // directMethod hands back the class definition, so the superclass can be set at the end of the
    // same chain.
    builder.addClass(kAll).directMethod("all", protoOf("()V"), kAccPublic | kAccStatic, code)
        .superclass = "Lkarn/lang/Object;";

    const Dumped d = dump(builder, {"-d"});
    const BuiltImage& img = d.image;
    const uint32_t codeOff = img.codeItemOffset(kAllMethod);
    // Turns a unit index into a file offset: 16 bytes of code item header, then two bytes a unit.
    // Unit 0x15 is number 21, so it lies at codeOff + 16 + 42.
    auto at = [&](uint32_t i) { return hex(codeOff + 16 + 2 * i, 6) + ":"; };
    const std::string hello = hex(img.stringIndex("hello"), 4);
    // A jumbo index is 32 bits wide and prints with eight digits, where the other indices print
    // with four.
    const std::string jumbo = hex(img.stringIndex("jumbo"), 8);
    // Indices are asked of the finished image instead of being written as constants, so a further
    // string or type in the code does not upset the expected lines.
    const uint32_t all = img.typeIndex(kAll), string = img.typeIndex("Lkarn/lang/String;");
    const uint32_t intArray = img.typeIndex("[I");
    const uint32_t count = img.fieldIndex(kCount), name = img.fieldIndex(kName);
    const uint32_t allM = img.methodIndex(kAllMethod), run = img.methodIndex(kRun);
    const uint32_t init = img.methodIndex(kObjectInit);

    // The raw column shows at most seven units and then "...", so the 10-unit array data is cut
    // while the 6-unit sparse data is whole. The high16 forms print the widened value: 0x4120
    // becomes 0x41200000, or 1092616192. For invoke-virtual, unit 0x4310 gives v0, v1, v3, v4 from
    // its lowest nibble up, and the fifth register, v2, comes from the first unit 0x526e. Branches
    // show the target and the signed distance: 0xffc7 is -0x39, which leads from 0x39 to 0000.
    // goto/32 shows only its raw offset.
    const std::string expected =
        std::string(kClassHead) +
        "      registers     : 512\n"
        "      ins           : 0\n"
        "      outs          : 5\n"
        "      insns size    : 132 16-bit code units\n" +
        listingHeader(codeOff) +
        at(0x00) + " 0000                                   |0000: nop // spacer\n" +
        at(0x01) + " 12f1                                   |0001: const/4 v1, #int -1 // #ff\n" +
        at(0x02) + " 1302 ffff                              |0002: const/16 v2, #int -1 // #ffff\n" +
        at(0x04) + " 1403 0000 803f                         |0004: const v3, #float 1.000000 // #3f800000\n" +
        at(0x07) + " 1504 2041                              |0007: const/high16 v4, #int 1092616192 // #4120\n" +
        at(0x09) + " 1606 feff                              |0009: const-wide/16 v6, #int -2 // #fffe\n" +
        at(0x0b) + " 1706 0000 80bf                         |000b: const-wide/32 v6, #float -1.000000 // #bf800000\n" +
        at(0x0e) + " 1806 0000 0000 0000 f83f               |000e: const-wide v6, #double 1.500000 // "
                   "#3ff8000000000000\n" +
        at(0x13) + " 1906 0080                              |0013: const-wide/high16 v6, #long "
                   "-9223372036854775808 // #8000\n" +
        at(0x15) + " 1a00 " + column(img.stringIndex("hello")) +
        "                              |0015: const-string v0, \"hello\" // string@" + hello + "\n" +
        at(0x17) + " 1b00 " + column(img.stringIndex("jumbo")) +
        " 0000                         |0017: const-string/jumbo v0, \"jumbo\" // string@" + jumbo + "\n" +
        at(0x1a) + " 1c00 " + column(all) + "                              |001a: const-class v0, Lcom/ex/All; // class@" +
        hex(all, 4) + "\n" +
        at(0x1c) + " 1f00 " + column(string) +
        "                              |001c: check-cast v0, Lkarn/lang/String; // class@" + hex(string, 4) + "\n" +
        at(0x1e) + " 2200 " + column(all) +
        "                              |001e: new-instance v0, Lcom/ex/All; // class@" + hex(all, 4) + "\n" +
        at(0x20) + " 2001 " + column(intArray) +
        "                              |0020: instance-of v1, v0, [I // class@" + hex(intArray, 4) + "\n" +
        at(0x22) + " 2321 " + column(intArray) +
        "                              |0022: new-array v1, v2, [I // class@" + hex(intArray, 4) + "\n" +
        at(0x24) + " 6005 " + column(count) +
        "                              |0024: sget v5, Lcom/ex/All;.count:I // field@" + hex(count, 4) + "\n" +
        at(0x26) + " 5421 " + column(name) +
        "                              |0026: iget-object v1, v2, Lcom/ex/All;.name:Lkarn/lang/String; // field@" +
        hex(name, 4) + "\n" +
        at(0x28) + " f221 1000                              |0028: +iget-quick v1, v2, [obj+0010]\n" +
        at(0x2a) + " 0121                                   |002a: move v1, v2\n" +
        at(0x2b) + " 0201 2c01                              |002b: move/from16 v1, v300\n" +
        at(0x2d) + " 0300 0001 0101                         |002d: move/16 v256, v257\n" +
        at(0x30) + " 0a07                                   |0030: move-result v7\n" +
        at(0x31) + " 9001 0203                              |0031: add-int v1, v2, v3\n" +
        at(0x33) + " d801 02fe                              |0033: add-int/lit8 v1, v2, #int -2 // #fe\n" +
        at(0x35) + " d021 ffff                              |0035: add-int/lit16 v1, v2, #int -1 // #ffff\n" +
        at(0x37) + " 3221 0300                              |0037: if-eq v1, v2, 003a // +0003\n" +
        at(0x39) + " 3901 c7ff                              |0039: if-nez v1, 0000 // -0039\n" +
        at(0x3b) + " 28fe                                   |003b: goto 0039 // -0002\n" +
        at(0x3c) + " 2900 0200                              |003c: goto/16 003e // +0002\n" +
        at(0x3e) + " 2a00 0300 0000                         |003e: goto/32 #00000003\n" +
        at(0x41) + " ed01 0500                              |0041: ^throw-verification-error ???\n" +
        at(0x43) + " 7100 " + column(allM) + " 0000                         |0043: invoke-static {}, "
        "Lcom/ex/All;.all:()V // method@" + hex(allM, 4) + "\n" +
        at(0x46) + " 6e52 " + column(run) + " 1043                         |0046: invoke-virtual {v0, v1, v3, v4, v2}, "
        "Lcom/ex/All;.run:(IJLkarn/lang/String;)V // method@" + hex(run, 4) + "\n" +
        at(0x49) + " 7020 " + column(init) + " 2100                         |0049: invoke-direct {v1, v2}, "
        "Lkarn/lang/Object;.<init>:()V // method@" + hex(init, 4) + "\n" +
        at(0x4c) + " 7703 " + column(run) + " 0500                         |004c: invoke-static/range {v5, v6, v7}, "
        "Lcom/ex/All;.run:(IJLkarn/lang/String;)V // method@" + hex(run, 4) + "\n" +
        at(0x4f) + " 2420 " + column(intArray) + " 2100                         |004f: filled-new-array {v1, v2}, "
        "[I // class@" + hex(intArray, 4) + "\n" +
        at(0x52) + " 2501 " + column(intArray) + " 0300                         |0052: filled-new-array/range {v3}, "
        "[I // class@" + hex(intArray, 4) + "\n" +
        at(0x55) + " f820 0300 2100                         |0055: +invoke-virtual-quick {v1, v2}, [0003] // vtable "
                   "#0003\n" +
        at(0x58) + " f902 0400 0500                         |0058: +invoke-virtual-quick/range {v5, v6}, [0004] // "
                   "vtable #0004\n" +
        at(0x5b) + " ee20 0200 2100                         |005b: +execute-inline {v1, v2}, [0002] // inline #0002\n" +
        at(0x5e) + " ef03 0100 0400                         |005e: +execute-inline/range {v4, v5, v6}, [0001] // "
                   "inline #0001\n" +
        at(0x61) + " 2600 0b00 0000                         |0061: fill-array-data v0, 0000006c // +0000000b\n" +
        at(0x64) + " 2b01 1200 0000                         |0064: packed-switch v1, 00000076 // +00000012\n" +
        at(0x67) + " 2c01 1700 0000                         |0067: sparse-switch v1, 0000007e // +00000017\n" +
        at(0x6a) + " 0e00                                   |006a: return-void\n" +
        at(0x6b) + " 0000                                   |006b: nop // spacer\n" +
        at(0x6c) + " 0003 0400 0300 0000 0100 0000 0200 ... |006c: array-data (10 units)\n" +
        at(0x76) + " 0001 0200 0000 0000 0300 0000 0600 ... |0076: packed-switch-data (8 units)\n" +
        at(0x7e) + " 0002 0100 0a00 0000 0400 0000          |007e: sparse-switch-data (6 units)\n" +
        "      catches       : (none)\n" +
        kMethodTail;
    // Checked apart from the listing, so a notice on standard error fails the test even when the
    // dump itself is right.
    EXPECT_EQ(d.result.err, "");
    EXPECT_EQ(d.result.out, expected);
    EXPECT_EQ(d.result.status, 0);
}

// The listing stops at an opcode without width; the catch table and the rest
// of the dump still follow, and the file counts as dumped.
TEST(Disassembly, ZeroWidthOpcodeEndsTheListingOnly) {
    CodeDef code;
    code.registers = 1;
    // A one-unit const/4, then opcode 0xff, which has no width, then a return-void. Without a
    // width the next instruction cannot be found, so the return-void must not appear in the
    // listing.
    code.insns = {0x0012, 0x00ff, 0x000e};
    // The empty list means no typed catches, and 2 is the address of the catch-all, printed as
    // "<any> -> 0x0002". That unit lies behind the point where the listing stops.
    code.handlers = {kivtest::CatchHandler{{}, 2}};
    // Covers all three units, the unlisted ones too, and uses handler 0. Its range still prints in
    // full, which shows that the catch table does not depend on how far the listing got.
    code.tries = {kivtest::TryBlock{0, 3, 0}};
    ImageBuilder builder;
    builder.addClass(kAll).directMethod("all", protoOf("()V"), kAccPublic | kAccStatic, code)
        .superclass = "Lkarn/lang/Object;";

    const Dumped d = dump(builder, {"-d"});
    const uint32_t codeOff = d.image.codeItemOffset(kAllMethod);
    // The listing holds a single line, for unit 0 at codeOff + 16, and goes straight on to the
    // catch table; nothing on standard output marks the stop.
    const std::string expected =
        std::string(kClassHead) +
        "      registers     : 1\n"
        "      ins           : 0\n"
        "      outs          : 0\n"
        "      insns size    : 3 16-bit code units\n" +
        listingHeader(codeOff) +
        hex(codeOff + 16, 6) + ": 1200                                   |0000: const/4 v0, #int 0 // #0\n" +
        "      catches       : 1\n"
        "        0x0000 - 0x0003\n"
        "          <any> -> 0x0002\n" +
        kMethodTail;
    // The index is the unit where the listing stopped, 1, right behind the one-unit const/4. The
    // notice goes to standard error only.
    EXPECT_EQ(d.result.err, "GLITCH: zero-width instruction at idx=0x0001\n");
    EXPECT_EQ(d.result.out, expected);
    EXPECT_EQ(d.result.status, 0);
}

}  // namespace
