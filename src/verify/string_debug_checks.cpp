// Pass 2 over the string data and debug-info items. Neither check knows
// which string id or code item names the item; the order of the strings is
// left to pass 3.
//
// Both read through a cursor over the whole image, each number with the
// strict LEB128 form, and each byte and number is tested before the next is
// read: no byte at or past the end of the image is read.
#include "verify/string_debug_checks.h"

#include "model/debug_info_stream.h"
#include "model/mutf8.h"
#include "platform/log.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

constexpr const char* kBeyondEnd = "String data would go beyond end-of-file\n";

// One character of modified UTF-8 at the cursor, moved past it; false after
// its text. The first fault in stream order is the one told.
bool readCharacter(ByteCursor* cursor, uint32_t utf16Size) {
    const uint8_t* at = cursor->here();
    if (at == nullptr) at = cursor->limit();  // beyond the end: nothing there to read
    const Mutf8Char c = decodeMutf8Char(at, cursor->limit());
    switch (c.status) {
    case Mutf8Status::kValid:
        cursor->skipUnread(c.length);
        return true;
    case Mutf8Status::kEnd:
        KLOGE("String shorter than indicated utf16_size 0x%x\n", utf16Size);
        return false;
    case Mutf8Status::kCutShort:
        KLOGE("%s", kBeyondEnd);
        return false;
    case Mutf8Status::kNoLead:  // 80-BF continue a character, F0-FF start none
        KLOGE("Illegal start byte 0x%x\n", at[0]);
        return false;
    case Mutf8Status::kBadContinuation:
        KLOGE("Illegal continuation byte 0x%x\n", at[c.faultAt]);
        return false;
    case Mutf8Status::kOverlong:  // 0 is written in two bytes, every other unit in its shortest form
        KLOGE("Illegal representation for value %x\n", c.unit);
        return false;
    }
    return false;
}

constexpr const char* kStringIdsBound = "state->pHeader->stringIdsSize";
constexpr const char* kTypeIdsBound = "state->pHeader->typeIdsSize";

bool badSyntax(uint8_t opcode) {
    KLOGE("Bogus syntax for opcode %02x\n", opcode);
    return false;
}

// The check's part in the walk of the opcodes: each operand tested as soon
// as it is read. A register fits in 16 bits; a reference, stored as index +
// 1 (0 for none), lies below its table's size.
struct StreamCheck {
    const HeaderItem* header;

    bool operand(uint8_t opcode, DebugOperand kind, uint32_t value) const {
        switch (kind) {
        case DebugOperand::kAddressDelta:
        case DebugOperand::kLineDelta:
            return true;
        case DebugOperand::kRegister:
            return value <= 0xffff || badSyntax(opcode);
        case DebugOperand::kName:
        case DebugOperand::kSignature:
        case DebugOperand::kSourceFile:
            return value == 0 || requireIndexBelow(value - 1, header->stringIdsSize, "idx", kStringIdsBound);
        case DebugOperand::kType:
            return value == 0 || requireIndexBelow(value - 1, header->typeIdsSize, "idx", kTypeIdsBound);
        }
        return false;
    }
    DebugStep opcode(uint8_t) const { return DebugStep::kGoOn; }
};

}  // namespace

std::optional<uint64_t> validateStringData(VerifyState* state, uint32_t item) {
    ByteCursor cursor = fileCursor(state, item);
    uint32_t utf16Size = 0;
    if (!cursor.readUleb128(&utf16Size)) {
        KLOGE("Bogus utf16_size\n");
        return std::nullopt;
    }
    // Each character takes at least one byte, so this ends within the bytes
    // left in the image whatever the count says.
    for (uint32_t i = 0; i < utf16Size; ++i)
        if (!readCharacter(&cursor, utf16Size)) return std::nullopt;
    uint8_t terminator = 0;
    if (!cursor.readU8(&terminator)) {
        KLOGE("%s", kBeyondEnd);
        return std::nullopt;
    }
    if (terminator != 0) {
        KLOGE("String longer than indicated utf16_size 0x%x\n", utf16Size);
        return std::nullopt;
    }
    return cursor.offset;
}

std::optional<uint64_t> validateDebugInfo(VerifyState* state, uint32_t item) {
    const HeaderItem* header = state->pHeader;
    DebugInfoCursor stream = DebugInfoCursor::at(fileCursor(state, 0), item, Leb128Form::kStrict);
    uint32_t lineStart = 0;
    if (!stream.readLineStart(&lineStart)) {
        KLOGE("Bogus line_start\n");
        return std::nullopt;
    }
    uint32_t parametersSize = 0;
    if (!stream.readParametersSize(&parametersSize)) {
        KLOGE("Bogus parameters_size\n");
        return std::nullopt;
    }
    if (parametersSize > 0x10000) {
        KLOGE("Invalid parameters_size: 0x%x\n", parametersSize);
        return std::nullopt;
    }
    for (uint32_t i = 0; i < parametersSize; ++i) {
        uint32_t name = 0;
        if (!stream.readParameterName(&name)) {
            KLOGE("Bogus parameter_name\n");
            return std::nullopt;
        }
        if (name != 0 && !requireIndexBelow(name - 1, header->stringIdsSize, "parameterName", kStringIdsBound))
            return std::nullopt;
    }
    StreamCheck check{header};
    const DebugWalkResult walked = walkDebugOpcodes(&stream, check);
    switch (walked.end) {
    case DebugWalkEnd::kEnd:
        return stream.offset();
    case DebugWalkEnd::kNoOpcode:
        KLOGE("Debug info would go beyond end-of-file\n");
        return std::nullopt;
    case DebugWalkEnd::kNoOperand:
        badSyntax(walked.opcode);
        return std::nullopt;
    case DebugWalkEnd::kStopped:
    case DebugWalkEnd::kRefused:
        break;
    }
    return std::nullopt;
}

}  // namespace kiv::verify
