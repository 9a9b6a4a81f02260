#include "bytecode/insn_width.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace kiv::bytecode;

namespace {

// The width may exceed the units supplied: const-wide reports 5 from its first unit alone.
struct WidthCase {
    const char* what;
    std::vector<uint16_t> units;  // all the units there are
    uint64_t width;
};

// Each case's units in a heap block of exactly their size, so that the
// sanitizer build sees a sizing unit read past them.
TEST(InsnWidth, Table) {
    // The payload widths follow from their sizes: packed-switch 4 + 2n (3 gives 10), sparse-switch
    // 2 + 4n (2 gives 10), array 4 + (n * width + 1) / 2, so 5 single bytes round up to 3 units
    // and give 7.
    const WidthCase cases[] = {
        {"nop", {0x0000}, 1},
        {"a unit of low byte 0 that is no payload ident", {0x0400}, 1},
        {"return-void", {0x000e}, 1},
        {"const-wide, even with only its first unit there", {0x0018}, 5},
        {"an optimised-only opcode counts its units", {0x00ee}, 3},
        {"unassigned", {0x003e}, 0},
        {"breakpoint", {0x00ec}, 0},
        {"0xff", {0x10ff}, 0},
        {"packed-switch of 3", {0x0100, 3}, 10},
        {"packed-switch without its size", {0x0100}, kWidthPastEnd},
        {"packed-switch of 0xffff", {0x0100, 0xffff}, 0x20002},
        {"sparse-switch of 2", {0x0200, 2}, 10},
        {"sparse-switch without its size", {0x0200}, kWidthPastEnd},
        {"sparse-switch of 0xffff", {0x0200, 0xffff}, 0x3fffe},
        {"array of 3 four-byte elements", {0x0300, 4, 3, 0}, 10},
        {"array of 5 bytes", {0x0300, 1, 5, 0}, 7},
        {"array with its count's high unit", {0x0300, 2, 0, 1}, 0x10004},
        {"array without its count's high unit", {0x0300, 4, 3}, kWidthPastEnd},
        {"array without its element width", {0x0300}, kWidthPastEnd},
        {"array of 2^32 - 1 elements of 0xffff bytes, in 64 bits", {0x0300, 0xffff, 0xffff, 0xffff},
         (uint64_t{0xffff} * 0xffffffffu + 1) / 2 + 4},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Two bytes per unit, with no slack after the last.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[2 * c.units.size()]);
        std::memcpy(bytes.get(), c.units.data(), 2 * c.units.size());
        EXPECT_EQ(insnWidthAt(bytes.get(), c.units.size()), c.width);
    }
}

}  // namespace
