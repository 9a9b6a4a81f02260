// The grammar of a debug-info stream: what its head holds, which operands
// each opcode takes, and the one walk of its opcodes that both of its readers
// make, the dump's replay and the structural check.
//
// A stream (at a code item's debugInfoOff) holds ULEB128 line_start, ULEB128
// parameters_size, that many parameter names (string index + 1, 0 for
// none), then opcodes of one byte, each followed by its operands, up to and
// including the end opcode 0x00. Every operand is one LEB128 number.
//
// The cursor reads one number per call, so that a reader can test each
// number before it reads the next, in the LEB128 form it is made with: the
// structural check reads with the strict form, the dump's replay with the
// loose one. Every read stays inside the cursor's range and, when it fails,
// moves nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "model/byte_cursor.h"
#include "model/kiv_format.h"

namespace kiv::model {

// What an operand of an opcode is.
enum class DebugOperand : uint8_t {
    kAddressDelta,  // ULEB128, added to the address
    kLineDelta,     // SLEB128, added to the line
    kRegister,      // ULEB128, the register number in its low 16 bits
    kName,          // ULEB128 string index + 1 (0 for none): a local's name
    kType,          // ULEB128 type index + 1 (0 for none): a local's type
    kSignature,     // ULEB128 string index + 1 (0 for none): a local's signature
    kSourceFile,    // ULEB128 string index + 1 (0 for none): the source file from here on
};

inline constexpr uint32_t kMaxDebugOperands = 4;

// The operands of an opcode, in stream order.
struct DebugOpcodeForm {
    uint8_t count;
    DebugOperand operands[kMaxDebugOperands];
};

// The forms of the opcodes 0x00 to 0x09. The special opcodes (0x0a to 0xff)
// carry no operand, nor do the end opcode and the two marks.
inline constexpr std::array<DebugOpcodeForm, kDbgFirstSpecial> kDebugOpcodeForms = {{
    /* 0x00 end sequence */ {0, {}},
    /* 0x01 advance pc */ {1, {DebugOperand::kAddressDelta}},
    /* 0x02 advance line */ {1, {DebugOperand::kLineDelta}},
    /* 0x03 start local */ {3, {DebugOperand::kRegister, DebugOperand::kName, DebugOperand::kType}},
    /* 0x04 start local, extended */
    {4, {DebugOperand::kRegister, DebugOperand::kName, DebugOperand::kType, DebugOperand::kSignature}},
    /* 0x05 end local */ {1, {DebugOperand::kRegister}},
    /* 0x06 restart local */ {1, {DebugOperand::kRegister}},
    /* 0x07 prologue end */ {0, {}},
    /* 0x08 epilogue begin */ {0, {}},
    /* 0x09 set file */ {1, {DebugOperand::kSourceFile}},
}};

// A position in a stream and the form its numbers are read with.
struct DebugInfoCursor : Leb128Cursor<DebugInfoCursor> {
    // The head: line_start, parameters_size, then each parameter's name.
    bool readLineStart(uint32_t* line) { return readUleb128(line); }
    bool readParametersSize(uint32_t* count) { return readUleb128(count); }
    bool readParameterName(uint32_t* ref) { return readUleb128(ref); }

