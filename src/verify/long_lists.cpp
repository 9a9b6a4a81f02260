#include "verify/long_lists.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "model/byte_cursor.h"
#include "model/kiv_format.h"
#include "verify/data_map.h"

namespace {

constexpr uint32_t kEntryBytes = sizeof(TypeItem);
// The letters that begin a shorty, one for each return type: a slot each.
constexpr char kShortyLetters[] = "BCDFIJLSVZ";
constexpr size_t kShortyLetterCount = sizeof kShortyLetters - 1;
// Entries compared by one memcmp.
constexpr uint32_t kBlockEntries = 32;

uint16_t entryAt(TypeIndexList list, uint32_t i) {
    return loadU16(list.entries + size_t{i} * kEntryBytes);
}

// The entries of the proven type list at an offset.
bool readList(const LongListImage& image, uint32_t offset, TypeIndexList* list) {
    ByteCursor cursor = image.image.at(offset);
    list->entries = nullptr;
    return cursor.readU32(&list->size) && cursor.readBytes(uint64_t{list->size} * kEntryBytes, &list->entries);
}

// Frees a vector's room, which clear() keeps.
template <typename T>
void release(std::vector<T>* v) {
    std::vector<T>().swap(*v);
}

// Every type list of the data map with more than kLongListEntries entries.
bool makeTable(const LongListImage& image, LongTypeLists* lists) {
    const DataMap* map = image.dataMap;
    try {
        for (uint32_t i = 0; i < map->used; ++i) {
            if (map->pTypes[i] != kMapTypeList) continue;
            uint32_t size = 0;
            if (!image.image.at(map->pOffsets[i]).readU32(&size)) return false;  // proven by pass 2
            if (size > kLongListEntries) lists->offsets.push_back(map->pOffsets[i]);
        }
        lists->shorties.assign(lists->offsets.size() * kShortyLetterCount, 0);
        lists->interfaces.assign(lists->offsets.size(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The index of the long list at `offset` in the state's table, making the
// table once the walks of long lists have cost as many entries as the image
// could hold; none before (the walk that the caller makes instead is
// counted), for a short list, or when the table cannot be had.
std::optional<uint32_t> longListIndex(LongTypeLists& lists, const LongListImage& image, uint32_t offset,
                                      uint32_t size) {
    if (size <= kLongListEntries) return std::nullopt;
    if (lists.status == LongTypeLists::Status::kNotMade) {
        if (lists.entriesWalked < image.image.length / kEntryBytes) {
            lists.entriesWalked += size;
            return std::nullopt;
        }
        const bool made = makeTable(image, &lists);
        lists.status = made ? LongTypeLists::Status::kMade : LongTypeLists::Status::kUnavailable;
        if (!made) {
            release(&lists.offsets);
            release(&lists.shorties);
            release(&lists.interfaces);
        }
    }
    if (lists.status != LongTypeLists::Status::kMade) return std::nullopt;
    const auto at = std::lower_bound(lists.offsets.begin(), lists.offsets.end(), offset);
    if (at == lists.offsets.end() || *at != offset) return std::nullopt;  // every long type list is there
    return static_cast<uint32_t>(at - lists.offsets.begin());
}

// The ranks of every list of the table.
bool makeRanks(const LongListImage& image, LongTypeLists* lists) {
    try {
        std::vector<TypeIndexList> entries(lists->offsets.size());
        for (size_t i = 0; i < entries.size(); ++i)
            if (!readList(image, lists->offsets[i], &entries[i])) return false;
        return rankTypeIndexLists(entries, &lists->ranks);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Of the first n entries of two lists (n at most the size of either), the
// index of the first at which they differ, or n.
uint32_t firstDifference(TypeIndexList a, TypeIndexList b, uint32_t n) {
    if (a.entries == b.entries) return n;
    uint32_t i = 0;
    while (n - i >= kBlockEntries &&
           std::memcmp(a.entries + size_t{i} * kEntryBytes, b.entries + size_t{i} * kEntryBytes,
                       kBlockEntries * kEntryBytes) == 0)
        i += kBlockEntries;
    while (i < n && entryAt(a, i) == entryAt(b, i)) ++i;
    return i;
}

}  // namespace

int compareTypeIndexLists(TypeIndexList a, TypeIndexList b) {
    const uint32_t n = std::min(a.size, b.size);
    const uint32_t i = firstDifference(a, b, n);
    if (i < n) return entryAt(a, i) < entryAt(b, i) ? -1 : 1;
    return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
}

bool rankTypeIndexLists(std::span<const TypeIndexList> lists, std::vector<uint32_t>* ranks) {
    const size_t n = lists.size();
    try {
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [lists](uint32_t a, uint32_t b) {
            return compareTypeIndexLists(lists[a], lists[b]) < 0;
        });
        ranks->assign(n, 0);
        uint32_t rank = 0;
        for (size_t k = 1; k < n; ++k) {
            if (compareTypeIndexLists(lists[order[k - 1]], lists[order[k]]) != 0) ++rank;
            (*ranks)[order[k]] = rank;
        }
    } catch (const std::bad_alloc&) {
        release(ranks);
        return false;
    }
    return true;
}

uint32_t* provenShortySlot(LongTypeLists* lists, const LongListImage& image, uint32_t listOff, uint32_t size,
                           uint8_t letter) {
    const char* found = letter != 0 ? std::strchr(kShortyLetters, letter) : nullptr;
    if (found == nullptr) return nullptr;
    const std::optional<uint32_t> index = longListIndex(*lists, image, listOff, size);
    if (!index) return nullptr;
    return &lists->shorties[size_t{*index} * kShortyLetterCount + static_cast<size_t>(found - kShortyLetters)];
}

uint8_t* provenInterfacesMark(LongTypeLists* lists, const LongListImage& image, uint32_t listOff, uint32_t size) {
    const std::optional<uint32_t> index = longListIndex(*lists, image, listOff, size);
    return index ? &lists->interfaces[*index] : nullptr;
}

std::optional<std::pair<uint32_t, uint32_t>> longListRanks(LongTypeLists* lists, const LongListImage& image,
                                                           uint32_t aOff, uint32_t aSize, uint32_t bOff,
                                                           uint32_t bSize) {
    const std::optional<uint32_t> a = longListIndex(*lists, image, aOff, aSize);
    const std::optional<uint32_t> b = a ? longListIndex(*lists, image, bOff, bSize) : std::nullopt;
    if (!b) return std::nullopt;
    if (lists->ranks.empty() && !lists->ranksUnavailable) lists->ranksUnavailable = !makeRanks(image, lists);
    if (lists->ranksUnavailable) return std::nullopt;
    return std::make_pair(lists->ranks[*a], lists->ranks[*b]);
}
