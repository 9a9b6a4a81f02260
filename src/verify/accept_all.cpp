// The structural checks are not built yet: every image is accepted as it is.
#include "verify/verify.h"

int checkMappedKiv(const uint8_t*, uint32_t) {
    return 0;
}
