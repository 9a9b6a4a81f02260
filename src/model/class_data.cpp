#include "model/class_data.h"

#include <cstddef>
#include <cstdlib>

#include "model/leb128.h"

namespace {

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

bool readFieldEntry(const uint8_t** cursor, const uint8_t* limit, FieldEntry* entry,
                    uint32_t* runningIdx) {
    uint32_t numbers[2];
    if (!readNumbers(cursor, limit, numbers)) return false;
    *runningIdx += numbers[0];
    entry->fieldIdx = *runningIdx;
    entry->accessFlags = numbers[1];
    return true;
}

bool readMethodEntry(const uint8_t** cursor, const uint8_t* limit, MethodEntry* entry,
                     uint32_t* runningIdx) {
    uint32_t numbers[3];
    if (!readNumbers(cursor, limit, numbers)) return false;
    *runningIdx += numbers[0];
    entry->methodIdx = *runningIdx;
    entry->accessFlags = numbers[1];
    entry->codeOff = numbers[2];
    return true;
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

}  // namespace

DecodedClassData* decodeClassData(const uint8_t** cursor, const uint8_t* limit) {
    if (*cursor == nullptr) {
        return static_cast<DecodedClassData*>(std::calloc(1, sizeof(DecodedClassData)));
    }
    if (limit == nullptr) return nullptr;

    uint32_t counts[4];
    const uint8_t* p = *cursor;
    if (!readClassDataCounts(&p, limit, &counts[0], &counts[1], &counts[2], &counts[3])) {
        return nullptr;
    }
    const uint64_t fields = uint64_t{counts[0]} + counts[1];
    const uint64_t methods = uint64_t{counts[2]} + counts[3];
    const uint64_t left = static_cast<uint64_t>(limit - p);
    if (fields * kMinFieldEntryBytes + methods * kMinMethodEntryBytes > left) return nullptr;

    const uint64_t blockSize =
        sizeof(DecodedClassData) + fields * sizeof(FieldEntry) + methods * sizeof(MethodEntry);
    if (blockSize > SIZE_MAX) return nullptr;
    DecodedClassData* data = static_cast<DecodedClassData*>(std::malloc(static_cast<size_t>(blockSize)));
    if (data == nullptr) return nullptr;

    data->staticFieldsSize = counts[0];
    data->instanceFieldsSize = counts[1];
    data->directMethodsSize = counts[2];
    data->virtualMethodsSize = counts[3];
    FieldEntry* staticFields = reinterpret_cast<FieldEntry*>(data + 1);
    FieldEntry* instanceFields = staticFields + counts[0];
    MethodEntry* directMethods = reinterpret_cast<MethodEntry*>(instanceFields + counts[1]);
    MethodEntry* virtualMethods = directMethods + counts[2];
    data->pStaticFields = counts[0] != 0 ? staticFields : nullptr;
    data->pInstanceFields = counts[1] != 0 ? instanceFields : nullptr;
    data->pDirectMethods = counts[2] != 0 ? directMethods : nullptr;
    data->pVirtualMethods = counts[3] != 0 ? virtualMethods : nullptr;

    if (!readList<FieldEntry, readFieldEntry>(&p, limit, staticFields, counts[0]) ||
        !readList<FieldEntry, readFieldEntry>(&p, limit, instanceFields, counts[1]) ||
        !readList<MethodEntry, readMethodEntry>(&p, limit, directMethods, counts[2]) ||
        !readList<MethodEntry, readMethodEntry>(&p, limit, virtualMethods, counts[3])) {
        std::free(data);
        return nullptr;
    }
    *cursor = p;
    return data;
}

DecodedClassData* decodeClassDataAt(const KivImage* image, uint32_t classDataOff) {
    const uint8_t* cursor = nullptr;
    const uint8_t* limit = nullptr;
    if (classDataOff != 0) {
        std::span<const uint8_t> tail = imageTailAt(image, classDataOff);
        if (tail.empty()) return nullptr;
        cursor = tail.data();
        limit = tail.data() + tail.size();
    }
    return decodeClassData(&cursor, limit);
}
