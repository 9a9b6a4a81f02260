// The debug-info stream of a method: the replay of its address/line table
// and of its local-variable live ranges.
//
// A stream (at a code item's debugInfoOff) holds ULEB128 line_start, ULEB128
// parameters_size, that many parameter names (string index + 1, 0 for none),
// then opcodes up to the end opcode 0x00. One replay reports each
// address/line pair and each finished live range as it comes. Every byte it
// reads lies inside the image and every string and type reference is
// resolved through the image's text table; a stream that breaks a rule, or
// runs out of the image, ends the replay, and walkDebugInfo reports it with
// one "Invalid debug info stream" log line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/image_texts.h"
#include "model/kiv_image.h"

// Non-zero ends the walk as the end opcode would.
using PositionCallback = int (*)(void* context, uint32_t address, int32_t line);
// name and descriptor may be none; signature is "" when the variable has none.
using LocalCallback = void (*)(void* context, uint16_t reg, uint16_t startAddress, uint32_t endAddress,
                               const char* name, const char* descriptor, const char* signature);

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
};

// The register table of the walk, owned by the caller and reused across
// methods: it grows to the largest register count seen, and a walk clears
// only the slots it wrote. Between walks every slot is clear.
struct DebugInfoScratch {
    std::vector<LocalSlot> slots;
    std::vector<uint16_t> touched;   // registers written by the current walk
};

// Where one replay hands its entries, each kind when it is given: a
// position (a non-zero result ends the replay as the end opcode would), and
// a finished live range with the register's slot.
struct DebugInfoEntries {
    int (*position)(void* context, uint32_t address, int32_t line);
    void (*local)(void* context, uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot);
    void* context;
};

// Replays the stream of one method of the image that `texts` serves.
// classDescriptor names the method's class (the "this" register's type; it
// must be followed by a zero byte); bit 0x8 of accessFlags (static) means
// there is no "this". False when the stream is invalid: the entries already
// handed on stay handed on, and nothing is logged.
bool replayDebugInfo(ImageTexts* texts, const CodeItem* codeItem, std::string_view classDescriptor,
                     uint32_t protoIdx, uint32_t accessFlags, const DebugInfoEntries& entries,
                     DebugInfoScratch* scratch);

// The log line of an invalid stream: "Invalid debug info stream. class %s;
// proto %s" with the class descriptor and the prototype's method descriptor.
void reportInvalidDebugInfo(const KivImage* image, const char* classDescriptor, uint32_t protoIdx);

// Replays the stream of one method with the two callbacks, either of which
// may be none (context is handed to both unchanged), and reports an invalid
// stream. Without a scratch or a text table the walk uses its own for the
// call.
void walkDebugInfo(const KivImage* image, const CodeItem* codeItem, const char* classDescriptor,
                   uint32_t protoIdx, uint32_t accessFlags, PositionCallback positionCb,
                   LocalCallback localCb, void* context, DebugInfoScratch* scratch = nullptr,
                   ImageTexts* texts = nullptr);
