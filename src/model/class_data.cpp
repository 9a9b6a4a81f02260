#include "model/class_data.h"

#include <cstddef>
#include <cstdint>

#include "model/leb128.h"
#include "platform/memory.h"

namespace {

// The smallest encodings of an entry, in bytes.
constexpr uint32_t kMinFieldEntryBytes = 2;
constexpr uint32_t kMinMethodEntryBytes = 3;

// N numbers in a row: read into `out` and the cursor advanced only when all
// of them can be read, which is the same as checking the run first and then
// decoding it.
template <size_t N>
bool readNumbers(const uint8_t** cursor, const uint8_t* limit, uint32_t (&out)[N]) {
    const uint8_t* p = *cursor;
    bool ok = true;
    for (size_t n = 0; ok && n < N; ++n) out[n] = readUleb128Bounded(&p, limit, &ok);
    if (!ok) return false;
    *cursor = p;
    return true;
}

// One entry, as readFieldEntry and readMethodEntry read it; the lists read
// through these, which inline into their loops.
bool readField(const uint8_t** cursor, const uint8_t* limit, FieldEntry* entry, uint32_t* runningIdx) {
    uint32_t numbers[2];
    if (!readNumbers(cursor, limit, numbers)) return false;
    *runningIdx += numbers[0];
    entry->fieldIdx = *runningIdx;
    entry->accessFlags = numbers[1];
    return true;
}

bool readMethod(const uint8_t** cursor, const uint8_t* limit, MethodEntry* entry, uint32_t* runningIdx) {
    uint32_t numbers[3];
    if (!readNumbers(cursor, limit, numbers)) return false;
    *runningIdx += numbers[0];
    entry->methodIdx = *runningIdx;
    entry->accessFlags = numbers[1];
    entry->codeOff = numbers[2];
    return true;
}

}  // namespace

bool readClassDataCounts(const uint8_t** cursor, const uint8_t* limit, uint32_t* staticFieldsSize,
                         uint32_t* instanceFieldsSize, uint32_t* directMethodsSize,
                         uint32_t* virtualMethodsSize) {
    uint32_t counts[4];
    if (!readNumbers(cursor, limit, counts)) return false;
    *staticFieldsSize = counts[0];
    *instanceFieldsSize = counts[1];
    *directMethodsSize = counts[2];
    *virtualMethodsSize = counts[3];
    return true;
}

bool readFieldEntry(const uint8_t** cursor, const uint8_t* limit, FieldEntry* entry, uint32_t* runningIdx) {
    return readField(cursor, limit, entry, runningIdx);
}

bool readMethodEntry(const uint8_t** cursor, const uint8_t* limit, MethodEntry* entry, uint32_t* runningIdx) {
    return readMethod(cursor, limit, entry, runningIdx);
}

namespace {

template <typename Entry, bool (*readEntry)(const uint8_t**, const uint8_t*, Entry*, uint32_t*)>
bool readList(const uint8_t** cursor, const uint8_t* limit, Entry* entries, uint32_t count) {
    uint32_t runningIdx = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (!readEntry(cursor, limit, &entries[n], &runningIdx)) return false;
    }
    return true;
}

// The four counts of the item at *cursor (the cursor moved past them), and
// the entries they give; false when they cannot be read or when their
// smallest encoding does not fit in the bytes before the limit.
struct ClassDataCounts {
    uint32_t sizes[4];
    uint64_t fields;
    uint64_t methods;
};

bool readFittingCounts(const uint8_t** cursor, const uint8_t* limit, ClassDataCounts* counts) {
    uint32_t* n = counts->sizes;
    if (!readClassDataCounts(cursor, limit, &n[0], &n[1], &n[2], &n[3])) return false;
    counts->fields = uint64_t{n[0]} + n[1];
    counts->methods = uint64_t{n[2]} + n[3];
    const uint64_t left = static_cast<uint64_t>(limit - *cursor);
    return counts->fields * kMinFieldEntryBytes + counts->methods * kMinMethodEntryBytes <= left;
}

