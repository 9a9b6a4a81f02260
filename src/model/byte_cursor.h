// ByteCursor: the one reader of file bytes.
//
// A cursor is a position over a range of bytes [pBase, pBase + length). The
// position is an offset from pBase and may lie anywhere, also beyond the end
// (a walker may step over bytes it does not read and compare afterwards);
// nothing is read there. Every read first tests that all its bytes lie
// inside the range, tells its caller plainly whether they did, and on
// failure leaves the position where it was. A pointer into the range is
// formed only from an offset whose bytes have been tested.
//
// Little-endian throughout. The LEB128 forms are those of model/leb128.h:
// readUleb128/readSleb128 keep the five-byte rule (a fifth byte above 0x0f
// fails), the Loose forms take a fifth byte whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "model/leb128.h"

namespace kiv::model {

// The rule a reader keeps for LEB128 numbers: the five-byte rule of the
// structural checks (a fifth byte above 0x0f fails), or the dump's, which
// takes a fifth byte whole.
enum class Leb128Form : uint8_t { kStrict, kLoose };

struct ByteCursor {
    const uint8_t* pBase = nullptr;  // byte 0 of the range
    uint64_t length = 0;             // bytes in the range
    uint64_t offset = 0;             // the next byte, counted from pBase

    static ByteCursor over(const uint8_t* base, uint64_t length, uint64_t offset = 0) {
        return ByteCursor{base, length, offset};
    }
    static ByteCursor over(std::span<const uint8_t> bytes, uint64_t offset = 0) {
        return ByteCursor{bytes.data(), bytes.size(), offset};
    }
    // The same range at another position.
    ByteCursor at(uint64_t newOffset) const { return ByteCursor{pBase, length, newOffset}; }

    // True when the n bytes from the position all lie inside the range.
    bool has(uint64_t n) const { return offset <= length && n <= length - offset; }
    // True when [start, start + n) lies inside the range.
    bool hasRange(uint64_t start, uint64_t n) const { return start <= length && n <= length - start; }
    // Bytes from the position to the end; 0 at or beyond it.
    uint64_t left() const { return offset < length ? length - offset : 0; }
    bool atEnd() const { return offset >= length; }
    // The position as a pointer: null beyond the end (the end itself is a
    // valid one-past pointer that must not be read).
    const uint8_t* here() const { return offset <= length ? pBase + offset : nullptr; }
    // The first byte past the range: the limit of the LEB128 readers.
    const uint8_t* limit() const { return pBase + length; }

    bool readU8(uint8_t* out) {
        if (!has(1)) return false;
        *out = pBase[offset++];
        return true;
    }
    bool readU16(uint16_t* out) { return readLe(out); }
    bool readU32(uint32_t* out) { return readLe(out); }

    // The pointer to a run of n bytes, and the position moved past them.
    bool readBytes(uint64_t n, const uint8_t** out) {
        if (!has(n)) return false;
        *out = pBase + offset;
        offset += n;
        return true;
    }
    // A fixed-size record read in place (the format's records are packed).
    template <typename Record>
    const Record* readRecord() {
        const uint8_t* p;
        return readBytes(sizeof(Record), &p) ? reinterpret_cast<const Record*>(p) : nullptr;
    }
    // Moves past n bytes when they are there.
    bool skip(uint64_t n) {
        if (!has(n)) return false;
        offset += n;
        return true;
    }
    // Moves past n bytes without looking at them; the position may then
    // lie beyond the end, where every later read fails.
    void skipUnread(uint64_t n) { offset += n; }

    bool readUleb128(uint32_t* out) { return readLeb<readUleb128Bounded>(out); }
    bool readUleb128Loose(uint32_t* out) { return readLeb<readUleb128Plain>(out); }
    bool readSleb128(int32_t* out) { return readLeb<readSleb128Bounded>(out); }
    bool readSleb128Loose(int32_t* out) { return readLeb<readSleb128Plain>(out); }
    bool readUleb128(Leb128Form form, uint32_t* out) {
        return form == Leb128Form::kStrict ? readUleb128(out) : readUleb128Loose(out);
    }
    bool readSleb128(Leb128Form form, int32_t* out) {
        return form == Leb128Form::kStrict ? readSleb128(out) : readSleb128Loose(out);
    }

private:
    template <typename T>
    bool readLe(T* out) {
        if (!has(sizeof(T))) return false;
        std::memcpy(out, pBase + offset, sizeof(T));  // the host is little-endian
        offset += sizeof(T);
        return true;
    }
    template <auto reader, typename T>
    bool readLeb(T* out) {
        if (offset >= length) return false;
        const uint8_t* p = pBase + offset;
        bool ok = true;
        const T value = reader(&p, limit(), &ok);
        if (!ok) return false;
        *out = value;
        offset = static_cast<uint64_t>(p - pBase);
        return true;
    }
};

// A position in a run of numbers read in one LEB128 form: the common part of
// the cursors that walk a grammar of such numbers (catch handlers, debug
// info), each of which names its reads by what they read. Every read gives
// false, and moves nothing, when its number is not inside the range or
// breaks the form's rule.
template <typename Cursor>
struct Leb128Cursor {
    ByteCursor bytes;  // the range is the image; the position the next number
    Leb128Form form;

    // A cursor at `offset` of the image that `image` ranges over.
    static Cursor at(ByteCursor image, uint64_t offset, Leb128Form form) {
        return Cursor{{image.at(offset), form}};
    }
    uint64_t offset() const { return bytes.offset; }

protected:
    bool readUleb128(uint32_t* value) { return bytes.readUleb128(form, value); }
    bool readSleb128(int32_t* value) { return bytes.readSleb128(form, value); }
};

// Little-endian loads of bytes whose bounds the caller has tested (through a
// cursor or the image's bounded reads).
inline uint16_t loadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace kiv::model
