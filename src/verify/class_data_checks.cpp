// Pass 2 over the class_data_items. Whether the members belong to the class
// that names the item, and whether each code offset names a code item, is
// left to pass 3.
//
// An item is read once, its entries judged as they come without a text; only
// an item that fails is read again, to log the texts of its first failure.
// Whether every entry can be read is known only at the item's end, and an
// item that cannot be read is refused with that text alone, whatever its
// earlier entries hold.
#include "verify/class_data_checks.h"

#include "model/class_data.h"
#include "platform/log.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

// The index test, with its text only when `report`.
template <bool report>
bool indexBelow(uint32_t value, uint32_t bound, const char* valueLabel, const char* boundLabel) {
    if (value < bound) return true;
    if constexpr (report) reportIndexNotBelow(value, bound, valueLabel, boundLabel);
    return false;
}

// One field at `position` of its list: its index below fieldIdsSize, STATIC
// set exactly when `expectStatic`, no flag outside the field flags.
template <bool report>
bool fieldIsSound(const VerifyState* state, const FieldEntry& field, uint32_t position, bool expectStatic) {
    if (!indexBelow<report>(field.fieldIdx, state->pHeader->fieldIdsSize, "field->fieldIdx",
                            "state->pHeader->fieldIdsSize"))
        return false;
    const uint32_t flags = field.accessFlags;
    if (((flags & kAccStatic) != 0) != expectStatic) {
        if constexpr (report) KLOGE("Field in wrong list @ %d\n", static_cast<int>(position));
        return false;
    }
    if ((flags & ~kAccFieldMask) != 0) {
        if constexpr (report) KLOGE("Bogus field access flags %x @ %d\n", flags, static_cast<int>(position));
        return false;
    }
    return true;
}

// One method at `position` of its list: its index below methodIdsSize,
// direct flags exactly when `expectDirect`, no flag outside the method flags
// (SYNCHRONIZED only with NATIVE), code exactly when neither NATIVE nor
// ABSTRACT.
template <bool report>
bool methodIsSound(const VerifyState* state, const MethodEntry& method, uint32_t position, bool expectDirect) {
    if (!indexBelow<report>(method.methodIdx, state->pHeader->methodIdsSize, "method->methodIdx",
                            "state->pHeader->methodIdsSize"))
        return false;
    const uint32_t flags = method.accessFlags;
    if (((flags & kAccDirectMethodMask) != 0) != expectDirect) {
        if constexpr (report) KLOGE("Method in wrong list @ %d\n", static_cast<int>(position));
        return false;
    }
    if ((flags & ~kAccMethodMask) != 0 || ((flags & kAccSynchronized) != 0 && (flags & kAccNative) == 0)) {
        if constexpr (report) KLOGE("Bogus method access flags %x @ %d\n", flags, static_cast<int>(position));
        return false;
    }
    if ((flags & kAccNoCodeMask) != 0) {
        if (method.codeOff != 0) {
            if constexpr (report) {
                KLOGE("Unexpected non-zero code_off 0x%x for access_flags %x\n", method.codeOff, flags);
            }
            return false;
        }
    } else if (method.codeOff == 0) {
        if constexpr (report) KLOGE("Unexpected zero code_off for access_flags %x\n", flags);
        return false;
    }
    return true;
}

// The text of a list that failed; the instance fields have none.
void reportListTrouble(ClassDataList list) {
    switch (list) {
    case ClassDataList::kStaticFields: KLOGE("Trouble with static fields\n"); break;
    case ClassDataList::kDirectMethods: KLOGE("Trouble with direct methods\n"); break;
    case ClassDataList::kVirtualMethods: KLOGE("Trouble with virtual methods\n"); break;
    default: break;
    }
}

enum class Verdict { kSound, kFails, kUnreadable };

// The entries from the cursor on, in order, each judged until the first
// that fails. Without `report` every entry is read, to the item's end, and
// nothing is logged; with it the first failure is logged (the entry's
// text, then its list's) and ends the walk.
template <bool report>
Verdict judgeEntries(const VerifyState* state, ClassDataCursor* cursor) {
    bool sound = true;
    while (cursor->atField()) {
        const ClassDataList list = cursor->list;
        const uint32_t position = cursor->position;
        FieldEntry field;
        if (!cursor->readField(&field)) return Verdict::kUnreadable;
        if (sound && !fieldIsSound<report>(state, field, position, list == ClassDataList::kStaticFields)) {
            sound = false;
            if constexpr (report) {
                reportListTrouble(list);
                return Verdict::kFails;
            }
        }
    }
    while (!cursor->atEnd()) {
        const ClassDataList list = cursor->list;
        const uint32_t position = cursor->position;
        MethodEntry method;
        if (!cursor->readMethod(&method)) return Verdict::kUnreadable;
        if (sound && !methodIsSound<report>(state, method, position, list == ClassDataList::kDirectMethods)) {
            sound = false;
            if constexpr (report) {
                reportListTrouble(list);
                return Verdict::kFails;
            }
        }
    }
    return sound ? Verdict::kSound : Verdict::kFails;
}

}  // namespace

std::optional<uint64_t> itemCheckClassData(VerifyState* state, uint32_t item) {
    // Bounded by the end of the image.
    const uint8_t* start = fileCursor(state, item).here();
    ClassDataCursor cursor;
    const bool opened = start != nullptr && openClassData(&cursor, start, state->pFileEnd);
    const Verdict verdict = opened ? judgeEntries<false>(state, &cursor) : Verdict::kUnreadable;
    if (verdict == Verdict::kUnreadable) {
        KLOGE("Unable to parse class_data_item\n");
        return std::nullopt;
    }
    if (verdict == Verdict::kFails) {
        openClassData(&cursor, start, state->pFileEnd);
        judgeEntries<true>(state, &cursor);
        return std::nullopt;
    }
    return uint64_t{item} + cursor.offset();
}

}  // namespace kiv::verify
