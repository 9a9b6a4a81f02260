#include "model/debug_info.h"

#include <algorithm>
#include <cstdlib>

#include "model/proto.h"
#include "platform/log.h"

namespace {

// The stream is read through a cursor over the image, its numbers in the
// loose form: a fifth byte is taken whole.

struct DebugWalk {
    ImageTexts* pTexts;
    const CodeItem* pCode;
    std::string_view classDescriptor;
    uint32_t protoIdx;
    uint32_t accessFlags;
    const DebugInfoEntries* pEntries;
    DebugInfoScratch* pScratch;
    uint16_t registersSize;
};

// A string reference (index + 1): *text becomes none for 0, else the text of
// the string. False when the number or the string is not inside the image.
bool readDebugStringRef(DebugWalk* walk, ByteCursor* stream, std::string_view* text) {
    uint32_t ref;
    if (!stream->readUleb128Loose(&ref)) return false;
    *text = std::string_view();
    return ref == 0 || stringText(walk->pTexts, ref - 1, text);
}

// The same for a type reference, giving its descriptor.
bool readDebugTypeRef(DebugWalk* walk, ByteCursor* stream, std::string_view* text) {
    uint32_t ref;
    if (!stream->readUleb128Loose(&ref)) return false;
    *text = std::string_view();
    return ref == 0 || typeText(walk->pTexts, ref - 1, text);
}

// The slot of a register about to be written; remembers it for the clean-up.
LocalSlot& writeSlot(DebugWalk* walk, uint16_t reg) {
    LocalSlot& slot = walk->pScratch->slots[reg];
    if (slot.touched == 0) {
        slot.touched = 1;
        walk->pScratch->touched.push_back(reg);
    }
    return slot;
}

void startLocal(DebugWalk* walk, uint16_t reg, std::string_view name, std::string_view descriptor,
                std::string_view signature, uint32_t address) {
    LocalSlot& slot = writeSlot(walk, reg);
    slot.name = name;
    slot.descriptor = descriptor;
    slot.signature = signature;
    slot.startAddress = static_cast<uint16_t>(address);
    slot.live = 1;
}

void emitLocalIfLive(DebugWalk* walk, uint16_t reg, uint32_t endAddress) {
    const LocalSlot& slot = walk->pScratch->slots[reg];
    if (walk->pEntries->local == nullptr || slot.live == 0) return;
    walk->pEntries->local(walk->pEntries->context, reg, slot.startAddress, endAddress, slot);
}

// A register operand; false when it cannot be read or is not a register of
// the method.
bool readRegister(DebugWalk* walk, ByteCursor* stream, uint16_t* reg) {
    uint32_t value;
    if (!stream->readUleb128Loose(&value)) return false;
    *reg = static_cast<uint16_t>(value);
    return *reg < walk->registersSize;
}

// Replays the stream; false when it is invalid.
bool replayStream(DebugWalk* walk, ByteCursor* stream) {
    const uint16_t registersSize = walk->registersSize;

    uint32_t line;  // signed arithmetic done as u32
    uint32_t parametersSize;
    if (!stream->readUleb128Loose(&line) || !stream->readUleb128Loose(&parametersSize)) return false;
    uint32_t address = 0;

    uint16_t argReg = static_cast<uint16_t>(registersSize - walk->pCode->insSize);
    if ((walk->accessFlags & kAccStatic) == 0) {
        if (argReg >= registersSize) return false;
        startLocal(walk, argReg, "this", walk->classDescriptor, std::string_view(), 0);
        ++argReg;
    }

    const ProtoRef protoRef{walk->pTexts->pImage, walk->protoIdx};
    ParamCursor params;
    paramCursorInit(&params, &protoRef);  // a bad prototype yields no parameters
    for (uint32_t n = 0; n < parametersSize; ++n) {
        const int32_t typeIdx = paramCursorNextIndex(&params);
        std::string_view descriptor;
        if (argReg >= registersSize || typeIdx < 0 ||
            !typeText(walk->pTexts, static_cast<uint32_t>(typeIdx), &descriptor)) {
            return false;
        }
        std::string_view name;
        if (!readDebugStringRef(walk, stream, &name)) return false;
        if (name.data() != nullptr) startLocal(walk, argReg, name, descriptor, std::string_view(), 0);
        const char first = descriptor.data()[0];  // the zero byte for an empty descriptor
        argReg += (first == 'D' || first == 'J') ? 2 : 1;
    }

    const DebugInfoEntries& entries = *walk->pEntries;
    for (;;) {
        uint8_t opcode;
        if (!stream->readU8(&opcode)) return false;
        uint16_t reg;
        switch (opcode) {
        case kDbgEndSequence:
            return true;
        case kDbgAdvancePc: {
            uint32_t delta;
            if (!stream->readUleb128Loose(&delta)) return false;
            address += delta;
            break;
        }
        case kDbgAdvanceLine: {
            int32_t delta;
            if (!stream->readSleb128Loose(&delta)) return false;
            line += static_cast<uint32_t>(delta);
            break;
        }
        case kDbgStartLocal:
        case kDbgStartLocalExtended: {
            if (!readRegister(walk, stream, &reg)) return false;
            emitLocalIfLive(walk, reg, address);
            std::string_view name;
            std::string_view descriptor;
            std::string_view signature;
            if (!readDebugStringRef(walk, stream, &name) || !readDebugTypeRef(walk, stream, &descriptor) ||
                (opcode == kDbgStartLocalExtended && !readDebugStringRef(walk, stream, &signature))) {
                return false;
            }
            startLocal(walk, reg, name, descriptor, signature, address);
            break;
        }
        case kDbgEndLocal:
            if (!readRegister(walk, stream, &reg)) return false;
            emitLocalIfLive(walk, reg, address);
            if (walk->pScratch->slots[reg].live != 0) writeSlot(walk, reg).live = 0;
            break;
        case kDbgRestartLocal: {
            if (!readRegister(walk, stream, &reg)) return false;
            const LocalSlot& slot = walk->pScratch->slots[reg];
            if (slot.name.data() == nullptr || slot.descriptor.data() == nullptr) return false;
            if (slot.live == 0) {
                LocalSlot& restarted = writeSlot(walk, reg);
                restarted.startAddress = static_cast<uint16_t>(address);
                restarted.live = 1;
            }
            break;
        }
        case kDbgSetPrologueEnd:
        case kDbgSetEpilogueBegin:
            break;
        case kDbgSetFile: {
            uint32_t name;  // a string reference, not looked at
            if (!stream->readUleb128Loose(&name)) return false;
            break;
        }
        default: {
            const int adjusted = opcode - kDbgFirstSpecial;
            address += static_cast<uint32_t>(adjusted / kDbgLineRange);
            line += static_cast<uint32_t>(adjusted % kDbgLineRange + kDbgLineBase);
            if (entries.position != nullptr &&
                entries.position(entries.context, address, static_cast<int32_t>(line)) != 0) {
                return true;
            }
            break;
        }
        }
    }
}

// Every variable still live ends at the end of the code, in register order.
void emitLiveAtEnd(DebugWalk* walk) {
    if (walk->pEntries->local == nullptr) return;
    std::vector<uint16_t>& touched = walk->pScratch->touched;
    std::sort(touched.begin(), touched.end());
    for (uint16_t reg : touched) emitLocalIfLive(walk, reg, walk->pCode->insnsSize);
}

// The callback form of the entries.
struct CallbackPair {
    PositionCallback positionCb;
    LocalCallback localCb;
    void* context;
};

int positionByCallback(void* context, uint32_t address, int32_t line) {
    const CallbackPair* pair = static_cast<const CallbackPair*>(context);
    return pair->positionCb(pair->context, address, line);
}

void localByCallback(void* context, uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
    const CallbackPair* pair = static_cast<const CallbackPair*>(context);
    pair->localCb(pair->context, reg, startAddress, endAddress, slot.name.data(), slot.descriptor.data(),
                  slot.signature.data() != nullptr ? slot.signature.data() : "");
}

}  // namespace

