#include "model/image_texts.h"

#include "model/proto.h"

using namespace image_texts_detail;

namespace {

// Built texts are kept in blocks of this size (a longer one gets a block of
// its own), up to this much in total for one image.
constexpr size_t kKeptBlockSize = 64 * 1024;

// How many items of itemSize bytes of a table at tableOff, claimed to hold
// count of them, lie wholly inside the image.
uint32_t itemsHeld(const KivImage* image, uint32_t tableOff, uint32_t count, size_t itemSize) {
    if (tableOff > image->imageLength) return 0;
    const uint64_t room = (image->imageLength - tableOff) / itemSize;
    return count < room ? count : static_cast<uint32_t>(room);
}

// `count` zeroed slots, whose pages are touched only as they are used. A
// table whose block cannot be had keeps no slots (count 0): its lookups
// then go to the image each time.
template <typename Slot>
void zeroSlots(SlotArray<Slot>* slots, uint32_t* pCount, uint32_t count) {
    slots->reset(count == 0 ? nullptr : static_cast<Slot*>(std::calloc(count, sizeof(Slot))));
    *pCount = *slots != nullptr ? count : 0;
}

// The text of a string read through the image's bounded accessors.
bool lookUpString(const KivImage* image, uint32_t stringIdx, std::string_view* pText) {
    const std::optional<std::string_view> text = stringTextAt(image, stringIdx);
    if (!text) return false;
    *pText = *text;
    return true;
}

}  // namespace

void resetImageTexts(ImageTexts* texts) {
    *texts = ImageTexts{};
}

void bindImageTexts(ImageTexts* texts, const KivImage* image) {
    if (texts->pImage == image && texts->key.matches(image)) return;
    resetImageTexts(texts);
    texts->pImage = image;
    ImageKey& key = texts->key;
    key.pImage = image;
    key.pBase = image->pBase;
    key.imageLength = image->imageLength;
    key.checksum = image->pHeader->checksum;
    std::memcpy(key.signature, image->pHeader->signature, sizeof key.signature);

    const HeaderItem* h = image->pHeader;
    zeroSlots(&texts->strings, &texts->stringCount,
              itemsHeld(image, h->stringIdsOff, h->stringIdsSize, sizeof(StringIdItem)));
    zeroSlots(&texts->types, &texts->typeCount, itemsHeld(image, h->typeIdsOff, h->typeIdsSize, sizeof(TypeIdItem)));
    zeroSlots(&texts->descriptors, &texts->protoCount,
              itemsHeld(image, h->protoIdsOff, h->protoIdsSize, sizeof(ProtoIdItem)));
    zeroSlots(&texts->fieldRefs, &texts->fieldCount,
              itemsHeld(image, h->fieldIdsOff, h->fieldIdsSize, sizeof(FieldIdItem)));
    zeroSlots(&texts->methodRefs, &texts->methodCount,
              itemsHeld(image, h->methodIdsOff, h->methodIdsSize, sizeof(MethodIdItem)));
}

bool image_texts_detail::resolveString(ImageTexts* texts, uint32_t stringIdx, std::string_view* pText) {
    // An index past the slots names no string the image holds, unless the
    // table has no slots at all.
    if (stringIdx >= texts->stringCount) {
        return texts->strings == nullptr && lookUpString(texts->pImage, stringIdx, pText);
    }
    TextSlot& slot = texts->strings[stringIdx];
    if (slot.length == kUnresolvable) return false;
    std::string_view text;
    if (!lookUpString(texts->pImage, stringIdx, &text)) {
        slot.length = kUnresolvable;
        return false;
    }
    slot.offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text.data()) - texts->pImage->pBase);
    slot.length = static_cast<uint32_t>(text.size());
    *pText = text;
    return true;
}

bool image_texts_detail::resolveType(ImageTexts* texts, uint32_t typeIdx, std::string_view* pText) {
    const bool hasSlot = typeIdx < texts->typeCount;
    if (!hasSlot && texts->types != nullptr) return false;
    if (hasSlot && texts->types[typeIdx].length == kUnresolvable) return false;
    const TypeIdItem* type = typeIdAt(texts->pImage, typeIdx);
    std::string_view text;
    const bool found = type != nullptr && stringText(texts, type->descriptorIdx, &text);
    if (hasSlot) {
        TextSlot& slot = texts->types[typeIdx];
        if (!found) {
            slot.length = kUnresolvable;
            return false;
        }
        slot.offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text.data()) - texts->pImage->pBase);
        slot.length = static_cast<uint32_t>(text.size());
    }
    if (found) *pText = text;
    return found;
}

