#include "model/proto.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/memory.h"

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

char* copyMethodDescriptor(const ProtoRef* protoRef) {
    const KivImage* image = protoRef->pImage;
    const auto typeText = [image](uint32_t typeIdx) { return typeDescriptorAt(image, typeIdx); };
    size_t length = 0;
    if (!methodDescriptorParts(image, protoRef->protoIdx, typeText, [&](std::string_view part) {
            length += part.size();
        }) ||
        length >= UINT32_MAX) {
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) throw MemoryShortage("method descriptor", length + 1);
    char* out = text;
    methodDescriptorParts(image, protoRef->protoIdx, typeText, [&](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    });
    *out = '\0';
    return text;
}
