// The structural verifier's entry.
#pragma once

#include <cstdint>

// 0 when the mapped input is accepted, non-zero when it is refused (the
// reasons go to the platform log). Only reads the bytes.
int checkMappedKiv(const uint8_t* data, uint32_t length);
