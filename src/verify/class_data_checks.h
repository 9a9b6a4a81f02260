// Pass 2 over the class_data_items: the four member lists of each, read
// with the shared cursor and judged entry by entry.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> itemCheckClassData(VerifyState* state, uint32_t item);

}  // namespace kiv::verify
