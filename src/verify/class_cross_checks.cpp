// Pass 3 over the class definitions, class data, annotation sets, their ref
// lists and annotations directories: every offset names a data item of its
// kind, classes are well formed and defined once, a class's data and its
// directory describe members of that class and no other, and the
// annotations of a set rise by type.
//
// Every offset followed here has passed its data-map test first, so it is
// the start of an item that pass 2 has examined whole.
#include "verify/class_cross_checks.h"

#include <cstddef>

#include "model/class_data.h"
#include "platform/log.h"
#include "verify/data_map.h"
#include "verify/id_cross_checks.h"
#include "verify/long_lists.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

constexpr const char* kItemLabel = "item..item + 1";

// The class that a class_data_item or a directory describes: a 16-bit type
// index, or none.
using DefiningClass = std::optional<uint16_t>;

// The class of a field or method id; none when the id cannot be read (pass 2
// has held every index against its table's size, so it can).
DefiningClass fieldClass(const VerifyState* state, uint32_t fieldIdx) {
    const FieldIdItem* field = fieldIdAt(state->pImage, fieldIdx);
    return field != nullptr ? DefiningClass(field->classIdx) : std::nullopt;
}

DefiningClass methodClass(const VerifyState* state, uint32_t methodIdx) {
    const MethodIdItem* method = methodIdAt(state->pImage, methodIdx);
    return method != nullptr ? DefiningClass(method->classIdx) : std::nullopt;
}

// The class_data_item at an offset, opened under the end of the image.
bool openClassDataOf(const VerifyState* state, uint32_t offset, ClassDataCursor* cursor) {
    const uint8_t* start = fileCursor(state, offset).here();
    return start != nullptr && openClassData(cursor, start, state->pFileEnd);
}

// The defining class of the class data whose cursor stands on its first
// entry: that of its first member (static fields, instance fields, direct
// methods, virtual methods), none without members. False when that member
// cannot be read or its id cannot be.
bool classDataOwner(const VerifyState* state, ClassDataCursor cursor, DefiningClass* owner) {
    if (cursor.atEnd()) {
        *owner = std::nullopt;
        return true;
    }
    if (cursor.atField()) {
        FieldEntry field;
        if (!cursor.readField(&field)) return false;
        *owner = fieldClass(state, field.fieldIdx);
    } else {
        MethodEntry method;
        if (!cursor.readMethod(&method)) return false;
        *owner = methodClass(state, method.methodIdx);
    }
    return owner->has_value();
}

// The defining class of the annotations directory at an offset: the class of
// its first field entry, else of the first entry after the head (a method or
// a parameter entry), none without entries. False when it cannot be read.
bool directoryOwner(const VerifyState* state, uint32_t offset, DefiningClass* owner) {
    const auto* dir = checkedRecord<AnnotationsDirectoryItem>(state, offset, kItemLabel);
    if (dir == nullptr) return false;
    const bool hasFields = dir->fieldAnnotationsSize != 0;
    if (!hasFields && dir->methodAnnotationsSize == 0 && dir->parameterAnnotationsSize == 0) {
        *owner = std::nullopt;
        return true;
    }
    uint32_t memberIdx = 0;
    if (!fileCursor(state, uint64_t{offset} + sizeof(AnnotationsDirectoryItem)).readU32(&memberIdx)) return false;
    *owner = hasFields ? fieldClass(state, memberIdx) : methodClass(state, memberIdx);
    return owner->has_value();
}

// Whether the data map holds an item of `type` at `offset`; its text, when
// it does not, only when `report`.
template <bool report>
bool mapHolds(const VerifyState* state, uint32_t offset, uint16_t type) {
    if constexpr (report) {
        return dataMapExpect(state->dataMap, offset, type);
    } else {
        return dataMapLookup(state->dataMap, offset) == type;
    }
}

// The debug info of the code item at an offset that names one: none, or a
// debug-info item. The dump decodes the stream there, so it must be one.
template <bool report>
bool debugInfoOfCodeIsSound(const VerifyState* state, uint32_t codeOff) {
    uint32_t debugInfoOff = 0;
    if (!fileCursor(state, uint64_t{codeOff} + offsetof(CodeItem, debugInfoOff)).readU32(&debugInfoOff))
        return false;
    return debugInfoOff == 0 || mapHolds<report>(state, debugInfoOff, kMapDebugInfo);
}

// A method's code offset names a code item (and its debug info a debug-info
// item), and the method belongs to the owner; the data map's texts only
// when `report`.
template <bool report>
bool methodBelongs(const VerifyState* state, const MethodEntry& method, DefiningClass owner) {
    const uint32_t codeOff = method.codeOff;
    if (codeOff != 0 &&
        (!mapHolds<report>(state, codeOff, kMapCodeItem) || !debugInfoOfCodeIsSound<report>(state, codeOff)))
        return false;
    return methodClass(state, method.methodIdx) == owner;
}

