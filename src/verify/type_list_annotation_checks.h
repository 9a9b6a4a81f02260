// Pass 2 over the type lists, annotation sets, their ref lists and the
// annotations directories, and the three entry lists of a directory.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> validateTypeList(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateAnnotationSetRefList(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateAnnotationSetItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateAnnotationsDirectory(VerifyState* state, uint32_t item);

// `count` 8-byte entries from `first`: inside the image, each index below its
// table's size and above the previous entry's. The position just past the
// last entry, or none after the failing test's text (a count of 0x20000000
// or more has none).
std::optional<uint64_t> validateFieldAnnotationList(VerifyState* state, uint32_t count, uint32_t first);
std::optional<uint64_t> validateMethodAnnotationList(VerifyState* state, uint32_t count, uint32_t first);
std::optional<uint64_t> validateParameterAnnotationList(VerifyState* state, uint32_t count, uint32_t first);

}  // namespace kiv::verify
