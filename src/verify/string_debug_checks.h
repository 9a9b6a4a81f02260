// Pass 2 over the string data and debug-info items.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> validateStringData(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateDebugInfo(VerifyState* state, uint32_t item);

}  // namespace kiv::verify
