// Little-endian base-128 numbers of one to five bytes.
//
// Bytes 0 to 3 carry seven value bits and a continuation bit each; a fifth
// byte, when the fourth continues, is taken whole as bits 28 and up (bits
// beyond bit 31 are lost) and ends the number whatever its own top bit says.
//
// Every reader takes a cursor (advanced past the bytes used), a limit (the
// first byte that may not be read, or null for none) and an ok flag that is
// cleared on failure and never set. A caller sets the flag once, reads a run
// of numbers and tests it afterwards. With a limit no byte at or beyond it is
// read; after a failure the value and the cursor carry no meaning.
#pragma once

#include <cstdint>

namespace kiv::model {

namespace leb128_detail {

// One number. `checkFifth` adds the rule that a fifth byte above 0x0f fails;
// `isSigned` sign-extends from the top value bit of one to four bytes.
template <bool checkFifth, bool isSigned>
inline uint32_t read(const uint8_t** cursor, const uint8_t* limit, bool* ok) {
    const uint8_t* p = *cursor;
    uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (limit != nullptr && p >= limit) {
            *ok = false;
            return value;
        }
        const uint8_t byte = *p++;
        value |= uint32_t{byte & 0x7fu} << (7 * i);
        if (byte < 0x80) {
            *cursor = p;
            if constexpr (isSigned) {
                const unsigned unused = 32 - 7 * (i + 1);
                value = static_cast<uint32_t>(static_cast<int32_t>(value << unused) >> unused);
            }
            return value;
        }
    }
    if (limit != nullptr && p >= limit) {
        *ok = false;
        return value;
    }
    const uint8_t fifth = *p++;
    if (checkFifth && fifth > 0x0f) *ok = false;
    value |= uint32_t{fifth} << 28;
    *cursor = p;
    return value;
}

}  // namespace leb128_detail

// The bounded readers: they also fail a five-byte number whose fifth byte is
// above 0x0f.
inline uint32_t readUleb128Bounded(const uint8_t** cursor, const uint8_t* limit, bool* ok) {
    return leb128_detail::read<true, false>(cursor, limit, ok);
}

inline int32_t readSleb128Bounded(const uint8_t** cursor, const uint8_t* limit, bool* ok) {
    return static_cast<int32_t>(leb128_detail::read<true, true>(cursor, limit, ok));
}

// The plain readers: the same values as the bounded ones and the same limit
// rule, but any fifth byte is accepted. For streams whose numbers are taken
// as they stand (debug info, catch handlers, register maps); callers on image
// data always pass a limit.
inline uint32_t readUleb128Plain(const uint8_t** cursor, const uint8_t* limit, bool* ok) {
    return leb128_detail::read<false, false>(cursor, limit, ok);
}

inline int32_t readSleb128Plain(const uint8_t** cursor, const uint8_t* limit, bool* ok) {
    return static_cast<int32_t>(leb128_detail::read<false, true>(cursor, limit, ok));
}

}  // namespace kiv::model
