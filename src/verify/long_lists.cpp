#include "verify/long_lists.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "model/byte_cursor.h"
#include "model/kiv_format.h"
#include "verify/data_map.h"
#include "verify/verify_state.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

constexpr uint32_t kEntryBytes = sizeof(TypeItem);
// The letters that begin a shorty, one for each return type: a slot each.
constexpr char kShortyLetters[] = "BCDFIJLSVZ";
constexpr size_t kShortyLetterCount = sizeof kShortyLetters - 1;
// The shortyLetters of a list whose slots lie in a block.
constexpr uint8_t kShortyBlock = 0xff;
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

// Whether the proven type list at an offset is long.
bool isLongList(const LongListImage& image, uint32_t offset) {
    uint32_t size = 0;
    return image.image.at(offset).readU32(&size) && size > kLongListEntries;  // proven by pass 2
}

// Every type list of the data map with more than kLongListEntries entries.
void makeTable(const LongListImage& image, LongTypeLists* lists) {
    uint32_t count = 0;
    dataMapForEach(*image.dataMap, kMapTypeList, [&](uint32_t offset) { count += isLongList(image, offset) ? 1 : 0; });
    const size_t bytes = size_t{count} * (2 * sizeof(uint32_t) + 2 * sizeof(uint8_t));
    growForVerifier("long type list table", count, bytes, [&] {
        lists->offsets.reserve(count);
        lists->shorties.assign(count, 0);
        lists->shortyLetters.assign(count, 0);
        lists->interfaces.assign(count, 0);
    });
    dataMapForEach(*image.dataMap, kMapTypeList, [&](uint32_t offset) {
        if (isLongList(image, offset)) lists->offsets.push_back(offset);
    });
    lists->made = true;
}

// The index of the long list at `offset` in the state's table, making the
// table once the walks of long lists have cost as many entries as the image
// could hold; none before (the walk that the caller makes instead is
// counted) or for a short list.
std::optional<uint32_t> longListIndex(LongTypeLists& lists, const LongListImage& image, uint32_t offset,
                                      uint32_t size) {
    if (size <= kLongListEntries) return std::nullopt;
    if (!lists.made) {
        if (lists.entriesWalked < image.image.length / kEntryBytes) {
            lists.entriesWalked += size;
            return std::nullopt;
        }
        makeTable(image, &lists);
    }
    const auto at = std::lower_bound(lists.offsets.begin(), lists.offsets.end(), offset);
    if (at == lists.offsets.end() || *at != offset) return std::nullopt;  // every long type list is there
    return static_cast<uint32_t>(at - lists.offsets.begin());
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

void rankTypeIndexLists(const LongListImage& image, std::span<const uint32_t> offsets, std::vector<uint32_t>* ranks) {
    const size_t n = offsets.size();
    const auto compare = [&](uint32_t a, uint32_t b) {
        TypeIndexList listA;
        TypeIndexList listB;
        readList(image, offsets[a], &listA);  // proven by pass 2
        readList(image, offsets[b], &listB);
        return compareTypeIndexLists(listA, listB);
    };
    std::vector<uint32_t> order;
    growForVerifier("long type list ranks", static_cast<uint32_t>(n), 2 * n * sizeof(uint32_t), [&] {
        order.resize(n);
        ranks->assign(n, 0);
    });
    std::iota(order.begin(), order.end(), 0u);
    // Without memory for merging, the sort merges in place: slower, the same order.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    uint32_t rank = 0;
    for (size_t k = 1; k < n; ++k) {
        if (compare(order[k - 1], order[k]) != 0) ++rank;
        (*ranks)[order[k]] = rank;
    }
}

uint32_t* provenShortySlot(LongTypeLists* lists, const LongListImage& image, uint32_t listOff, uint32_t size,
                           uint8_t letter) {
    const char* found = letter != 0 ? std::strchr(kShortyLetters, letter) : nullptr;
    if (found == nullptr) return nullptr;
    const std::optional<uint32_t> index = longListIndex(*lists, image, listOff, size);
    if (!index) return nullptr;
    const auto letterIndex = static_cast<uint8_t>(found - kShortyLetters);
    uint8_t& held = lists->shortyLetters[*index];
    uint32_t& slot = lists->shorties[*index];
    if (held == 0 || held == letterIndex + 1) {
        held = static_cast<uint8_t>(letterIndex + 1);
        return &slot;
    }
    std::vector<uint32_t>& blocks = lists->shortyBlocks;
    if (held != kShortyBlock) {
        // A second return letter: the list's slots move to a block of their own.
        const size_t block = blocks.size();
        growForVerifier("long type list table", static_cast<uint32_t>(lists->offsets.size()),
                        (block + kShortyLetterCount) * sizeof(uint32_t),
                        [&] { blocks.resize(block + kShortyLetterCount, 0); });
        blocks[block + held - 1] = slot;
        slot = static_cast<uint32_t>(block / kShortyLetterCount);
        held = kShortyBlock;
    }
    return &blocks[size_t{slot} * kShortyLetterCount + letterIndex];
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
    if (lists->ranks.empty()) rankTypeIndexLists(image, lists->offsets, &lists->ranks);
    return std::make_pair(lists->ranks[*a], lists->ranks[*b]);
}

}  // namespace kiv::verify
