// The structural verifier's entry.
#pragma once

#include <cstdint>

namespace kiv::verify {

// Examines a mapped image in place before it is parsed: 0 when it is
// accepted, 1 when it is refused (the reasons go to the platform log, one
// line per step of the failure chain, innermost first). An optimised image
// ("kiw\n") is accepted without any check. Only reads the bytes. Memory
// that a check cannot have refuses the image as well, with a line that
// names what it was for ("Unable to allocate %s (size 0x%x)\n"); nothing
// is thrown out of it.
int checkMappedKiv(const uint8_t* pData, uint32_t dataLength);

// The checks of an image whose magic is "kiv\n": 0 accepted, 1 refused.
int checkKivImage(const uint8_t* pData, uint32_t dataLength);

}  // namespace kiv::verify
