// Pass 3 over the class definitions, class data, annotation sets, their ref
// lists and the annotations directories.
#pragma once

#include <cstdint>
#include <optional>

#include "verify/verify_state.h"

std::optional<uint64_t> linkCheckClassDef(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckClassData(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationSetRefs(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationSet(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationsDir(VerifyState* state, uint32_t item);

// True when the offset is 0, or the class that the class_data_item there
// describes (taken from its first member) is none or `classIdx`.
bool classDataBelongsTo(VerifyState* state, uint32_t classDataOff, uint32_t classIdx);
// True when the offset is 0, or the class that the annotations directory
// there describes (taken from its first entry) is none or `classIdx`.
bool annotationsDirectoryMatchesClass(VerifyState* state, uint32_t annotationsOff, uint32_t classIdx);
