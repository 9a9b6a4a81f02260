// Lines of output built in a local buffer and handed to the output sink in
// one piece: a single line, or the lines of a whole listing, written when the
// buffer fills and at the end. Numbers are formatted by hand; a text too long
// for the buffer is written straight through after what is buffered, so
// output of any length comes out whole and in order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tool/output.h"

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

// Exactly `digits` lower-case hex digits of value, two at a time; returns
// the position after them.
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

// The eight hex digits of a 32-bit value as one 64-bit word whose first
// byte in memory is the most significant digit: the nibbles are spread into
// bytes, reordered and turned into digits all at once.
inline uint64_t hexWord32(uint32_t value) {
    uint64_t x = value;
    x = (x | x << 16) & 0x0000ffff0000ffffull;
    x = (x | x << 8) & 0x00ff00ff00ff00ffull;
    x = (x | x << 4) & 0x0f0f0f0f0f0f0f0full;
    x = __builtin_bswap64(x);
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;  // nibbles above 9
    return x + 0x3030303030303030ull + letters * ('a' - '0' - 10);
}

// Lower-case hex of value with at least minDigits digits ("%0Nx"). Up to
// eight bytes past the digits may be overwritten (callers reserve room).
inline char* putHexAtLeast(char* out, uint64_t value, int minDigits) {
    int digits = (std::bit_width(value) + 3) / 4;
    if (digits < minDigits) digits = minDigits;
    if (digits > 8) return putHexByPairs(out, value, digits);
    // The last `digits` of the eight: shifted to the front of the word.
    const uint64_t word = hexWord32(static_cast<uint32_t>(value)) >> (8 * (8 - digits));
    std::memcpy(out, &word, sizeof word);
    return out + digits;
}

// A literal, copied with a fixed move.
template <size_t N>
inline char* putLiteral(char* out, const char (&literal)[N]) {
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}

// "%d" of a signed number; small ones, the usual register numbers, by table.
inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline char* putDecimal(char* out, int64_t value) {
    if (value < 0 && value > -100) {
        *out++ = '-';
        value = -value;
    }
    if (value >= 0 && value < 100) {
        if (value >= 10) *out++ = kDecimalPairs[2 * value];
        *out++ = kDecimalPairs[2 * value + 1];
        return out;
    }
    return putSigned(out, value);
}

struct LineBuffer {
    static constexpr size_t kCapacity = 8192;
    // The widest single number: 20 digits and a sign, and the bytes that
    // the hex writer may overwrite past its digits.
    static constexpr size_t kNumberRoom = 32;
    // Texts longer than this bypass the buffer.
    static constexpr size_t kLongText = 1024;

    char text[kCapacity];
    size_t length = 0;
    OutputSink out;

    explicit LineBuffer(OutputSink sink) : out(sink) {}
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // Writes what is buffered and empties the buffer.
    void flush() {
        if (length != 0) outWrite(out, text, length);
        length = 0;
    }
    // Makes room for n more bytes (n at most kCapacity).
    void reserve(size_t n) {
        if (kCapacity - length < n) flush();
    }
    char* end() { return text + length; }
    // A cursor with room for n bytes ahead (n at most kCapacity); commit
    // takes the position it reached.
    char* reserveAt(size_t n) {
        reserve(n);
        return text + length;
    }
    void commit(const char* p) { length = static_cast<size_t>(p - text); }

    void add(char c) {
        reserve(1);
        text[length++] = c;
    }
    // A literal: its length is known here, so the copy is a fixed move.
    template <size_t N>
    void add(const char (&literal)[N]) {
        reserve(N - 1);
        std::memcpy(text + length, literal, N - 1);
        length += N - 1;
    }
    void add(std::string_view s) {
        if (s.size() > kLongText) {
            flush();
            outWrite(out, s.data(), s.size());
            return;
        }
        reserve(s.size());
        copyText(text + length, s.data(), s.size());
        length += s.size();
    }
    // Lower-case hex of value, at least minDigits digits ("%0Nx", "%x" for 1).
    void addHex(uint64_t value, int minDigits) {
        reserve(kNumberRoom);
        length = static_cast<size_t>(putHexAtLeast(end(), value, minDigits) - text);
    }
};
