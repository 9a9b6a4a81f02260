#include "verify/section_types.h"

#include <cstddef>

#include "verify/item_checks.h"

namespace {

constexpr SectionType single(uint16_t code, const char* word, uint8_t bit, SectionKind kind) {
    return {code, word, bit, 0, kind, 0, 0, nullptr, nullptr};
}

constexpr SectionType ids(uint16_t code, const char* word, uint8_t bit, size_t sizeField, size_t offField,
                          ItemCheckCallback itemCheck, ItemCheckCallback crossCheck) {
    return {code, word, bit, 4, SectionKind::kIds, static_cast<uint8_t>(sizeField),
            static_cast<uint8_t>(offField), itemCheck, crossCheck};
}

constexpr SectionType data(uint16_t code, const char* word, uint8_t bit, uint8_t alignment,
                           ItemCheckCallback itemCheck, ItemCheckCallback crossCheck) {
    return {code, word, bit, alignment, SectionKind::kData, 0, 0, itemCheck, crossCheck};
}

}  // namespace

// A null check marks a check that is not built yet (see SectionType).
constexpr std::array<SectionType, 18> kSectionTypes = {{
    single(kMapHeader, "header", 0, SectionKind::kHeader),
    ids(kMapStringIds, "string_ids", 1, offsetof(HeaderItem, stringIdsSize), offsetof(HeaderItem, stringIdsOff),
        validateStringIdItem, /* linkCheckStringId */ nullptr),
    ids(kMapTypeIds, "type_ids", 2, offsetof(HeaderItem, typeIdsSize), offsetof(HeaderItem, typeIdsOff),
        validateTypeIdItem, /* linkCheckTypeId */ nullptr),
    ids(kMapProtoIds, "proto_ids", 3, offsetof(HeaderItem, protoIdsSize), offsetof(HeaderItem, protoIdsOff),
        validateProtoIdItem, /* linkCheckProtoId */ nullptr),
    ids(kMapFieldIds, "field_ids", 4, offsetof(HeaderItem, fieldIdsSize), offsetof(HeaderItem, fieldIdsOff),
        validateFieldIdItem, /* linkCheckFieldId */ nullptr),
    ids(kMapMethodIds, "method_ids", 5, offsetof(HeaderItem, methodIdsSize), offsetof(HeaderItem, methodIdsOff),
        validateMethodIdItem, /* linkCheckMethodId */ nullptr),
    ids(kMapClassDefs, "class_defs", 6, offsetof(HeaderItem, classDefsSize), offsetof(HeaderItem, classDefsOff),
        validateClassDefItem, /* linkCheckClassDef */ nullptr),
    single(kMapMapList, "map_list", 7, SectionKind::kMapList),
    data(kMapTypeList, nullptr, 8, 4, /* validateTypeList */ nullptr, nullptr),
    data(kMapAnnotationSetRefList, nullptr, 9, 4, /* validateAnnotationSetRefList */ nullptr,
         /* linkCheckAnnotationSetRefs */ nullptr),
    data(kMapAnnotationSet, nullptr, 10, 4, /* validateAnnotationSetItem */ nullptr,
         /* linkCheckAnnotationSet */ nullptr),
    data(kMapClassData, "class_data_item", 11, 1, /* itemCheckClassData */ nullptr,
         /* linkCheckClassData */ nullptr),
    data(kMapCodeItem, nullptr, 12, 4, /* validateCodeItem */ nullptr, nullptr),
    data(kMapStringData, nullptr, 13, 1, /* validateStringData */ nullptr, nullptr),
    data(kMapDebugInfo, nullptr, 14, 1, /* validateDebugInfo */ nullptr, nullptr),
    data(kMapAnnotationItem, nullptr, 15, 1, /* itemCheckAnnotation */ nullptr, nullptr),
    data(kMapEncodedArray, nullptr, 16, 1, /* itemCheckArrayItem */ nullptr, nullptr),
    data(kMapAnnotationsDirectory, "annotations_directory_item", 17, 4,
         /* validateAnnotationsDirectory */ nullptr, /* linkCheckAnnotationsDir */ nullptr),
}};

namespace {

constexpr bool rowsAreSound() {
    for (size_t i = 0; i < kSectionTypes.size(); ++i) {
        const SectionType& row = kSectionTypes[i];
        if (row.bit != i) return false;
        if (row.kind == SectionKind::kIds && row.itemCheck == nullptr) return false;
        if (row.kind != SectionKind::kIds && row.kind != SectionKind::kData && row.alignment != 0) return false;
    }
    return true;
}
// Every id section is walked by its check (nothing else bounds its items),
// and the bits are the rows' positions.
static_assert(rowsAreSound());

}  // namespace

const SectionType* findSectionType(std::span<const SectionType> table, uint16_t code) {
    for (const SectionType& row : table)
        if (row.code == code) return &row;
    return nullptr;
}
