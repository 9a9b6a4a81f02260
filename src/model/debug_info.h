// The debug-info stream of a method: the replay of its address/line table
// and of its local-variable live ranges.
//
// A stream (at a code item's debugInfoOff) holds ULEB128 line_start, ULEB128
// parameters_size, that many parameter names (string index + 1, 0 for none),
// then opcodes up to the end opcode 0x00. The walk reports each address/line
// pair through a PositionCallback and each finished live range through a
// LocalCallback. Every byte it reads lies inside the image and every string
// and type reference is resolved through the image's bounded lookups; a
// stream that breaks a rule, or runs out of the image, is reported with one
// "Invalid debug info stream" log line and ends the walk.
#pragma once

#include <cstdint>
#include <vector>

#include "model/kiv_image.h"

// Non-zero ends the walk as the end opcode would.
using PositionCallback = int (*)(void* context, uint32_t address, int32_t line);
// name and descriptor may be none; signature is "" when the variable has none.
using LocalCallback = void (*)(void* context, uint16_t reg, uint16_t startAddress, uint32_t endAddress,
                               const char* name, const char* descriptor, const char* signature);

// The state of one register during a walk. The texts point into the image,
// except the descriptor of the "this" register (the caller's text).
struct LocalSlot {
    const char* name;
    const char* descriptor;
    const char* signature;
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

// Replays the stream of one method. classDescriptor names the method's class
// (the "this" register's type, and the invalid-stream message); bit 0x8 of
// accessFlags (static) means there is no "this". Either callback may be none;
// context is handed to both unchanged. Without a scratch the walk uses one of
// its own for the call.
void walkDebugInfo(const KivImage* image, const CodeItem* codeItem, const char* classDescriptor,
                   uint32_t protoIdx, uint32_t accessFlags, PositionCallback positionCb,
                   LocalCallback localCb, void* context, DebugInfoScratch* scratch = nullptr);
