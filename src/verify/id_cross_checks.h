// Pass 3 over the id sections, and the judgements of descriptors and names
// that the other cross checks share.
//
// Texts: pass 3 takes the string ids first, so every string id that a
// later check reads through has been proven to name a string data item,
// whose terminating zero pass 2 has found inside the image. The checks read
// them with the proven text accessors of model/kiv_image.h, which step over
// the length prefix and never scan for the end; no string id is read
// through before it is proven.
#pragma once

#include <cstdint>
#include <optional>

#include "model/names.h"
#include "verify/verify_state.h"

namespace kiv::verify {

std::optional<uint64_t> linkCheckStringId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckTypeId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckProtoId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckFieldId(VerifyState* state, uint32_t item);
std::optional<uint64_t> linkCheckMethodId(VerifyState* state, uint32_t item);

// The rule of a kind (model/names.h) on the descriptor of type `typeIdx`
// (its text given). The descriptor is judged a legal type descriptor at most
// once per verification; after that only its kind is tested.
bool typeMeetsRule(VerifyState* state, uint32_t typeIdx, const char* descriptor, model::DescriptorKind kind);

}  // namespace kiv::verify
