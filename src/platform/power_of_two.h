// Rounding to powers of two, for tables whose size is one.
#pragma once

#include <cstdint>

namespace kiv::platform {

// The smallest power of two not below x for x in 1..2^31; 0 for 0 and for
// every x above 2^31.
inline uint32_t roundUpToPowerOfTwo(uint32_t x) {
    x -= 1;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;
}

}  // namespace kiv::platform
