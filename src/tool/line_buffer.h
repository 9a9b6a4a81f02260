// A line of output built in a local buffer and handed to the output writer
// in one piece. Numbers are formatted by hand; a text too long for the
// buffer is written straight through after what is buffered, so a line of
// any length comes out whole and in order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tool/output.h"

struct LineBuffer {
    static constexpr size_t kCapacity = 1024;
    // The widest single number: 20 digits and a sign.
    static constexpr size_t kNumberRoom = 24;

    char text[kCapacity];
    size_t length = 0;

    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // Writes what is buffered and empties the buffer.
    void flush() {
        if (length != 0) outWrite(text, length);
        length = 0;
    }
    // Makes room for n more bytes (n at most kCapacity).
    void reserve(size_t n) {
        if (kCapacity - length < n) flush();
    }
    char* end() { return text + length; }

    void add(char c) {
        reserve(1);
        text[length++] = c;
    }
    void add(std::string_view s) {
        if (s.size() > kCapacity / 2) {
            flush();
            outWrite(s.data(), s.size());
            return;
        }
        reserve(s.size());
        std::memcpy(text + length, s.data(), s.size());
        length += s.size();
    }
    // Lower-case hex of value, at least minDigits digits ("%0Nx", "%x" for 1).
    void addHex(uint64_t value, int minDigits) {
        reserve(kNumberRoom);
        int digits = (std::bit_width(value) + 3) / 4;
        if (digits < minDigits) digits = minDigits;
        length = static_cast<size_t>(putHex(end(), value, digits) - text);
    }
    // Exactly `digits` hex digits of value (at most 16).
    void addHexFixed(uint64_t value, int digits) {
        reserve(kNumberRoom);
        length = static_cast<size_t>(putHex(end(), value, digits) - text);
    }
    void addSigned(int64_t value) {
        reserve(kNumberRoom);
        length = static_cast<size_t>(putSigned(end(), value) - text);
    }
};
