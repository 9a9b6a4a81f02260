#include "bytecode/opcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace kiv::bytecode;

namespace {

// Both ends belong to the range.
bool inRange(int op, int lo, int hi) { return op >= lo && op <= hi; }

// The expected entries of one opcode in the three tables.
struct OpcodeSpot {
    int opcode;
    int format;
    // Negative for an optimised-only opcode, 0 for one without a format: -3 still means three
    // units.
    int width;
    const char* mnemonic;
};

// Opcodes at the edges of the runs and of every width and format.
constexpr OpcodeSpot kSpots[] = {
    {0x00, FMT_OPCODE_ONLY, 1, "nop"},
    {0x01, FMT_NIBBLE_REGS, 1, "move"},
    {0x02, FMT_BYTE_REG_REG16, 2, "move/from16"},
    {0x03, FMT_REG16_PAIR, 3, "move/16"},
    {0x0a, FMT_BYTE_REG, 1, "move-result"},
    {0x0e, FMT_OPCODE_ONLY, 1, "return-void"},
    {0x12, FMT_NIBBLE_REG_LIT4, 1, "const/4"},
    {0x13, FMT_REG_LIT16, 2, "const/16"},
    {0x14, FMT_REG_LIT32, 3, "const"},
    {0x15, FMT_REG_LIT16_HIGH, 2, "const/high16"},
    {0x18, FMT_REG_LIT64, 5, "const-wide"},
    {0x19, FMT_REG_LIT16_HIGH, 2, "const-wide/high16"},
    {0x1a, FMT_REG_INDEX16, 2, "const-string"},
    {0x1b, FMT_REG_STRING32, 3, "const-string/jumbo"},
    {0x20, FMT_NIBBLE_REGS_INDEX16, 2, "instance-of"},
    {0x24, FMT_REG_LIST_INDEX16, 3, "filled-new-array"},
    {0x25, FMT_REG_RANGE_INDEX16, 3, "filled-new-array/range"},
    {0x26, FMT_REG_PAYLOAD32, 3, "fill-array-data"},
    {0x28, FMT_BRANCH8, 1, "goto"},
    {0x29, FMT_BRANCH16, 2, "goto/16"},
    {0x2a, FMT_BRANCH32, 3, "goto/32"},
    {0x2c, FMT_REG_PAYLOAD32, 3, "sparse-switch"},
    {0x31, FMT_BYTE_REGS3, 2, "cmp-long"},
    {0x37, FMT_NIBBLE_REGS_BRANCH16, 2, "if-le"},
    {0x3d, FMT_REG_BRANCH16, 2, "if-lez"},
    {0x3e, FMT_NONE, 0, "UNUSED"},
    {0x43, FMT_NONE, 0, "UNUSED"},
    {0x44, FMT_BYTE_REGS3, 2, "aget"},
    {0x5f, FMT_NIBBLE_REGS_INDEX16, 2, "iput-short"},
    {0x6d, FMT_REG_INDEX16, 2, "sput-short"},
    {0x72, FMT_REG_LIST_INDEX16, 3, "invoke-interface"},
    {0x73, FMT_NONE, 0, "UNUSED"},
    {0x78, FMT_REG_RANGE_INDEX16, 3, "invoke-interface/range"},
    {0x7a, FMT_NONE, 0, "UNUSED"},
    {0x7b, FMT_NIBBLE_REGS, 1, "neg-int"},
    {0x8f, FMT_NIBBLE_REGS, 1, "int-to-short"},
    {0xaf, FMT_BYTE_REGS3, 2, "rem-double"},
    {0xcf, FMT_NIBBLE_REGS, 1, "rem-double/2addr"},
    {0xd1, FMT_NIBBLE_REGS_LIT16, 2, "rsub-int"},
    {0xe2, FMT_BYTE_REGS_LIT8, 2, "ushr-int/lit8"},
    {0xe3, FMT_NIBBLE_REGS_INDEX16, -2, "+iget-volatile"},
    {0xe6, FMT_REG_INDEX16, -2, "+sput-volatile"},
    {0xe9, FMT_NIBBLE_REGS_INDEX16, -2, "+iput-wide-volatile"},
    {0xeb, FMT_REG_INDEX16, -2, "+sput-wide-volatile"},
    {0xec, FMT_NONE, 0, "^breakpoint"},
    {0xed, FMT_VERIFY_ERROR, -2, "^throw-verification-error"},
    {0xee, FMT_REG_LIST_INLINE, -3, "+execute-inline"},
    {0xef, FMT_REG_RANGE_INLINE, -3, "+execute-inline/range"},
    {0xf0, FMT_REG_LIST_INDEX16, -3, "+invoke-direct-empty"},
    {0xf1, FMT_NONE, 0, "UNUSED"},
    {0xf2, FMT_NIBBLE_REGS_FIELD_OFFSET, -2, "+iget-quick"},
    {0xf7, FMT_NIBBLE_REGS_FIELD_OFFSET, -2, "+iput-object-quick"},
    {0xf8, FMT_REG_LIST_VTABLE, -3, "+invoke-virtual-quick"},
    {0xfb, FMT_REG_RANGE_VTABLE, -3, "+invoke-super-quick/range"},
    {0xfc, FMT_NIBBLE_REGS_INDEX16, -2, "+iput-object-volatile"},
    {0xfe, FMT_REG_INDEX16, -2, "+sput-object-volatile"},
    {0xff, FMT_NONE, 0, "UNUSED"},
};

TEST(OpcodeTables, SpotValues) {
    const auto& formats = kInsnFormatTable;
    const auto& widths = kInsnWidthTable;
    for (const OpcodeSpot& s : kSpots) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << s.opcode);
        EXPECT_EQ(formats[s.opcode], s.format);
        EXPECT_EQ(widths[s.opcode], s.width);
        EXPECT_STREQ(kOpcodeRows[static_cast<size_t>(s.opcode)].mnemonic, s.mnemonic);
    }
}

