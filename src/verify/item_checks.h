// The per-item checks of pass 2 and the cross-item checks of pass 3, all of
// the form ItemCheckCallback, and the rows of kSectionTypes that name them.
#pragma once

#include "verify/verify_state.h"

// ---- Pass 2: each item by itself -------------------------------------------

// The id sections (id_items.cpp): the item inside the file and every index
// it holds below its table's size.
std::optional<uint64_t> validateStringIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateTypeIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateProtoIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateFieldIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateMethodIdItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateClassDefItem(VerifyState* state, uint32_t item);

// The data sections.
std::optional<uint64_t> validateTypeList(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateAnnotationSetRefList(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateAnnotationSetItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> itemCheckClassData(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateCodeItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateStringData(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateDebugInfo(VerifyState* state, uint32_t item);
std::optional<uint64_t> itemCheckAnnotation(VerifyState* state, uint32_t item);
std::optional<uint64_t> itemCheckArrayItem(VerifyState* state, uint32_t item);
std::optional<uint64_t> validateAnnotationsDirectory(VerifyState* state, uint32_t item);

// ---- Pass 3: items against other items and the data map --------------------

std::optional<uint64_t> linkCheckStringId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckTypeId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckProtoId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckFieldId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckMethodId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckClassDef(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckClassData(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationSetRefs(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationSet(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckAnnotationsDir(VerifyState* state, uint32_t item);
