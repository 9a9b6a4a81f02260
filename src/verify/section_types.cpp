#include "verify/section_types.h"

#include <cstddef>
#include <type_traits>

#include "verify/class_cross_checks.h"
#include "verify/class_data_checks.h"
#include "verify/code_item_checks.h"
#include "verify/encoded_value_checks.h"
#include "verify/id_cross_checks.h"
#include "verify/id_items.h"
#include "verify/string_debug_checks.h"
#include "verify/type_list_annotation_checks.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

// The data sections whose items pass 3 checks against other items.
constexpr uint16_t kCrossCheckedData[] = {kMapAnnotationSetRefList, kMapAnnotationSet, kMapClassData,
                                          kMapAnnotationsDirectory};

constexpr bool isCrossCheckedData(uint16_t code) {
    for (uint16_t c : kCrossCheckedData)
        if (c == code) return true;
    return false;
}

// The rows are made by the helpers below, which hold what a row's checks
// must be: every id section has its item check and its cross check, every
// data section its item check, and a cross check exactly when it is one of
// the four above; the two single structures have neither. A check is taken
// by reference, so it cannot be null, and a data row names its cross check
// or nullptr: a row made against the rules throws, which the table's
// constant evaluation refuses. Nothing compares a function's address with
// null, which a build that keeps its null-pointer checks (the sanitizers)
// cannot evaluate as a constant.
using ItemCheck = std::remove_pointer_t<ItemCheckCallback>;

constexpr SectionType single(uint16_t code, const char* word, uint8_t bit, SectionKind kind) {
    return {code, word, bit, 0, kind, 0, 0, nullptr, nullptr, false};
}

constexpr SectionType ids(uint16_t code, const char* word, uint8_t bit, size_t sizeField, size_t offField,
                          ItemCheck& itemCheck, ItemCheck& crossCheck, bool typeBitmaps = false) {
    return {code, word, bit, 4, SectionKind::kIds, static_cast<uint8_t>(sizeField),
            static_cast<uint8_t>(offField), &itemCheck, &crossCheck, typeBitmaps};
}

constexpr SectionType data(uint16_t code, const char* word, uint8_t bit, uint8_t alignment,
                           ItemCheck& itemCheck, ItemCheck& crossCheck) {
    if (!isCrossCheckedData(code)) throw "a data section that pass 3 does not check has no cross check";
    return {code, word, bit, alignment, SectionKind::kData, 0, 0, &itemCheck, &crossCheck, false};
}

constexpr SectionType data(uint16_t code, const char* word, uint8_t bit, uint8_t alignment,
                           ItemCheck& itemCheck, std::nullptr_t) {
    if (isCrossCheckedData(code)) throw "a data section that pass 3 checks needs its cross check";
    return {code, word, bit, alignment, SectionKind::kData, 0, 0, &itemCheck, nullptr, false};
}

}  // namespace

constexpr std::array<SectionType, 18> kSectionTypes = {{
    single(kMapHeader, "header", 0, SectionKind::kHeader),
    ids(kMapStringIds, "string_ids", 1, offsetof(HeaderItem, stringIdsSize), offsetof(HeaderItem, stringIdsOff),
        validateStringIdItem, linkCheckStringId),
    ids(kMapTypeIds, "type_ids", 2, offsetof(HeaderItem, typeIdsSize), offsetof(HeaderItem, typeIdsOff),
        validateTypeIdItem, linkCheckTypeId),
    ids(kMapProtoIds, "proto_ids", 3, offsetof(HeaderItem, protoIdsSize), offsetof(HeaderItem, protoIdsOff),
        validateProtoIdItem, linkCheckProtoId),
    ids(kMapFieldIds, "field_ids", 4, offsetof(HeaderItem, fieldIdsSize), offsetof(HeaderItem, fieldIdsOff),
        validateFieldIdItem, linkCheckFieldId),
    ids(kMapMethodIds, "method_ids", 5, offsetof(HeaderItem, methodIdsSize), offsetof(HeaderItem, methodIdsOff),
        validateMethodIdItem, linkCheckMethodId),
    ids(kMapClassDefs, "class_defs", 6, offsetof(HeaderItem, classDefsSize), offsetof(HeaderItem, classDefsOff),
        validateClassDefItem, linkCheckClassDef, true),
    single(kMapMapList, "map_list", 7, SectionKind::kMapList),
    data(kMapTypeList, nullptr, 8, 4, validateTypeList, nullptr),
    data(kMapAnnotationSetRefList, nullptr, 9, 4, validateAnnotationSetRefList,
         linkCheckAnnotationSetRefs),
    data(kMapAnnotationSet, nullptr, 10, 4, validateAnnotationSetItem,
         linkCheckAnnotationSet),
    data(kMapClassData, "class_data_item", 11, 1, itemCheckClassData,
         linkCheckClassData),
    data(kMapCodeItem, nullptr, 12, 4, validateCodeItem, nullptr),
    data(kMapStringData, nullptr, 13, 1, validateStringData, nullptr),
    data(kMapDebugInfo, nullptr, 14, 1, validateDebugInfo, nullptr),
    data(kMapAnnotationItem, nullptr, 15, 1, itemCheckAnnotation, nullptr),
    data(kMapEncodedArray, nullptr, 16, 1, itemCheckArrayItem, nullptr),
    data(kMapAnnotationsDirectory, "annotations_directory_item", 17, 4,
         validateAnnotationsDirectory, linkCheckAnnotationsDir),
}};

namespace {

constexpr bool rowsAreSound() {
    for (size_t i = 0; i < kSectionTypes.size(); ++i) {
        const SectionType& row = kSectionTypes[i];
        if (row.bit != i) return false;
        const bool walked = row.kind == SectionKind::kIds || row.kind == SectionKind::kData;
        if (walked != (row.alignment != 0)) return false;
    }
    return true;
}
// The bits are the rows' positions, and exactly the sections walked item by
// item have an alignment (their checks are held by the helpers above).
static_assert(rowsAreSound());

}  // namespace

// The first match wins, and an empty table gives null. The result points into the caller's table,
// so it is valid only as long as that storage.
const SectionType* findSectionType(std::span<const SectionType> table, uint16_t code) {
    for (const SectionType& row : table)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace kiv::verify
