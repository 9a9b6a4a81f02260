#include "model/image_texts.h"

#include <cstring>

#include "model/proto.h"
#include "platform/memory.h"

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

// `count` zeroed slots, whose pages are touched only as they are used.
template <typename Slot>
void zeroSlots(SlotArray<Slot>* slots, uint32_t* pCount, uint32_t count) {
    slots->reset();
    *pCount = 0;
    if (count == 0) return;
    void* block = std::calloc(count, sizeof(Slot));
    if (block == nullptr) throw MemoryShortage("text table", size_t{count} * sizeof(Slot));
    slots->reset(static_cast<Slot*>(block));
    *pCount = count;
}

}  // namespace

void bindImageTexts(ImageTexts* texts, const KivImage* image) {
    *texts = ImageTexts{};
    texts->pImage = image;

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

std::optional<std::string_view> image_texts_detail::resolveString(ImageTexts* texts, uint32_t stringIdx) {
    // An index past the slots names no string the image holds.
    if (stringIdx >= texts->stringCount) return std::nullopt;
    TextSlot& slot = texts->strings[stringIdx];
    if (slot.length == kUnresolvable) return std::nullopt;
    const std::optional<std::string_view> text = stringTextAt(texts->pImage, stringIdx);
    if (!text) {
        slot.length = kUnresolvable;
        return std::nullopt;
    }
    slot.offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text->data()) - texts->pImage->pBase);
    slot.length = static_cast<uint32_t>(text->size());
    return text;
}

std::optional<std::string_view> image_texts_detail::resolveType(ImageTexts* texts, uint32_t typeIdx) {
    // An index past the slots names no type the image holds.
    if (typeIdx >= texts->typeCount) return std::nullopt;
    TextSlot& slot = texts->types[typeIdx];
    if (slot.length == kUnresolvable) return std::nullopt;
    const TypeIdItem* type = typeIdAt(texts->pImage, typeIdx);
    const std::optional<std::string_view> text =
        type != nullptr ? stringText(texts, type->descriptorIdx) : std::nullopt;
    if (!text) {
        slot.length = kUnresolvable;
        return std::nullopt;
    }
    slot.offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text->data()) - texts->pImage->pBase);
    slot.length = static_cast<uint32_t>(text->size());
    return text;
}

namespace {

// Room for n bytes that will not move: in the last block, or in a new one.
// Null past the bound on all blocks.
char* keptRoom(ImageTexts* texts, size_t n) {
    if (n > texts->blockLeft) {
        const size_t size = n > kKeptBlockSize ? n : kKeptBlockSize;
        if (size > kKeptTextLimit - texts->builtTotal) return nullptr;
        growFor("text table", size, [&] { texts->blocks.push_back(std::make_unique<char[]>(size)); });
        texts->builtTotal += size;
        texts->pBlockNext = texts->blocks.back().get();
        texts->blockLeft = size;
    }
    char* p = texts->pBlockNext;
    texts->pBlockNext += n;
    texts->blockLeft -= n;
    return p;
}

// A text made of the parts that `parts` hands to its visitor (false when a
// lookup fails): taken from its slot when it was built before, else built,
// and kept in the slot while the kept texts have room (slot none: never
// kept), or built into scratch. `what` names the text should its memory
// not be had.
template <typename Parts>
std::optional<std::string_view> builtText(ImageTexts* texts, BuiltSlot* slot, std::string* scratch, const char* what,
                                          Parts&& parts) {
    if (slot != nullptr && slot->pText != nullptr) return std::string_view(slot->pText, slot->length);
    if (slot != nullptr && slot->length == kUnresolvable) return std::nullopt;

    size_t length = 0;
    if (!parts([&](std::string_view part) { length += part.size(); }) || length >= kUnresolvable) {
        if (slot != nullptr) slot->length = kUnresolvable;
        return std::nullopt;
    }
    char* out = slot != nullptr ? keptRoom(texts, length + 1) : nullptr;
    const bool kept = out != nullptr;
    if (!kept) {
        growFor(what, length, [&] { scratch->resize(length); });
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
    return std::string_view(start, length);
}

// The parts "class descriptor . name : signature" of a member reference.
template <typename Visit>
void visitMemberRef(const MemberRef& ref, Visit&& visit) {
    visit(ref.classDescriptor);
    visit(std::string_view("."));
    visit(ref.name);
    visit(std::string_view(":"));
    visit(ref.signature);
}

// The class descriptor and name of a member, with its signature.
std::optional<MemberRef> memberRef(ImageTexts* texts, uint32_t classIdx, uint32_t nameIdx,
                                   std::optional<std::string_view> signature) {
    if (!signature) return std::nullopt;
    const std::optional<std::string_view> classDescriptor = typeText(texts, classIdx);
    const std::optional<std::string_view> name = stringText(texts, nameIdx);
    if (!classDescriptor || !name) return std::nullopt;
    return MemberRef{*classDescriptor, *name, *signature};
}

std::optional<MemberRef> fieldRef(ImageTexts* texts, uint32_t fieldIdx) {
    const FieldIdItem* field = fieldIdAt(texts->pImage, fieldIdx);
    if (field == nullptr) return std::nullopt;
    return memberRef(texts, field->classIdx, field->nameIdx, typeText(texts, field->typeIdx));
}

}  // namespace

std::optional<std::string_view> methodDescriptorText(ImageTexts* texts, uint32_t protoIdx) {
    BuiltSlot* slot = protoIdx < texts->protoCount ? &texts->descriptors[protoIdx] : nullptr;
    return builtText(texts, slot, &texts->descriptorScratch, "method descriptor", [&](auto&& visit) {
        return methodDescriptorParts(
            texts->pImage, protoIdx, [texts](uint32_t typeIdx) { return typeText(texts, typeIdx); }, visit);
    });
}

std::optional<MemberRef> methodRef(ImageTexts* texts, uint32_t methodIdx) {
    const MethodIdItem* method = methodIdAt(texts->pImage, methodIdx);
    if (method == nullptr) return std::nullopt;
    return memberRef(texts, method->classIdx, method->nameIdx, methodDescriptorText(texts, method->protoIdx));
}

std::optional<std::string_view> fieldRefText(ImageTexts* texts, uint32_t fieldIdx) {
    BuiltSlot* slot = fieldIdx < texts->fieldCount ? &texts->fieldRefs[fieldIdx] : nullptr;
    return builtText(texts, slot, &texts->refScratch, "field reference", [&](auto&& visit) {
        const std::optional<MemberRef> ref = fieldRef(texts, fieldIdx);
        if (ref) visitMemberRef(*ref, visit);
        return ref.has_value();
    });
}

std::optional<std::string_view> methodRefText(ImageTexts* texts, uint32_t methodIdx) {
    BuiltSlot* slot = methodIdx < texts->methodCount ? &texts->methodRefs[methodIdx] : nullptr;
    return builtText(texts, slot, &texts->refScratch, "method reference", [&](auto&& visit) {
        const std::optional<MemberRef> ref = methodRef(texts, methodIdx);
        if (ref) visitMemberRef(*ref, visit);
        return ref.has_value();
    });
}