// The entries from the cursor on, to the end of the item; false when one
// cannot be read or does not belong to the owner. The lists are judged in
// order, and within each the entries from its last to its first: the first
// failure in that order ends the check, and a failing code offset logs the
// data map's text. A field's failure has no text, so the fields are judged
// as they are read; a method list is read forwards and judged without
// texts, keeping its last failing entry, whose test then runs again with
// them.
bool membersBelong(const VerifyState* state, ClassDataCursor* cursor, DefiningClass owner) {
    while (cursor->atField()) {
        FieldEntry field;
        if (!cursor->readField(&field) || fieldClass(state, field.fieldIdx) != owner) return false;
    }
    while (!cursor->atEnd()) {
        const ClassDataList list = cursor->list;
        std::optional<MethodEntry> lastFailing;
        while (cursor->list == list) {
            MethodEntry method;
            if (!cursor->readMethod(&method)) return false;
            if (!methodBelongs<false>(state, method, owner)) lastFailing = method;
        }
        if (lastFailing) {
            methodBelongs<true>(state, *lastFailing, owner);
            return false;
        }
    }
    return true;
}

// The interfaces of a class definition, in the type list at `listOff`: each
// a class, and none named twice. The repeat test scans the list once against
// the state's scratch bitmap of type indices and clears what it set. A long
// list is walked once however many classes name it (see
// verify/long_lists.h).
bool interfacesAreSound(VerifyState* state, uint32_t listOff) {
    ByteCursor list = fileCursor(state, listOff);
    uint32_t count = 0;
    const uint8_t* entries = nullptr;
    if (!list.readU32(&count) || !list.readBytes(uint64_t{count} * sizeof(TypeItem), &entries)) return false;
    uint8_t* proven = provenInterfacesMark(&state->longLists, longListImage(state), listOff, count);
    if (proven != nullptr && *proven != 0) return true;
    const auto entry = [entries](uint32_t i) { return uint32_t{loadU16(entries + i * sizeof(TypeItem))}; };
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<const char*> descriptor = provenTypeDescriptorAt(state->pImage, entry(i));
        if (!descriptor) return false;
        if (!typeMeetsRule(state, entry(i), *descriptor, DescriptorKind::kClass)) {
            KLOGE("Invalid interface: '%s'\n", *descriptor);
            return false;
        }
    }
    std::vector<uint32_t>& seen = state->typeScratchBits;
    uint32_t repeat = 0;
    while (repeat < count && !bitIsSet(seen, entry(repeat))) setBit(seen, entry(repeat++));
    for (uint32_t i = 0; i < repeat; ++i) clearBit(seen, entry(i));
    if (repeat < count) {
        const std::optional<const char*> repeated = provenTypeDescriptorAt(state->pImage, entry(repeat));
        if (repeated) KLOGE("Duplicate interface: '%s'\n", *repeated);
        return false;
    }
    if (proven != nullptr) *proven = 1;
    return true;
}

// A list of offsets (an annotation set or a ref list) after its count.
struct OffsetList {
    ByteCursor cursor;
    uint32_t count = 0;
};

bool openOffsetList(const VerifyState* state, uint32_t item, OffsetList* list) {
    list->cursor = fileCursor(state, item);
    return list->cursor.readU32(&list->count);
}

// True when the offset is 0, or the class that the class_data_item there
// describes (taken from its first member) is none or `classIdx`. Pass 2 has
// read the whole item, so its first member is all there is to read.
bool classDataBelongsTo(const VerifyState* state, uint32_t classDataOff, uint32_t classIdx) {
    if (classDataOff == 0) return true;
    ClassDataCursor cursor;
    DefiningClass owner;
    if (!openClassDataOf(state, classDataOff, &cursor) || !classDataOwner(state, cursor, &owner)) return false;
    return !owner || *owner == classIdx;
}

// True when the offset is 0, or the class that the annotations directory
// there describes (taken from its first entry) is none or `classIdx`.
bool annotationsDirectoryMatchesClass(VerifyState* state, uint32_t annotationsOff, uint32_t classIdx) {
    if (annotationsOff == 0) return true;
    DefiningClass owner;
    if (!directoryOwner(state, annotationsOff, &owner)) return false;
    return !owner || *owner == classIdx;
}

}  // namespace

