#include "verify/data_map.h"

#include <algorithm>

#include "platform/log.h"
#include "verify/verify_state.h"

namespace kiv::verify {

namespace {

// The most data items that pass 1 may count: entries of 6 bytes (an offset
// and a type) in no more than 0xFFFFFFEF bytes.
constexpr uint32_t kMaxDataItems = 0xFFFFFFEFu / 6;

// The section made from places[i], its bits from word `firstWord` on.
DataMap::Section sectionOf(std::span<const DataSectionPlace> places, size_t i, uint32_t first, uint32_t end,
                           size_t firstWord) {
    const DataSectionPlace& place = places[i];
    const bool inside = place.offset >= first && place.offset < end;
    const uint32_t stop = i + 1 < places.size() ? std::min(places[i + 1].offset, end) : end;
    const auto shift = static_cast<uint8_t>(std::countr_zero(uint32_t{place.alignment}));
    // The first offset on the alignment at or above the stretch's start.
    const auto firstUnit = static_cast<uint32_t>((uint64_t{place.offset} + (1u << shift) - 1) >> shift);
    return {place.offset, inside ? stop : place.offset, place.type, shift, firstUnit, firstWord};
}

// The words of a section's bits.
size_t wordsOf(const DataMap::Section& section) {
    const uint64_t endUnit = (uint64_t{section.end} + (1u << section.shift) - 1) >> section.shift;
    return endUnit > section.firstUnit ? static_cast<size_t>((endUnit - section.firstUnit + 63) / 64) : 0;
}

// The bit that stands for `offset` among all the sections' bits, when the
// offset lies in the section's stretch, on its alignment.
std::optional<size_t> bitOf(const DataMap::Section& section, uint32_t offset) {
    if (offset < section.offset || offset >= section.end || (offset & ((1u << section.shift) - 1)) != 0)
        return std::nullopt;
    return section.firstWord * 64 + ((offset >> section.shift) - section.firstUnit);
}

bool bitIsSetIn(const DataMap& map, size_t bit) {
    return ((map.starts[bit >> 6] >> (bit & 63)) & 1) != 0;
}

// The section of a type, or null.
const DataMap::Section* sectionOfType(const DataMap& map, uint16_t type) {
    const uint8_t slot = map.sectionBySlot[dataMapTypeSlot(type)];
    if (slot == 0) return nullptr;
    if (map.sections[slot - 1].type == type) return &map.sections[slot - 1];
    // A type that shares its slot with a data section code (no data section code does).
    for (const DataMap::Section& section : map.sections)
        if (section.type == type) return &section;
    return nullptr;
}

// The section whose stretch may hold `offset`: the last one that begins at
// or below it, or null.
const DataMap::Section* sectionAround(const DataMap& map, uint32_t offset) {
    const auto after = std::upper_bound(map.sections.begin(), map.sections.end(), offset,
                                        [](uint32_t o, const DataMap::Section& s) { return o < s.offset; });
    return after == map.sections.begin() ? nullptr : &*(after - 1);
}

}  // namespace

DataMap dataMapCreate(uint32_t capacity, uint32_t first, uint32_t end, std::span<const DataSectionPlace> places) {
    size_t words = 0;
    for (size_t i = 0; i < places.size(); ++i) words += wordsOf(sectionOf(places, i, first, end, words));
    const size_t bytes = words * sizeof(uint64_t);
    if (capacity > kMaxDataItems) throw VerifyShortage("data map", bytes, capacity);
    DataMap map;
    growForVerifier("data map", capacity, bytes, [&] {
        map.sections.reserve(places.size());
        size_t firstWord = 0;
        for (size_t i = 0; i < places.size(); ++i) {
            map.sections.push_back(sectionOf(places, i, first, end, firstWord));
            firstWord += wordsOf(map.sections.back());
            uint8_t& slot = map.sectionBySlot[dataMapTypeSlot(places[i].type)];
            if (slot == 0 && i < UINT8_MAX) slot = static_cast<uint8_t>(i + 1);
        }
        map.starts.assign(words, 0);
    });
    return map;
}

void dataMapAppend(DataMap* map, uint32_t offset, uint16_t type) {
    if (map->last && *map->last >= offset) {
        KLOGE("Out-of-order data map offset: 0x%x then 0x%x\n", *map->last, offset);
        return;
    }
    map->last = offset;
    const DataMap::Section* section = sectionOfType(*map, type);
    const std::optional<size_t> bit = section != nullptr ? bitOf(*section, offset) : std::nullopt;
    if (bit) map->starts[*bit >> 6] |= uint64_t{1} << (*bit & 63);
}

int dataMapLookup(const DataMap& map, uint32_t offset) {
    const DataMap::Section* section = sectionAround(map, offset);
    const std::optional<size_t> bit = section != nullptr ? bitOf(*section, offset) : std::nullopt;
    return bit && bitIsSetIn(map, *bit) ? section->type : -1;
}

bool dataMapExpect(const DataMap& map, uint32_t offset, uint16_t type) {
    if (const DataMap::Section* section = sectionOfType(map, type)) {
        const std::optional<size_t> bit = bitOf(*section, offset);
        if (bit && bitIsSetIn(map, *bit)) return true;
    }
    const int found = dataMapLookup(map, offset);
    if (found == type) return true;  // in another section of the type
    if (found < 0) {
        KLOGE("No data map entry found @ 0x%x; expected %x\n", offset, type);
    } else {
        KLOGE("Unexpected data map entry @ 0x%x: expected %x, found %x\n", offset, type, found);
    }
    return false;
}

}  // namespace kiv::verify
