#include "bytecode/decoder.h"

#include "bytecode/opcodes.h"
#include "model/byte_cursor.h"
#include "platform/log.h"

namespace kiv::bytecode {

using namespace kiv::model;

namespace {

// Code unit i of an instruction whose units the caller has counted.
uint32_t unitAt(const uint8_t* pUnits, size_t i) {
    return loadU16(pUnits + 2 * i);
}

// The low `bits` bits of value, sign-extended to a 32-bit pattern.
uint32_t signExtend(uint32_t value, unsigned bits) {
    // Flipping the sign bit and then subtracting it carries the sign upward: for bits 4, 0xf
    // becomes 7, then 7 - 8 = 0xffffffff, while 0x7 becomes 15, then 7 again.
    const uint32_t signBit = 1u << (bits - 1);
    return ((value & ((signBit << 1) - 1)) ^ signBit) - signBit;
}

// Fills argRegs entries [0, count) from the nibbles of packed, lowest first.
void unpackNibbles(uint32_t packed, uint32_t count, DecodedOp* pOp) {
    // 0x4321 with count 3 gives 1, 2, 3. Callers pass a 16-bit unit, so entries past the fourth
    // would only be zeros.
    for (uint32_t i = 0; i < count; i++) pOp->argRegs[i] = (packed >> (4 * i)) & 0xf;
}

}  // namespace

// Hot: the listing decodes every instruction.
[[gnu::hot]] DecodeResult unpackInsn(const uint8_t* pUnits, size_t unitCount, DecodedOp* pOp) {
    if (unitCount == 0) return DECODE_TRUNCATED;
    const uint32_t u0 = unitAt(pUnits, 0);
    pOp->opcode = u0 & 0xff;

    // An opcode without a format is no instruction; every other one has a
    // format id from 1 to kInsnFormatCount - 1.
    const int format = kInsnFormatTable[pOp->opcode];
    if (format == FMT_NONE || format >= kInsnFormatCount) {
        KLOGW("Can't decode unexpected format %d (op=%d)\n", format, static_cast<int>(pOp->opcode));
        return DECODE_UNKNOWN_FORMAT;
    }
    if (static_cast<size_t>(insnFormatUnits(format)) > unitCount) return DECODE_TRUNCATED;

    const uint32_t highByte = u0 >> 8;
    const uint32_t nibbleA = highByte & 0xf;
    const uint32_t nibbleB = u0 >> 12;
    // Later units only for the formats that have them.
    auto unit = [&](size_t i) { return unitAt(pUnits, i); };
    auto unit32 = [&](size_t i) { return unit(i) | unit(i + 1) << 16; };

    switch (format) {
    case FMT_OPCODE_ONLY:
    case FMT_BYTE_REG:
        pOp->operandA = highByte;
        break;
    case FMT_NIBBLE_REGS:
        pOp->operandA = nibbleA;
        pOp->operandB = nibbleB;
        break;
    case FMT_NIBBLE_REG_LIT4:
        pOp->operandA = nibbleA;
        pOp->operandB = signExtend(nibbleB, 4);
        break;
    case FMT_BRANCH8:
        pOp->operandA = signExtend(highByte, 8);
        break;
    case FMT_VERIFY_ERROR:
    case FMT_BYTE_REG_REG16:
    case FMT_REG_LIT16_HIGH:
    case FMT_REG_INDEX16:
        pOp->operandA = highByte;
        pOp->operandB = unit(1);
        break;
    case FMT_BRANCH16:
        pOp->operandA = signExtend(unit(1), 16);
        break;
    case FMT_REG_BRANCH16:
    case FMT_REG_LIT16:
        pOp->operandA = highByte;
        pOp->operandB = signExtend(unit(1), 16);
        break;
    case FMT_BYTE_REGS3:
        pOp->operandA = highByte;
        pOp->operandB = unit(1) & 0xff;
        pOp->operandC = unit(1) >> 8;
        break;
    case FMT_BYTE_REGS_LIT8:
        pOp->operandA = highByte;
        pOp->operandB = unit(1) & 0xff;
        pOp->operandC = signExtend(unit(1) >> 8, 8);
        break;
    case FMT_NIBBLE_REGS_BRANCH16:
    case FMT_NIBBLE_REGS_LIT16:
        pOp->operandA = nibbleA;
        pOp->operandB = nibbleB;
        pOp->operandC = signExtend(unit(1), 16);
        break;
    case FMT_NIBBLE_REGS_INDEX16:
    case FMT_NIBBLE_REGS_FIELD_OFFSET:
        pOp->operandA = nibbleA;
        pOp->operandB = nibbleB;
        pOp->operandC = unit(1);
        break;
    case FMT_REG16_PAIR:
        pOp->operandA = unit(1);
        pOp->operandB = unit(2);
        break;
    case FMT_BRANCH32:
        pOp->operandA = unit32(1);
        break;
    case FMT_REG_PAYLOAD32:
    case FMT_REG_LIT32:
    case FMT_REG_STRING32:
        pOp->operandA = highByte;
        pOp->operandB = unit32(1);
        break;
    case FMT_REG_LIST_INDEX16:
    case FMT_REG_LIST_VTABLE: {
        const uint32_t count = nibbleB;
        pOp->operandA = count;
        pOp->operandB = unit(1);
        if (count > 5) {
            KLOGW("Invalid arg count in 35c/35ms (%d)\n", static_cast<int>(count));
            return DECODE_BAD_ARG_COUNT;
        }
        uint32_t inU2 = count;
        if (count == 5) {
            pOp->argRegs[4] = nibbleA;
            inU2 = 4;
        }
        unpackNibbles(unit(2), inU2, pOp);
        if (count > 0) pOp->operandC = pOp->argRegs[0];
        break;
    }
    case FMT_REG_LIST_INLINE: {
        const uint32_t count = nibbleB;
        pOp->operandA = count;
        pOp->operandB = unit(1);
        if (count > 4) {
            KLOGW("Invalid arg count in 3inline (%d)\n", static_cast<int>(count));
            return DECODE_BAD_ARG_COUNT;
        }
        unpackNibbles(unit(2), count, pOp);
        if (count > 0) pOp->operandC = pOp->argRegs[0];
        break;
    }
    case FMT_REG_RANGE_INDEX16:
    case FMT_REG_RANGE_VTABLE:
    case FMT_REG_RANGE_INLINE:
        pOp->operandA = highByte;
        pOp->operandB = unit(1);
        pOp->operandC = unit(2);
        break;
    case FMT_REG_LIT64:
        pOp->operandA = highByte;
        pOp->operandBWide = static_cast<uint64_t>(unit32(1)) | static_cast<uint64_t>(unit32(3)) << 32;
        break;
    default:  // the reserved ids carry nothing beyond the opcode
        break;
    }
    return DECODE_OK;
}

}  // namespace kiv::bytecode
