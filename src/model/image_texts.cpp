#include "model/image_texts.h"

#include <cstring>

#include "platform/memory.h"

namespace kiv::model {

using namespace kiv::platform;

using namespace image_texts_detail;

namespace {

// Scans that cross this many bytes or more are remembered.
constexpr uint32_t kRememberedRunBytes = 256;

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

namespace {

// Where a scan from `start` (inside the image) ends: at the first byte at or
// after it that ends its kind of run, or at the image's length. The end is
// taken from the remembered runs when the scan starts in one; else the scan
// crosses the bytes up to the next remembered run (`crossTo(from, to)` gives
// the first end byte in [from, to), or `to`), takes that run's end if it
// gets there (the two runs then become one), and is remembered when it
// crossed enough.
template <typename CrossTo>
uint32_t scanEnd(std::map<uint32_t, uint32_t>* runs, uint32_t length, uint32_t start, CrossTo&& crossTo) {
    auto next = runs->upper_bound(start);
    if (next != runs->begin()) {
        const auto held = std::prev(next);
        if (start <= held->second) return held->second;
    }
    const uint32_t stop = next != runs->end() ? next->first : length;
    uint32_t end = crossTo(start, stop);
    if (end == stop && next != runs->end()) {
        end = next->second;
        next = runs->erase(next);
    } else if (end - start < kRememberedRunBytes) {
        return end;
    }
    growFor("text table", 64, [&] { runs->emplace_hint(next, start, end); });
    return end;
}

}  // namespace

std::optional<std::string_view> image_texts_detail::resolveString(ImageTexts* texts, uint32_t stringIdx) {
    // An index past the slots names no string the image holds.
    if (stringIdx >= texts->stringCount) return std::nullopt;
    TextSlot& slot = texts->strings[stringIdx];
    if (slot.length == kUnresolvable) return std::nullopt;
    const KivImage* image = texts->pImage;
    const uint8_t* base = image->pBase;
    const uint32_t length = image->imageLength;
    const StringIdItem* item = stringIdAt(image, stringIdx);
    // The text starts after the length prefix: its bytes with bit 7 set and
    // the one after them; it ends at its zero byte.
    const uint32_t prefixOff = item != nullptr ? item->stringDataOffset : length;
    const uint32_t prefixEnd =
        prefixOff < length ? scanEnd(&texts->prefixRuns, length, prefixOff, [base](uint32_t from, uint32_t to) {
            while (from < to && (base[from] & 0x80) != 0) ++from;
            return from;
        })
                           : length;
    const uint64_t textOff = uint64_t{prefixEnd} + 1;
    const uint32_t zero =
        textOff < length ? scanEnd(&texts->textRuns, length, static_cast<uint32_t>(textOff),
                                   [base](uint32_t from, uint32_t to) {
                                       const void* found = std::memchr(base + from, 0, to - from);
                                       return found != nullptr
                                                  ? static_cast<uint32_t>(static_cast<const uint8_t*>(found) - base)
                                                  : to;
                                   })
                         : length;
    if (zero >= length) {
        slot.length = kUnresolvable;
        return std::nullopt;
    }
    slot.offset = static_cast<uint32_t>(textOff);
    slot.length = zero - slot.offset;
    return std::string_view(reinterpret_cast<const char*>(base) + slot.offset, slot.length);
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
// part cannot be reached), of the kind and index given: taken from its slot
// when it was looked up before; else measured, and kept in the slot, built,
// while the kept texts have room for it (a slot of none: never kept), or
// with its length alone.
template <typename Parts>
std::optional<BuiltText> measuredText(ImageTexts* texts, BuiltSlot* slot, BuiltText::Kind kind, uint32_t index,
                                      Parts&& parts) {
    if (slot != nullptr && slot->length == kUnresolvable) return std::nullopt;
    if (slot != nullptr && slot->length != 0) return BuiltText{slot->pText, slot->length, index, kind};

    uint64_t length = 0;
    if (!parts([&](std::string_view part) { length += part.size(); }) || length >= kUnresolvable) {
        if (slot != nullptr) slot->length = kUnresolvable;
        return std::nullopt;
    }
    const BuiltText text{nullptr, static_cast<uint32_t>(length), index, kind};
    if (slot == nullptr) return text;
    slot->length = text.length;
    char* out = keptRoom(texts, length + 1);
    if (out == nullptr) return text;
    char* const start = out;
    parts([&](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    });
    *out = '\0';
    slot->pText = start;
    return BuiltText{start, text.length, index, kind};
}

// The slot of a built text, none for an index past the slots.
BuiltSlot* slotOf(const SlotArray<BuiltSlot>& slots, uint32_t count, uint32_t index) {
    return index < count ? &slots[index] : nullptr;
}

}  // namespace

std::optional<BuiltText> image_texts_detail::resolveBuilt(ImageTexts* texts, BuiltText::Kind kind, uint32_t index) {
    switch (kind) {
    case BuiltText::Kind::kMethodDescriptor:
        return measuredText(texts, slotOf(texts->descriptors, texts->protoCount, index), kind, index,
                            [&](auto&& visit) { return descriptorParts(texts, index, visit); });
    case BuiltText::Kind::kFieldRef:
        return measuredText(texts, slotOf(texts->fieldRefs, texts->fieldCount, index), kind, index,
                            [&](auto&& visit) { return fieldRefParts(texts, index, visit); });
    case BuiltText::Kind::kMethodRef:
        return measuredText(texts, slotOf(texts->methodRefs, texts->methodCount, index), kind, index,
                            [&](auto&& visit) { return methodRefParts(texts, index, visit); });
    }
    return std::nullopt;
}

std::optional<MethodRefParts> methodRef(ImageTexts* texts, uint32_t methodIdx) {
    const MethodIdItem* method = methodIdAt(texts->pImage, methodIdx);
    if (method == nullptr) return std::nullopt;
    const std::optional<BuiltText> descriptor = methodDescriptorText(texts, method->protoIdx);
    if (!descriptor) return std::nullopt;
    const std::optional<std::string_view> classDescriptor = typeText(texts, method->classIdx);
    const std::optional<std::string_view> name = stringText(texts, method->nameIdx);
    if (!classDescriptor || !name) return std::nullopt;
    return MethodRefParts{*classDescriptor, *name, *descriptor};
}

}  // namespace kiv::model
