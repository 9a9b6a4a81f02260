#include "model/class_data.h"

#include <span>

namespace kiv::model {

namespace {

// The smallest encodings of an entry, in bytes.
constexpr uint64_t kMinFieldEntryBytes = 2;
constexpr uint64_t kMinMethodEntryBytes = 3;

}  // namespace

bool openClassData(ClassDataCursor* cursor, const uint8_t* item, const uint8_t* limit) {
    const uint8_t* p = item;
    uint32_t counts[4];
    if (!class_data_detail::readNumbers(&p, limit, counts)) return false;
    const uint64_t fields = uint64_t{counts[0]} + counts[1];
    const uint64_t methods = uint64_t{counts[2]} + counts[3];
    if (fields * kMinFieldEntryBytes + methods * kMinMethodEntryBytes > static_cast<uint64_t>(limit - p)) {
        return false;
    }
    *cursor = ClassDataCursor{item, p, limit, {counts[0], counts[1], counts[2], counts[3]},
                              ClassDataList::kStaticFields, 0, 0};
    cursor->enterList(ClassDataList::kStaticFields);
    return true;
}

bool openClassDataAt(ClassDataCursor* cursor, const KivImage* image, uint32_t classDataOff) {
    if (classDataOff == 0) {
        *cursor = ClassDataCursor{nullptr, nullptr, nullptr, {0, 0, 0, 0}, ClassDataList::kEnd, 0, 0};
        return true;
    }
    const std::span<const uint8_t> tail = imageTailAt(image, classDataOff);
    if (tail.empty()) return false;
    return openClassData(cursor, tail.data(), tail.data() + tail.size());
}

}  // namespace kiv::model
