// Pass 2 over the code items: the head, the code units, and when the item
// has tries, the padding, the handler list and the try array.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> validateCodeItem(VerifyState* state, uint32_t item);

}  // namespace kiv::verify
