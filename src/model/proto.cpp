#include "model/proto.h"

namespace kiv::model {

bool paramCursorInit(ParamCursor* cursor, const ProtoRef* protoRef) {
    // Set before the lookups, so that a false return leaves size 0 and paramCursorNextIndex stops
    // before it touches the null pTypeList.
    cursor->pProto = protoRef;
    cursor->pTypeList = nullptr;
    cursor->size = 0;
    cursor->cursor = 0;
    const ProtoIdItem* proto = protoIdAt(protoRef->pImage, protoRef->protoIdx);
    if (proto == nullptr) return false;
    // Offset 0 means no parameters, which is a success with an empty cursor.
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
    // Widened from 16 bits, so even 0xffff comes out as 65535 and cannot be mistaken for the -1 of
    // the end.
    return typeIdx;
}

}  // namespace kiv::model
