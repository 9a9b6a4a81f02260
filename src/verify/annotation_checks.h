// The parts of the annotation and encoded-array checks that are called, and
// tested, by themselves: the walks of encoded values, annotations and arrays,
// and the three entry lists of an annotations directory.
//
// Positions are offsets from the first byte of the image. A walk may step
// over a numeric payload without reading it, so a position may lie beyond
// the end of the image (even beyond 2^32); every read first compares it
// with the end, and nothing at or past the end is read.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

// ---- Encoded values (encoded_value_checks.cpp) -----------------------------

// The n bytes (1 to 4) at the cursor as an unsigned little-endian number, the
// cursor moved past them; none when they do not all lie inside the image
// (after the range text with "data..data + size"; the cursor stays).
std::optional<uint32_t> readSizedLittleEndian(const VerifyState* state, ByteCursor* cursor, uint32_t n);

// One encoded_value from its header byte, one encoded_annotation from its
// type_idx, one encoded_array from its size: the position just past it, or
// none after the failure's texts (innermost first, then one "Bogus
// encoded_array value\n" for every array open around the failure). Nested
// arrays and annotations are walked on state->openValues, not on the call
// stack.
std::optional<uint64_t> walkEncodedValue(VerifyState* state, uint64_t value);
std::optional<uint64_t> walkEncodedAnnotation(VerifyState* state, uint64_t annotation);
std::optional<uint64_t> walkEncodedArray(VerifyState* state, uint64_t array);

// ---- Annotations directory lists (type_list_annotation_checks.cpp) ---------

// `count` 8-byte entries from `first`: inside the image, each index below its
// table's size and above the previous entry's. The position just past the
// last entry, or none after the failing test's text (a count of 0x20000000
// or more has none).
std::optional<uint64_t> validateFieldAnnotationList(VerifyState* state, uint32_t count, uint32_t first);
std::optional<uint64_t> validateMethodAnnotationList(VerifyState* state, uint32_t count, uint32_t first);
std::optional<uint64_t> validateParameterAnnotationList(VerifyState* state, uint32_t count, uint32_t first);
