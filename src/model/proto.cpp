#include "model/proto.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

bool paramCursorInit(ParamCursor* cursor, const ProtoRef* protoRef) {
    cursor->pProto = protoRef;
    cursor->pTypeList = nullptr;
    cursor->size = 0;
    cursor->cursor = 0;
    const ProtoIdItem* proto = protoIdAt(protoRef->pImage, protoRef->protoIdx);
    if (proto == nullptr) return false;
    if (proto->parametersOff == 0) return true;
    const TypeList* list = typeListAt(protoRef->pImage, proto->parametersOff);
    if (list == nullptr) return false;
    cursor->pTypeList = list;
    cursor->size = list->size;
    return true;
}

int32_t paramCursorNextIndex(ParamCursor* cursor) {
    // The count is compared as a signed number: a list of 2^31 entries or
    // more yields none.
    if (static_cast<int32_t>(cursor->cursor) >= static_cast<int32_t>(cursor->size)) return -1;
    const uint16_t typeIdx = cursor->pTypeList->list[cursor->cursor].typeIdx;
    ++cursor->cursor;
    return typeIdx;
}

namespace {

// Hands the pieces of the descriptor to `sink` in order: "(", each parameter
// descriptor, ")", the return descriptor. False when a lookup fails.
template <typename Sink>
bool visitDescriptorParts(const ProtoRef* protoRef, Sink&& sink) {
    const ProtoIdItem* proto = protoIdAt(protoRef->pImage, protoRef->protoIdx);
    if (proto == nullptr) return false;
    const std::optional<std::string_view> returnDescriptor = typeDescriptorAt(protoRef->pImage, proto->returnTypeIdx);
    if (!returnDescriptor) return false;
    ParamCursor cursor;
    if (!paramCursorInit(&cursor, protoRef)) return false;
    sink(std::string_view("("));
    for (int32_t typeIdx; (typeIdx = paramCursorNextIndex(&cursor)) >= 0;) {
        const std::optional<std::string_view> descriptor =
            typeDescriptorAt(protoRef->pImage, static_cast<uint32_t>(typeIdx));
        if (!descriptor) return false;
        sink(*descriptor);
    }
    sink(std::string_view(")"));
    sink(*returnDescriptor);
    return true;
}

// The descriptor's length with its terminating zero; false when a lookup
// fails or the length does not fit in 32 bits.
bool descriptorSize(const ProtoRef* protoRef, size_t* size) {
    size_t total = 1;
    bool fits = true;
    const bool found = visitDescriptorParts(protoRef, [&](std::string_view part) {
        if (part.size() > UINT32_MAX - total) fits = false;
        else total += part.size();
    });
    *size = total;
    return found && fits;
}

}  // namespace

char* copyMethodDescriptor(const ProtoRef* protoRef) {
    size_t size;
    if (!descriptorSize(protoRef, &size)) return nullptr;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return nullptr;
    char* out = text;
    visitDescriptorParts(protoRef, [&](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    });
    *out = '\0';
    return text;
}
