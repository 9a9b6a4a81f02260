#include "platform/power_of_two.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using namespace kiv::platform;

TEST(RoundUpToPowerOfTwo, Edges) {
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 4},
        {5, 8},
        {8, 8},
        {9, 16},
        {0x40000001u, 0x80000000u},
        {0x7fffffffu, 0x80000000u},
        {0x80000000u, 0x80000000u},
        {0x80000001u, 0},
        {0xffffffffu, 0},
    };
    for (const auto& [x, expected] : cases) {
        EXPECT_EQ(roundUpToPowerOfTwo(x), expected) << std::hex << x;
    }
}
