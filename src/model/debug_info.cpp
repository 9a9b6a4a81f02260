/*
 * Replays one method's debug stream, turning its opcodes into position callbacks and finished
 * variable ranges. walkDebugInfo sizes the register table and runs replayStream, whose helpers
 * share one DebugWalk and keep each register's current variable in the scratch slots. A valid
 * replay then closes the variables still live, and an invalid one is logged instead. Callbacks
 * made before the fault are not taken back. The list of touched registers drives both the closing
 * pass and the clean-up, so it is emptied last.
 */
#include "model/debug_info.h"

#include <algorithm>
#include <cstdlib>

#include "model/proto.h"
#include "platform/log.h"

namespace {

// The stream is read through a cursor over the image, its numbers in the
// loose form: a fifth byte is taken whole.

// A string reference (index + 1): *text becomes none for 0, else the text of
// the string. False when the number or the string is not inside the image.
bool readDebugStringRef(const KivImage* image, ByteCursor* stream, const char** text) {
    uint32_t ref;
    if (!stream->readUleb128Loose(&ref)) return false;
    *text = ref == 0 ? nullptr : stringTextAt(image, ref - 1);
    // A null text is a failure only when ref is not 0: ref 0 means no string, while ref 1 asks for
    // string 0 and must find it.
    return ref == 0 || *text != nullptr;
}

// The same for a type reference, giving its descriptor.
bool readDebugTypeRef(const KivImage* image, ByteCursor* stream, const char** text) {
    uint32_t ref;
    if (!stream->readUleb128Loose(&ref)) return false;
    *text = ref == 0 ? nullptr : typeDescriptorAt(image, ref - 1);
    return ref == 0 || *text != nullptr;
}

struct DebugWalk {
    const KivImage* pImage;
    const CodeItem* pCode;
    const char* classDescriptor;
    uint32_t protoIdx;
    uint32_t accessFlags;
    PositionCallback positionCb;
    LocalCallback localCb;
    void* context;
    DebugInfoScratch* pScratch;
    uint16_t registersSize;
};

// The slot of a register about to be written; remembers it for the clean-up.
LocalSlot& writeSlot(DebugWalk* walk, uint16_t reg) {
    LocalSlot& slot = walk->pScratch->slots[reg];
    // The flag puts a register on the list once, so the closing pass cannot report its range
    // twice.
    if (slot.touched == 0) {
        slot.touched = 1;
        walk->pScratch->touched.push_back(reg);
    }
    return slot;
}

// Overwrites whatever the slot held without reporting it, so a range still live there must be
// emitted first. Only the low 16 bits of the address are kept: 0x10005 is stored as 0x0005.
void startLocal(DebugWalk* walk, uint16_t reg, const char* name, const char* descriptor,
                const char* signature, uint32_t address) {
    LocalSlot& slot = writeSlot(walk, reg);
    slot.name = name;
    slot.descriptor = descriptor;
    slot.signature = signature;
    slot.startAddress = static_cast<uint16_t>(address);
    slot.live = 1;
}

// Reports the range but leaves the slot live. The caller must end or overwrite it, or the closing
// pass would report it again.
void emitLocalIfLive(DebugWalk* walk, uint16_t reg, uint32_t endAddress) {
    const LocalSlot& slot = walk->pScratch->slots[reg];
    if (walk->localCb == nullptr || slot.live == 0) return;
    walk->localCb(walk->context, reg, slot.startAddress, endAddress, slot.name, slot.descriptor,
                  slot.signature != nullptr ? slot.signature : "");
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
    const KivImage* image = walk->pImage;
    const uint16_t registersSize = walk->registersSize;

    uint32_t line;  // signed arithmetic done as u32
    uint32_t parametersSize;
    if (!stream->readUleb128Loose(&line) || !stream->readUleb128Loose(&parametersSize)) return false;
    uint32_t address = 0;

    // Arguments fill the last insSize registers: with 5 registers and insSize 3 they start at 2,
    // so "this" is 2 and the first parameter 3. If insSize is the larger, the subtraction wraps to
    // a value above registersSize, which the checks below refuse before a slot is used.
    uint16_t argReg = static_cast<uint16_t>(registersSize - walk->pCode->insSize);
    if ((walk->accessFlags & kAccStatic) == 0) {
        if (argReg >= registersSize) return false;
        startLocal(walk, argReg, "this", walk->classDescriptor, nullptr, 0);
        ++argReg;
    }

    const ProtoRef protoRef{image, walk->protoIdx};
    ParamCursor params;
    paramCursorInit(&params, &protoRef);  // a bad prototype yields no parameters
    for (uint32_t n = 0; n < parametersSize; ++n) {
        const char* descriptor = paramCursorNextDescriptor(&params);
        // Checked for unnamed parameters too. A null descriptor stops a parametersSize that asks
        // for more parameters than the cursor yields.
        if (argReg >= registersSize || descriptor == nullptr) return false;
        const char* name;
        if (!readDebugStringRef(image, stream, &name)) return false;
        if (name != nullptr) startLocal(walk, argReg, name, descriptor, nullptr, 0);
        // A double (D) or long (J) takes two registers, so after a J in register 3 the next
        // parameter is in 5. Unnamed parameters advance it as well.
        argReg += (descriptor[0] == 'D' || descriptor[0] == 'J') ? 2 : 1;
    }

    for (;;) {
        uint8_t opcode;
        // Each round consumes at least this byte, so a stream with no end opcode fails at the end
        // of the range instead of looping on.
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
            // A delta of -3 becomes 0xfffffffd, and the wrapping addition lowers the line by 3
            // without signed overflow.
            line += static_cast<uint32_t>(delta);
            break;
        }
        case kDbgStartLocal:
        case kDbgStartLocalExtended: {
            if (!readRegister(walk, stream, &reg)) return false;
            // The register's previous variable ends here, and must be emitted before startLocal
            // replaces its texts and start address.
            emitLocalIfLive(walk, reg, address);
            const char* name;
            const char* descriptor;
            const char* signature = nullptr;
            if (!readDebugStringRef(image, stream, &name) ||
                !readDebugTypeRef(image, stream, &descriptor) ||
                (opcode == kDbgStartLocalExtended && !readDebugStringRef(image, stream, &signature))) {
                return false;
            }
            startLocal(walk, reg, name, descriptor, signature, address);
            break;
        }
        case kDbgEndLocal:
            if (!readRegister(walk, stream, &reg)) return false;
            emitLocalIfLive(walk, reg, address);
            // Only the live flag is dropped. The texts stay in the slot so that a later restart
            // can revive the variable.
            if (walk->pScratch->slots[reg].live != 0) writeSlot(walk, reg).live = 0;
            break;
        case kDbgRestartLocal: {
            if (!readRegister(walk, stream, &reg)) return false;
            const LocalSlot& slot = walk->pScratch->slots[reg];
            if (slot.name == nullptr || slot.descriptor == nullptr) return false;
            // A restart brings no texts of its own, so the register must have held a variable with
            // both a name and a type earlier in this walk.
            if (slot.live == 0) {
                // Restarting a live variable changes nothing: its range keeps its first start
                // address.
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
            // One opcode moves both address and line, then reports a position; the advance opcodes
            // only move. Adjusted value 0 leaves the address and adds kDbgLineBase to the line;
            // adjusted value kDbgLineRange adds 1 to the address and the same kDbgLineBase to the
            // line.
            const int adjusted = opcode - kDbgFirstSpecial;
            address += static_cast<uint32_t>(adjusted / kDbgLineRange);
            line += static_cast<uint32_t>(adjusted % kDbgLineRange + kDbgLineBase);
            if (walk->positionCb != nullptr &&
                walk->positionCb(walk->context, address, static_cast<int32_t>(line)) != 0) {
                // Stopping early counts as valid, so the variables live at this point are still
                // reported up to the end of the code.
                return true;
            }
            break;
        }
        }
    }
}