// Fills the head's counts and array pointers over room for every entry,
// then reads the four lists into it.
bool readLists(const uint8_t** cursor, const uint8_t* limit, const ClassDataCounts& counts, FieldEntry* fields,
               MethodEntry* methods, DecodedClassData* data) {
    const uint32_t* n = counts.sizes;
    data->staticFieldsSize = n[0];
    data->instanceFieldsSize = n[1];
    data->directMethodsSize = n[2];
    data->virtualMethodsSize = n[3];
    FieldEntry* staticFields = fields;
    FieldEntry* instanceFields = staticFields + n[0];
    MethodEntry* directMethods = methods;
    MethodEntry* virtualMethods = directMethods + n[2];
    data->pStaticFields = n[0] != 0 ? staticFields : nullptr;
    data->pInstanceFields = n[1] != 0 ? instanceFields : nullptr;
    data->pDirectMethods = n[2] != 0 ? directMethods : nullptr;
    data->pVirtualMethods = n[3] != 0 ? virtualMethods : nullptr;
    return readList<FieldEntry, readField>(cursor, limit, staticFields, n[0]) &&
           readList<FieldEntry, readField>(cursor, limit, instanceFields, n[1]) &&
           readList<MethodEntry, readMethod>(cursor, limit, directMethods, n[2]) &&
           readList<MethodEntry, readMethod>(cursor, limit, virtualMethods, n[3]);
}

// Room for `needed` entries in a store's array: grown to at least twice
// its size, so that a run of growing items makes few allocations.
template <typename Entry>
void reserveEntries(std::unique_ptr<Entry[]>* array, uint64_t* capacity, uint64_t needed) {
    if (needed <= *capacity) return;
    const uint64_t size = needed < *capacity * 2 ? *capacity * 2 : needed;
    const uint64_t bytes = size * sizeof(Entry);
    if (bytes > SIZE_MAX) throw MemoryShortage("class data", SIZE_MAX);
    growFor("class data", static_cast<size_t>(bytes), [&] {
        array->reset(new Entry[static_cast<size_t>(size)]);
    });
    *capacity = size;
}

}  // namespace

const DecodedClassData* decodeClassDataInto(const uint8_t** cursor, const uint8_t* limit, ClassDataStore* store) {
    store->head = DecodedClassData{};
    if (*cursor == nullptr) return &store->head;
    if (limit == nullptr) return nullptr;

    const uint8_t* p = *cursor;
    ClassDataCounts counts;
    if (!readFittingCounts(&p, limit, &counts)) return nullptr;
    reserveEntries(&store->fields, &store->fieldCapacity, counts.fields);
    reserveEntries(&store->methods, &store->methodCapacity, counts.methods);
    if (!readLists(&p, limit, counts, store->fields.get(), store->methods.get(), &store->head)) return nullptr;
    *cursor = p;
    return &store->head;
}

namespace {

// The cursor and limit of the class data at an image offset (both null for
// offset 0); false when the offset is not inside the image.
bool classDataRange(const KivImage* image, uint32_t classDataOff, const uint8_t** cursor, const uint8_t** limit) {
    *cursor = nullptr;
    *limit = nullptr;
    if (classDataOff == 0) return true;
    std::span<const uint8_t> tail = imageTailAt(image, classDataOff);
    if (tail.empty()) return false;
    *cursor = tail.data();
    *limit = tail.data() + tail.size();
    return true;
}

}  // namespace

const DecodedClassData* decodeClassDataAtInto(const KivImage* image, uint32_t classDataOff, ClassDataStore* store) {
    const uint8_t* cursor;
    const uint8_t* limit;
    if (!classDataRange(image, classDataOff, &cursor, &limit)) return nullptr;
    return decodeClassDataInto(&cursor, limit, store);
}
