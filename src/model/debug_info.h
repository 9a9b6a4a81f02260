// The debug-info stream of a method: the replay of its address/line table
// and of its local-variable live ranges.
//
// A stream (at a code item's debugInfoOff) holds ULEB128 line_start, ULEB128
// parameters_size, that many parameter names (string index + 1, 0 for none),
// then opcodes up to the end opcode 0x00. One replay hands on each
// address/line pair and each finished live range as it comes. Every byte it
// reads lies inside the image and every string and type reference is
// resolved through the image's text table; a stream that breaks a rule, or
// runs out of the image, ends the replay, and its caller reports it with
// reportInvalidDebugInfo.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/byte_cursor.h"
#include "model/debug_info_stream.h"
#include "model/image_texts.h"
#include "model/kiv_format.h"
#include "model/kiv_image.h"

namespace kiv::model {

// The state of one register during a walk. A text that the stream does not
// give has a null data(); every other one is followed by a zero byte. The
// texts point into the image, except the descriptor of the "this" register
// (the caller's text).
struct LocalSlot {
    std::string_view name;
    std::string_view descriptor;
    std::string_view signature;
    uint16_t startAddress;   // the low 16 bits of the start address
    uint8_t live;
    uint8_t touched;         // written by the current walk
    uint8_t startResolved;   // a replay of a folded stream has applied the register's first start, if any
};

// A register operation of a stream: where its opcode lies, the address
// there, its register and its opcode.
struct DebugRegisterOp {
    uint32_t offset;
    uint32_t address;
    uint16_t reg;
    uint8_t opcode;
};

// The register table of the walk, owned by the caller and reused across
// methods: it grows to the largest register count seen, and a walk clears
// only the slots it wrote. Between walks every slot is clear.
struct DebugInfoScratch {
    std::vector<LocalSlot> slots;
    std::vector<uint16_t> touched;   // registers written by the current walk
    // The operations that a replay of a folded stream applies between its
    // runs, in stream order (model/folded_debug_info.h).
    std::vector<DebugRegisterOp> between;
};

// The log line of an invalid stream: "Invalid debug info stream. class %s;
// proto %s" with the class descriptor and the prototype's method descriptor
// (empty when it cannot be made).
void reportInvalidDebugInfo(ImageTexts* texts, const char* classDescriptor, uint32_t protoIdx);

// ---- The replay, for callers that take its entries themselves ---------------

namespace debug_info_detail {

struct Walk {
    ImageTexts* pTexts;
    const CodeItem* pCode;
    DebugInfoScratch* pScratch;
    uint16_t registersSize;
    // The texts of the local being started, read before it starts.
    std::string_view name = {};
    std::string_view descriptor = {};
    std::string_view signature = {};
};

// The address and line steps of the special opcodes 0x0a to 0xff: with adj =
// opcode - 0x0a, address += adj / 15 and line += adj % 15 - 4.
struct SpecialStep {
    uint8_t address = 0;
    int8_t line = 0;
};
inline constexpr struct SpecialSteps {
    SpecialStep steps[256];
    constexpr SpecialSteps() : steps() {
        for (int opcode = kDbgFirstSpecial; opcode < 256; ++opcode) {
            const int adjusted = opcode - kDbgFirstSpecial;
            steps[opcode] = {static_cast<uint8_t>(adjusted / kDbgLineRange),
                             static_cast<int8_t>(adjusted % kDbgLineRange + kDbgLineBase)};
        }
    }
} kSpecialSteps;

// Sets the walk up for the method's stream at the cursor: the scratch sized,
// line_start read, and the "this" and named parameter registers started.
// False when the stream is invalid.
bool startReplay(Walk* walk, DebugInfoCursor* stream, std::string_view classDescriptor, uint32_t protoIdx,
                 uint32_t accessFlags, uint32_t* line);
// Leaves every slot the walk wrote clear.
void endReplay(Walk* walk);

// The slot of a register about to be written; remembers it for the clean-up.
inline LocalSlot& writeSlot(Walk* walk, uint16_t reg) {
    LocalSlot& slot = walk->pScratch->slots[reg];
    if (slot.touched == 0) {
        slot.touched = 1;
        walk->pScratch->touched.push_back(reg);
    }
    return slot;
}

inline void startLocal(Walk* walk, uint16_t reg, std::string_view name, std::string_view descriptor,
                       std::string_view signature, uint32_t address) {
    LocalSlot& slot = writeSlot(walk, reg);
    slot.name = name;
    slot.descriptor = descriptor;
    slot.signature = signature;
    slot.startAddress = static_cast<uint16_t>(address);
    slot.live = 1;
}

// A string or type reference (index + 1): *text becomes none for 0, else the
// text. False when the text is not inside the image.
inline bool resolveStringRef(Walk* walk, uint32_t ref, std::string_view* text) {
    *text = std::string_view();
    if (ref == 0) return true;
    const std::optional<std::string_view> found = stringText(walk->pTexts, ref - 1);
    if (found) *text = *found;
    return found.has_value();
}
inline bool resolveTypeRef(Walk* walk, uint32_t ref, std::string_view* text) {
    *text = std::string_view();
    if (ref == 0) return true;
    const std::optional<std::string_view> found = typeText(walk->pTexts, ref - 1);
    if (found) *text = *found;
    return found.has_value();
}

template <typename Entries>
void emitLocalIfLive(Walk* walk, Entries& entries, uint16_t reg, uint32_t endAddress) {
    const LocalSlot& slot = walk->pScratch->slots[reg];
    if (slot.live != 0) entries.local(reg, slot.startAddress, endAddress, slot);
}

// The replay's part in the walk of the opcodes: the address, the line and
// the register of the opcode being read. A register must be one of the
// method's, a name, type or signature a text of the image. Both steps are
// inlined into the walk, so that the address and the line stay in registers
// from one opcode to the next.
template <typename Entries>
struct Replay {
    Walk* walk;
    Entries& entries;
    uint32_t address;
    uint32_t line;  // signed arithmetic done as u32
    uint16_t reg = 0;

