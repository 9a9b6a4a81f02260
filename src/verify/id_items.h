// Pass 2 over the id sections: each item inside the file, each of its
// indices below the size of the table it points into.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> validateStringIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateTypeIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateProtoIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateFieldIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateMethodIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateClassDefItem(VerifyState* state, uint32_t item);

}  // namespace kiv::verify
