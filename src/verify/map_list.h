// Pass 1: the map list, and the data map it makes room for.
#pragma once

#include <cstdint>

#include "verify/verify_state.h"

// The map list at mapOff: order, bounds, the data-item budget, type codes,
// duplicates and required records. On success state->pDataMap holds a new,
// empty data map with room for every data item that the map lists.
bool validateMap(VerifyState* state, uint32_t mapOff);
// The one-bit mask of a section code; 0 after logging for an unknown code.
uint32_t mapTypeToBit(uint16_t type);
