// One character of modified UTF-8: the decoder that the string-data check,
// the name rules and the xml writer share, each judging its status by its
// own rules.
//
// A character is one UTF-16 code unit. The lead byte gives the length of its
// sequence: below 0x80 one byte; bit 7 set and bit 5 clear (80-9F, C0-DF)
// two bytes, the unit made of the lead's low five bits and six bits of the
// second byte; bits 7 and 5 set (A0-BF, E0-FF) three bytes, four bits of the
// lead and six of each of the other two. Only C0-DF and E0-EF begin a
// character, and only 10xxxxxx bytes continue one; the zero character is
// written C0 80, every other unit in the shortest form that holds it. A
// character above U+FFFF is a surrogate pair, two units.
//
// Whatever it finds, the decoder makes the unit by the lengths above, taking
// six bits of every byte after the lead, until the sequence ends, a zero
// byte comes (the terminator of a text is never stepped over) or the limit
// does. The bits it does not reach count as zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::model {

// What the bytes at a position are, the first fault found in stream order.
enum class Mutf8Status : uint8_t {
    kValid,            // a character
    kEnd,              // a zero byte: no character
    kNoLead,           // a lead byte 80-BF or F0-FF, which begins no character
    kBadContinuation,  // the byte at faultAt, after the lead, is not 10xxxxxx
    kCutShort,         // the limit lies at faultAt, inside the sequence (at 0: before the lead)
    kOverlong,         // a form longer than the unit needs (not C0 80)
};

struct Mutf8Char {
    Mutf8Status status;
    uint8_t size;     // the bytes of the sequence by its lead (1 for a zero byte)
    uint8_t length;   // the bytes taken: size, or fewer when a zero byte or the limit cut it
    uint8_t faultAt;  // kBadContinuation, kCutShort: the place of the fault
    uint16_t unit;    // the unit decoded

    // Every byte of the sequence was there.
    constexpr bool whole() const { return length == size; }
};

// The character at p by the general rule above, for any bytes.
Mutf8Char decodeMutf8CharSlowly(const uint8_t* p, const uint8_t* limit);

// The character at p, reading no byte at or past `limit` (none: only a zero
// byte ends the bytes). A well-formed sequence is decoded in line; anything
// else goes to the general rule.
inline Mutf8Char decodeMutf8Char(const uint8_t* p, const uint8_t* limit = nullptr) {
    const auto has = [p, limit](ptrdiff_t n) { return limit == nullptr || limit - p >= n; };
    const auto continues = [](uint8_t b) { return (b & 0xc0) == 0x80; };
    if (has(1)) {
        const uint8_t lead = p[0];
        if (lead < 0x80 && lead != 0) return {Mutf8Status::kValid, 1, 1, 0, lead};
        if ((lead & 0xe0) == 0xc0 && has(2) && continues(p[1])) {
            const auto unit = static_cast<uint16_t>((lead & 0x1fu) << 6 | (p[1] & 0x3fu));
            return {unit != 0 && unit < 0x80 ? Mutf8Status::kOverlong : Mutf8Status::kValid, 2, 2, 0, unit};
        }
        if ((lead & 0xf0) == 0xe0 && has(3) && continues(p[1]) && continues(p[2])) {
            const auto unit = static_cast<uint16_t>((lead & 0x0fu) << 12 | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu));
            return {unit < 0x800 ? Mutf8Status::kOverlong : Mutf8Status::kValid, 3, 3, 0, unit};
        }
    }
    return decodeMutf8CharSlowly(p, limit);
}

constexpr bool isLeadSurrogate(uint32_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}
constexpr bool isTrailSurrogate(uint32_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

}  // namespace kiv::model