bool replayDebugInfo(ImageTexts* texts, const CodeItem* codeItem, std::string_view classDescriptor,
                     uint32_t protoIdx, uint32_t accessFlags, const DebugInfoEntries& entries,
                     DebugInfoScratch* scratch) {
    const uint32_t debugInfoOff = codeItem->debugInfoOff;
    if (debugInfoOff == 0) return true;

    const uint16_t registersSize = codeItem->registersSize;
    if (scratch->slots.size() < registersSize) {
        scratch->slots.resize(registersSize);
        scratch->touched.reserve(registersSize);
    }

    DebugWalk walk{texts, codeItem, classDescriptor, protoIdx, accessFlags, &entries, scratch, registersSize};
    ByteCursor stream = imageCursor(texts->pImage, debugInfoOff);
    const bool valid = replayStream(&walk, &stream);
    if (valid) emitLiveAtEnd(&walk);

    for (uint16_t reg : scratch->touched) scratch->slots[reg] = LocalSlot{};
    scratch->touched.clear();
    return valid;
}

void reportInvalidDebugInfo(const KivImage* image, const char* classDescriptor, uint32_t protoIdx) {
    const ProtoRef protoRef{image, protoIdx};
    char* descriptor = copyMethodDescriptor(&protoRef);
    KLOGE("Invalid debug info stream. class %s; proto %s", classDescriptor != nullptr ? classDescriptor : "",
          descriptor != nullptr ? descriptor : "");
    std::free(descriptor);
}

void walkDebugInfo(const KivImage* image, const CodeItem* codeItem, const char* classDescriptor,
                   uint32_t protoIdx, uint32_t accessFlags, PositionCallback positionCb,
                   LocalCallback localCb, void* context, DebugInfoScratch* scratch, ImageTexts* texts) {
    if (codeItem->debugInfoOff == 0) return;
    DebugInfoScratch ownScratch;
    if (scratch == nullptr) scratch = &ownScratch;
    ImageTexts ownTexts;
    if (texts == nullptr) texts = &ownTexts;
    bindImageTexts(texts, image);

    CallbackPair pair{positionCb, localCb, context};
    const DebugInfoEntries entries{positionCb != nullptr ? positionByCallback : nullptr,
                                   localCb != nullptr ? localByCallback : nullptr, &pair};
    const std::string_view classText = classDescriptor != nullptr ? std::string_view(classDescriptor) : std::string_view();
    if (!replayDebugInfo(texts, codeItem, classText, protoIdx, accessFlags, entries, scratch)) {
        reportInvalidDebugInfo(image, classDescriptor, protoIdx);
    }
}
