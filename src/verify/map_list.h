// Pass 1: the map list, and the data map it makes room for.
#pragma once

#include <cstdint>

#include "verify/verify_state.h"

namespace kiv::verify {

// The map list at mapOff: order, bounds, the data-item budget, type codes,
// duplicates and required records. On success state->dataMap is a new,
// empty data map of the data sections that the map lists; when its memory
// cannot be had, a VerifyShortage is thrown.
bool validateMap(VerifyState* state, uint32_t mapOff);
// The one-bit mask of a section code; 0 after logging for an unknown code.
uint32_t mapTypeToBit(uint16_t type);

}  // namespace kiv::verify