namespace {

// Hands the parts of the descriptor of prototype protoIdx to `part` in
// order; false when a lookup fails.
template <typename Part>
bool descriptorParts(ImageTexts* texts, uint32_t protoIdx, Part&& part) {
    const ProtoIdItem* proto = protoIdAt(texts->pImage, protoIdx);
    std::string_view returnType;
    if (proto == nullptr || !typeText(texts, proto->returnTypeIdx, &returnType)) return false;
    const ProtoRef protoRef{texts->pImage, protoIdx};
    ParamCursor params;
    if (!paramCursorInit(&params, &protoRef)) return false;
    part(std::string_view("("));
    for (int32_t typeIdx; (typeIdx = paramCursorNextIndex(&params)) >= 0;) {
        std::string_view param;
        if (!typeText(texts, static_cast<uint32_t>(typeIdx), &param)) return false;
        part(param);
    }
    part(std::string_view(")"));
    part(returnType);
    return true;
}

// Room for n bytes that will not move: in the last block, or in a new one.
// Null past the bound on all blocks.
char* keptRoom(ImageTexts* texts, size_t n) {
    if (n > texts->blockLeft) {
        const size_t size = n > kKeptBlockSize ? n : kKeptBlockSize;
        if (size > kKeptTextLimit - texts->builtTotal) return nullptr;
        texts->blocks.push_back(std::make_unique<char[]>(size));
        texts->builtTotal += size;
        texts->pBlockNext = texts->blocks.back().get();
        texts->blockLeft = size;
    }
    char* p = texts->pBlockNext;
    texts->pBlockNext += n;
    texts->blockLeft -= n;
    return p;
}

}  // namespace

namespace {

// A text made of the parts that `parts` hands to its visitor (false when a
// lookup fails): taken from its slot when it was built before, else built,
// and kept in the slot while the kept texts have room (slot none: never
// kept), or built into scratch.
template <typename Parts>
bool builtText(ImageTexts* texts, BuiltSlot* slot, std::string* scratch, Parts&& parts, std::string_view* pText) {
    if (slot != nullptr && slot->pText != nullptr) {
        *pText = std::string_view(slot->pText, slot->length);
        return true;
    }
    if (slot != nullptr && slot->length == kUnresolvable) return false;

    size_t length = 0;
    if (!parts([&](std::string_view part) { length += part.size(); }) || length >= kUnresolvable) {
        if (slot != nullptr) slot->length = kUnresolvable;
        return false;
    }
    char* out = slot != nullptr ? keptRoom(texts, length + 1) : nullptr;
    const bool kept = out != nullptr;
    if (!kept) {
        scratch->resize(length);
        out = scratch->data();
    }
    char* const start = out;
    parts([&](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    });
    *out = '\0';
    if (kept) {
        slot->pText = start;
        slot->length = static_cast<uint32_t>(length);
    }
    *pText = std::string_view(start, length);
    return true;
}

// The parts "class descriptor . name : signature" of a member reference.
template <typename Visit>
bool memberParts(ImageTexts* texts, uint32_t classIdx, uint32_t nameIdx, std::string_view signature, Visit&& visit) {
    std::string_view classDescriptor;
    std::string_view name;
    if (!typeText(texts, classIdx, &classDescriptor) || !stringText(texts, nameIdx, &name)) return false;
    visit(classDescriptor);
    visit(std::string_view("."));
    visit(name);
    visit(std::string_view(":"));
    visit(signature);
    return true;
}

}  // namespace

bool methodDescriptorText(ImageTexts* texts, uint32_t protoIdx, std::string_view* pText) {
    BuiltSlot* slot = protoIdx < texts->protoCount ? &texts->descriptors[protoIdx] : nullptr;
    return builtText(
        texts, slot, &texts->descriptorScratch,
        [&](auto&& visit) { return descriptorParts(texts, protoIdx, visit); }, pText);
}

bool fieldRefText(ImageTexts* texts, uint32_t fieldIdx, std::string_view* pText) {
    BuiltSlot* slot = fieldIdx < texts->fieldCount ? &texts->fieldRefs[fieldIdx] : nullptr;
    return builtText(
        texts, slot, &texts->refScratch,
        [&](auto&& visit) {
            const FieldIdItem* field = fieldIdAt(texts->pImage, fieldIdx);
            std::string_view type;
            return field != nullptr && typeText(texts, field->typeIdx, &type) &&
                   memberParts(texts, field->classIdx, field->nameIdx, type, visit);
        },
        pText);
}

bool methodRefText(ImageTexts* texts, uint32_t methodIdx, std::string_view* pText) {
    BuiltSlot* slot = methodIdx < texts->methodCount ? &texts->methodRefs[methodIdx] : nullptr;
    return builtText(
        texts, slot, &texts->refScratch,
        [&](auto&& visit) {
            const MethodIdItem* method = methodIdAt(texts->pImage, methodIdx);
            std::string_view descriptor;
            return method != nullptr && methodDescriptorText(texts, method->protoIdx, &descriptor) &&
                   memberParts(texts, method->classIdx, method->nameIdx, descriptor, visit);
        },
        pText);
}