// Which opcodes only optimised images hold (a negative width) and which are
// no instruction (width 0).
TEST(OpcodeTables, WidthsMarkOptimisedAndUnassignedOpcodes) {
    const auto& widths = kInsnWidthTable;
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        const int w = widths[op];
        const bool optimised = inRange(op, 0xe3, 0xeb) || inRange(op, 0xed, 0xf0) || inRange(op, 0xf2, 0xfe);
        EXPECT_EQ(w < 0, optimised);
        const bool none = inRange(op, 0x3e, 0x43) || op == 0x73 || op == 0x79 || op == 0x7a || op == 0xec ||
                          op == 0xf1 || op == 0xff;
        EXPECT_EQ(w == 0, none);
    }
}

// "+" begins the mnemonic of each optimised opcode but the verification
// error's, "^" those of the two opcodes of verification; every other opcode
// without width has the one shared "UNUSED" text, and no two instructions
// share a mnemonic.
TEST(OpcodeTables, Mnemonics) {
    const auto& widths = kInsnWidthTable;
    const char* unused = kOpcodeRows[0x3e].mnemonic;
    std::set<std::string> distinct;
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        const char* text = kOpcodeRows[static_cast<size_t>(op)].mnemonic;
        ASSERT_NE(text, nullptr);
        const bool isUnused = strcmp(text, "UNUSED") == 0;
        EXPECT_EQ(isUnused, widths[op] == 0 && op != 0xec);
        if (isUnused) {
            EXPECT_EQ(text, unused);  // one shared text
        } else {
            EXPECT_TRUE(distinct.insert(text).second) << text;
        }
        EXPECT_EQ(text[0] == '+', widths[op] < 0 && op != 0xed);
        EXPECT_EQ(text[0] == '^', op == 0xec || op == 0xed);
    }
}

}  // namespace
