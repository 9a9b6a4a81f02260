// Little-endian and LEB128 numbers written into test bytes: appended at the
// end, or put over bytes already there (a put outside the bytes throws).
// Every test fixture that spells out bytes writes them with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kivtest {

using Bytes = std::vector<uint8_t>;

void appendU16(Bytes& out, uint16_t value);
void appendU32(Bytes& out, uint32_t value);
void appendUleb128(Bytes& out, uint32_t value);
void appendSleb128(Bytes& out, int32_t value);
// Zero bytes up to a multiple of `alignment`.
void padTo(Bytes& out, size_t alignment);

void putU16(Bytes& bytes, size_t offset, uint16_t value);
void putU32(Bytes& bytes, size_t offset, uint32_t value);

// The appending forms as a chain over bytes of its own.
struct ByteWriter {
    Bytes bytes;

    uint32_t pos() const { return static_cast<uint32_t>(bytes.size()); }
    ByteWriter& u8(uint8_t value);
    ByteWriter& u16(uint16_t value);
    ByteWriter& u32(uint32_t value);
    ByteWriter& uleb(uint32_t value);
    ByteWriter& sleb(int32_t value);
    ByteWriter& raw(std::initializer_list<uint8_t> values);
    ByteWriter& append(const Bytes& more);
    ByteWriter& append(std::string_view text);
    // The text and a terminating zero byte.
    ByteWriter& cstr(std::string_view text);
    ByteWriter& padTo(size_t alignment);
};

}  // namespace kivtest
