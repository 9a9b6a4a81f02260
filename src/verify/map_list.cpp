// Pass 1: the map list, and the data map it makes room for.
#include "verify/map_list.h"

#include <array>
#include <span>

#include "platform/log.h"
#include "verify/data_map.h"
#include "verify/section_types.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

// The largest count whose records fit in 32 bits of length (x 12 = 0xFFFFFFFC).
constexpr uint32_t kMaxMapCount = 0x15555555;

// The last id section code: the codes above it are counted against the
// data-item budget (the map list's, and unknown codes', included).
constexpr uint16_t kLastIdSection = kMapClassDefs;

}  // namespace

uint32_t mapTypeToBit(uint16_t type) {
    const SectionType* row = findSectionType(kSectionTypes, type);
    if (row == nullptr) {
        KLOGE("Unknown map item type %04x\n", type);
        return 0;
    }
    return uint32_t{1} << row->bit;
}

bool validateMap(VerifyState* state, uint32_t mapOff) {
    const HeaderItem* header = state->pHeader;

    // The count must be there before it is read.
    if (!checkRangeInFile(state, mapOff, mapOff + kMapListHeaderSize, "mapOff..mapOff + 4")) return false;
    ByteCursor cursor = fileCursor(state, mapOff);
    uint32_t count = 0;
    if (!cursor.readU32(&count)) return false;
    if (count > kMaxMapCount) return false;
    const uint32_t recordsStart = mapOff + kMapListHeaderSize;
    if (!checkRangeInFile(state, recordsStart, recordsStart + count * uint32_t{sizeof(MapItem)}, "item"))
        return false;

    uint32_t seen = 0;
    uint32_t dataItems = 0;
    uint32_t left = header->dataSize;
    uint32_t previousOffset = 0;
    // The data sections, each code at most once.
    std::array<DataSectionPlace, kSectionTypes.size()> dataSections{};
    size_t dataSectionCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const MapItem* record = cursor.readRecord<MapItem>();
        if (record == nullptr) return false;
        const uint32_t offset = record->offset;
        const uint32_t size = record->size;
        if (i > 0 && previousOffset >= offset) {
            KLOGE("Out-of-order map item: 0x%x then 0x%x\n", previousOffset, offset);
            return false;
        }
        if (offset >= header->fileSize) {
            KLOGE("Map item after end of file: %x, size 0x%x\n", offset, header->fileSize);
            return false;
        }
        if (record->type > kLastIdSection) {
            if (size > left) {
                KLOGE("Unrealistically many items in the data section: at least %d\n",
                      static_cast<int>(dataItems + size));
                return false;
            }
            left -= size;
            dataItems += size;
        }
        const uint32_t bit = mapTypeToBit(record->type);
        if (bit == 0) return false;
        if ((seen & bit) != 0) {
            KLOGE("Duplicate map section of type 0x%x\n", record->type);
            return false;
        }
        seen |= bit;
        previousOffset = offset;
        const SectionType* row = findSectionType(kSectionTypes, record->type);  // known, and met once
        if (row->kind == SectionKind::kData) dataSections[dataSectionCount++] = {offset, record->type, row->alignment};
    }

    // The header and the map list first, then every id section that the
    // header names (by a non-zero offset or size).
    for (const SectionKind kind : {SectionKind::kHeader, SectionKind::kMapList, SectionKind::kIds}) {
        for (const SectionType& row : kSectionTypes) {
            if (row.kind != kind || (seen & (uint32_t{1} << row.bit)) != 0) continue;
            if (kind == SectionKind::kIds && idSectionOff(row, header) == 0 && idSectionSize(row, header) == 0)
                continue;
            KLOGE("Map is missing %s entry\n", row.word);
            return false;
        }
    }

    // The data area lies inside the image (validateFileHeader): its end
    // does not wrap.
    state->dataMap = dataMapCreate(dataItems, header->dataOff, header->dataOff + header->dataSize,
                                   std::span(dataSections).first(dataSectionCount));
    return true;
}

}  // namespace kiv::verify
