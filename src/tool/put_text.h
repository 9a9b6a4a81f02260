// Text put at a cursor: numbers in decimal and hex and short copies, each
// writing at a position the caller has made room at and returning the
// position after what it wrote. Numbers are formatted by hand, digits by
// table; nothing here allocates or calls the C library's formatting.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kiv::tool {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Exactly `digits` lower-case hex digits of value.
inline char* putHex(char* out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xf];
        value >>= 4;
    }
    return out + digits;
}

// "%u" and "%d" of any 64-bit number.
char* putUnsigned(char* out, uint64_t value);
char* putSigned(char* out, int64_t value);

// The two lower-case hex digits of every byte value.
inline constexpr struct HexPairs {
    char digits[512];
    constexpr HexPairs() : digits() {
        for (int b = 0; b < 256; ++b) {
            digits[2 * b] = kHexDigits[b >> 4];
            digits[2 * b + 1] = kHexDigits[b & 0xf];
        }
    }
} kHexPairs;

// Exactly `digits` lower-case hex digits of value, two at a time.
inline char* putHexByPairs(char* out, uint64_t value, int digits) {
    char* const end = out + digits;
    char* p = end;
    for (; digits >= 2; digits -= 2) {
        p -= 2;
        std::memcpy(p, kHexPairs.digits + 2 * (value & 0xff), 2);
        value >>= 8;
    }
    if (digits != 0) p[-1] = kHexDigits[value & 0xf];
    return end;
}

// Copies n bytes with a few fixed-size moves when n is small (most texts of
// a line are), reading and writing nothing outside the n bytes.
inline void copyText(char* out, const char* in, size_t n) {
    if (n > 32) {
        std::memcpy(out, in, n);
    } else if (n >= 16) {
        std::memcpy(out, in, 16);
        std::memcpy(out + n - 16, in + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n != 0) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    }
}

// The room that putHexAtLeast may need past the position: its widest form.
inline constexpr size_t kHexRoom = 16;

// Lower-case hex of value with at least minDigits digits (1 to 16; "%0Nx",
// "%x" for 1). A value that fits in minDigits digits, the usual case, is
// written with that count, which is known where minDigits is a constant.
inline char* putHexAtLeast(char* out, uint64_t value, int minDigits) {
    if (minDigits < 16 && (value >> (4 * minDigits)) == 0) return putHexByPairs(out, value, minDigits);
    int digits = (std::bit_width(value) + 3) / 4;
    if (digits < minDigits) digits = minDigits;
    return putHexByPairs(out, value, digits);
}

// A text of any length.
inline char* putText(char* out, std::string_view text) {
    copyText(out, text.data(), text.size());
    return out + text.size();
}

// A literal, copied with a fixed move.
template <size_t N>
inline char* putLiteral(char* out, const char (&literal)[N]) {
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}

// The digits of 0 to 99 two to an entry: as "%02d" (kDecimalPairs), and as
// "%d" followed by anything (kDecimalLeads; one digit below 10).
inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr struct DecimalLeads {
    char digits[200];
    constexpr DecimalLeads() : digits() {
        for (int v = 0; v < 100; ++v) {
            digits[2 * v] = static_cast<char>(v < 10 ? '0' + v : '0' + v / 10);
            digits[2 * v + 1] = static_cast<char>(v < 10 ? ' ' : '0' + v % 10);
        }
    }
} kDecimalLeads;

// "%d" of a number below 100: two bytes are written, one or two kept.
inline char* putDecimalBelow100(char* out, uint64_t value) {
    std::memcpy(out, kDecimalLeads.digits + 2 * value, 2);
    return out + 1 + (value >= 10 ? 1 : 0);
}

// "%d" of a signed number; those below 10,000, the usual registers, lines
// and literals, by table.
inline char* putDecimal(char* out, int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    if (magnitude < 100) return putDecimalBelow100(out, magnitude);
    if (magnitude < 10000) {
        out = putDecimalBelow100(out, magnitude / 100);
        std::memcpy(out, kDecimalPairs + 2 * (magnitude % 100), 2);
        return out + 2;
    }
    return putUnsigned(out, magnitude);
}

// The widest number put here: 20 digits and a sign, and the bytes that the
// hex writer may overwrite past its digits.
inline constexpr size_t kNumberRoom = 32;

}  // namespace kiv::tool
