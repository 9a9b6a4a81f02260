// Pass 3 over the id sections: each string id names string data and the
// strings rise; descriptors, names and shorties are well formed; and every
// id section rises strictly by the fields that the format fixes. Each item
// is compared with the one before it only.
#include "verify/id_cross_checks.h"

#include <tuple>

#include "model/names.h"
#include "model/proto.h"
#include "platform/log.h"
#include "verify/data_map.h"
#include "verify/long_lists.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

constexpr const char* kItemLabel = "item..item + 1";

// The item of the walk and the one before it (none for the first); pass 2
// has put both inside the image.
template <typename Record>
struct ItemAndPrevious {
    const Record* item = nullptr;
    const Record* prev = nullptr;
};

template <typename Record>
bool readItemAndPrevious(const VerifyState* state, uint32_t item, ItemAndPrevious<Record>* out) {
    out->item = checkedRecord<Record>(state, item, kItemLabel);
    if (out->item == nullptr) return false;
    if (!state->prevItemOffset) return true;
    out->prev = checkedRecord<Record>(state, *state->prevItemOffset, kItemLabel);
    return out->prev != nullptr;
}

template <typename Record>
std::optional<uint64_t> endOf(uint32_t item) {
    return uint64_t{item} + sizeof(Record);
}

// The index of an item in its id table; the walk starts at the table's
// offset in the header (pass 2 has held the two equal).
template <typename Record>
uint32_t indexOf(uint32_t item, uint32_t tableOff) {
    return (item - tableOff) / static_cast<uint32_t>(sizeof(Record));
}

// A shorty character against the descriptor it stands for (the return type
// when `isReturn`); false after its text.
bool shortyMatchesDescriptor(uint8_t c, const char* descriptor, bool isReturn) {
    switch (c) {
    case 'B': case 'C': case 'D': case 'F': case 'I': case 'J': case 'S': case 'Z': case 'V':
        if (c == 'V' && !isReturn) {
            KLOGE("Invalid use of void\n");
            return false;
        }
        if (static_cast<uint8_t>(descriptor[0]) == c && descriptor[1] == '\0') return true;
        KLOGE("Shorty vs. primitive type mismatch: '%c', '%s'\n", c, descriptor);
        return false;
    case 'L':
        if (descriptor[0] == 'L' || descriptor[0] == '[') return true;
        KLOGE("Shorty vs. type mismatch: '%c', '%s'\n", 'L', descriptor);
        return false;
    default:
        KLOGE("Bogus shorty: '%c'\n", c);
        return false;
    }
}

// The descriptors of a prototype's parameters against the shorty's
// characters after the first (the first has passed the return test). A long
// list is walked once for each shorty that matches it (see
// verify/long_lists.h).
bool shortyMatchesParameters(VerifyState* state, const ProtoIdItem& item, const char* shorty, uint32_t protoIdx) {
    const ProtoRef proto{state->pImage, protoIdx};
    ParamCursor params;
    if (!paramCursorInit(&params, &proto)) return false;  // the list is a proven type list
    uint32_t* proven = provenShortySlot(&state->longLists, longListImage(state), item.parametersOff, params.size,
                                        static_cast<uint8_t>(shorty[0]));
    if (proven != nullptr && *proven == item.shortyIdx + 1) return true;
    const char* next = shorty + 1;
    for (int32_t typeIdx; (typeIdx = paramCursorNextIndex(&params)) >= 0; ++next) {
        if (*next == '\0') {
            KLOGE("Shorty is too short\n");
            return false;
        }
        const std::optional<const char*> descriptor =
            provenTypeDescriptorAt(state->pImage, static_cast<uint32_t>(typeIdx));
        if (!descriptor || !shortyMatchesDescriptor(static_cast<uint8_t>(*next), *descriptor, false)) return false;
    }
    if (*next != '\0') {
        KLOGE("Shorty is too long\n");
        return false;
    }
    if (proven != nullptr) *proven = item.shortyIdx + 1;  // below stringIdsSize, far below 2^32
    return true;
}

// The parameter list of a prototype that has passed its data-map test. The
// cursor would yield nothing of a list of 2^31 entries or more, which no
// image can hold.
bool parametersOf(const VerifyState* state, uint32_t protoIdx, TypeIndexList* list) {
    const ProtoRef proto{state->pImage, protoIdx};
    ParamCursor params;
    if (!paramCursorInit(&params, &proto)) return false;
    *list = {params.pTypeList != nullptr ? reinterpret_cast<const uint8_t*>(params.pTypeList->list) : nullptr,
             params.size};
    return true;
}

