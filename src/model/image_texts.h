// The text table of one image, the one text service of the printers: string
// texts by string index, type descriptors by type index, method descriptors
// by prototype index and member references by field and method index, each
// resolved and bounded once (its place and length) on first use and then
// taken from the table, so that no printer measures a text twice.
//
// The table holds one slot per id item that the image really holds: an
// index at or past the header's count, or past the items that fit in the
// image, has no slot and no text, so a header that claims billions of ids
// costs nothing. The slot arrays are zeroed blocks whose pages are touched
// only as slots are used. Method descriptors and member references are
// built once each into blocks that never move, up to a bound in total; past
// it such a text is built again, into a reusable buffer, on each lookup.
// Memory that cannot be had for the slots or a built text is a
// MemoryShortage that names it (platform/memory.h).
//
// Every text handed out points at its bytes and is followed by a zero byte
// (the image's own terminator, or the one the table writes), so it may also
// be read as a C string. Texts in the image last as long as the image; the
// table's own last until it is bound again, except a text built past the
// bound, which lasts until the next lookup of its kind (descriptors; member
// references).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/kiv_image.h"

namespace image_texts_detail {

// Where a text lies in the image, or nothing yet. A text never starts at
// offset 0 (its length prefix comes first), so offset 0 marks a slot not
// yet resolved, or with length kUnresolvable one whose text cannot be
// reached.
struct TextSlot {
    uint32_t offset;
    uint32_t length;
};
inline constexpr uint32_t kUnresolvable = UINT32_MAX;

// A text the table builds (a method descriptor, a member reference): none
// yet (pText null, length 0), cannot be made (pText null, length
// kUnresolvable), or its text.
struct BuiltSlot {
    const char* pText;
    uint32_t length;
};

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};
template <typename Slot>
using SlotArray = std::unique_ptr<Slot[], FreeBlock>;

}  // namespace image_texts_detail

// The most bytes of built texts that one table keeps.
inline constexpr size_t kKeptTextLimit = 8u << 20;

struct ImageTexts {
    const KivImage* pImage = nullptr;  // the image served, or none

    // Slots by index, as many as the image holds ids of each kind.
    uint32_t stringCount = 0;
    uint32_t typeCount = 0;
    uint32_t protoCount = 0;
    uint32_t fieldCount = 0;
    uint32_t methodCount = 0;
    image_texts_detail::SlotArray<image_texts_detail::TextSlot> strings;
    image_texts_detail::SlotArray<image_texts_detail::TextSlot> types;
    image_texts_detail::SlotArray<image_texts_detail::BuiltSlot> descriptors;
    image_texts_detail::SlotArray<image_texts_detail::BuiltSlot> fieldRefs;
    image_texts_detail::SlotArray<image_texts_detail::BuiltSlot> methodRefs;

    std::vector<std::unique_ptr<char[]>> blocks;  // the kept built texts
    char* pBlockNext = nullptr;                   // the free part of the last block
    size_t blockLeft = 0;
    size_t builtTotal = 0;                        // bytes of all blocks
    std::string descriptorScratch;                // texts built past the bound
    std::string refScratch;
};

// Makes the table serve image, starting it afresh; the lookups below serve
// the image bound last.
void bindImageTexts(ImageTexts* texts, const KivImage* image);

namespace image_texts_detail {
std::optional<std::string_view> resolveString(ImageTexts* texts, uint32_t stringIdx);
std::optional<std::string_view> resolveType(ImageTexts* texts, uint32_t typeIdx);

// The text of a resolved slot; none when the index has no slot or the slot
// is not resolved yet.
inline std::optional<std::string_view> resolvedText(const ImageTexts* texts, const TextSlot* slots, uint32_t count,
                                                    uint32_t idx) {
    if (idx >= count || slots[idx].offset == 0) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(texts->pImage->pBase) + slots[idx].offset,
                            slots[idx].length);
}
}  // namespace image_texts_detail

// Every lookup gives the text, or none when it cannot be reached.

// The text of string stringIdx; none when the index is not below the
// image's count of string ids or its text is not wholly inside the image.
inline std::optional<std::string_view> stringText(ImageTexts* texts, uint32_t stringIdx) {
    using namespace image_texts_detail;
    if (std::optional<std::string_view> text = resolvedText(texts, texts->strings.get(), texts->stringCount, stringIdx)) {
        return text;
    }
    return resolveString(texts, stringIdx);
}

// The descriptor text of type typeIdx; none when the type or its string
// cannot be reached.
inline std::optional<std::string_view> typeText(ImageTexts* texts, uint32_t typeIdx) {
    using namespace image_texts_detail;
    if (std::optional<std::string_view> text = resolvedText(texts, texts->types.get(), texts->typeCount, typeIdx)) {
        return text;
    }
    return resolveType(texts, typeIdx);
}

// The descriptor "(" parameter descriptors ")" return descriptor of
// prototype protoIdx; none when the prototype, its parameter list or one of
// its types cannot be reached.
std::optional<std::string_view> methodDescriptorText(ImageTexts* texts, uint32_t protoIdx);

// A member reference in parts: the descriptor of the member's class, its
// name and its signature (a field's type descriptor, a method's method
// descriptor).
struct MemberRef {
    std::string_view classDescriptor;
    std::string_view name;
    std::string_view signature;
};
// The parts of method methodIdx; none when the id or one of its texts cannot
// be reached.
std::optional<MemberRef> methodRef(ImageTexts* texts, uint32_t methodIdx);

// A member reference as the listing shows it, "class descriptor . name :
// signature": for a field its type descriptor, for a method its method
// descriptor. None when the id or one of its texts cannot be reached.
std::optional<std::string_view> fieldRefText(ImageTexts* texts, uint32_t fieldIdx);
std::optional<std::string_view> methodRefText(ImageTexts* texts, uint32_t methodIdx);

