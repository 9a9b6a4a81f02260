// The class_data_item: one class's field and method lists, decoded into
// counts and fixed-size entries.
//
// As stored: four ULEB128 counts (static fields, instance fields, direct
// methods, virtual methods), then the four lists in that order. A field entry
// is an index difference and the access flags, a method entry an index
// difference, the access flags and the code offset. A list's first
// difference is the index itself, each later one the step from the previous
// index in the same list. Nothing here checks indices, flags or offsets.
#pragma once

#include <cstdint>
#include <memory>

#include "model/kiv_image.h"

struct FieldEntry {
    uint32_t fieldIdx;     // absolute
    uint32_t accessFlags;
};

struct MethodEntry {
    uint32_t methodIdx;    // absolute
    uint32_t accessFlags;
    uint32_t codeOff;      // as stored, 0 for none
};

// The four counts and lists of one decoded item; an empty list has a null
// pointer.
struct DecodedClassData {
    uint32_t staticFieldsSize;
    uint32_t instanceFieldsSize;
    uint32_t directMethodsSize;
    uint32_t virtualMethodsSize;
    FieldEntry* pStaticFields;
    FieldEntry* pInstanceFields;
    MethodEntry* pDirectMethods;
    MethodEntry* pVirtualMethods;
};

// The four counts. False, with the cursor and counts untouched, when they
// cannot all be read under the limit (or a fifth byte is above 0x0f).
bool readClassDataCounts(const uint8_t** cursor, const uint8_t* limit, uint32_t* staticFieldsSize,
                         uint32_t* instanceFieldsSize, uint32_t* directMethodsSize,
                         uint32_t* virtualMethodsSize);

// One entry; `runningIdx` is the previous index of the list (0 before its
// first entry) and becomes this entry's index. False, with the cursor, the
// entry and the running index untouched, when the entry cannot be read.
bool readFieldEntry(const uint8_t** cursor, const uint8_t* limit, FieldEntry* entry,
                    uint32_t* runningIdx);
bool readMethodEntry(const uint8_t** cursor, const uint8_t* limit, MethodEntry* entry,
                     uint32_t* runningIdx);

// A caller's store for decoded class data that keeps its memory from one
// decode to the next: its arrays grow to the largest lists decoded so far
// and never shrink, so decoding item after item allocates only when an item
// needs more room than any before it.
struct ClassDataStore {
    DecodedClassData head{};  // its arrays point into the two below
    std::unique_ptr<FieldEntry[]> fields;    // static, then instance fields
    std::unique_ptr<MethodEntry[]> methods;  // direct, then virtual methods
    uint64_t fieldCapacity = 0;
    uint64_t methodCapacity = 0;
};

// Decodes the item at *cursor under `limit`, which must be given (the end of
// the image for image data), into the store. A null *cursor (no class data)
// gives a head with all counts 0. On success the record is the store's head,
// valid until the next decode into the same store, and the cursor stands on
// the first byte after the item; on failure the result is null. Counts whose
// smallest encoding does not fit in the bytes before the limit are refused
// before any room is made; room that cannot be had is a MemoryShortage
// ("class data").
const DecodedClassData* decodeClassDataInto(const uint8_t** cursor, const uint8_t* limit, ClassDataStore* store);

// The class data at an image offset (0: no class data), bounded by the end
// of the image, into a store.
const DecodedClassData* decodeClassDataAtInto(const KivImage* image, uint32_t classDataOff, ClassDataStore* store);
