// The instruction decoder: unpacks the operands of one instruction from its
// code units into a DecodedOp, by the format id that kInsnFormatTable gives
// for its opcode.
//
// The decoder writes only the fields that the instruction's format carries;
// every other field keeps what it held. It neither sizes instructions nor
// resolves indices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::bytecode {

// Entries of DecodedOp::argRegs.
inline constexpr int kMaxArgRegs = 5;

// One decoded instruction. The 32-bit operands hold bit patterns: a signed
// operand (a literal or a branch offset) is stored sign-extended to 32 bits
// and is read back as int32_t.
struct DecodedOp {
    uint32_t operandA = 0;
    uint32_t operandB = 0;
    uint64_t operandBWide = 0;  // the 64-bit literal of FMT_REG_LIT64 only
    uint32_t operandC = 0;      // or the first register of a register list
    uint32_t argRegs[kMaxArgRegs] = {};
    uint32_t opcode = 0;
};

enum DecodeResult : int {
    DECODE_OK = 0,
    // Fewer code units are available than the format has; nothing beyond
    // `opcode` was read or written (not even that when no unit is available).
    DECODE_TRUNCATED = 1,
    // The opcode has no format (an unassigned opcode, whose format id is 0);
    // logged, and only `opcode` was written.
    DECODE_UNKNOWN_FORMAT = 2,
    // A register list whose count is above its format's limit (5 for "35c"
    // and "35ms", 4 for "3inline"); logged, and only `opcode`, `operandA`
    // (the count) and `operandB` were written.
    DECODE_BAD_ARG_COUNT = 3,
};

// Decodes the instruction whose first code unit starts at pUnits.
//
// pUnits: the instruction's code units as stored in the file, two bytes each,
//   low byte first; any alignment.
// unitCount: how many whole code units are readable from pUnits on. The
//   decoder reads at most the units of the instruction's format and refuses
//   an instruction that needs more than unitCount.
// pOp: the record to fill.
DecodeResult unpackInsn(const uint8_t* pUnits, size_t unitCount, DecodedOp* pOp);

}  // namespace kiv::bytecode
