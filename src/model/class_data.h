// The class_data_item: one class's field and method lists, read where they
// lie, entry by entry.
//
// As stored: four ULEB128 counts (static fields, instance fields, direct
// methods, virtual methods), then the four lists in that order. A field entry
// is an index difference and the access flags, a method entry an index
// difference, the access flags and the code offset. A list's first
// difference is the index itself, each later one the step from the previous
// index in the same list. Nothing here checks indices, flags or offsets.
//
// A ClassDataCursor reads the counts, then the entries in stored order, each
// index summed from its differences, every number under a limit and by the
// five-byte rule (a fifth byte above 0x0f fails), which every reader of
// class data keeps. Nothing is stored: an item of any size is read in
// constant memory. A reader that needs a list again, or from somewhere in
// the middle, keeps a mark of the cursor there (ClassDataMark) and resumes
// from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/kiv_image.h"
#include "model/leb128.h"

namespace kiv::model {

struct FieldEntry {
    uint32_t fieldIdx;     // absolute
    uint32_t accessFlags;
};

struct MethodEntry {
    uint32_t methodIdx;    // absolute
    uint32_t accessFlags;
    uint32_t codeOff;      // as stored, 0 for none
};

// The four lists in stored order, and the end after the last.
enum class ClassDataList : uint8_t {
    kStaticFields,
    kInstanceFields,
    kDirectMethods,
    kVirtualMethods,
    kEnd,
};

// Where a cursor stands, for resuming there: the next entry's offset from
// the item's first byte, its list, its position in the list and the index
// of the entry before it in the list (0 at the list's start).
struct ClassDataMark {
    uint32_t offset;
    uint32_t position;
    uint32_t runningIdx;
    ClassDataList list;
};

namespace class_data_detail {

// N numbers in a row: read into `out` and the cursor advanced only when all
// of them can be read.
template <size_t N>
inline bool readNumbers(const uint8_t** cursor, const uint8_t* limit, uint32_t (&out)[N]) {
    const uint8_t* p = *cursor;
    bool ok = true;
    for (size_t n = 0; ok && n < N; ++n) out[n] = readUleb128Bounded(&p, limit, &ok);
    if (!ok) return false;
    *cursor = p;
    return true;
}

}  // namespace class_data_detail

struct ClassDataCursor {
    const uint8_t* pItem;   // the item's first byte
    const uint8_t* pNext;   // the next number's first byte
    const uint8_t* pLimit;  // the first byte that may not be read
    uint32_t counts[4];     // by list
    ClassDataList list;     // the list of the next entry; kEnd after the last
    uint32_t position;      // the next entry's position in its list
    uint32_t runningIdx;    // the index of the entry before it in its list

    bool atEnd() const { return list == ClassDataList::kEnd; }
    // Whether the next entry is a field (else a method, or the end).
    bool atField() const { return list < ClassDataList::kDirectMethods; }
    uint32_t count(ClassDataList l) const { return counts[static_cast<size_t>(l)]; }
    // The offset of the next entry from the item's first byte: once every
    // entry has been read, the item's length.
    uint32_t offset() const { return static_cast<uint32_t>(pNext - pItem); }

    // The next entry, which must be a field (atField) or a method (neither
    // atField nor atEnd). False, with nothing moved, when it cannot be read.
    bool readField(FieldEntry* entry) {
        uint32_t numbers[2];
        if (!class_data_detail::readNumbers(&pNext, pLimit, numbers)) return false;
        runningIdx += numbers[0];
        *entry = FieldEntry{runningIdx, numbers[1]};
        stepPast();
        return true;
    }
    bool readMethod(MethodEntry* entry) {
        uint32_t numbers[3];
        if (!class_data_detail::readNumbers(&pNext, pLimit, numbers)) return false;
        runningIdx += numbers[0];
        *entry = MethodEntry{runningIdx, numbers[1], numbers[2]};
        stepPast();
        return true;
    }
    ClassDataMark mark() const { return ClassDataMark{offset(), position, runningIdx, list}; }
    // Stands where the mark was taken on the same item.
    void resume(const ClassDataMark& at) {
        pNext = pItem + at.offset;
        position = at.position;
        runningIdx = at.runningIdx;
        list = at.list;
    }

    // Past the entry just read: the next position, or the first entry of the
    // next list that has one.
    void stepPast() {
        if (++position >= count(list)) enterList(static_cast<ClassDataList>(static_cast<int>(list) + 1));
    }
    // The first entry of list l, or of the first list after it that has one.
    void enterList(ClassDataList l) {
        while (l != ClassDataList::kEnd && count(l) == 0) l = static_cast<ClassDataList>(static_cast<int>(l) + 1);
        list = l;
        position = 0;
        runningIdx = 0;
    }
};

// Opens the item at `item` under `limit`: its counts read, the cursor on its
// first entry. False when the counts cannot be read, or when the entries
// they give could not fit in the bytes before the limit (each takes two
// bytes at least, a method three), which reading them would find as well.
bool openClassData(ClassDataCursor* cursor, const uint8_t* item, const uint8_t* limit);

// The class data at an image offset, bounded by the end of the image; offset
// 0 (no class data) gives an item of four zero counts, at its end. False
// when the offset is not inside the image or the item cannot be opened.
bool openClassDataAt(ClassDataCursor* cursor, const KivImage* image, uint32_t classDataOff);

}  // namespace kiv::model
