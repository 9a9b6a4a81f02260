// Pass 3 over the class definitions, class data, annotation sets, their ref
// lists and the annotations directories.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> linkCheckClassDef(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckClassData(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationSetRefs(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationSet(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationsDir(VerifyState* state, uint32_t item);

}  // namespace kiv::verify