    bool readOpcode(uint8_t* opcode) { return bytes.readU8(opcode); }
    // One operand; a line delta is given as the bits of its s32.
    bool readOperand(DebugOperand kind, uint32_t* value) {
        if (kind != DebugOperand::kLineDelta) return readUleb128(value);
        int32_t delta;
        if (!readSleb128(&delta)) return false;
        *value = static_cast<uint32_t>(delta);
        return true;
    }
};

// What a walk's taker makes of an opcode once all its operands are read.
enum class DebugStep : uint8_t { kGoOn, kStop, kRefuse };

// How a walk of the opcodes ended.
enum class DebugWalkEnd : uint8_t {
    kEnd,        // at the end opcode, the cursor just past it
    kStopped,    // the taker stopped it
    kRefused,    // the taker refused an operand or an opcode
    kNoOpcode,   // the next opcode byte is not inside the range
    kNoOperand,  // an operand cannot be read in the cursor's form
};
struct DebugWalkResult {
    DebugWalkEnd end;
    uint8_t opcode;  // the opcode being read when the walk ended (0 for kNoOpcode)
};

namespace debug_info_stream_detail {

// One operand of an opcode, of the kind its form gives at that place: read,
// then handed to the taker. False, with *end set, when the walk ends there.
template <uint8_t kOpcode, size_t kIndex, typename Taker>
inline bool takeOperand(DebugInfoCursor* cursor, Taker& taker, DebugWalkEnd* end) {
    constexpr DebugOperand kKind = kDebugOpcodeForms[kOpcode].operands[kIndex];
    uint32_t value;
    if (!cursor->readOperand(kKind, &value)) {
        *end = DebugWalkEnd::kNoOperand;
        return false;
    }
    if (!taker.operand(kOpcode, kKind, value)) {
        *end = DebugWalkEnd::kRefused;
        return false;
    }
    return true;
}

// What a step of the taker makes of the walk: none while it goes on.
inline std::optional<DebugWalkEnd> walkEndOf(DebugStep step) {
    switch (step) {
    case DebugStep::kGoOn: return std::nullopt;
    case DebugStep::kStop: return DebugWalkEnd::kStopped;
    case DebugStep::kRefuse: break;
    }
    return DebugWalkEnd::kRefused;
}

// The operands kIndex... of opcode kOpcode, then the opcode itself.
template <uint8_t kOpcode, typename Taker, size_t... kIndex>
inline std::optional<DebugWalkEnd> takeOperands([[maybe_unused]] DebugInfoCursor* cursor, Taker& taker,
                                                std::index_sequence<kIndex...>) {
    DebugWalkEnd end = DebugWalkEnd::kEnd;
    if (!(takeOperand<kOpcode, kIndex>(cursor, taker, &end) && ... && true)) return end;
    return walkEndOf(taker.opcode(kOpcode));
}

// An opcode below the special ones, its form known at compile time, so that
// the kind of each operand folds away: its operands in order, then the
// opcode itself. None while the walk goes on.
template <uint8_t kOpcode, typename Taker>
inline std::optional<DebugWalkEnd> takeOpcode(DebugInfoCursor* cursor, Taker& taker) {
    return takeOperands<kOpcode>(cursor, taker, std::make_index_sequence<kDebugOpcodeForms[kOpcode].count>());
}

}  // namespace debug_info_stream_detail

// Walks the opcodes from the cursor to the end opcode. Each operand, as soon
// as it is read, goes to taker.operand(opcode, kind, value), which returns
// false to refuse it; each opcode, once all its operands are read and taken,
// to taker.opcode(opcode), which returns a DebugStep. The end opcode goes to
// neither.
template <typename Taker>
DebugWalkResult walkDebugOpcodes(DebugInfoCursor* cursor, Taker& taker) {
    using namespace debug_info_stream_detail;
    for (;;) {
        uint8_t opcode;
        if (!cursor->readOpcode(&opcode)) return {DebugWalkEnd::kNoOpcode, 0};
        std::optional<DebugWalkEnd> end;
        switch (opcode) {
        case kDbgEndSequence: return {DebugWalkEnd::kEnd, opcode};
        case kDbgAdvancePc: end = takeOpcode<kDbgAdvancePc>(cursor, taker); break;
        case kDbgAdvanceLine: end = takeOpcode<kDbgAdvanceLine>(cursor, taker); break;
        case kDbgStartLocal: end = takeOpcode<kDbgStartLocal>(cursor, taker); break;
        case kDbgStartLocalExtended: end = takeOpcode<kDbgStartLocalExtended>(cursor, taker); break;
        case kDbgEndLocal: end = takeOpcode<kDbgEndLocal>(cursor, taker); break;
        case kDbgRestartLocal: end = takeOpcode<kDbgRestartLocal>(cursor, taker); break;
        case kDbgSetPrologueEnd: end = takeOpcode<kDbgSetPrologueEnd>(cursor, taker); break;
        case kDbgSetEpilogueBegin: end = takeOpcode<kDbgSetEpilogueBegin>(cursor, taker); break;
        case kDbgSetFile: end = takeOpcode<kDbgSetFile>(cursor, taker); break;
        default: end = walkEndOf(taker.opcode(opcode)); break;  // a special opcode: no operand
        }
        if (end) return {*end, opcode};
    }
}

}  // namespace kiv::model
