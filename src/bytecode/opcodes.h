// The instruction tables: for each of the 256 opcodes its instruction format,
// its signed width in 16-bit code units and its mnemonic.
//
// The opcode of an instruction is the low byte of its first code unit. A
// width w > 0 is an instruction of w units; w < 0 one of -w units that only
// optimised images contain; w == 0 no instruction (the unassigned opcodes and
// the breakpoint opcode). The width's magnitude is always the unit count of
// the opcode's format, and the width is 0 exactly for FMT_NONE.
#pragma once

#include <cstdint>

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

// A new malloc'd block of 256 format ids, entry i for opcode i; null when the
// allocation fails. The caller releases it with free.
uint8_t* makeOpcodeFormatTable();

// Writes a debug line to the log, then returns a new malloc'd block of 256
// signed widths, entry i for opcode i; null when the allocation fails. The
// caller releases it with free.
int8_t* makeOpcodeWidthTable();

// The constant mnemonic text of an opcode; never null. Opcodes outside 0 to
// 255 give "UNUSED".
const char* mnemonicOf(int opcode);
