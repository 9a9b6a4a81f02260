// The order of type lists (compared entry by entry, and by the ranks of a
// sort), and the table of long lists that pass 3 makes once their walks add
// up to as many entries as the image could hold.
#include <algorithm>
#include <cstring>

#include "verify/long_lists.h"
#include "verify_fixture.h"

using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

using Entries = std::vector<uint16_t>;

// The bytes of each list, kept for the views.
struct Lists {
    std::vector<Bytes> bytes;
    std::vector<TypeIndexList> views;

    explicit Lists(const std::vector<Entries>& lists) {
        for (const Entries& e : lists) {
            Bytes b(e.size() * 2 + 1);  // never empty, so that every view has bytes
            if (!e.empty()) std::memcpy(b.data(), e.data(), e.size() * 2);
            bytes.push_back(std::move(b));
        }
        for (size_t i = 0; i < lists.size(); ++i)
            views.push_back({bytes[i].data(), static_cast<uint32_t>(lists[i].size())});
    }
};

int sign(int v) {
    return (v > 0) - (v < 0);
}

// The order by value, a proper prefix first.
int reference(const Entries& a, const Entries& b) {
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) return -1;
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end()) ? 1 : 0;
}

Entries run(size_t n, uint16_t value) {
    return Entries(n, value);
}

Entries with(Entries e, size_t at, uint16_t value) {
    e.at(at) = value;
    return e;
}

TEST(TypeIndexLists, Order) {
    // 0x0100 is above 0x00ff although its first byte is below.
    const Entries long70 = run(70, 7);
    const struct {
        const char* name;
        Entries a, b;
        int order;
    } cases[] = {
        {"both empty", {}, {}, 0},
        {"empty first", {}, {1}, -1},
        {"equal in one block and a tail", long70, long70, 0},
        {"a proper prefix first", run(69, 7), long70, -1},
        {"an extension after its prefix", long70, run(33, 7), 1},
        {"the first entry decides", {2, 0}, {1, 9, 9}, 1},
        {"a difference after two blocks", with(long70, 66, 6), long70, -1},
        {"value order, not byte order, in a block", with(long70, 40, 0x0100), with(long70, 40, 0x00ff), 1},
        {"value order in the tail", with(long70, 69, 0x00ff), with(long70, 69, 0x0100), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Lists lists({c.a, c.b});
        EXPECT_EQ(sign(compareTypeIndexLists(lists.views[0], lists.views[1])), c.order);
        EXPECT_EQ(sign(compareTypeIndexLists(lists.views[1], lists.views[0])), -c.order);
        EXPECT_EQ(reference(c.a, c.b), c.order);
    }
    const Lists same({long70});
    EXPECT_EQ(compareTypeIndexLists(same.views[0], same.views[0]), 0);
}

TEST(TypeIndexLists, RanksFollowTheOrder) {
    // Lists that share long prefixes, repeat one another, and differ in
    // values whose bytes sort the other way.
    std::vector<Entries> lists;
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const uint16_t alphabet[] = {0x00ff, 0x0100, 0x0001};
    for (int i = 0; i < 300; ++i) {
        Entries e(next() % 90, alphabet[0]);
        for (size_t k = e.size() * 3 / 4; k < e.size(); ++k) e[k] = alphabet[next() % 3];
        lists.push_back(std::move(e));
    }
    lists.push_back({});
    lists.push_back(lists[5]);
    lists.push_back(lists[7]);
    // The lists one after another, each as in an image: its size, then its entries.
    Bytes image;
    std::vector<uint32_t> offsets;
    for (const Entries& e : lists) {
        offsets.push_back(static_cast<uint32_t>(image.size()));
        const auto size = static_cast<uint32_t>(e.size());
        for (int b = 0; b < 4; ++b) image.push_back(static_cast<uint8_t>(size >> (8 * b)));
        for (uint16_t entry : e) image.insert(image.end(), {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8)});
    }
    const LongListImage view{ByteCursor::over(image), nullptr};
    std::vector<uint32_t> ranks;
    rankTypeIndexLists(view, offsets, &ranks);
    ASSERT_EQ(ranks.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i)
        for (size_t j = 0; j < lists.size(); ++j)
            ASSERT_EQ(sign(static_cast<int>(ranks[i]) - static_cast<int>(ranks[j])), reference(lists[i], lists[j]))
                << i << " against " << j;
    rankTypeIndexLists(view, {}, &ranks);
    EXPECT_TRUE(ranks.empty());
}

// An image of 0x100 bytes with a type list of 20 entries at 0x10 and one of
// 16 at 0x40, both in the data map.
constexpr uint32_t kLong = 0x10, kShort = 0x40, kLength = 0x100;
static_assert(kLongListEntries < 20 && kLongListEntries >= 16);

Bytes listsImage() {
    Bytes bytes(kLength, 0);
    bytes[kLong] = 20;
    bytes[kShort] = 16;
    return bytes;
}

TEST(LongTypeLists, MadeOnceTheWalksAddUpToTheImage) {
    StateOver over(listsImage());
    VerifyState& state = over.state;
    const DataSectionPlace typeLists[] = {{kLong, kMapTypeList, 4}};
    state.dataMap = dataMapCreate(2, 0, kLength, typeLists);
    dataMapAppend(&state.dataMap, kLong, kMapTypeList);
    dataMapAppend(&state.dataMap, kShort, kMapTypeList);
    LongTypeLists* lists = &state.longLists;
    const LongListImage image = longListImage(&state);

    EXPECT_EQ(provenShortySlot(lists, image, kShort, 16, 'L'), nullptr);
    EXPECT_EQ(state.longLists.entriesWalked, 0u);
    // Until walks of 20 entries add up to the 0x80 entries that the image
    // could hold, the caller walks.
    const uint32_t walks = (kLength / 2 + 19) / 20;
    for (uint32_t i = 0; i < walks; ++i) ASSERT_EQ(provenShortySlot(lists, image, kLong, 20, 'L'), nullptr) << i;
    EXPECT_FALSE(state.longLists.made);
    uint32_t* slot = provenShortySlot(lists, image, kLong, 20, 'L');
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(state.longLists.made);
    EXPECT_EQ(state.longLists.offsets, std::vector<uint32_t>{kLong});
    EXPECT_EQ(*slot, 0u);
    EXPECT_EQ(provenShortySlot(lists, image, kLong, 20, 'L'), slot);
    // A slot per return letter: what one holds stays when another is first
    // asked for and the list's slots move to a block.
    *slot = 5;
    uint32_t* other = provenShortySlot(lists, image, kLong, 20, 'V');
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(*other, 0u);
    *other = 7;
    EXPECT_EQ(*provenShortySlot(lists, image, kLong, 20, 'L'), 5u);
    EXPECT_EQ(*provenShortySlot(lists, image, kLong, 20, 'V'), 7u);
    EXPECT_EQ(*provenShortySlot(lists, image, kLong, 20, 'Z'), 0u);
    EXPECT_EQ(provenShortySlot(lists, image, kLong, 20, 'X'), nullptr);
    EXPECT_EQ(provenShortySlot(lists, image, kShort, 16, 'L'), nullptr);
    uint8_t* mark = provenInterfacesMark(lists, image, kLong, 20);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(*mark, 0);
    EXPECT_EQ(provenInterfacesMark(lists, image, kShort, 16), nullptr);
    EXPECT_EQ(longListRanks(lists, image, kLong, 20, kLong, 20), std::make_pair(0u, 0u));
    EXPECT_EQ(longListRanks(lists, image, kLong, 20, kShort, 16), std::nullopt);
}

}  // namespace
