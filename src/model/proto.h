// Prototypes: the parameter cursor and the method descriptor text
// "(" + parameter descriptors + ")" + return descriptor.
//
// Every lookup goes through the bounded accessors of the image: a prototype,
// parameter list, type or string that is not inside the image gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "model/kiv_image.h"

namespace kiv::model {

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
// Hands `part` each piece in order, as long as it goes on: `part` may
// return a bool, false to end the walk there. False when it ended it.
template <typename Part, typename... Pieces>
bool handOnPieces(Part& part, const Pieces&... pieces) {
    const auto handOn = [&part](std::string_view piece) {
        if constexpr (std::is_same_v<std::invoke_result_t<Part&, std::string_view>, bool>) {
            return part(piece);
        } else {
            part(piece);
            return true;
        }
    };
    return (handOn(std::string_view(pieces)) && ...);
}

// The method descriptor of prototype protoIdx, part by part: `part` is
// handed "(", each parameter's descriptor in list order, ")" and the return
// type's descriptor, each descriptor as `typeText(typeIdx)` gives it (an
// optional view); `part` may end the walk (handOnPieces). False, possibly
// after some parts, when the prototype, its parameter list or one of its
// types cannot be reached before the walk ends. Every builder and writer of
// a method descriptor takes its parts from here.
template <typename TypeText, typename Part>
bool methodDescriptorParts(const KivImage* image, uint32_t protoIdx, TypeText&& typeText, Part&& part) {
    const ProtoIdItem* proto = protoIdAt(image, protoIdx);
    if (proto == nullptr) return false;
    const std::optional<std::string_view> returnType = typeText(proto->returnTypeIdx);
    if (!returnType) return false;
    const ProtoRef protoRef{image, protoIdx};
    ParamCursor params;
    if (!paramCursorInit(&params, &protoRef)) return false;
    if (!handOnPieces(part, "(")) return true;
    for (int32_t typeIdx; (typeIdx = paramCursorNextIndex(&params)) >= 0;) {
        const std::optional<std::string_view> param = typeText(static_cast<uint32_t>(typeIdx));
        if (!param) return false;
        if (!handOnPieces(part, *param)) return true;
    }
    handOnPieces(part, ")", *returnType);
    return true;
}

}  // namespace kiv::model
