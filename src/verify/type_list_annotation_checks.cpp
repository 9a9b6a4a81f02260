// Pass 2 over the sized lists and the annotations directories: each inside
// the file with all its entries, its counts not absurd, and the indices of
// type lists and directory entries below their tables' sizes, each
// directory list strictly increasing. The offsets that sets, ref lists and
// directories hold are left to pass 3.
//
// Every count is tested against its limit before it sizes a sum, so an end
// formed from it wraps at most once past 2^32, to below its start, where the
// range test refuses it.
#include "verify/type_list_annotation_checks.h"

#include <cstddef>

#include "platform/log.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

// The head of a type list, annotation set or ref list is tested as 8 bytes,
// the count and the room of one 4-byte word: an empty list needs them too.
constexpr uint32_t kSizedListHead = 8;

// Counts from which the entries' length no longer fits in 32 bits.
constexpr uint32_t kOffsetListCountLimit = 0x40000000;  // 4-byte entries
constexpr uint32_t kDirectoryListCountLimit = 0x20000000;  // 8-byte entries

constexpr uint32_t kOffsetEntrySize = sizeof(uint32_t);
constexpr uint32_t kDirectoryEntrySize = sizeof(FieldAnnotationEntry);
static_assert(sizeof(MethodAnnotationEntry) == kDirectoryEntrySize &&
              sizeof(ParameterAnnotationEntry) == kDirectoryEntrySize);
static_assert(offsetof(FieldAnnotationEntry, fieldIdx) == 0 && offsetof(MethodAnnotationEntry, methodIdx) == 0 &&
              offsetof(ParameterAnnotationEntry, methodIdx) == 0);
static_assert(offsetof(AnnotationSet, entries) == offsetof(AnnotationSetRefList, entries));

// The count of a sized list, after the range test of its head.
std::optional<uint32_t> listCount(const VerifyState* state, uint32_t item, const char* headLabel) {
    if (!checkRangeInFile(state, item, item + kSizedListHead, headLabel)) return std::nullopt;
    uint32_t count = 0;
    if (!fileCursor(state, item).readU32(&count)) return std::nullopt;
    return count;
}

// An annotation set or a ref list: a count and that many offsets, which are
// not examined here.
std::optional<uint64_t> offsetList(VerifyState* state, uint32_t item, const char* headLabel) {
    const std::optional<uint32_t> count = listCount(state, item, headLabel);
    if (!count || *count >= kOffsetListCountLimit) return std::nullopt;
    const uint32_t first = item + uint32_t{offsetof(AnnotationSet, entries)};
    const uint32_t end = first + *count * kOffsetEntrySize;
    if (!checkRangeInFile(state, first, end, "item")) return std::nullopt;
    return uint64_t{end};
}

// One of a directory's three lists of (index, offset) entries.
struct DirectoryList {
    const char* indexLabel;
    const char* boundLabel;
    const char* indexWord;  // in the out-of-order text
};

constexpr DirectoryList kFieldEntries = {"(item->fieldIdx)", "(state->pHeader->fieldIdsSize)", "field_idx"};
constexpr DirectoryList kMethodEntries = {"(item->methodIdx)", "(state->pHeader->methodIdsSize)", "method_idx"};

std::optional<uint64_t> directoryEntries(const VerifyState* state, uint32_t count, uint32_t first, uint32_t bound,
                                         const DirectoryList& list) {
    if (count >= kDirectoryListCountLimit) return std::nullopt;
    const uint32_t end = first + count * kDirectoryEntrySize;
    if (!checkRangeInFile(state, first, end, "item")) return std::nullopt;
    ByteCursor entries = fileCursor(state, first);
    uint32_t prev = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        if (!entries.readU32(&index) || !entries.skip(kDirectoryEntrySize - sizeof index)) return std::nullopt;
        if (!requireIndexBelow(index, bound, list.indexLabel, list.boundLabel)) return std::nullopt;
        if (i > 0 && index <= prev) {
            KLOGE("Out-of-order %s: 0x%x then 0x%x\n", list.indexWord, prev, index);
            return std::nullopt;
        }
        prev = index;
    }
    return uint64_t{end};
}

}  // namespace

std::optional<uint64_t> validateTypeList(VerifyState* state, uint32_t item) {
    const std::optional<uint32_t> count = listCount(state, item, "pTypeList..pTypeList + 1");
    if (!count || static_cast<int32_t>(*count) < 0) return std::nullopt;
    const uint32_t first = item + kTypeListHeaderSize;
    const uint32_t end = first + *count * uint32_t{sizeof(TypeItem)};
    if (!checkRangeInFile(state, first, end, "pType")) return std::nullopt;
    ByteCursor entries = fileCursor(state, first);
    for (uint32_t i = 0; i < *count; ++i) {
        uint16_t typeIdx = 0;
        if (!entries.readU16(&typeIdx)) return std::nullopt;
        if (!requireIndexBelow(typeIdx, state->pHeader->typeIdsSize, "(pType->typeIdx)",
                               "(state->pHeader->typeIdsSize)"))
            return std::nullopt;
    }
    return uint64_t{end};
}

std::optional<uint64_t> validateAnnotationSetRefList(VerifyState* state, uint32_t item) {
    return offsetList(state, item, "list..list + 1");
}

std::optional<uint64_t> validateAnnotationSetItem(VerifyState* state, uint32_t item) {
    return offsetList(state, item, "set..set + 1");
}

std::optional<uint64_t> validateAnnotationsDirectory(VerifyState* state, uint32_t item) {
    const auto* dir = checkedRecord<AnnotationsDirectoryItem>(state, item, "item..item + 1");
    if (dir == nullptr) return std::nullopt;
    using ListCheck = std::optional<uint64_t> (*)(VerifyState*, uint32_t, uint32_t);
    const struct {
        uint32_t count;
        ListCheck check;
    } lists[] = {
        {dir->fieldAnnotationsSize, validateFieldAnnotationList},
        {dir->methodAnnotationsSize, validateMethodAnnotationList},
        {dir->parameterAnnotationsSize, validateParameterAnnotationList},
    };
    // Past the head, and past each list once its range has been tested: never
    // beyond the end of the image.
    uint32_t cursor = item + uint32_t{sizeof(AnnotationsDirectoryItem)};
    for (const auto& list : lists) {
        if (list.count == 0) continue;
        const std::optional<uint64_t> end = list.check(state, list.count, cursor);
        if (!end) return std::nullopt;
        cursor = static_cast<uint32_t>(*end);
    }
    return uint64_t{cursor};
}

std::optional<uint64_t> validateFieldAnnotationList(VerifyState* state, uint32_t count, uint32_t first) {
    return directoryEntries(state, count, first, state->pHeader->fieldIdsSize, kFieldEntries);
}

std::optional<uint64_t> validateMethodAnnotationList(VerifyState* state, uint32_t count, uint32_t first) {
    return directoryEntries(state, count, first, state->pHeader->methodIdsSize, kMethodEntries);
}

// The method list's check under its own name: the same bound, labels and texts.
std::optional<uint64_t> validateParameterAnnotationList(VerifyState* state, uint32_t count, uint32_t first) {
    return directoryEntries(state, count, first, state->pHeader->methodIdsSize, kMethodEntries);
}

}  // namespace kiv::verify
