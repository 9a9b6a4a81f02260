// Prototypes: the parameter cursor and the method descriptor text
// "(" + parameter descriptors + ")" + return descriptor.
//
// Every lookup goes through the bounded accessors of the image: a prototype,
// parameter list, type or string that is not inside the image gives none.
#pragma once

#include <cstdint>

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

// Starts the cursor at the first parameter. False when the prototype or its
// parameter list is not inside the image; the cursor then yields nothing.
bool paramCursorInit(ParamCursor* cursor, const ProtoRef* protoRef);
// The next parameter's type index (zero-extended), or -1 after the last one
// (and on every later call).
int32_t paramCursorNextIndex(ParamCursor* cursor);
// The method descriptor as a heap text owned by the caller (free), or none.
char* copyMethodDescriptor(const ProtoRef* protoRef);
