// The instruction tables: for each of the 256 opcodes its instruction format,
// its signed width in 16-bit code units and its mnemonic.
//
// The opcode of an instruction is the low byte of its first code unit. A
// width w > 0 is an instruction of w units; w < 0 one of -w units that only
// optimised images contain; w == 0 no instruction (the unassigned opcodes and
// the breakpoint opcode). The width's magnitude is always the unit count of
// the opcode's format, and the width is 0 exactly for FMT_NONE.
//
// The tables are constant data (kInsnWidthTable, kInsnFormatTable), read in
// place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv::bytecode {

// Instruction format ids: which operand fields an instruction carries and how
// they are packed into its code units. The values are the ids stored in the
// format table.
enum InsnFormat : uint8_t {
    FMT_NONE = 0,                       // no instruction
    FMT_OPCODE_ONLY = 1,                // 1 unit
    FMT_NIBBLE_REGS = 2,                // 1 unit: two nibble registers
    FMT_NIBBLE_REG_LIT4 = 3,            // 1 unit: nibble register, nibble literal
    FMT_BYTE_REG = 4,                   // 1 unit: byte register
    FMT_BRANCH8 = 5,                    // 1 unit: byte branch
    FMT_VERIFY_ERROR = 6,               // 2 units: verification error
    FMT_BRANCH16 = 7,                   // 2 units: 16-bit branch
    FMT_BYTE_REG_REG16 = 8,             // 2 units: byte register, 16-bit register
    FMT_REG_BRANCH16 = 9,               // 2 units: register, 16-bit branch
    FMT_REG_LIT16 = 10,                 // 2 units: register, 16-bit literal
    FMT_REG_LIT16_HIGH = 11,            // 2 units: register, high 16-bit literal
    FMT_REG_INDEX16 = 12,               // 2 units: register, 16-bit index
    FMT_BYTE_REGS3 = 13,                // 2 units: three byte registers
    FMT_BYTE_REGS_LIT8 = 14,            // 2 units: two byte registers, byte literal
    FMT_NIBBLE_REGS_BRANCH16 = 15,      // 2 units: two nibble registers, 16-bit branch
    FMT_NIBBLE_REGS_LIT16 = 16,         // 2 units: two nibble registers, 16-bit literal
    FMT_NIBBLE_REGS_INDEX16 = 17,       // 2 units: two nibble registers, 16-bit index
    FMT_NIBBLE_REGS_FIELD_OFFSET = 18,  // 2 units: two nibble registers, field offset
    FMT_REG16_PAIR = 19,                // 3 units: two 16-bit registers
    FMT_BRANCH32 = 20,                  // 3 units: 32-bit branch
    FMT_REG_PAYLOAD32 = 21,             // 3 units: register, 32-bit payload offset
    FMT_REG_LIT32 = 22,                 // 3 units: register, 32-bit literal
    FMT_REG_STRING32 = 23,              // 3 units: register, 32-bit string index
    FMT_REG_LIST_INDEX16 = 24,          // 3 units: "35c", register list and 16-bit index
    FMT_REG_LIST_VTABLE = 25,           // 3 units: "35ms", register list and vtable index
    FMT_RESERVED_26 = 26,               // assigned to no opcode
    FMT_REG_RANGE_INDEX16 = 27,         // 3 units: register range, 16-bit index
    FMT_REG_RANGE_VTABLE = 28,          // 3 units: register range, vtable index
    FMT_RESERVED_29 = 29,               // assigned to no opcode
    FMT_REG_LIST_INLINE = 30,           // 3 units: "3inline", register list and inline index
    FMT_REG_RANGE_INLINE = 31,          // 3 units: register range, inline index
    FMT_REG_LIT64 = 32,                 // 5 units: register, 64-bit literal
};

// Format ids run from 0 to kInsnFormatCount - 1.
inline constexpr int kInsnFormatCount = 33;

// The fixed length in code units of an instruction of a format: 0 for
// FMT_NONE, ids outside the range and the two reserved ids.
constexpr int insnFormatUnits(int formatId) {
    if (formatId <= FMT_NONE || formatId >= kInsnFormatCount) return 0;
    if (formatId == FMT_RESERVED_26 || formatId == FMT_RESERVED_29) return 0;
    if (formatId <= FMT_BRANCH8) return 1;
    if (formatId <= FMT_NIBBLE_REGS_FIELD_OFFSET) return 2;
    if (formatId == FMT_REG_LIT64) return 5;
    return 3;
}

