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

const char* paramCursorNextDescriptor(ParamCursor* cursor) {
    const int32_t typeIdx = paramCursorNextIndex(cursor);
    if (typeIdx < 0) return nullptr;
    const std::optional<std::string_view> descriptor =
        typeDescriptorAt(cursor->pProto->pImage, static_cast<uint32_t>(typeIdx));
    return descriptor ? descriptor->data() : nullptr;
}

void textBufferInit(TextBuffer* buffer) {
    buffer->pText = buffer->inlineText;
    buffer->heapSize = 0;
    buffer->inlineText[0] = '\0';
}

bool textBufferReserve(TextBuffer* buffer, size_t n) {
    if (buffer->heapSize != 0) {
        if (buffer->heapSize >= n) return true;
        std::free(buffer->pText);
    }
    buffer->pText = buffer->inlineText;
    buffer->heapSize = 0;
    if (n <= kTextBufferInlineSize) return true;
    if (n > UINT32_MAX) return false;
    char* block = static_cast<char*>(std::malloc(n));
    if (block == nullptr) return false;
    buffer->pText = block;
    buffer->heapSize = static_cast<uint32_t>(n);
    return true;
}

char* textBufferDetach(TextBuffer* buffer, const char* text) {
    if (text == nullptr) return nullptr;
    if (text == buffer->pText && buffer->heapSize != 0) {
        char* block = buffer->pText;
        buffer->pText = buffer->inlineText;
        buffer->heapSize = 0;
        return block;
    }
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void textBufferRelease(TextBuffer* buffer) {
    if (buffer->heapSize != 0) std::free(buffer->pText);
    textBufferInit(buffer);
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

const char* buildMethodDescriptor(const ProtoRef* protoRef, TextBuffer* buffer) {
    size_t size;
    if (!descriptorSize(protoRef, &size)) return nullptr;
    if (!textBufferReserve(buffer, size)) return nullptr;
    char* out = buffer->pText;
    visitDescriptorParts(protoRef, [&](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    });
    *out = '\0';
    return buffer->pText;
}

bool methodDescriptorInto(const ProtoRef* protoRef, std::string* out) {
    out->clear();
    size_t size;
    if (!descriptorSize(protoRef, &size)) return false;
    out->reserve(size - 1);
    visitDescriptorParts(protoRef, [&](std::string_view part) { out->append(part); });
    return true;
}

char* copyMethodDescriptor(const ProtoRef* protoRef) {
    TextBuffer buffer;
    textBufferInit(&buffer);
    const char* text = buildMethodDescriptor(protoRef, &buffer);
    char* result = textBufferDetach(&buffer, text);
    textBufferRelease(&buffer);
    return result;
}
