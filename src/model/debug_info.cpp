#include "model/debug_info.h"

#include <algorithm>
#include <cstring>

#include "model/proto.h"
#include "platform/log.h"

namespace kiv::model {

using namespace kiv::platform;

using namespace debug_info_detail;

bool debug_info_detail::startReplay(Walk* walk, DebugInfoCursor* stream, std::string_view classDescriptor,
                                    uint32_t protoIdx, uint32_t accessFlags, uint32_t* line) {
    const uint16_t registersSize = walk->registersSize;
    DebugInfoScratch* scratch = walk->pScratch;
    if (scratch->slots.size() < registersSize) {
        scratch->slots.resize(registersSize);
        scratch->touched.reserve(registersSize);
    }

    uint32_t parametersSize;
    if (!stream->readLineStart(line) || !stream->readParametersSize(&parametersSize)) return false;

    uint16_t argReg = static_cast<uint16_t>(registersSize - walk->pCode->insSize);
    if ((accessFlags & kAccStatic) == 0) {
        if (argReg >= registersSize) return false;
        startLocal(walk, argReg, "this", classDescriptor, std::string_view(), 0);
        ++argReg;
    }

    const ProtoRef protoRef{walk->pTexts->pImage, protoIdx};
    ParamCursor params;
    paramCursorInit(&params, &protoRef);  // a bad prototype yields no parameters
    for (uint32_t n = 0; n < parametersSize; ++n) {
        const int32_t typeIdx = paramCursorNextIndex(&params);
        if (argReg >= registersSize || typeIdx < 0) return false;
        const std::optional<std::string_view> found = typeText(walk->pTexts, static_cast<uint32_t>(typeIdx));
        if (!found) return false;
        const std::string_view descriptor = *found;
        uint32_t nameRef;
        std::string_view name;
        if (!stream->readParameterName(&nameRef) || !resolveStringRef(walk, nameRef, &name)) return false;
        if (name.data() != nullptr) startLocal(walk, argReg, name, descriptor, std::string_view(), 0);
        const char first = descriptor.data()[0];  // the zero byte for an empty descriptor
        argReg += (first == 'D' || first == 'J') ? 2 : 1;
    }
    return true;
}

void debug_info_detail::endReplay(Walk* walk) {
    DebugInfoScratch* scratch = walk->pScratch;
    for (uint16_t reg : scratch->touched) scratch->slots[reg] = LocalSlot{};
    scratch->touched.clear();
}

void reportInvalidDebugInfo(ImageTexts* texts, const char* classDescriptor, uint32_t protoIdx) {
    // The log keeps kLogMessageLimit bytes of a message: of the descriptor no
    // more is made than that and one byte beyond, so that a message that the
    // log cuts is cut at the same byte.
    char descriptor[kLogMessageLimit + 2];
    size_t length = 0;
    if (const std::optional<BuiltText> text = methodDescriptorText(texts, protoIdx)) {
        forEachPart(texts, *text, [&](std::string_view part) {
            const size_t n = std::min(part.size(), kLogMessageLimit + 1 - length);
            std::memcpy(descriptor + length, part.data(), n);
            length += n;
            return length <= kLogMessageLimit;
        });
    }
    descriptor[length] = '\0';
    KLOGE("Invalid debug info stream. class %s; proto %s", classDescriptor != nullptr ? classDescriptor : "",
          descriptor);
}

}  // namespace kiv::model
