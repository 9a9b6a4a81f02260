// The one table of the 18 section types of the map list. Both pass drivers
// dispatch through its rows; nothing else looks a section code up.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "verify/verify_state.h"

namespace kiv::verify {

// How pass 2 takes a section on.
enum class SectionKind : uint8_t {
    kHeader,   // the header: validateHeaderEntry
    kMapList,  // the map list: validateMapListEntry
    kIds,      // an id section: walkIdSection against the header's two fields
    kData,     // a data section: walkDataSection, every item entered in the data map
};

struct SectionType {
    uint16_t code;
    // The section's word in the log texts ("Map is missing %s entry\n"), or
    // null for the sections that no text names.
    const char* word;
    // The section's bit in the set of seen types (mapTypeToBit).
    uint8_t bit;
    // The alignment of its items in passes 2 and 3 (1 or 4); 0 for the two
    // single structures, which are not walked item by item.
    uint8_t alignment;
    SectionKind kind;
    // For id sections: the byte offsets in HeaderItem of the section's size
    // field and of its offset field; 0 for every other section.
    uint8_t headerSizeField;
    uint8_t headerOffField;
    // The pass-2 check of each item (every id and data section has one),
    // and the pass-3 check, or null for the sections that have none.
    ItemCheckCallback itemCheck;
    ItemCheckCallback crossCheck;
    // Pass 3 walks the section with the class-seen bitmap of type indices
    // and as many scratch bits (VerifyState's pClassSeenBits and
    // pTypeScratchBits): the class definitions.
    bool typeBitmaps;
};

// An id section's size and offset fields in the header.
inline uint32_t idSectionSize(const SectionType& row, const model::HeaderItem* header) {
    return model::loadU32(reinterpret_cast<const uint8_t*>(header) + row.headerSizeField);
}
inline uint32_t idSectionOff(const SectionType& row, const model::HeaderItem* header) {
    return model::loadU32(reinterpret_cast<const uint8_t*>(header) + row.headerOffField);
}

extern const std::array<SectionType, 18> kSectionTypes;

// The row of a code in a table, or null when the code has none. The pass
// drivers take the table as an argument (the verifier's is kSectionTypes).
const SectionType* findSectionType(std::span<const SectionType> table, uint16_t code);

}  // namespace kiv::verify