// Every variable still live ends at the end of the code, in register order.
void emitLiveAtEnd(DebugWalk* walk) {
    if (walk->localCb == nullptr) return;
    std::vector<uint16_t>& touched = walk->pScratch->touched;
    // The list is in order of first write and also holds registers whose variable has ended;
    // emitLocalIfLive skips those.
    std::sort(touched.begin(), touched.end());
    for (uint16_t reg : touched) emitLocalIfLive(walk, reg, walk->pCode->insnsSize);
}

void reportInvalidStream(const DebugWalk* walk) {
    const ProtoRef protoRef{walk->pImage, walk->protoIdx};
    char* descriptor = copyMethodDescriptor(&protoRef);
    KLOGE("Invalid debug info stream. class %s; proto %s",
          walk->classDescriptor != nullptr ? walk->classDescriptor : "",
          descriptor != nullptr ? descriptor : "");
    std::free(descriptor);
}

}  // namespace

void walkDebugInfo(const KivImage* image, const CodeItem* codeItem, const char* classDescriptor,
                   uint32_t protoIdx, uint32_t accessFlags, PositionCallback positionCb,
                   LocalCallback localCb, void* context, DebugInfoScratch* scratch) {
    const uint32_t debugInfoOff = codeItem->debugInfoOff;
    if (debugInfoOff == 0) return;

    DebugInfoScratch ownScratch;
    if (scratch == nullptr) scratch = &ownScratch;
    const uint16_t registersSize = codeItem->registersSize;
    // The table never shrinks and may be larger than this method needs, so operands are checked
    // against registersSize and not the table's size.
    if (scratch->slots.size() < registersSize) {
        scratch->slots.resize(registersSize);
        scratch->touched.reserve(registersSize);
    }

    DebugWalk walk{image,   codeItem, classDescriptor, protoIdx, accessFlags, positionCb,
                   localCb, context,  scratch,         registersSize};
    ByteCursor stream = imageCursor(image, debugInfoOff);
    if (replayStream(&walk, &stream)) {
        emitLiveAtEnd(&walk);
    } else {
        reportInvalidStream(&walk);
    }

    // Runs after valid and invalid streams alike. A slot left live would show up as a variable of
    // the next method that uses this scratch.
    for (uint16_t reg : scratch->touched) scratch->slots[reg] = LocalSlot{};
    scratch->touched.clear();
}