std::optional<uint64_t> linkCheckClassDef(VerifyState* state, uint32_t item) {
    const ClassDefItem* def = checkedRecord<ClassDefItem>(state, item, kItemLabel);
    if (def == nullptr) return std::nullopt;
    const uint32_t classIdx = def->classIdx;
    const std::optional<const char*> descriptor = provenTypeDescriptorAt(state->pImage, classIdx);
    if (!descriptor) return std::nullopt;
    if (!typeMeetsRule(state, classIdx, *descriptor, DescriptorKind::kClass)) {
        KLOGE("Invalid class: '%s'\n", *descriptor);
        return std::nullopt;
    }
    if (bitIsSet(state->classSeenBits, classIdx)) {
        KLOGE("Duplicate class definition: '%s'\n", *descriptor);
        return std::nullopt;
    }
    setBit(state->classSeenBits, classIdx);

    const struct {
        uint32_t offset;
        uint16_t type;
    } offsets[] = {
        {def->interfacesOff, kMapTypeList},
        {def->annotationsOff, kMapAnnotationsDirectory},
        {def->classDataOff, kMapClassData},
        {def->staticValuesOff, kMapEncodedArray},
    };
    for (const auto& o : offsets)
        if (o.offset != 0 && !dataMapExpect(state->dataMap, o.offset, o.type)) return std::nullopt;

    if (def->superclassIdx != NO_INDEX) {
        const std::optional<const char*> superclass = provenTypeDescriptorAt(state->pImage, def->superclassIdx);
        if (!superclass) return std::nullopt;
        if (!typeMeetsRule(state, def->superclassIdx, *superclass, DescriptorKind::kClass)) {
            KLOGE("Invalid superclass: '%s'\n", *superclass);
            return std::nullopt;
        }
    }
    if (def->interfacesOff != 0 && !interfacesAreSound(state, def->interfacesOff)) return std::nullopt;
    if (!classDataBelongsTo(state, def->classDataOff, classIdx)) {
        KLOGE("Invalid class_data_item\n");
        return std::nullopt;
    }
    if (!annotationsDirectoryMatchesClass(state, def->annotationsOff, classIdx)) {
        KLOGE("Invalid annotations_directory_item\n");
        return std::nullopt;
    }
    return uint64_t{item} + sizeof(ClassDefItem);
}

std::optional<uint64_t> linkCheckClassData(VerifyState* state, uint32_t item) {
    ClassDataCursor cursor;
    DefiningClass owner;
    if (!openClassDataOf(state, item, &cursor) || !classDataOwner(state, cursor, &owner) ||
        !membersBelong(state, &cursor, owner))
        return std::nullopt;
    return uint64_t{item} + cursor.offset();
}

std::optional<uint64_t> linkCheckAnnotationSet(VerifyState* state, uint32_t item) {
    OffsetList set;
    if (!openOffsetList(state, item, &set)) return std::nullopt;
    // An entry of 0 names no annotation: it passes, and the order is kept
    // among the others, each compared with the last one before it.
    std::optional<uint32_t> prevType;
    for (uint32_t i = 0; i < set.count; ++i) {
        uint32_t entry = 0;
        if (!set.cursor.readU32(&entry)) return std::nullopt;
        if (entry == 0) continue;
        if (!dataMapExpect(state->dataMap, entry, kMapAnnotationItem)) return std::nullopt;
        ByteCursor annotation = fileCursor(state, entry);
        uint8_t visibility = 0;
        uint32_t typeIdx = 0;
        if (!annotation.readU8(&visibility) || !annotation.readUleb128(&typeIdx)) return std::nullopt;
        if (prevType && *prevType >= typeIdx) {
            KLOGE("Out-of-order entry types: 0x%x then 0x%x\n", *prevType, typeIdx);
            return std::nullopt;
        }
        prevType = typeIdx;
    }
    return set.cursor.offset;
}

std::optional<uint64_t> linkCheckAnnotationSetRefs(VerifyState* state, uint32_t item) {
    OffsetList list;
    if (!openOffsetList(state, item, &list)) return std::nullopt;
    for (uint32_t i = 0; i < list.count; ++i) {
        uint32_t entry = 0;
        if (!list.cursor.readU32(&entry)) return std::nullopt;
        if (entry != 0 && !dataMapExpect(state->dataMap, entry, kMapAnnotationSet)) return std::nullopt;
    }
    return list.cursor.offset;
}

std::optional<uint64_t> linkCheckAnnotationsDir(VerifyState* state, uint32_t item) {
    const auto* dir = checkedRecord<AnnotationsDirectoryItem>(state, item, kItemLabel);
    DefiningClass owner;
    if (dir == nullptr || !directoryOwner(state, item, &owner)) return std::nullopt;
    if (dir->classAnnotationsOff != 0 && !dataMapExpect(state->dataMap, dir->classAnnotationsOff, kMapAnnotationSet))
        return std::nullopt;
    const struct {
        uint32_t count;
        bool ofFields;
        uint16_t setType;  // what each entry's offset names
    } lists[] = {
        {dir->fieldAnnotationsSize, true, kMapAnnotationSet},
        {dir->methodAnnotationsSize, false, kMapAnnotationSet},
        {dir->parameterAnnotationsSize, false, kMapAnnotationSetRefList},
    };
    // Within an entry the class test comes first.
    ByteCursor entries = fileCursor(state, uint64_t{item} + sizeof(AnnotationsDirectoryItem));
    for (const auto& list : lists) {
        for (uint32_t i = 0; i < list.count; ++i) {
            uint32_t memberIdx = 0, annotationsOff = 0;
            if (!entries.readU32(&memberIdx) || !entries.readU32(&annotationsOff)) return std::nullopt;
            const DefiningClass memberClass =
                list.ofFields ? fieldClass(state, memberIdx) : methodClass(state, memberIdx);
            if (memberClass != owner) return std::nullopt;
            if (!dataMapExpect(state->dataMap, annotationsOff, list.setType)) return std::nullopt;
        }
    }
    return entries.offset;
}

}  // namespace kiv::verify
