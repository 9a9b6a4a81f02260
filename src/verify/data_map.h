// The data map: which data item starts at which offset, and its map item
// type. Made at the end of pass 1, filled by pass 2 with every data item it
// meets (in increasing offset order) and consulted by pass 3.
//
// Its size follows the data area, not the number of items. Every data item
// lies in the data section of its type, and the map list gives each data
// section its type and its place: from its offset up to the next section's
// (or the end of the data area), a stretch that no other section shares.
// Per data section the map keeps its type and a bitmap of the item starts,
// one bit per alignment unit of the section (a byte, or four for the
// sections aligned to 4). A lookup finds the section of an offset among the
// few and tests one bit; where the type is known (an append, an expected
// type) the section is found by the type at once.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kiv::verify {

// A data section of the map list, as the data map is made from it.
struct DataSectionPlace {
    uint32_t offset;    // the map list record's offset
    uint16_t type;      // its map item type
    uint8_t alignment;  // of its items: 1 or 4
};

struct DataMap {
    struct Section {
        uint32_t offset;  // where its stretch begins
        uint32_t end;     // where it ends: offsets in [offset, end)
        uint16_t type;
        uint8_t shift;  // log2 of the alignment
        // Its bit i stands for offset (firstUnit + i) << shift; its bits
        // begin at word firstWord of `starts`.
        uint32_t firstUnit;
        size_t firstWord;
    };
    // By rising offset.
    std::vector<Section> sections;
    // 1 + the index in `sections` of a section by its type's slot
    // (dataMapTypeSlot), 0 for none: the data section codes have a slot each.
    std::array<uint8_t, 32> sectionBySlot{};
    // The item starts of every section, bit (i & 63) of word (i >> 6) for
    // the bit i of all the sections' bits laid end to end.
    std::vector<uint64_t> starts;
    // The last offset handed to dataMapAppend in rising order, whether it was
    // entered or not.
    std::optional<uint32_t> last;
};

// The slot of a type in DataMap::sectionBySlot: distinct for the codes
// 0x1001 to 0x1003 and 0x2000 to 0x2006.
constexpr size_t dataMapTypeSlot(uint16_t type) {
    return ((type >> 9) & 0x18) | (type & 7);
}

// A new, empty map for `capacity` data items (pass 1's count of them, the
// map list's own record included) in the data sections `places` (by rising
// offset) of the data area [first, end): a section whose offset lies outside
// the data area has no stretch. Throws a VerifyShortage naming the data map
// with the capacity when its memory cannot be had, and for a capacity above
// 0x2AAAAAA7 whatever the memory (an image that lists more data items than
// 32 bits of 6-byte entries could hold is refused on every host alike).
// Logs nothing.
DataMap dataMapCreate(uint32_t capacity, uint32_t first, uint32_t end, std::span<const DataSectionPlace> places);
// Enters an item after the last one. An offset not above the last one
// handed in is logged ("Out-of-order data map offset: 0x%x then 0x%x\n") and
// not entered; the caller is not told and goes on. An item outside the
// stretch of a section of its type, or off its alignment, is not entered
// either, without a text: of pass 2's walks only one that then fails (its
// items beyond the end of its section) meets one, and pass 3 does not
// follow it.
void dataMapAppend(DataMap* map, uint32_t offset, uint16_t type);
// The type entered for an offset (0 to 0xFFFF), or -1 when there is none.
int dataMapLookup(const DataMap& map, uint32_t offset);
// True when the offset was entered with that type; else logs ("No data map
// entry found @ 0x%x; expected %x\n" or "Unexpected data map entry @ 0x%x:
// expected %x, found %x\n") and returns false.
bool dataMapExpect(const DataMap& map, uint32_t offset, uint16_t type);

// Calls visit(offset) for every item entered with `type`, in rising order.
template <typename Visit>
void dataMapForEach(const DataMap& map, uint16_t type, Visit&& visit) {
    for (size_t s = 0; s < map.sections.size(); ++s) {
        const DataMap::Section& section = map.sections[s];
        if (section.type != type) continue;
        const size_t lastWord = s + 1 < map.sections.size() ? map.sections[s + 1].firstWord : map.starts.size();
        for (size_t word = section.firstWord; word < lastWord; ++word) {
            for (uint64_t bits = map.starts[word]; bits != 0; bits &= bits - 1) {
                const size_t bit = (word - section.firstWord) * 64 + static_cast<size_t>(std::countr_zero(bits));
                visit(static_cast<uint32_t>((section.firstUnit + bit) << section.shift));
            }
        }
    }
}

}  // namespace kiv::verify