// ---- The table rows ---------------------------------------------------------

struct OpcodeInfo {
    const char* mnemonic;
    int8_t width;
    InsnFormat format;
};

// One text for every unassigned opcode, so they all share one pointer.
inline constexpr char kUnusedMnemonic[] = "UNUSED";

// Indexed by opcode.
inline constexpr std::array<OpcodeInfo, 256> kOpcodeRows = {{
    /* 0x00 */ {"nop", 1, FMT_OPCODE_ONLY},
    /* 0x01 */ {"move", 1, FMT_NIBBLE_REGS},
    /* 0x02 */ {"move/from16", 2, FMT_BYTE_REG_REG16},
    /* 0x03 */ {"move/16", 3, FMT_REG16_PAIR},
    /* 0x04 */ {"move-wide", 1, FMT_NIBBLE_REGS},
    /* 0x05 */ {"move-wide/from16", 2, FMT_BYTE_REG_REG16},
    /* 0x06 */ {"move-wide/16", 3, FMT_REG16_PAIR},
    /* 0x07 */ {"move-object", 1, FMT_NIBBLE_REGS},
    /* 0x08 */ {"move-object/from16", 2, FMT_BYTE_REG_REG16},
    /* 0x09 */ {"move-object/16", 3, FMT_REG16_PAIR},
    /* 0x0a */ {"move-result", 1, FMT_BYTE_REG},
    /* 0x0b */ {"move-result-wide", 1, FMT_BYTE_REG},
    /* 0x0c */ {"move-result-object", 1, FMT_BYTE_REG},
    /* 0x0d */ {"move-exception", 1, FMT_BYTE_REG},
    /* 0x0e */ {"return-void", 1, FMT_OPCODE_ONLY},
    /* 0x0f */ {"return", 1, FMT_BYTE_REG},
    /* 0x10 */ {"return-wide", 1, FMT_BYTE_REG},
    /* 0x11 */ {"return-object", 1, FMT_BYTE_REG},
    /* 0x12 */ {"const/4", 1, FMT_NIBBLE_REG_LIT4},
    /* 0x13 */ {"const/16", 2, FMT_REG_LIT16},
    /* 0x14 */ {"const", 3, FMT_REG_LIT32},
    /* 0x15 */ {"const/high16", 2, FMT_REG_LIT16_HIGH},
    /* 0x16 */ {"const-wide/16", 2, FMT_REG_LIT16},
    /* 0x17 */ {"const-wide/32", 3, FMT_REG_LIT32},
    /* 0x18 */ {"const-wide", 5, FMT_REG_LIT64},
    /* 0x19 */ {"const-wide/high16", 2, FMT_REG_LIT16_HIGH},
    /* 0x1a */ {"const-string", 2, FMT_REG_INDEX16},
    /* 0x1b */ {"const-string/jumbo", 3, FMT_REG_STRING32},
    /* 0x1c */ {"const-class", 2, FMT_REG_INDEX16},
    /* 0x1d */ {"monitor-enter", 1, FMT_BYTE_REG},
    /* 0x1e */ {"monitor-exit", 1, FMT_BYTE_REG},
    /* 0x1f */ {"check-cast", 2, FMT_REG_INDEX16},
    /* 0x20 */ {"instance-of", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x21 */ {"array-length", 1, FMT_NIBBLE_REGS},
    /* 0x22 */ {"new-instance", 2, FMT_REG_INDEX16},
    /* 0x23 */ {"new-array", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x24 */ {"filled-new-array", 3, FMT_REG_LIST_INDEX16},
    /* 0x25 */ {"filled-new-array/range", 3, FMT_REG_RANGE_INDEX16},
    /* 0x26 */ {"fill-array-data", 3, FMT_REG_PAYLOAD32},
    /* 0x27 */ {"throw", 1, FMT_BYTE_REG},
    /* 0x28 */ {"goto", 1, FMT_BRANCH8},
    /* 0x29 */ {"goto/16", 2, FMT_BRANCH16},
    /* 0x2a */ {"goto/32", 3, FMT_BRANCH32},
    /* 0x2b */ {"packed-switch", 3, FMT_REG_PAYLOAD32},
    /* 0x2c */ {"sparse-switch", 3, FMT_REG_PAYLOAD32},
    /* 0x2d */ {"cmpl-float", 2, FMT_BYTE_REGS3},
    /* 0x2e */ {"cmpg-float", 2, FMT_BYTE_REGS3},
    /* 0x2f */ {"cmpl-double", 2, FMT_BYTE_REGS3},
    /* 0x30 */ {"cmpg-double", 2, FMT_BYTE_REGS3},
    /* 0x31 */ {"cmp-long", 2, FMT_BYTE_REGS3},
    /* 0x32 */ {"if-eq", 2, FMT_NIBBLE_REGS_BRANCH16},
    /* 0x33 */ {"if-ne", 2, FMT_NIBBLE_REGS_BRANCH16},
    /* 0x34 */ {"if-lt", 2, FMT_NIBBLE_REGS_BRANCH16},
    /* 0x35 */ {"if-ge", 2, FMT_NIBBLE_REGS_BRANCH16},
    /* 0x36 */ {"if-gt", 2, FMT_NIBBLE_REGS_BRANCH16},
    /* 0x37 */ {"if-le", 2, FMT_NIBBLE_REGS_BRANCH16},
    /* 0x38 */ {"if-eqz", 2, FMT_REG_BRANCH16},
    /* 0x39 */ {"if-nez", 2, FMT_REG_BRANCH16},
    /* 0x3a */ {"if-ltz", 2, FMT_REG_BRANCH16},
    /* 0x3b */ {"if-gez", 2, FMT_REG_BRANCH16},
    /* 0x3c */ {"if-gtz", 2, FMT_REG_BRANCH16},
    /* 0x3d */ {"if-lez", 2, FMT_REG_BRANCH16},
    /* 0x3e */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x3f */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x40 */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x41 */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x42 */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x43 */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x44 */ {"aget", 2, FMT_BYTE_REGS3},
    /* 0x45 */ {"aget-wide", 2, FMT_BYTE_REGS3},
    /* 0x46 */ {"aget-object", 2, FMT_BYTE_REGS3},
    /* 0x47 */ {"aget-boolean", 2, FMT_BYTE_REGS3},
    /* 0x48 */ {"aget-byte", 2, FMT_BYTE_REGS3},
    /* 0x49 */ {"aget-char", 2, FMT_BYTE_REGS3},
    /* 0x4a */ {"aget-short", 2, FMT_BYTE_REGS3},
    /* 0x4b */ {"aput", 2, FMT_BYTE_REGS3},
    /* 0x4c */ {"aput-wide", 2, FMT_BYTE_REGS3},
    /* 0x4d */ {"aput-object", 2, FMT_BYTE_REGS3},
    /* 0x4e */ {"aput-boolean", 2, FMT_BYTE_REGS3},
    /* 0x4f */ {"aput-byte", 2, FMT_BYTE_REGS3},
    /* 0x50 */ {"aput-char", 2, FMT_BYTE_REGS3},
    /* 0x51 */ {"aput-short", 2, FMT_BYTE_REGS3},
    /* 0x52 */ {"iget", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x53 */ {"iget-wide", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x54 */ {"iget-object", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x55 */ {"iget-boolean", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x56 */ {"iget-byte", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x57 */ {"iget-char", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x58 */ {"iget-short", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x59 */ {"iput", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x5a */ {"iput-wide", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x5b */ {"iput-object", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x5c */ {"iput-boolean", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x5d */ {"iput-byte", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x5e */ {"iput-char", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x5f */ {"iput-short", 2, FMT_NIBBLE_REGS_INDEX16},
    /* 0x60 */ {"sget", 2, FMT_REG_INDEX16},
    /* 0x61 */ {"sget-wide", 2, FMT_REG_INDEX16},
    /* 0x62 */ {"sget-object", 2, FMT_REG_INDEX16},
    /* 0x63 */ {"sget-boolean", 2, FMT_REG_INDEX16},
    /* 0x64 */ {"sget-byte", 2, FMT_REG_INDEX16},
    /* 0x65 */ {"sget-char", 2, FMT_REG_INDEX16},
    /* 0x66 */ {"sget-short", 2, FMT_REG_INDEX16},
    /* 0x67 */ {"sput", 2, FMT_REG_INDEX16},
    /* 0x68 */ {"sput-wide", 2, FMT_REG_INDEX16},
    /* 0x69 */ {"sput-object", 2, FMT_REG_INDEX16},
    /* 0x6a */ {"sput-boolean", 2, FMT_REG_INDEX16},
    /* 0x6b */ {"sput-byte", 2, FMT_REG_INDEX16},
    /* 0x6c */ {"sput-char", 2, FMT_REG_INDEX16},
    /* 0x6d */ {"sput-short", 2, FMT_REG_INDEX16},
    /* 0x6e */ {"invoke-virtual", 3, FMT_REG_LIST_INDEX16},
    /* 0x6f */ {"invoke-super", 3, FMT_REG_LIST_INDEX16},
    /* 0x70 */ {"invoke-direct", 3, FMT_REG_LIST_INDEX16},
    /* 0x71 */ {"invoke-static", 3, FMT_REG_LIST_INDEX16},
    /* 0x72 */ {"invoke-interface", 3, FMT_REG_LIST_INDEX16},
    /* 0x73 */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x74 */ {"invoke-virtual/range", 3, FMT_REG_RANGE_INDEX16},
    /* 0x75 */ {"invoke-super/range", 3, FMT_REG_RANGE_INDEX16},
    /* 0x76 */ {"invoke-direct/range", 3, FMT_REG_RANGE_INDEX16},
    /* 0x77 */ {"invoke-static/range", 3, FMT_REG_RANGE_INDEX16},
    /* 0x78 */ {"invoke-interface/range", 3, FMT_REG_RANGE_INDEX16},
    /* 0x79 */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x7a */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0x7b */ {"neg-int", 1, FMT_NIBBLE_REGS},
    /* 0x7c */ {"not-int", 1, FMT_NIBBLE_REGS},
    /* 0x7d */ {"neg-long", 1, FMT_NIBBLE_REGS},
    /* 0x7e */ {"not-long", 1, FMT_NIBBLE_REGS},
    /* 0x7f */ {"neg-float", 1, FMT_NIBBLE_REGS},
    /* 0x80 */ {"neg-double", 1, FMT_NIBBLE_REGS},
    /* 0x81 */ {"int-to-long", 1, FMT_NIBBLE_REGS},
    /* 0x82 */ {"int-to-float", 1, FMT_NIBBLE_REGS},
    /* 0x83 */ {"int-to-double", 1, FMT_NIBBLE_REGS},
    /* 0x84 */ {"long-to-int", 1, FMT_NIBBLE_REGS},
    /* 0x85 */ {"long-to-float", 1, FMT_NIBBLE_REGS},
    /* 0x86 */ {"long-to-double", 1, FMT_NIBBLE_REGS},
    /* 0x87 */ {"float-to-int", 1, FMT_NIBBLE_REGS},
    /* 0x88 */ {"float-to-long", 1, FMT_NIBBLE_REGS},
    /* 0x89 */ {"float-to-double", 1, FMT_NIBBLE_REGS},
    /* 0x8a */ {"double-to-int", 1, FMT_NIBBLE_REGS},
    /* 0x8b */ {"double-to-long", 1, FMT_NIBBLE_REGS},
    /* 0x8c */ {"double-to-float", 1, FMT_NIBBLE_REGS},
    /* 0x8d */ {"int-to-byte", 1, FMT_NIBBLE_REGS},
    /* 0x8e */ {"int-to-char", 1, FMT_NIBBLE_REGS},
    /* 0x8f */ {"int-to-short", 1, FMT_NIBBLE_REGS},
    /* 0x90 */ {"add-int", 2, FMT_BYTE_REGS3},
    /* 0x91 */ {"sub-int", 2, FMT_BYTE_REGS3},
    /* 0x92 */ {"mul-int", 2, FMT_BYTE_REGS3},
    /* 0x93 */ {"div-int", 2, FMT_BYTE_REGS3},
    /* 0x94 */ {"rem-int", 2, FMT_BYTE_REGS3},
    /* 0x95 */ {"and-int", 2, FMT_BYTE_REGS3},
    /* 0x96 */ {"or-int", 2, FMT_BYTE_REGS3},
    /* 0x97 */ {"xor-int", 2, FMT_BYTE_REGS3},
    /* 0x98 */ {"shl-int", 2, FMT_BYTE_REGS3},
    /* 0x99 */ {"shr-int", 2, FMT_BYTE_REGS3},
    /* 0x9a */ {"ushr-int", 2, FMT_BYTE_REGS3},
    /* 0x9b */ {"add-long", 2, FMT_BYTE_REGS3},
    /* 0x9c */ {"sub-long", 2, FMT_BYTE_REGS3},
    /* 0x9d */ {"mul-long", 2, FMT_BYTE_REGS3},
    /* 0x9e */ {"div-long", 2, FMT_BYTE_REGS3},
    /* 0x9f */ {"rem-long", 2, FMT_BYTE_REGS3},
    /* 0xa0 */ {"and-long", 2, FMT_BYTE_REGS3},
    /* 0xa1 */ {"or-long", 2, FMT_BYTE_REGS3},
    /* 0xa2 */ {"xor-long", 2, FMT_BYTE_REGS3},
    /* 0xa3 */ {"shl-long", 2, FMT_BYTE_REGS3},
    /* 0xa4 */ {"shr-long", 2, FMT_BYTE_REGS3},
    /* 0xa5 */ {"ushr-long", 2, FMT_BYTE_REGS3},
    /* 0xa6 */ {"add-float", 2, FMT_BYTE_REGS3},
    /* 0xa7 */ {"sub-float", 2, FMT_BYTE_REGS3},
    /* 0xa8 */ {"mul-float", 2, FMT_BYTE_REGS3},
    /* 0xa9 */ {"div-float", 2, FMT_BYTE_REGS3},
    /* 0xaa */ {"rem-float", 2, FMT_BYTE_REGS3},
    /* 0xab */ {"add-double", 2, FMT_BYTE_REGS3},
    /* 0xac */ {"sub-double", 2, FMT_BYTE_REGS3},
    /* 0xad */ {"mul-double", 2, FMT_BYTE_REGS3},
    /* 0xae */ {"div-double", 2, FMT_BYTE_REGS3},
    /* 0xaf */ {"rem-double", 2, FMT_BYTE_REGS3},
    /* 0xb0 */ {"add-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb1 */ {"sub-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb2 */ {"mul-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb3 */ {"div-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb4 */ {"rem-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb5 */ {"and-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb6 */ {"or-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb7 */ {"xor-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb8 */ {"shl-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xb9 */ {"shr-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xba */ {"ushr-int/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xbb */ {"add-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xbc */ {"sub-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xbd */ {"mul-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xbe */ {"div-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xbf */ {"rem-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc0 */ {"and-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc1 */ {"or-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc2 */ {"xor-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc3 */ {"shl-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc4 */ {"shr-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc5 */ {"ushr-long/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc6 */ {"add-float/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc7 */ {"sub-float/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc8 */ {"mul-float/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xc9 */ {"div-float/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xca */ {"rem-float/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xcb */ {"add-double/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xcc */ {"sub-double/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xcd */ {"mul-double/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xce */ {"div-double/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xcf */ {"rem-double/2addr", 1, FMT_NIBBLE_REGS},
    /* 0xd0 */ {"add-int/lit16", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd1 */ {"rsub-int", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd2 */ {"mul-int/lit16", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd3 */ {"div-int/lit16", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd4 */ {"rem-int/lit16", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd5 */ {"and-int/lit16", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd6 */ {"or-int/lit16", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd7 */ {"xor-int/lit16", 2, FMT_NIBBLE_REGS_LIT16},
    /* 0xd8 */ {"add-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xd9 */ {"rsub-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xda */ {"mul-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xdb */ {"div-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xdc */ {"rem-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xdd */ {"and-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xde */ {"or-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xdf */ {"xor-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xe0 */ {"shl-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xe1 */ {"shr-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xe2 */ {"ushr-int/lit8", 2, FMT_BYTE_REGS_LIT8},
    /* 0xe3 */ {"+iget-volatile", -2, FMT_NIBBLE_REGS_INDEX16},
    /* 0xe4 */ {"+iput-volatile", -2, FMT_NIBBLE_REGS_INDEX16},
    /* 0xe5 */ {"+sget-volatile", -2, FMT_REG_INDEX16},
    /* 0xe6 */ {"+sput-volatile", -2, FMT_REG_INDEX16},
    /* 0xe7 */ {"+iget-object-volatile", -2, FMT_NIBBLE_REGS_INDEX16},
    /* 0xe8 */ {"+iget-wide-volatile", -2, FMT_NIBBLE_REGS_INDEX16},
    /* 0xe9 */ {"+iput-wide-volatile", -2, FMT_NIBBLE_REGS_INDEX16},
    /* 0xea */ {"+sget-wide-volatile", -2, FMT_REG_INDEX16},
    /* 0xeb */ {"+sput-wide-volatile", -2, FMT_REG_INDEX16},
    /* 0xec */ {"^breakpoint", 0, FMT_NONE},
    /* 0xed */ {"^throw-verification-error", -2, FMT_VERIFY_ERROR},
    /* 0xee */ {"+execute-inline", -3, FMT_REG_LIST_INLINE},
    /* 0xef */ {"+execute-inline/range", -3, FMT_REG_RANGE_INLINE},
    /* 0xf0 */ {"+invoke-direct-empty", -3, FMT_REG_LIST_INDEX16},
    /* 0xf1 */ {kUnusedMnemonic, 0, FMT_NONE},
    /* 0xf2 */ {"+iget-quick", -2, FMT_NIBBLE_REGS_FIELD_OFFSET},
    /* 0xf3 */ {"+iget-wide-quick", -2, FMT_NIBBLE_REGS_FIELD_OFFSET},
    /* 0xf4 */ {"+iget-object-quick", -2, FMT_NIBBLE_REGS_FIELD_OFFSET},
    /* 0xf5 */ {"+iput-quick", -2, FMT_NIBBLE_REGS_FIELD_OFFSET},
    /* 0xf6 */ {"+iput-wide-quick", -2, FMT_NIBBLE_REGS_FIELD_OFFSET},
    /* 0xf7 */ {"+iput-object-quick", -2, FMT_NIBBLE_REGS_FIELD_OFFSET},
    /* 0xf8 */ {"+invoke-virtual-quick", -3, FMT_REG_LIST_VTABLE},
    /* 0xf9 */ {"+invoke-virtual-quick/range", -3, FMT_REG_RANGE_VTABLE},
    /* 0xfa */ {"+invoke-super-quick", -3, FMT_REG_LIST_VTABLE},
    /* 0xfb */ {"+invoke-super-quick/range", -3, FMT_REG_RANGE_VTABLE},
    /* 0xfc */ {"+iput-object-volatile", -2, FMT_NIBBLE_REGS_INDEX16},
    /* 0xfd */ {"+sget-object-volatile", -2, FMT_REG_INDEX16},
    /* 0xfe */ {"+sput-object-volatile", -2, FMT_REG_INDEX16},
    /* 0xff */ {kUnusedMnemonic, 0, FMT_NONE},
}};

inline constexpr bool widthsMatchFormats() {
    for (const OpcodeInfo& info : kOpcodeRows) {
        int units = info.width < 0 ? -info.width : info.width;
        if (units != insnFormatUnits(info.format)) return false;
        if ((info.width == 0) != (info.format == FMT_NONE)) return false;
    }
    return true;
}
static_assert(widthsMatchFormats(), "an opcode's width must be its format's length");

// ---- The tables, as constant data ------------------------------------------

// The signed width of each opcode; 0xff is never an instruction, whatever its
// row says.
inline constexpr std::array<int8_t, 256> kInsnWidthTable = [] {
    std::array<int8_t, 256> widths{};
    for (size_t op = 0; op < 0xff; ++op) widths[op] = kOpcodeRows[op].width;
    widths[0xff] = 0;
    return widths;
}();

// The format id of each opcode.
inline constexpr std::array<uint8_t, 256> kInsnFormatTable = [] {
    std::array<uint8_t, 256> formats{};
    for (size_t op = 0; op < 256; ++op) formats[op] = kOpcodeRows[op].format;
    return formats;
}();

// The constant mnemonic text of an opcode; never null. Opcodes outside 0 to
// 255 give "UNUSED".
constexpr const char* mnemonicOf(int opcode) {
    if (opcode < 0 || opcode > 0xff) return kUnusedMnemonic;
    return kOpcodeRows[static_cast<size_t>(opcode)].mnemonic;
}

}  // namespace kiv::bytecode