// The order of two prototypes' parameter lists (compareTypeIndexLists). A
// difference in the first kLongListEntries entries decides at once; two long
// lists that agree that far are compared by their ranks (see
// verify/long_lists.h), or entry by entry while there are none.
int compareParameters(VerifyState* state, uint32_t prevOff, TypeIndexList prev, uint32_t thisOff,
                      TypeIndexList cur) {
    if (prev.size > kLongListEntries && cur.size > kLongListEntries) {
        const int head = compareTypeIndexLists({prev.entries, kLongListEntries}, {cur.entries, kLongListEntries});
        if (head != 0) return head;
        const auto ranks = longListRanks(&state->longLists, longListImage(state), prevOff, prev.size, thisOff, cur.size);
        if (ranks) return ranks->first < ranks->second ? -1 : ranks->first > ranks->second ? 1 : 0;
    }
    return compareTypeIndexLists(prev, cur);
}

// Prototypes rise by return type, then by their parameter type lists
// compared index by index, a proper prefix first.
bool protoFollows(VerifyState* state, const ProtoIdItem& prev, const ProtoIdItem& proto, uint32_t protoIdx) {
    const uint32_t prevReturn = prev.returnTypeIdx;
    const uint32_t thisReturn = proto.returnTypeIdx;
    if (prevReturn > thisReturn) {
        KLOGE("Out-of-order proto_id return types\n");
        return false;
    }
    if (prevReturn < thisReturn) return true;
    TypeIndexList prevList{}, thisList{};
    if (!parametersOf(state, protoIdx - 1, &prevList) || !parametersOf(state, protoIdx, &thisList)) return false;
    if (compareParameters(state, prev.parametersOff, prevList, proto.parametersOff, thisList) < 0) return true;
    KLOGE("Out-of-order proto_id arguments\n");
    return false;
}

// Field and method ids rise by (class, name, third field), unsigned.
template <typename Record, typename Third>
bool memberFollows(const Record& prev, const Record& item, Third third) {
    const auto key = [third](const Record& r) {
        return std::make_tuple(uint32_t{r.classIdx}, uint32_t{r.nameIdx}, uint32_t{third(r)});
    };
    return key(prev) < key(item);
}

// isLegalMemberName on the text of string `stringIdx`, judged at most once
// per verification.
bool isLegalMemberNameOf(VerifyState* state, uint32_t stringIdx, const char* text) {
    std::vector<uint32_t>& judged = state->legalNameBits;
    const bool kept = stringIdx < state->pHeader->stringIdsSize && !judged.empty();
    if (kept && bitIsSet(judged, stringIdx)) return true;
    if (!isLegalMemberName(text)) return false;
    if (kept) setBit(judged, stringIdx);
    return true;
}

}  // namespace

// ---- Judged once ----------------------------------------------------------

bool typeMeetsRule(VerifyState* state, uint32_t typeIdx, const char* descriptor, DescriptorKind kind) {
    std::vector<uint32_t>& judged = state->legalTypeBits;
    const bool kept = typeIdx < state->pHeader->typeIdsSize && !judged.empty();
    if (kept && bitIsSet(judged, typeIdx)) return isDescriptorOfKind(descriptor, kind);
    if (!isLegalDescriptorOfKind(descriptor, kind)) return false;
    // A descriptor legal as one kind is a legal type descriptor.
    if (kept) setBit(judged, typeIdx);
    return true;
}

// ---- The checks ------------------------------------------------------------

std::optional<uint64_t> linkCheckStringId(VerifyState* state, uint32_t item) {
    ItemAndPrevious<StringIdItem> ids;
    if (!readItemAndPrevious(state, item, &ids)) return std::nullopt;
    if (!dataMapExpect(state->dataMap, ids.item->stringDataOffset, kMapStringData)) return std::nullopt;
    if (ids.prev != nullptr) {
        // The previous id was proven by its own check.
        const std::optional<const char*> prevText = provenStringDataTextAt(state->pImage, ids.prev->stringDataOffset);
        const std::optional<const char*> text = provenStringDataTextAt(state->pImage, ids.item->stringDataOffset);
        if (!prevText || !text) return std::nullopt;
        if (compareMutf8ByUnit(*prevText, *text) >= 0) {
            KLOGE("Out-of-order string_ids: '%s' then '%s'\n", *prevText, *text);
            return std::nullopt;
        }
    }
    return endOf<StringIdItem>(item);
}

std::optional<uint64_t> linkCheckTypeId(VerifyState* state, uint32_t item) {
    ItemAndPrevious<TypeIdItem> ids;
    if (!readItemAndPrevious(state, item, &ids)) return std::nullopt;
    const uint32_t typeIdx = indexOf<TypeIdItem>(item, state->pHeader->typeIdsOff);
    const std::optional<const char*> descriptor = provenStringTextAt(state->pImage, ids.item->descriptorIdx);
    if (!descriptor) return std::nullopt;
    if (!typeMeetsRule(state, typeIdx, *descriptor, DescriptorKind::kAnyType)) {
        KLOGE("Invalid type descriptor: '%s'\n", *descriptor);
        return std::nullopt;
    }
    if (ids.prev != nullptr && ids.prev->descriptorIdx >= ids.item->descriptorIdx) {
        KLOGE("Out-of-order type_ids: 0x%x then 0x%x\n", ids.prev->descriptorIdx, ids.item->descriptorIdx);
        return std::nullopt;
    }
    return endOf<TypeIdItem>(item);
}

