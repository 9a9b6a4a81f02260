// The section walkers and the drivers of pass 2 and pass 3.
#include "verify/walkers.h"

#include <cstddef>
#include <vector>

#include "platform/log.h"
#include "verify/data_map.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

constexpr uint32_t kIdAlignment = 4;

// The first non-zero byte of [from, to), whose range has been tested.
struct Padding {
    bool zero = true;
    uint8_t byte = 0;
    uint32_t at = 0;
};

Padding checkPadding(const VerifyState* state, uint32_t from, uint32_t to) {
    const uint8_t* bytes = nullptr;
    if (!fileCursor(state, from).readBytes(to - from, &bytes)) return {false, 0, from};  // the range was tested
    for (uint32_t i = 0; i < to - from; ++i)
        if (bytes[i] != 0) return {false, bytes[i], from + i};
    return {};
}

// The map list that pass 1 accepted: its count, then a cursor on its records.
struct MapRecords {
    uint32_t count = 0;
    ByteCursor cursor;
};

bool openMapRecords(const VerifyState* state, uint32_t mapOff, MapRecords* records) {
    records->cursor = fileCursor(state, mapOff);
    return records->cursor.readU32(&records->count);
}

bool itemPassSection(VerifyState* state, const SectionType& row, const MapItem& record, uint32_t* pLastOffset) {
    const HeaderItem* header = state->pHeader;
    switch (row.kind) {
    case SectionKind::kHeader: return validateHeaderEntry(state, record.offset, record.size, pLastOffset);
    case SectionKind::kMapList: return validateMapListEntry(state, record.offset, record.size, pLastOffset);
    case SectionKind::kIds:
        return walkIdSection(state, record.offset, record.size, idSectionOff(row, header),
                             idSectionSize(row, header), row.itemCheck, pLastOffset);
    case SectionKind::kData:
        return walkDataSection(state, record.offset, record.size, row.itemCheck, row.alignment, pLastOffset,
                               row.code);
    }
    return false;
}

// `bits` made a zeroed bitmap of `count` bits, the request named `what`.
void makeBitmap(std::vector<uint32_t>* bits, uint32_t count, const char* what) {
    const size_t words = bitmapWords(count);
    growForVerifier(what, count, words * sizeof(uint32_t), [&] { bits->assign(words, 0); });
}

// Releases a bitmap whose walk is over.
void dropBitmap(std::vector<uint32_t>* bits) {
    *bits = std::vector<uint32_t>();
}

bool crossCheckSection(VerifyState* state, const SectionType& row, const MapItem& record) {
    if (!row.typeBitmaps) {
        return walkSectionItems(state, record.offset, record.size, row.crossCheck, row.alignment, nullptr, -1);
    }
    // One bit per type index for the classes seen, and as many scratch bits,
    // one request. Pass 2 has walked every type id inside the image, so this
    // is at most fileLength / 16 bytes: too much for a fixed store.
    const uint32_t typeIdsSize = state->pHeader->typeIdsSize;
    const size_t words = bitmapWords(typeIdsSize);
    growForVerifier("class-seen bitmap", typeIdsSize, 2 * words * sizeof(uint32_t), [&] {
        state->classSeenBits.assign(words, 0);
        state->typeScratchBits.assign(words, 0);
    });
    const bool ok = walkSectionItems(state, record.offset, record.size, row.crossCheck, row.alignment, nullptr, -1);
    dropBitmap(&state->classSeenBits);
    dropBitmap(&state->typeScratchBits);
    return ok;
}

