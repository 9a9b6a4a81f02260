// Tables of direct calls of one item check over small encoded items: each
// item lies at 0x70, behind a header that gives only the table sizes, and
// ends the image (so a read past it is a read past the block).
#pragma once

#include <initializer_list>
#include <optional>
#include <vector>

#include "verify_fixture.h"

namespace verifytest {

inline constexpr uint32_t kItemAt = kHeaderItemSize;

// The table sizes the item's indices are held against.
struct TableSizes {
    uint32_t strings = 8;
    uint32_t types = 6;
    uint32_t fields = 5;
    uint32_t methods = 4;
};

// Unsigned and signed LEB128 numbers back to back.
inline Bytes ulebs(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) kivtest::appendUleb128(out, v);
    return out;
}
inline Bytes slebs(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) kivtest::appendSleb128(out, v);
    return out;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The header (table sizes only) and then the item.
inline Bytes itemImage(const Bytes& item, const TableSizes& sizes) {
    BuiltImage img = blankImage(kItemAt);
    img.header()->stringIdsSize = sizes.strings;
    img.header()->typeIdsSize = sizes.types;
    img.header()->fieldIdsSize = sizes.fields;
    img.header()->methodIdsSize = sizes.methods;
    return img.bytes + item;
}

struct CheckCase {
    const char* name;
    Bytes item;
    Lines lines;                      // every log line, in order
    std::optional<uint32_t> length{};  // the bytes the item takes; none: refused
    TableSizes sizes{};
};

// Calls the check once per case and compares the result and the log.
inline void expectChecks(ItemCheckCallback check, const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateOver over(itemImage(c.item, c.sizes));
        LogCapture log;
        const std::optional<uint64_t> end = check(&over.state, kItemAt);
        if (c.length) {
            EXPECT_EQ(end, std::optional<uint64_t>{kItemAt + *c.length});
        } else {
            EXPECT_EQ(end, std::nullopt);
        }
        EXPECT_EQ(log.lines(), c.lines);
    }
}

}  // namespace verifytest
