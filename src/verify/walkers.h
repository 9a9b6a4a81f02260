// The section walkers and the drivers of pass 2 (each item by itself) and
// pass 3 (items against each other).
//
// The failure chain, innermost first: the failing check's own text, "Trouble
// with item %d @ offset 0x%x\n" from the walker when an item check refused
// an item, the pass line ("Swap of section type %04x failed\n" or
// "Cross-item verify of section type %04x failed\n"), then "ERROR: Byte
// swap + verify failed\n".
#pragma once

#include <cstdint>
#include <span>

#include "verify/section_types.h"
#include "verify/verify_state.h"

namespace kiv::verify {

// Walks `count` items from `offset`: each aligned (the gap must be zero
// bytes inside the image), handed to `check`, its end bounded by the image,
// and entered in the data map under `mapType` unless that is -1. Then
// *pEndOffset (when given) holds the end of the last item, or `offset` when
// there is none.
bool walkSectionItems(VerifyState* state, uint32_t offset, uint32_t count, ItemCheckCallback check,
                      uint32_t alignment, uint32_t* pEndOffset, int32_t mapType);
// An id section: its record must agree with the header's two fields and
// start on a multiple of 4; items aligned to 4, none entered in the data map.
bool walkIdSection(VerifyState* state, uint32_t offset, uint32_t count, uint32_t expectedOffset,
                   uint32_t expectedCount, ItemCheckCallback check, uint32_t* pEndOffset);
// A data section: it must start inside the data area and end inside it.
bool walkDataSection(VerifyState* state, uint32_t offset, uint32_t count, ItemCheckCallback check,
                     uint32_t alignment, uint32_t* pEndOffset, int32_t mapType);
bool validateHeaderEntry(VerifyState* state, uint32_t offset, uint32_t count, uint32_t* pEndOffset);
bool validateMapListEntry(VerifyState* state, uint32_t offset, uint32_t count, uint32_t* pEndOffset);

// The pass line of a section that failed: "Swap of section type %04x
// failed\n" (pass 2) or "Cross-item verify of section type %04x failed\n"
// (pass 3).
void logSectionFailure(const WalkedSection& section);

// Pass 2 and pass 3 over the map list that pass 1 accepted.
bool runItemPass(VerifyState* state, uint32_t mapOff);
bool crossCheckAllSections(VerifyState* state, uint32_t mapOff);
// The same over another table of section types (for tests of the drivers).
bool runItemPass(VerifyState* state, uint32_t mapOff, std::span<const SectionType> table);
bool crossCheckAllSections(VerifyState* state, uint32_t mapOff, std::span<const SectionType> table);

}  // namespace kiv::verify