    [[gnu::always_inline]] bool operand(uint8_t opcode, DebugOperand kind, uint32_t value) {
        switch (kind) {
        case DebugOperand::kAddressDelta: address += value; return true;
        case DebugOperand::kLineDelta: line += value; return true;
        case DebugOperand::kRegister:
            reg = static_cast<uint16_t>(value);
            if (reg >= walk->registersSize) return false;
            // A start or an end closes the variable live in the register.
            if (opcode != kDbgRestartLocal) emitLocalIfLive(walk, entries, reg, address);
            return true;
        case DebugOperand::kName: return resolveStringRef(walk, value, &walk->name);
        case DebugOperand::kType: return resolveTypeRef(walk, value, &walk->descriptor);
        case DebugOperand::kSignature: return resolveStringRef(walk, value, &walk->signature);
        case DebugOperand::kSourceFile: return true;  // not looked at
        }
        return false;
    }

    [[gnu::always_inline]] DebugStep opcode(uint8_t opcode) {
        switch (opcode) {
        case kDbgStartLocal:
            startLocal(walk, reg, walk->name, walk->descriptor, std::string_view(), address);
            return DebugStep::kGoOn;
        case kDbgStartLocalExtended:
            startLocal(walk, reg, walk->name, walk->descriptor, walk->signature, address);
            return DebugStep::kGoOn;
        case kDbgEndLocal:
            if (walk->pScratch->slots[reg].live != 0) writeSlot(walk, reg).live = 0;
            return DebugStep::kGoOn;
        case kDbgRestartLocal: {
            const LocalSlot& slot = walk->pScratch->slots[reg];
            if (slot.name.data() == nullptr || slot.descriptor.data() == nullptr) return DebugStep::kRefuse;
            if (slot.live == 0) {
                LocalSlot& restarted = writeSlot(walk, reg);
                restarted.startAddress = static_cast<uint16_t>(address);
                restarted.live = 1;
            }
            return DebugStep::kGoOn;
        }
        case kDbgAdvancePc:
        case kDbgAdvanceLine:
        case kDbgSetPrologueEnd:
        case kDbgSetEpilogueBegin:
        case kDbgSetFile:
            return DebugStep::kGoOn;
        default: {
            const SpecialStep step = kSpecialSteps.steps[opcode];
            address += step.address;
            line += static_cast<uint32_t>(static_cast<int32_t>(step.line));
            return entries.position(address, static_cast<int32_t>(line)) ? DebugStep::kStop : DebugStep::kGoOn;
        }
        }
    }
};

}  // namespace debug_info_detail

// Replays the stream of one method of the image that `texts` serves, handing
// `entries` each position, as entries.position(address, line) (true ends
// the replay as the end opcode would), and each finished live range, as
// entries.local(reg, startAddress, endAddress, slot). classDescriptor names
// the method's class (the "this" register's type; it must be followed by a
// zero byte); bit 0x8 of accessFlags (static) means there is no "this".
// The stream's numbers are read in the loose LEB128 form. False when the
// stream is invalid: the entries already handed on stay handed on, and
// nothing is logged. *streamEnd, when asked for, becomes the offset at
// which the replay stopped reading (the stream's offset when there is none).
template <typename Entries>
bool replayDebugInfo(ImageTexts* texts, const CodeItem* codeItem, std::string_view classDescriptor,
                     uint32_t protoIdx, uint32_t accessFlags, Entries& entries, DebugInfoScratch* scratch,
                     uint64_t* streamEnd = nullptr) {
    using namespace debug_info_detail;
    const uint32_t debugInfoOff = codeItem->debugInfoOff;
    if (streamEnd != nullptr) *streamEnd = debugInfoOff;
    if (debugInfoOff == 0) return true;
    Walk walk{texts, codeItem, scratch, codeItem->registersSize};
    DebugInfoCursor stream = DebugInfoCursor::at(imageCursor(texts->pImage), debugInfoOff, Leb128Form::kLoose);
    uint32_t line;
    bool valid = startReplay(&walk, &stream, classDescriptor, protoIdx, accessFlags, &line);
    uint64_t endOffset = stream.offset();
    if (valid) {
        // A copy that nothing out of line sees, so that its position can
        // stay in a register through the walk.
        DebugInfoCursor opcodes = stream;
        Replay<Entries> replay{&walk, entries, 0, line};
        const DebugWalkEnd end = walkDebugOpcodes(&opcodes, replay).end;
        valid = end == DebugWalkEnd::kEnd || end == DebugWalkEnd::kStopped;
        endOffset = opcodes.offset();
    }
    if (streamEnd != nullptr) *streamEnd = endOffset;
    if (valid) {
        // Every variable still live ends at the end of the code, in register order.
        std::vector<uint16_t>& touched = scratch->touched;
        std::sort(touched.begin(), touched.end());
        for (uint16_t reg : touched) emitLocalIfLive(&walk, entries, reg, codeItem->insnsSize);
    }
    endReplay(&walk);
    return valid;
}

}  // namespace kiv::model
