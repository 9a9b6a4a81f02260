// Prototypes: the parameter cursor, the method descriptor text
// "(" + parameter descriptors + ")" + return descriptor, and the text buffer
// it is built in.
//
// Every lookup goes through the bounded accessors of the image: a prototype,
// parameter list, type or string that is not inside the image gives none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/kiv_image.h"

// The handle of one prototype, made by the caller.
struct ProtoRef {
    const KivImage* pImage;
    uint32_t protoIdx;
};

// A cursor over one prototype's parameter list, filled by paramCursorInit.
struct ParamCursor {
    const ProtoRef* pProto;       // must outlive the cursor
    const TypeList* pTypeList;    // none without parameters
    uint32_t size;                // entries of the list, 0 without one
    uint32_t cursor;              // index of the next entry
};

inline constexpr uint32_t kTextBufferInlineSize = 120;

// A text buffer that keeps texts of up to 120 bytes (terminating zero
// included) inside itself and longer ones in a heap block it owns.
// heapSize is 0 exactly when pText is inlineText.
struct TextBuffer {
    char* pText;
    uint32_t heapSize;
    char inlineText[kTextBufferInlineSize];
};

// Starts the cursor at the first parameter. False when the prototype or its
// parameter list is not inside the image; the cursor then yields nothing.
bool paramCursorInit(ParamCursor* cursor, const ProtoRef* protoRef);
// The next parameter's type index (zero-extended), or -1 after the last one
// (and on every later call).
int32_t paramCursorNextIndex(ParamCursor* cursor);
// The next parameter's descriptor text (in the image), or none after the
// last one or when its type or string is not inside the image.
const char* paramCursorNextDescriptor(ParamCursor* cursor);

void textBufferInit(TextBuffer* buffer);
// Makes room for n bytes in pText; the previous text is not kept. A heap
// block large enough is kept; a request above 120 bytes otherwise takes a
// block of exactly n bytes. False when that block cannot be had; the buffer
// is then on its inline store.
bool textBufferReserve(TextBuffer* buffer, size_t n);
// A heap text owned by the caller (released with free): the buffer's own
// block when `text` is it (the buffer is left on its inline store), else a
// copy of `text`. None when the copy cannot be made or `text` is none.
char* textBufferDetach(TextBuffer* buffer, const char* text);
// Releases the buffer's heap block, if any; the buffer is then as after
// textBufferInit. For a buffer reused across calls, at the end of its scope.
void textBufferRelease(TextBuffer* buffer);

// Builds the method descriptor in the buffer and returns its pText, valid
// until the buffer is reserved again, detached or released. A buffer reused
// across calls allocates only when a longer text than any before it comes.
// None when a lookup fails or the text would not fit in 32 bits.
const char* buildMethodDescriptor(const ProtoRef* protoRef, TextBuffer* buffer);
// The same into a caller's string (its capacity is reused). False, with the
// string emptied, when a lookup fails.
bool methodDescriptorInto(const ProtoRef* protoRef, std::string* out);
// The method descriptor as a heap text owned by the caller (free), or none.
char* copyMethodDescriptor(const ProtoRef* protoRef);
