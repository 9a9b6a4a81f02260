// Pass 2 over the code items: the head, the code units, and when the item
// has tries, the padding, the handler list and the try array.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/kiv_format.h"
#include "verify/verify_state.h"

std::optional<uint64_t> validateCodeItem(VerifyState* state, uint32_t item);

// The tries and the handler list of the code item at `item` (its head at
// `code`, the code units and padding already checked): the end of the
// handler list, or none after the failing test's text.
std::optional<uint64_t> validateTriesAndHandlers(VerifyState* state, uint32_t item, const CodeItem* code);

// The `handlersSize` handlers from `firstOffset` (counted from the start of
// the handler list), each well formed, its type indices below typeIdsSize
// and its addresses inside the code. Each handler's offset goes to
// handlerOffsets[i], which must hold handlersSize entries; the offsets come
// out strictly increasing. Returns the offset just past the last handler
// (never 0), or 0 after the failing test's text.
uint32_t validateCatchHandlers(VerifyState* state, uint32_t item, const CodeItem* code, uint32_t firstOffset,
                               uint32_t handlersSize, std::vector<uint32_t>* handlerOffsets);