// The sections of pass 3 in the order in which they are checked: the string
// ids first, then every other section in map order. The cross checks read
// texts through string ids, and a string id leads to a string data item
// only once its own cross check has proven it.
bool crossCheckInOrder(VerifyState* state, uint32_t mapOff, std::span<const SectionType> table) {
    for (const bool stringIds : {true, false}) {
        MapRecords records;
        if (!openMapRecords(state, mapOff, &records)) return false;
        for (uint32_t i = 0; i < records.count; ++i) {
            const MapItem* record = records.cursor.readRecord<MapItem>();
            if (record == nullptr) return false;
            if ((record->type == kMapStringIds) != stringIds) continue;
            const SectionType* row = findSectionType(table, record->type);
            if (row == nullptr) {
                KLOGE("Unknown map item type %04x\n", record->type);
                return false;
            }
            if (row->crossCheck == nullptr) continue;
            const WalkedSection section{record->type, true};
            state->walkedSection = section;
            const bool ok = crossCheckSection(state, *row, *record);
            state->walkedSection.reset();
            if (!ok) {
                logSectionFailure(section);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void logSectionFailure(const WalkedSection& section) {
    if (section.crossPass) {
        KLOGE("Cross-item verify of section type %04x failed\n", section.type);
    } else {
        KLOGE("Swap of section type %04x failed\n", section.type);
    }
}

bool walkSectionItems(VerifyState* state, uint32_t offset, uint32_t count, ItemCheckCallback check,
                      uint32_t alignment, uint32_t* pEndOffset, int32_t mapType) {
    state->prevItemOffset.reset();
    for (uint32_t i = 0; i < count; ++i) {
        // Rounded in 64 bits; an end past 2^32 wraps below the start and
        // fails the range test.
        const uint64_t aligned = (uint64_t{offset} + alignment - 1) & ~(uint64_t{alignment} - 1);
        const auto newOffset = static_cast<uint32_t>(aligned);
        if (aligned > offset) {
            if (!checkRangeInFile(state, offset, newOffset, "offset..newOffset")) return false;
            const Padding padding = checkPadding(state, offset, newOffset);
            if (!padding.zero) {
                KLOGE("Non-zero padding 0x%02x @ %x\n", padding.byte, padding.at);
                return false;
            }
        }
        const std::optional<uint64_t> end = check(state, newOffset);
        if (!end) {
            KLOGE("Trouble with item %d @ offset 0x%x\n", static_cast<int>(i), newOffset);
            return false;
        }
        if (*end > state->fileLength) {
            KLOGE("Item %d @ offset 0x%x ends out of bounds\n", static_cast<int>(i), newOffset);
            return false;
        }
        if (mapType >= 0) dataMapAppend(&state->dataMap, newOffset, static_cast<uint16_t>(mapType));
        state->prevItemOffset = newOffset;
        offset = static_cast<uint32_t>(*end);
    }
    if (pEndOffset != nullptr) *pEndOffset = offset;
    return true;
}

bool walkIdSection(VerifyState* state, uint32_t offset, uint32_t count, uint32_t expectedOffset,
                   uint32_t expectedCount, ItemCheckCallback check, uint32_t* pEndOffset) {
    if (offset != expectedOffset) {
        KLOGE("Bogus offset for section: got 0x%x; expected 0x%x\n", offset, expectedOffset);
        return false;
    }
    if (count != expectedCount) {
        KLOGE("Bogus size for section: got 0x%x; expected 0x%x\n", count, expectedCount);
        return false;
    }
    // Every reader of an id table takes it from the header's offset, so the
    // items walked must start there: no alignment gap before the first one.
    if (offset % kIdAlignment != 0) {
        KLOGE("Unaligned offset for section: 0x%x\n", offset);
        return false;
    }
    return walkSectionItems(state, offset, count, check, kIdAlignment, pEndOffset, -1);
}

bool walkDataSection(VerifyState* state, uint32_t offset, uint32_t count, ItemCheckCallback check,
                     uint32_t alignment, uint32_t* pEndOffset, int32_t mapType) {
    const HeaderItem* header = state->pHeader;
    const uint32_t dataEnd = header->dataOff + header->dataSize;  // inside the image (validateFileHeader)
    if (offset < header->dataOff || offset >= dataEnd) {
        KLOGE("Bogus offset for data subsection: 0x%x\n", offset);
        return false;
    }
    if (!walkSectionItems(state, offset, count, check, alignment, pEndOffset, mapType)) return false;
    if (*pEndOffset > dataEnd) {
        KLOGE("Out-of-bounds end of data subsection: 0x%x\n", *pEndOffset);
        return false;
    }
    return true;
}

bool validateHeaderEntry(VerifyState* state, uint32_t offset, uint32_t count, uint32_t* pEndOffset) {
    if (count != 1) {
        KLOGE("Multiple header items\n");
        return false;
    }
    if (offset != 0) {
        KLOGE("Header at 0x%x; not at start of file\n", offset);
        return false;
    }
    *pEndOffset = state->pHeader->headerSize;
    return true;
}

bool validateMapListEntry(VerifyState* state, uint32_t offset, uint32_t count, uint32_t* pEndOffset) {
    if (count != 1) {
        KLOGE("Multiple map list items");
        return false;
    }
    const uint32_t mapOff = state->pHeader->mapOff;
    if (offset != mapOff) {
        KLOGE("Map not at header-defined offset: 0x%x, expected 0x%x\n", offset, mapOff);
        return false;
    }
    // Pass 1 has put the whole list inside the image.
    uint32_t listCount = 0;
    if (!fileCursor(state, offset).readU32(&listCount)) return false;
    *pEndOffset = offset + kMapListHeaderSize + listCount * uint32_t{sizeof(MapItem)};
    return true;
}

bool runItemPass(VerifyState* state, uint32_t mapOff) {
    return runItemPass(state, mapOff, kSectionTypes);
}

bool runItemPass(VerifyState* state, uint32_t mapOff, std::span<const SectionType> table) {
    MapRecords records;
    if (!openMapRecords(state, mapOff, &records)) return false;
    uint32_t lastOffset = 0;
    for (uint32_t i = 0; i < records.count; ++i) {
        const MapItem* record = records.cursor.readRecord<MapItem>();
        if (record == nullptr) return false;
        const uint32_t sectionOffset = record->offset;
        if (lastOffset < sectionOffset) {
            if (!checkRangeInFile(state, lastOffset, sectionOffset, "lastOffset..sectionOffset")) return false;
            const Padding padding = checkPadding(state, lastOffset, sectionOffset);
            if (!padding.zero) {
                KLOGE("Non-zero padding 0x%02x before section start @ %x\n", padding.byte, padding.at);
                return false;
            }
        } else if (lastOffset > sectionOffset) {
            KLOGE("Section overlap or out-of-order map: %x, %x\n", lastOffset, sectionOffset);
            return false;
        }
        const SectionType* row = findSectionType(table, record->type);
        if (row == nullptr) {
            KLOGE("Unknown map item type %04x\n", record->type);
            return false;
        }
        const WalkedSection section{record->type, false};
        state->walkedSection = section;
        const bool ok = itemPassSection(state, *row, *record, &lastOffset);
        state->walkedSection.reset();
        if (!ok) {
            logSectionFailure(section);
            return false;
        }
    }
    return true;
}

bool crossCheckAllSections(VerifyState* state, uint32_t mapOff) {
    return crossCheckAllSections(state, mapOff, kSectionTypes);
}

bool crossCheckAllSections(VerifyState* state, uint32_t mapOff, std::span<const SectionType> table) {
    // The descriptors and names judged so far, for the whole pass, so that
    // a text is judged once however many items name it.
    const HeaderItem* header = state->pHeader;
    makeBitmap(&state->legalTypeBits, header->typeIdsSize, "legal-type bitmap");
    makeBitmap(&state->legalNameBits, header->stringIdsSize, "legal-name bitmap");
    const bool ok = crossCheckInOrder(state, mapOff, table);
    dropBitmap(&state->legalTypeBits);
    dropBitmap(&state->legalNameBits);
    return ok;
}

}  // namespace kiv::verify
