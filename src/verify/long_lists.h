// Long type lists, which many items may share (every prototype of the same
// parameters names one list; any number of classes may name one list of
// interfaces), and what pass 3 remembers of them, so that its work stays
// linear in the size of the image however often a list is named.
//
// A list of at most kLongListEntries entries is walked each time an item
// names it: at most that many steps per item. Of a longer list the pass
// remembers what it has proven, which can only be a pass (the first failure
// ends the verification) and depends only on the list's bytes and on texts
// that do not change, so that a check skips a repeat without changing a
// result or a text:
//   - for a prototype's shorty, per list and per return letter, the one
//     shorty proven to match the list. Each parameter descriptor admits one
//     shorty letter at most, so the letters after the first are fixed by
//     the list, and the string ids, proven first, have distinct texts: for
//     each of the ten return letters one shorty string at most can match a
//     list. A list is thus walked at most ten times with success, and once
//     more with the failure that ends the verification, whatever order the
//     prototypes name it in;
//   - for a class's interfaces, whether the list has been proven: walked
//     once with success, and once more at most;
//   - for the order of two prototypes' parameter lists, a rank of each list
//     in that order, made once by a stable sort of the long lists: two lists
//     that agree in their first kLongListEntries entries are then compared
//     by their ranks (a binary search each), not entry by entry, so that no
//     pair of prototypes costs more than those entries, however many pairs
//     name lists with a long common prefix. (Remembering proven pairs would
//     not do: k lists of k entries that agree but in their last make about
//     k^2 / 2 distinct pairs, k^3 / 2 steps from an image of some k^2
//     bytes.) A comparison costs at most the length of either list, and the
//     sort, a merge sort, can charge each comparison to a list that it
//     places, a bounded number of times per list and level of merging, so
//     it costs the total length of the long lists times the number of
//     levels (times that number again when it finds no memory to merge into
//     and merges in place).
//
// None of this is made for an image whose checks have walked fewer entries
// of long lists than the image could hold (half its length in bytes): until
// then each walk is simply made, and an ordinary image walks its lists
// about once. An image that walks them more shares them, and the table of
// long lists is made then, once: 10 bytes for each long list (of at least
// 38 bytes in the image), 40 more for a list proven with the shorties of
// two return letters or more (two prototypes of 12 bytes each at least, and
// two shorties of 18 characters), 4 more for its rank, and 8 more while
// the ranks are made. Memory for them that cannot be had is a
// VerifyShortage (verify_state.h), which refuses the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/byte_cursor.h"

namespace kiv::verify {

struct DataMap;

inline constexpr uint32_t kLongListEntries = 16;

// The entries of a type list that pass 2 has proven inside the image: `size`
// type indices (u16) from `entries`.
struct TypeIndexList {
    const uint8_t* entries;
    uint32_t size;
};

// The order of parameter lists: the first differing type index decides,
// else a proper prefix comes first. Negative, 0 (equal lists) or positive.
// Blocks of entries are compared as bytes first (equal bytes are equal
// entries), then the entries of the first block that differs.
int compareTypeIndexLists(TypeIndexList a, TypeIndexList b);

// What the table is made from: a cursor over the whole image, and the data
// map that pass 2 filled, which names every type list.
struct LongListImage {
    model::ByteCursor image;
    const DataMap* dataMap;
};

// The place in that order of each of the proven type lists at `offsets`: ranks[i] < ranks[j] exactly when list i comes
// before list j, equal for equal lists.
void rankTypeIndexLists(const LongListImage& image, std::span<const uint32_t> offsets, std::vector<uint32_t>* ranks);

// One entry per type list of the image with more than kLongListEntries
// entries, made when first needed; part of the VerifyState, emptied with it.
struct LongTypeLists {
    bool made = false;
    // Entries walked in long lists while the table was not made.
    uint64_t entriesWalked = 0;
    // The lists' offsets, rising.
    std::vector<uint32_t> offsets;
    // Per list: 1 + the index of the shorty proven to match the list after
    // the return letter that shortyLetters names, 0 for none; or, for a
    // list named with two return letters or more, the index of its block
    // in shortyBlocks.
    std::vector<uint32_t> shorties;
    // Per list: 0 while no return letter has named it, 1 + the letter's
    // index in the return letters, or kShortyBlock.
    std::vector<uint8_t> shortyLetters;
    // Blocks of ten slots, one per return letter, each as a slot of
    // `shorties`: one block for each list named with two return letters or
    // more.
    std::vector<uint32_t> shortyBlocks;
    // Per list: 1 once it has been proven as the interfaces of a class.
    std::vector<uint8_t> interfaces;
    // Per list, once two lists are first compared by them: its rank in the
    // order of compareTypeIndexLists.
    std::vector<uint32_t> ranks;
};


// The slot that remembers the shorty proven to match the list at `listOff`
// (a proven type list of `size` entries) after the return letter `letter`;
// none for a list of at most kLongListEntries entries, a letter that no
// return type has, or while the table is not made: the caller then walks
// the list, which is counted. The slot holds until the next call. The
// table and the ranks are made here when first needed, and their memory
// may be short (a VerifyShortage).
uint32_t* provenShortySlot(LongTypeLists* lists, const LongListImage& image, uint32_t listOff, uint32_t size,
                           uint8_t letter);
// The mark of a list proven as a class's interfaces, or none, likewise.
uint8_t* provenInterfacesMark(LongTypeLists* lists, const LongListImage& image, uint32_t listOff, uint32_t size);
// The ranks of two long lists; none, likewise: the caller then compares
// the lists entry by entry.
std::optional<std::pair<uint32_t, uint32_t>> longListRanks(LongTypeLists* lists, const LongListImage& image,
                                                           uint32_t aOff, uint32_t aSize, uint32_t bOff,
                                                           uint32_t bSize);

}  // namespace kiv::verify