std::optional<uint64_t> linkCheckProtoId(VerifyState* state, uint32_t item) {
    ItemAndPrevious<ProtoIdItem> ids;
    if (!readItemAndPrevious(state, item, &ids)) return std::nullopt;
    const ProtoIdItem& proto = *ids.item;
    const uint32_t protoIdx = indexOf<ProtoIdItem>(item, state->pHeader->protoIdsOff);
    const std::optional<const char*> shorty = provenStringTextAt(state->pImage, proto.shortyIdx);
    if (!shorty) return std::nullopt;
    if (proto.parametersOff != 0 && !dataMapExpect(state->dataMap, proto.parametersOff, kMapTypeList))
        return std::nullopt;
    const std::optional<const char*> returnType = provenTypeDescriptorAt(state->pImage, proto.returnTypeIdx);
    if (!returnType || !shortyMatchesDescriptor(static_cast<uint8_t>((*shorty)[0]), *returnType, true))
        return std::nullopt;
    if (!shortyMatchesParameters(state, proto, *shorty, protoIdx)) return std::nullopt;
    if (ids.prev != nullptr && !protoFollows(state, *ids.prev, proto, protoIdx)) return std::nullopt;
    return endOf<ProtoIdItem>(item);
}

std::optional<uint64_t> linkCheckFieldId(VerifyState* state, uint32_t item) {
    ItemAndPrevious<FieldIdItem> ids;
    if (!readItemAndPrevious(state, item, &ids)) return std::nullopt;
    const FieldIdItem& field = *ids.item;
    const std::optional<const char*> classDescriptor = provenTypeDescriptorAt(state->pImage, field.classIdx);
    if (!classDescriptor) return std::nullopt;
    if (!typeMeetsRule(state, field.classIdx, *classDescriptor, DescriptorKind::kClass)) {
        KLOGE("Invalid descriptor for class_idx: '%s'\n", *classDescriptor);
        return std::nullopt;
    }
    const std::optional<const char*> typeText = provenTypeDescriptorAt(state->pImage, field.typeIdx);
    if (!typeText) return std::nullopt;
    if (!typeMeetsRule(state, field.typeIdx, *typeText, DescriptorKind::kFieldType)) {
        KLOGE("Invalid descriptor for type_idx: '%s'\n", *typeText);
        return std::nullopt;
    }
    const std::optional<const char*> name = provenStringTextAt(state->pImage, field.nameIdx);
    if (!name) return std::nullopt;
    if (!isLegalMemberNameOf(state, field.nameIdx, *name)) {
        KLOGE("Invalid name: '%s'\n", *name);
        return std::nullopt;
    }
    if (ids.prev != nullptr && !memberFollows(*ids.prev, field, [](const FieldIdItem& f) { return f.typeIdx; })) {
        KLOGE("Out-of-order field_ids\n");
        return std::nullopt;
    }
    return endOf<FieldIdItem>(item);
}

std::optional<uint64_t> linkCheckMethodId(VerifyState* state, uint32_t item) {
    ItemAndPrevious<MethodIdItem> ids;
    if (!readItemAndPrevious(state, item, &ids)) return std::nullopt;
    const MethodIdItem& method = *ids.item;
    // A method may belong to an array type.
    const std::optional<const char*> classDescriptor = provenTypeDescriptorAt(state->pImage, method.classIdx);
    if (!classDescriptor) return std::nullopt;
    if (!typeMeetsRule(state, method.classIdx, *classDescriptor, DescriptorKind::kReference)) {
        KLOGE("Invalid descriptor for class_idx: '%s'\n", *classDescriptor);
        return std::nullopt;
    }
    const std::optional<const char*> name = provenStringTextAt(state->pImage, method.nameIdx);
    if (!name) return std::nullopt;
    if (!isLegalMemberNameOf(state, method.nameIdx, *name)) {
        KLOGE("Invalid name: '%s'\n", *name);
        return std::nullopt;
    }
    if (ids.prev != nullptr &&
        !memberFollows(*ids.prev, method, [](const MethodIdItem& m) { return m.protoIdx; })) {
        KLOGE("Out-of-order method_ids\n");
        return std::nullopt;
    }
    return endOf<MethodIdItem>(item);
}

}  // namespace kiv::verify
