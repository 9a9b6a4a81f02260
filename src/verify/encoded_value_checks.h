// Pass 2 over the annotation items and encoded array items, and the walks
// of encoded values, annotations and arrays that they are made of.
//
// Positions are offsets from the first byte of the image. A walk may step
// over a numeric payload without reading it, so a position may lie beyond
// the end of the image (even beyond 2^32); every read first compares it
// with the end, and nothing at or past the end is read.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> itemCheckAnnotation(VerifyState* state, uint32_t item);
std::optional<uint64_t> itemCheckArrayItem(VerifyState* state, uint32_t item);

// One encoded_annotation from its type_idx, one encoded_array from its size:
// the position just past it, or none after the failure's texts (innermost
// first, then one "Bogus encoded_array value\n" for every array open around
// the failure). Nested arrays and annotations are walked on
// state->openValues, not on the call stack.
std::optional<uint64_t> walkEncodedAnnotation(VerifyState* state, uint64_t annotation);
std::optional<uint64_t> walkEncodedArray(VerifyState* state, uint64_t array);

}  // namespace kiv::verify
