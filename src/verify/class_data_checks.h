// Pass 2 over the class_data_items: the four member lists of each, decoded
// with the shared decoder and judged entry by entry.
#pragma once

#include <cstdint>
#include <optional>

#include "model/class_data.h"
#include "verify/verify_state.h"

std::optional<uint64_t> itemCheckClassData(VerifyState* state, uint32_t item);

// The lists in order (static fields, instance fields, direct methods,
// virtual methods); the first failure ends them.
bool validateClassDataLists(VerifyState* state, const DecodedClassData* data);
// One field list: each index below fieldIdsSize, STATIC set exactly when
// `expectStatic`, no flag outside the field flags.
bool validateFieldList(VerifyState* state, uint32_t count, const FieldEntry* fields, bool expectStatic);
// One method list: each index below methodIdsSize, direct flags exactly
// when `expectDirect`, no flag outside the method flags (SYNCHRONIZED only
// with NATIVE), code exactly when neither NATIVE nor ABSTRACT.
bool validateMethodList(VerifyState* state, uint32_t count, const MethodEntry* methods, bool expectDirect);
