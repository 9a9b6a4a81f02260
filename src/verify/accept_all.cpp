// The accepting stand-in that the open-and-map flow calls until the
// verifier is complete (see verify.h).
#include "verify/verify.h"

int acceptMappedKiv(const uint8_t*, uint32_t) {
    return 0;
}
