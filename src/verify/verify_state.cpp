#include "verify/verify_state.h"

#include "platform/log.h"

namespace kiv::verify {

bool checkRangeInFile(const VerifyState* state, uint32_t start, uint32_t end, const char* label) {
    if (start <= end && end <= state->fileLength) return true;
    KLOGW("Bad offset range for %s: 0x%x..0x%x\n", label, start, end);
    return false;
}

bool reportIndexNotBelow(uint32_t value, uint32_t bound, const char* valueLabel, const char* boundLabel) {
    KLOGW("Bad index: %s(%u) > %s(%u)\n", valueLabel, value, boundLabel, bound);
    return false;
}

}  // namespace kiv::verify
