#include "support/byte_writer.h"

#include <stdexcept>

namespace kivtest {

void appendU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void appendU32(Bytes& out, uint32_t value) {
    appendU16(out, static_cast<uint16_t>(value));
    appendU16(out, static_cast<uint16_t>(value >> 16));
}

void appendUleb128(Bytes& out, uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

void appendSleb128(Bytes& out, int32_t value) {
    for (;;) {
        const uint8_t low = static_cast<uint8_t>(value & 0x7f);
        value >>= 7;  // arithmetic shift
        const bool done = (value == 0 && (low & 0x40) == 0) || (value == -1 && (low & 0x40) != 0);
        out.push_back(done ? low : static_cast<uint8_t>(low | 0x80));
        if (done) return;
    }
}

void padTo(Bytes& out, size_t alignment) {
    while (out.size() % alignment != 0) out.push_back(0);
}

namespace {

void requireRange(const Bytes& bytes, size_t offset, size_t width) {
    if (offset > bytes.size() || width > bytes.size() - offset) throw std::out_of_range("put beyond the bytes");
}

}  // namespace

void putU16(Bytes& bytes, size_t offset, uint16_t value) {
    requireRange(bytes, offset, 2);
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void putU32(Bytes& bytes, size_t offset, uint32_t value) {
    requireRange(bytes, offset, 4);
    putU16(bytes, offset, static_cast<uint16_t>(value));
    putU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

ByteWriter& ByteWriter::u8(uint8_t value) {
    bytes.push_back(value);
    return *this;
}

ByteWriter& ByteWriter::u16(uint16_t value) {
    appendU16(bytes, value);
    return *this;
}

ByteWriter& ByteWriter::u32(uint32_t value) {
    appendU32(bytes, value);
    return *this;
}

ByteWriter& ByteWriter::uleb(uint32_t value) {
    appendUleb128(bytes, value);
    return *this;
}

ByteWriter& ByteWriter::sleb(int32_t value) {
    appendSleb128(bytes, value);
    return *this;
}

ByteWriter& ByteWriter::raw(std::initializer_list<uint8_t> values) {
    bytes.insert(bytes.end(), values);
    return *this;
}

ByteWriter& ByteWriter::append(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

ByteWriter& ByteWriter::append(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

ByteWriter& ByteWriter::cstr(std::string_view text) { return append(text).u8(0); }

ByteWriter& ByteWriter::padTo(size_t alignment) {
    kivtest::padTo(bytes, alignment);
    return *this;
}

}  // namespace kivtest
