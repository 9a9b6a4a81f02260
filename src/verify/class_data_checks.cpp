// Pass 2 over the class_data_items. Whether the members belong to the class
// that names the item, and whether each code offset names a code item, is
// left to pass 3.
#include "verify/class_data_checks.h"

#include "model/class_data.h"
#include "platform/log.h"

namespace {

// One field list: each index below fieldIdsSize, STATIC set exactly when
// `expectStatic`, no flag outside the field flags.
bool validateFieldList(VerifyState* state, uint32_t count, const FieldEntry* fields, bool expectStatic) {
    for (uint32_t i = 0; i < count; ++i) {
        const FieldEntry* field = &fields[i];
        if (!requireIndexBelow(field->fieldIdx, state->pHeader->fieldIdsSize, "field->fieldIdx",
                               "state->pHeader->fieldIdsSize"))
            return false;
        const uint32_t flags = field->accessFlags;
        if (((flags & kAccStatic) != 0) != expectStatic) {
            KLOGE("Field in wrong list @ %d\n", static_cast<int>(i));
            return false;
        }
        if ((flags & ~kAccFieldMask) != 0) {
            KLOGE("Bogus field access flags %x @ %d\n", flags, static_cast<int>(i));
            return false;
        }
    }
    return true;
}

// One method list: each index below methodIdsSize, direct flags exactly
// when `expectDirect`, no flag outside the method flags (SYNCHRONIZED only
// with NATIVE), code exactly when neither NATIVE nor ABSTRACT.
bool validateMethodList(VerifyState* state, uint32_t count, const MethodEntry* methods, bool expectDirect) {
    for (uint32_t i = 0; i < count; ++i) {
        const MethodEntry* method = &methods[i];
        if (!requireIndexBelow(method->methodIdx, state->pHeader->methodIdsSize, "method->methodIdx",
                               "state->pHeader->methodIdsSize"))
            return false;
        const uint32_t flags = method->accessFlags;
        if (((flags & kAccDirectMethodMask) != 0) != expectDirect) {
            KLOGE("Method in wrong list @ %d\n", static_cast<int>(i));
            return false;
        }
        if ((flags & ~kAccMethodMask) != 0 || ((flags & kAccSynchronized) != 0 && (flags & kAccNative) == 0)) {
            KLOGE("Bogus method access flags %x @ %d\n", flags, static_cast<int>(i));
            return false;
        }
        if ((flags & kAccNoCodeMask) != 0) {
            if (method->codeOff != 0) {
                KLOGE("Unexpected non-zero code_off 0x%x for access_flags %x\n", method->codeOff, flags);
                return false;
            }
        } else if (method->codeOff == 0) {
            KLOGE("Unexpected zero code_off for access_flags %x\n", flags);
            return false;
        }
    }
    return true;
}

// The lists in order (static fields, instance fields, direct methods,
// virtual methods); the first failure ends them.
bool validateClassDataLists(VerifyState* state, const DecodedClassData* data) {
    if (!validateFieldList(state, data->staticFieldsSize, data->pStaticFields, true)) {
        KLOGE("Trouble with static fields\n");
        return false;
    }
    if (!validateFieldList(state, data->instanceFieldsSize, data->pInstanceFields, false)) return false;
    if (!validateMethodList(state, data->directMethodsSize, data->pDirectMethods, true)) {
        KLOGE("Trouble with direct methods\n");
        return false;
    }
    if (!validateMethodList(state, data->virtualMethodsSize, data->pVirtualMethods, false)) {
        KLOGE("Trouble with virtual methods\n");
        return false;
    }
    return true;
}

}  // namespace

std::optional<uint64_t> itemCheckClassData(VerifyState* state, uint32_t item) {
    // Decoded into the state's store, bounded by the end of the image; the
    // decoder refuses counts that cannot fit there before it makes room.
    const uint8_t* cursor = fileCursor(state, item).here();
    const DecodedClassData* data =
        cursor != nullptr ? decodeClassDataInto(&cursor, state->pFileEnd, &state->classData) : nullptr;
    if (data == nullptr) {
        KLOGE("Unable to parse class_data_item\n");
        return std::nullopt;
    }
    if (!validateClassDataLists(state, data)) return std::nullopt;
    return static_cast<uint64_t>(cursor - state->pFileBegin);
}

