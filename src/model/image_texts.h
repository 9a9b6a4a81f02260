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
// only as slots are used. Memory that cannot be had for the slots or a
// built text is a MemoryShortage that names it (platform/memory.h).
//
// Method descriptors and member references are texts the table builds of
// parts (BuiltText). Each is built once into blocks that never move, up to a
// bound in total (kKeptTextLimit); one that does not fit there, however
// long, is never built whole: the table keeps its length alone, and whoever
// writes it is handed its parts (forEachPart). A text of any length thus
// costs no memory for its length, and its parts cost what they are.
//
// A string's text is found by two scans: past the bytes of its length prefix
// that have bit 7 set, then to its terminating zero. Many strings may start
// in one long run of such bytes (one without a zero byte, perhaps to the end
// of the image), so each scan that crosses kRememberedRunBytes (256) or
// more is remembered by where it started, with the byte that ended it (or
// the end of the image); a later scan that starts inside a remembered run, or
// reaches one, ends at once. Remembered runs do not overlap, so each byte of
// the image is crossed by one remembered scan at most, and every other scan
// crosses fewer than kRememberedRunBytes bytes; what is remembered is a
// small fraction of the bytes crossed.
//
// Every text handed out as a view points at its bytes and is followed by a
// zero byte (the image's own terminator, or the one the table writes), so
// it may also be read as a C string. Texts in the image last as long as the
// image; the table's own until it is bound again.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/kiv_image.h"
#include "model/proto.h"

namespace kiv::model {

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
// kUnresolvable), its length alone (pText null), or its kept text.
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

    // The remembered scans, by the offset where each started: the offset of
    // the byte that ended it, or the image's length. Of length prefixes (the
    // byte that ends one is the first without bit 7), and of texts (the byte
    // that ends one is a zero byte).
    std::map<uint32_t, uint32_t> prefixRuns;
    std::map<uint32_t, uint32_t> textRuns;

    std::vector<std::unique_ptr<char[]>> blocks;  // the kept built texts
    char* pBlockNext = nullptr;                   // the free part of the last block
    size_t blockLeft = 0;
    size_t builtTotal = 0;                        // bytes of all blocks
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

// A text that the table builds of parts: a method descriptor ("(" parameter
// descriptors ")" return descriptor) or a member reference as the listing
// shows it ("class descriptor . name : signature", a field's signature its
// type descriptor, a method's its method descriptor). Its view when the
// table keeps it built, else what it is built of, for forEachPart.
struct BuiltText {
    enum class Kind : uint8_t { kMethodDescriptor, kFieldRef, kMethodRef };
    const char* pKept;  // the kept text, followed by a zero byte; null when it is not kept
    uint32_t length;    // in bytes
    uint32_t index;     // of the prototype, field or method
    Kind kind;

    bool isKept() const { return pKept != nullptr; }
    std::string_view kept() const { return std::string_view(pKept, length); }
};

namespace image_texts_detail {
std::optional<BuiltText> resolveBuilt(ImageTexts* texts, BuiltText::Kind kind, uint32_t index);

// A kept text from its slot, looked up inline; else from resolveBuilt.
inline std::optional<BuiltText> builtText(ImageTexts* texts, const BuiltSlot* slots, uint32_t count,
                                          BuiltText::Kind kind, uint32_t index) {
    if (index < count && slots[index].pText != nullptr) {
        return BuiltText{slots[index].pText, slots[index].length, index, kind};
    }
    return resolveBuilt(texts, kind, index);
}
}  // namespace image_texts_detail

// Every lookup below gives the text, or none when the id, or one of the
// texts it is built of, cannot be reached (or when it would be 4 GiB long
// or more).
inline std::optional<BuiltText> methodDescriptorText(ImageTexts* texts, uint32_t protoIdx) {
    return image_texts_detail::builtText(texts, texts->descriptors.get(), texts->protoCount,
                                         BuiltText::Kind::kMethodDescriptor, protoIdx);
}
inline std::optional<BuiltText> fieldRefText(ImageTexts* texts, uint32_t fieldIdx) {
    return image_texts_detail::builtText(texts, texts->fieldRefs.get(), texts->fieldCount, BuiltText::Kind::kFieldRef,
                                         fieldIdx);
}
inline std::optional<BuiltText> methodRefText(ImageTexts* texts, uint32_t methodIdx) {
    return image_texts_detail::builtText(texts, texts->methodRefs.get(), texts->methodCount,
                                         BuiltText::Kind::kMethodRef, methodIdx);
}

// A method reference in parts: the descriptor of the method's class, its
// name and its method descriptor.
struct MethodRefParts {
    std::string_view classDescriptor;
    std::string_view name;
    BuiltText descriptor;
};
std::optional<MethodRefParts> methodRef(ImageTexts* texts, uint32_t methodIdx);

namespace image_texts_detail {

// The parts of the texts the table builds, each through `part` (which may
// end the walk by returning false). False, possibly after some parts, when
// a part cannot be reached.
template <typename Part>
bool descriptorParts(ImageTexts* texts, uint32_t protoIdx, Part&& part) {
    return methodDescriptorParts(
        texts->pImage, protoIdx, [texts](uint32_t typeIdx) { return typeText(texts, typeIdx); }, part);
}

template <typename Part>
bool fieldRefParts(ImageTexts* texts, uint32_t fieldIdx, Part&& part) {
    const FieldIdItem* field = fieldIdAt(texts->pImage, fieldIdx);
    if (field == nullptr) return false;
    const std::optional<std::string_view> classDescriptor = typeText(texts, field->classIdx);
    const std::optional<std::string_view> name = stringText(texts, field->nameIdx);
    const std::optional<std::string_view> type = typeText(texts, field->typeIdx);
    if (!classDescriptor || !name || !type) return false;
    handOnPieces(part, *classDescriptor, ".", *name, ":", *type);
    return true;
}

template <typename Part>
bool methodRefParts(ImageTexts* texts, uint32_t methodIdx, Part&& part);

}  // namespace image_texts_detail

// Hands `part` the pieces of a text in order: its kept text in one piece,
// or the parts it is built of. `part` may return a bool: false ends the
// walk there (for a caller that needs only the text's beginning).
template <typename Part>
void forEachPart(ImageTexts* texts, const BuiltText& text, Part&& part) {
    using namespace image_texts_detail;
    if (text.isKept()) {
        handOnPieces(part, text.kept());
        return;
    }
    switch (text.kind) {
    case BuiltText::Kind::kMethodDescriptor: descriptorParts(texts, text.index, part); break;
    case BuiltText::Kind::kFieldRef: fieldRefParts(texts, text.index, part); break;
    case BuiltText::Kind::kMethodRef: methodRefParts(texts, text.index, part); break;
    }
}

template <typename Part>
bool image_texts_detail::methodRefParts(ImageTexts* texts, uint32_t methodIdx, Part&& part) {
    const std::optional<MethodRefParts> ref = methodRef(texts, methodIdx);
    if (!ref) return false;
    if (handOnPieces(part, ref->classDescriptor, ".", ref->name, ":")) forEachPart(texts, ref->descriptor, part);
    return true;
}

}  // namespace kiv::model
