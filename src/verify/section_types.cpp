#include "verify/section_types.h"

#include <cstddef>

#include "verify/class_cross_checks.h"
#include "verify/class_data_checks.h"
#include "verify/code_item_checks.h"
#include "verify/encoded_value_checks.h"
#include "verify/id_cross_checks.h"
#include "verify/id_items.h"
#include "verify/string_debug_checks.h"
#include "verify/type_list_annotation_checks.h"


namespace {

constexpr SectionType single(uint16_t code, const char* word, uint8_t bit, SectionKind kind) {
    return {code, word, bit, 0, kind, 0, 0, nullptr, nullptr, false};
}

constexpr SectionType ids(uint16_t code, const char* word, uint8_t bit, size_t sizeField, size_t offField,
                          ItemCheckCallback itemCheck, ItemCheckCallback crossCheck, bool typeBitmaps = false) {
    return {code, word, bit, 4, SectionKind::kIds, static_cast<uint8_t>(sizeField),
            static_cast<uint8_t>(offField), itemCheck, crossCheck, typeBitmaps};
}

constexpr SectionType data(uint16_t code, const char* word, uint8_t bit, uint8_t alignment,
                           ItemCheckCallback itemCheck, ItemCheckCallback crossCheck) {
    return {code, word, bit, alignment, SectionKind::kData, 0, 0, itemCheck, crossCheck, false};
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

// The data sections whose items pass 3 checks against other items.
constexpr uint16_t kCrossCheckedData[] = {kMapAnnotationSetRefList, kMapAnnotationSet, kMapClassData,
                                          kMapAnnotationsDirectory};

constexpr bool isCrossCheckedData(uint16_t code) {
    for (uint16_t c : kCrossCheckedData)
        if (c == code) return true;
    return false;
}

constexpr bool rowsAreSound() {
    for (size_t i = 0; i < kSectionTypes.size(); ++i) {
        const SectionType& row = kSectionTypes[i];
        if (row.bit != i) return false;
        const bool walked = row.kind == SectionKind::kIds || row.kind == SectionKind::kData;
        if (walked != (row.itemCheck != nullptr) || walked != (row.alignment != 0)) return false;
        const bool crossed = row.kind == SectionKind::kIds || isCrossCheckedData(row.code);
        if (crossed != (row.crossCheck != nullptr)) return false;
    }
    return true;
}
// Every section walked item by item has its item check, every id section
// and the four data sections above their cross check, the two single
// structures neither; and the bits are the rows' positions.
static_assert(rowsAreSound());

}  // namespace

const SectionType* findSectionType(std::span<const SectionType> table, uint16_t code) {
    for (const SectionType& row : table)
        if (row.code == code) return &row;
    return nullptr;
}
