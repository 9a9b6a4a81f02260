// The length of an instruction in a method's code: by the width table for an
// instruction, by its own sizing units for the three payloads that the table
// does not describe.
//
// A payload starts with a unit whose low byte is 0 (so it decodes as opcode
// 0x00, "nop"): 0x0100 a packed-switch table of (size + 2) × 2 units, 0x0200
// a sparse-switch table of size × 4 + 2 units, 0x0300 an array of
// (element width × count + 1) / 2 + 4 units, where size is unit 1, the
// element width unit 1 and the count units 2 and 3.
#pragma once

#include <cstdint>

#include "bytecode/opcodes.h"
#include "model/byte_cursor.h"

namespace kiv::bytecode {

inline constexpr uint16_t kPackedSwitchIdent = 0x0100;
inline constexpr uint16_t kSparseSwitchIdent = 0x0200;
inline constexpr uint16_t kArrayDataIdent = 0x0300;

// What insnWidthAt gives when the units that size a payload are not there.
inline constexpr uint64_t kWidthPastEnd = UINT64_MAX;

// The width in code units of the instruction or payload whose first unit is
// the first of the `available` units at pUnits (at least one; all of them
// readable). A payload's sizing units are read only when they are there, and
// kWidthPastEnd is given when they are not; a width above `available` means
// the code ends inside the instruction. 0 for a zero-width opcode. Payload
// widths are computed in 64 bits, so that no count makes them wrap.
inline uint64_t insnWidthAt(const uint8_t* pUnits, uint64_t available) {
    const uint16_t u0 = model::loadU16(pUnits);
    if (u0 == kPackedSwitchIdent || u0 == kSparseSwitchIdent) {
        if (available < 2) return kWidthPastEnd;
        const uint64_t entries = model::loadU16(pUnits + 2);
        return u0 == kPackedSwitchIdent ? (entries + 2) * 2 : entries * 4 + 2;
    }
    if (u0 == kArrayDataIdent) {
        if (available < 4) return kWidthPastEnd;
        const uint64_t elementWidth = model::loadU16(pUnits + 2);
        const uint64_t count = model::loadU16(pUnits + 4) | uint64_t{model::loadU16(pUnits + 6)} << 16;
        return (elementWidth * count + 1) / 2 + 4;
    }
    const int w = kInsnWidthTable[u0 & 0xff];
    return static_cast<uint64_t>(w < 0 ? -w : w);
}

}  // namespace kiv::bytecode
