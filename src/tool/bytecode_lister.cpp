#include "tool/bytecode_lister.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bytecode/decoder.h"
#include "bytecode/insn_width.h"
#include "bytecode/opcodes.h"
#include "model/class_data.h"
#include "model/image_texts.h"
#include "model/kiv_format.h"
#include "tool/output.h"
#include "tool/type_names.h"
#include "platform/diagnostics.h"

namespace kiv::tool {

using namespace kiv::model;
using namespace kiv::platform;
using namespace kiv::bytecode;

namespace {

// The unit columns: eight of five characters each.
constexpr int kUnitColumns = 8;
constexpr size_t kColumnWidth = 5;

// Opcodes whose index operand names a type or a string rather than a field or
// a method.
constexpr uint32_t kOpConstHigh16 = 0x15;
constexpr uint32_t kOpConstString = 0x1a;
constexpr uint32_t kOpConstClass = 0x1c;
constexpr uint32_t kOpCheckCast = 0x1f;
constexpr uint32_t kOpInstanceOf = 0x20;
constexpr uint32_t kOpNewInstance = 0x22;
constexpr uint32_t kOpNewArray = 0x23;
constexpr uint32_t kOpFilledNewArray = 0x24;
constexpr uint32_t kOpFilledNewArrayRange = 0x25;

const uint8_t* insnsOf(const CodeItem* code) {
    return reinterpret_cast<const uint8_t*>(code) + kCodeItemHeaderSize;
}

// The unit columns " %02x%02x" of `count` code units at pUnits, the bytes
// of each unit in file order, into columns of kColumnWidth characters that
// already hold their blanks.
void putUnitColumns(char* out, const uint8_t* pUnits, int64_t count) {
    for (int64_t c = 0; c < count; ++c) {
        char* column = out + c * kColumnWidth + 1;
        std::memcpy(column, kHexPairs.digits + 2 * pUnits[2 * c], 2);
        std::memcpy(column + 2, kHexPairs.digits + 2 * pUnits[2 * c + 1], 2);
    }
}

// The mnemonics by opcode, each in a slot of fixed size padded with zeros,
// so that one fixed move copies any of them.
constexpr size_t kMnemonicSlot = 32;
constexpr struct MnemonicTable {
    char texts[256][kMnemonicSlot];
    uint8_t lengths[256];
    constexpr MnemonicTable() : texts(), lengths() {
        for (size_t op = 0; op < 256; ++op) {
            const std::string_view text = mnemonicOf(static_cast<int>(op));
            const size_t n = text.size() < kMnemonicSlot ? text.size() : kMnemonicSlot;
            for (size_t k = 0; k < n; ++k) texts[op][k] = text[k];
            lengths[op] = static_cast<uint8_t>(n);
        }
    }
} kMnemonics;

// The mnemonic of an opcode (0 to 255); kMnemonicSlot bytes are written.
char* putMnemonic(char* p, uint32_t opcode) {
    std::memcpy(p, kMnemonics.texts[opcode & 0xff], kMnemonicSlot);
    return p + kMnemonics.lengths[opcode & 0xff];
}

// ---- Operand parts ---------------------------------------------------------
//
// The fixed parts of a line are written through a cursor into room reserved
// ahead (kOperandRoom covers every template's fixed text, and five
// registers); texts from the image and long register ranges go through the
// buffer, which makes room for them as they come.

constexpr size_t kOperandRoom = 192;

// "%04x // %c%04x": the target i + offset (32 bits), then the offset's sign
// and magnitude.
char* putBranch(char* p, int32_t i, int32_t offset) {
    p = putHexAtLeast(p, static_cast<uint32_t>(i) + static_cast<uint32_t>(offset), 4);
    const bool negative = offset < 0;
    p = negative ? putLiteral(p, " // -") : putLiteral(p, " // +");
    const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
    return putHexAtLeast(p, magnitude, 4);
}

// " v%d" (or the given lead-in) and a register.
template <size_t N>
char* putRegister(char* p, const char (&before)[N], int32_t reg) {
    return putDecimal(putLiteral(p, before), reg);
}

// The millionths of value when value × 10^6 is an integer of at most 62
// bits that the product gives exactly (the significand has at most 39
// bits): the common constants, printed without the general conversion.
bool exactMillionths(double value, int64_t* pMillionths) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t exponent = bits >> 52 & 0x7ff;
    if (exponent == 0 || exponent == 0x7ff) return false;  // zero, subnormal, infinite or nan
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
    if (53 - std::countr_zero(significand) > 39) return false;
    const double scaled = value * 1e6;  // exact
    if (!(std::fabs(scaled) < 0x1p62) || scaled != std::trunc(scaled)) return false;
    *pMillionths = static_cast<int64_t>(scaled);
    return true;
}

// "%f" of a double: six decimals, "inf" and "nan" with their signs.
void addFixed6(OutputWriter& line, double value) {
    if (std::isnan(value)) {
        line.add(std::signbit(value) ? std::string_view("-nan") : std::string_view("nan"));
        return;
    }
    if (std::isinf(value)) {
        line.add(value < 0 ? std::string_view("-inf") : std::string_view("inf"));
        return;
    }
    int64_t millionths;
    if (exactMillionths(value, &millionths)) {
        char* p = line.reserve(kNumberRoom + 8);
        if (millionths < 0) *p++ = '-';
        const uint64_t magnitude = millionths < 0 ? 0 - static_cast<uint64_t>(millionths) : millionths;
        p = putUnsigned(p, magnitude / 1000000);
        *p++ = '.';
        uint64_t fraction = magnitude % 1000000;
        for (int k = 5; k >= 0; --k, fraction /= 10) p[k] = static_cast<char>('0' + fraction % 10);
        line.commit(p + 6);
        return;
    }
    char digits[400];  // the largest double has 309 integer digits
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    line.add(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

// The operand parts below write at the cursor, which has kOperandRoom bytes
// of room; a text of the image goes through the writer, which makes room
// for it. Each returns the cursor after the part, with room for the newline.

// " v%d, #float %f // #%08x" and " v%d, #double %f // #%016llx".
char* addFloatOperand(OutputWriter& line, char* p, int32_t reg, double value, uint64_t bits, int digits) {
    p = putRegister(p, " v", reg);
    p = digits == 8 ? putLiteral(p, ", #float ") : putLiteral(p, ", #double ");
    line.commit(p);
    addFixed6(line, value);
    p = line.reserve(kOperandRoom);
    p = putLiteral(p, " // #");
    return putHexByPairs(p, bits, digits);
}

// " v%d, \"%s\" // string@" with the index in `digits` hex digits; "???"
// in place of the quoted text when the index does not resolve.
char* addStringOperand(OutputWriter& line, char* p, ImageTexts* texts, int32_t reg, uint32_t stringIdx,
                       int digits) {
    p = putRegister(p, " v", reg);
    if (const std::optional<std::string_view> text = stringText(texts, stringIdx)) {
        line.commit(putLiteral(p, ", \""));
        line.add(*text);
        p = putLiteral(line.reserve(kOperandRoom), "\" // string@");
    } else {
        p = putLiteral(p, ", ??? // string@");
    }
    return putHexAtLeast(p, stringIdx, digits);
}

// "%s // class@%04x" with the type's descriptor, or "??? // class@%04x".
char* addTypeReference(OutputWriter& line, char* p, ImageTexts* texts, uint32_t typeIdx) {
    if (const std::optional<std::string_view> descriptor = typeText(texts, typeIdx)) {
        line.commit(p);
        line.add(*descriptor);
        p = line.reserve(kOperandRoom);
    } else {
        p = putLiteral(p, "???");
    }
    p = putLiteral(p, " // class@");
    return putHexAtLeast(p, typeIdx, 4);
}

// A text that the table does not keep, piece by piece.
[[gnu::noinline]] void addPieces(OutputWriter& line, ImageTexts* texts, const BuiltText& text) {
    forEachPart(texts, text, [&line](std::string_view part) { line.add(part); });
}

// A built text: a kept one in one piece.
void addBuiltText(OutputWriter& line, ImageTexts* texts, const BuiltText& text) {
    if (text.isKept()) {
        line.add(text.kept());
    } else {
        addPieces(line, texts, text);
    }
}

// "%s.%s:%s // <kind>@%04x" of a member reference, or "??? // <kind>@%04x".
template <size_t N>
char* addMemberReference(OutputWriter& line, char* p, ImageTexts* texts, std::optional<BuiltText> text,
                         const char (&kind)[N], uint32_t index) {
    if (text) {
        line.commit(p);
        addBuiltText(line, texts, *text);
        p = line.reserve(kOperandRoom);
    } else {
        p = putLiteral(p, "???");
    }
    p = putLiteral(p, kind);
    return putHexAtLeast(p, index, 4);
}

char* addFieldReference(OutputWriter& line, char* p, ImageTexts* texts, uint32_t fieldIdx) {
    return addMemberReference(line, p, texts, fieldRefText(texts, fieldIdx), " // field@", fieldIdx);
}

char* addMethodReference(OutputWriter& line, char* p, ImageTexts* texts, uint32_t methodIdx) {
    return addMemberReference(line, p, texts, methodRefText(texts, methodIdx), " // method@", methodIdx);
}

// " {" and the registers of a list or range instruction, then "}, "; returns
// the cursor after them. A list whose count the decoder refused (it then
// wrote no registers) shows "???". Hot: once per invoke.
[[gnu::hot]] char* putRegisterList(OutputWriter& line, char* p, const DecodedOp* op, int format) {
    p = putLiteral(p, " {");
    const uint32_t count = op->operandA;
    if (format == FMT_REG_LIST_INDEX16 || format == FMT_REG_LIST_VTABLE || format == FMT_REG_LIST_INLINE) {
        const uint32_t limit = format == FMT_REG_LIST_INLINE ? 4 : 5;
        if (count > limit) {
            p = putLiteral(p, "???");
        } else if (count > 0) {
            p = putRegister(p, "v", static_cast<int32_t>(op->argRegs[0]));
            for (uint32_t k = 1; k < count; ++k) p = putRegister(p, ", v", static_cast<int32_t>(op->argRegs[k]));
        }
    } else if (count > 0) {
        // A range of up to 255 registers: room for each as it comes.
        p = putRegister(p, "v", static_cast<int32_t>(op->operandC));
        for (uint32_t k = 1; k < count; ++k) {
            line.commit(p);
            p = putRegister(line.reserve(kOperandRoom), ", v", static_cast<int32_t>(op->operandC + k));
        }
    }
    return putLiteral(p, "}, ");
}

// "[%04x] // <kind> #%04x" of a vtable or inline index.
template <size_t N>
char* putIndexPair(char* p, const char (&kind)[N], uint32_t index) {
    p = putHexAtLeast(putLiteral(p, "["), index, 4);
    p = putLiteral(putLiteral(p, "] // "), kind);
    return putHexAtLeast(putLiteral(p, " #"), index, 4);
}

// The operand part of the line, by the instruction's format, at the cursor;
// returns the cursor after it.
char* addOperands(OutputWriter& line, char* p, ImageTexts* texts, int32_t i, int format, const DecodedOp* op) {
    const int32_t a = static_cast<int32_t>(op->operandA);
    const int32_t b = static_cast<int32_t>(op->operandB);
    const int32_t c = static_cast<int32_t>(op->operandC);
    const uint32_t opcode = op->opcode;
    switch (format) {
    case FMT_NIBBLE_REGS:
    case FMT_BYTE_REG_REG16:
    case FMT_REG16_PAIR:
        p = putRegister(putRegister(p, " v", a), ", v", b);
        break;
    case FMT_NIBBLE_REG_LIT4:
        p = putDecimal(putLiteral(putRegister(p, " v", a), ", #int "), b);
        p = putHexAtLeast(putLiteral(p, " // #"), op->operandB & 0xff, 1);
        break;
    case FMT_BYTE_REG:
        p = putRegister(p, " v", a);
        break;
    case FMT_BRANCH8:
    case FMT_BRANCH16:
        p = putBranch(putLiteral(p, " "), i, a);
        break;
    case FMT_VERIFY_ERROR:
        p = putLiteral(p, " ???");
        break;
    case FMT_REG_BRANCH16:
        p = putBranch(putLiteral(putRegister(p, " v", a), ", "), i, b);
        break;
    case FMT_REG_LIT16:
        p = putDecimal(putLiteral(putRegister(p, " v", a), ", #int "), b);
        p = putHexAtLeast(putLiteral(p, " // #"), op->operandB & 0xffff, 1);
        break;
    case FMT_REG_LIT16_HIGH:
        p = putRegister(p, " v", a);
        if (opcode == kOpConstHigh16) {
            p = putDecimal(putLiteral(p, ", #int "), static_cast<int32_t>(op->operandB << 16));
        } else {
            p = putDecimal(putLiteral(p, ", #long "), static_cast<int64_t>(uint64_t{op->operandB} << 48));
        }
        p = putHexAtLeast(putLiteral(p, " // #"), op->operandB & 0xffff, 1);
        break;
    case FMT_REG_INDEX16:
        if (opcode == kOpConstString) {
            p = addStringOperand(line, p, texts, a, op->operandB, 4);
        } else if (opcode == kOpConstClass || opcode == kOpCheckCast || opcode == kOpNewInstance) {
            p = addTypeReference(line, putLiteral(putRegister(p, " v", a), ", "), texts, op->operandB);
        } else {
            p = addFieldReference(line, putLiteral(putRegister(p, " v", a), ", "), texts, op->operandB);
        }
        break;
    case FMT_BYTE_REGS3:
        p = putRegister(putRegister(putRegister(p, " v", a), ", v", b), ", v", c);
        break;
    case FMT_BYTE_REGS_LIT8:
        p = putDecimal(putLiteral(putRegister(putRegister(p, " v", a), ", v", b), ", #int "), c);
        p = putHexAtLeast(putLiteral(p, " // #"), op->operandC & 0xff, 2);
        break;
    case FMT_NIBBLE_REGS_BRANCH16:
        p = putBranch(putLiteral(putRegister(putRegister(p, " v", a), ", v", b), ", "), i, c);
        break;
    case FMT_NIBBLE_REGS_LIT16:
        p = putDecimal(putLiteral(putRegister(putRegister(p, " v", a), ", v", b), ", #int "), c);
        p = putHexAtLeast(putLiteral(p, " // #"), op->operandC & 0xffff, 4);
        break;
    case FMT_NIBBLE_REGS_INDEX16:
        p = putLiteral(putRegister(putRegister(p, " v", a), ", v", b), ", ");
        if (opcode == kOpInstanceOf || opcode == kOpNewArray) {
            p = addTypeReference(line, p, texts, op->operandC);
        } else {
            p = addFieldReference(line, p, texts, op->operandC);
        }
        break;
    case FMT_NIBBLE_REGS_FIELD_OFFSET:
        p = putLiteral(putRegister(putRegister(p, " v", a), ", v", b), ", [obj+");
        p = putLiteral(putHexAtLeast(p, op->operandC, 4), "]");
        break;
    case FMT_BRANCH32:
        p = putHexAtLeast(putLiteral(p, " #"), op->operandA, 8);
        break;
    case FMT_REG_PAYLOAD32:
        p = putLiteral(putRegister(p, " v", a), ", ");
        p = putHexAtLeast(p, static_cast<uint32_t>(i) + op->operandB, 8);
        p = putHexAtLeast(putLiteral(p, " // +"), op->operandB, 8);
        break;
    case FMT_REG_LIT32: {
        float value;
        std::memcpy(&value, &op->operandB, sizeof value);
        p = addFloatOperand(line, p, a, static_cast<double>(value), op->operandB, 8);
        break;
    }
    case FMT_REG_STRING32:
        p = addStringOperand(line, p, texts, a, op->operandB, 8);
        break;
    case FMT_REG_LIST_INDEX16:
    case FMT_REG_RANGE_INDEX16:
        p = putRegisterList(line, p, op, format);
        if (opcode == kOpFilledNewArray || opcode == kOpFilledNewArrayRange) {
            p = addTypeReference(line, p, texts, op->operandB);
        } else {
            p = addMethodReference(line, p, texts, op->operandB);
        }
        break;
    case FMT_REG_LIST_VTABLE:
    case FMT_REG_RANGE_VTABLE:
        p = putIndexPair(putRegisterList(line, p, op, format), "vtable", op->operandB);
        break;
    case FMT_REG_LIST_INLINE:
    case FMT_REG_RANGE_INLINE:
        p = putIndexPair(putRegisterList(line, p, op, format), "inline", op->operandB);
        break;
    case FMT_REG_LIT64: {
        double value;
        std::memcpy(&value, &op->operandBWide, sizeof value);
        p = addFloatOperand(line, p, a, value, op->operandBWide, 16);
        break;
    }
    default:  // opcode only, and the ids no instruction has
        break;
    }
    return p;
}

// The mnemonic part after "|%04x: ": the mnemonic, or for opcode 0 the
// payload name with its width, or the spacer; kMnemonicRoom bytes are
// written at most.
constexpr size_t kMnemonicRoom = 64;
char* putMnemonicPart(char* p, const CodeItem* code, int32_t i, int32_t width, const DecodedOp* op) {
    if (op->opcode != 0) {
        if (op->opcode < 256) return putMnemonic(p, op->opcode);
        return putLiteral(p, "UNUSED");
    }
    const bool inside = i >= 0 && static_cast<uint32_t>(i) < code->insnsSize;
    const uint32_t u0 = inside ? loadU16(insnsOf(code) + 2 * static_cast<uint64_t>(i)) : 0;
    switch (u0) {
    case kPackedSwitchIdent: p = putLiteral(p, "packed-switch-data ("); break;
    case kSparseSwitchIdent: p = putLiteral(p, "sparse-switch-data ("); break;
    case kArrayDataIdent: p = putLiteral(p, "array-data ("); break;
    default: return putLiteral(p, "nop // spacer");
    }
    return putLiteral(putDecimal(p, width), " units)");
}

// The header line "%06x:" (40 blanks) "|[%06x] %s.%s:%s".
void appendMethodHeader(OutputWriter& line, DumpContext* ctx, uint32_t methodIdx, uint32_t codeOff) {
    line.addHex(codeOff, 6);
    line.add(":                                        |[");
    line.addHex(codeOff, 6);
    line.add("] ");
    if (const std::optional<MethodRefParts> method = methodRef(&ctx->texts, methodIdx)) {
        ctx->className.clear();
        appendReadableTypeName(&ctx->className, method->classDescriptor.data());
        line.add(ctx->className);
        line.add('.');
        line.add(method->name);
        line.add(':');
        addBuiltText(line, &ctx->texts, method->descriptor);
    } else {
        line.add("???");
    }
    line.add('\n');
}

// The code being listed, with what every one of its lines needs.
struct CodeListing {
    ImageTexts* texts;
    const CodeItem* code;
    const uint8_t* pInsns;  // its code units
    uint32_t insnsOffset;   // their offset in the image
};

CodeListing codeListingOf(ImageTexts* texts, const CodeItem* code) {
    const uint8_t* pInsns = insnsOf(code);
    return CodeListing{texts, code, pInsns, static_cast<uint32_t>(pInsns - texts->pImage->pBase)};
}

// One instruction line. It, the decoder and the other printers that run once
// per line or member of the plain listing are marked hot, so that they lie
// together in the hot text.
[[gnu::hot]] void printInstructionLine(OutputWriter& line, const CodeListing& listing, int32_t i,
                                        int32_t width, const DecodedOp* op) {
    const CodeItem* code = listing.code;
    const uint8_t* pInsns = listing.pInsns;
    const uint32_t insnsOffset = listing.insnsOffset;
    // The offset, the unit columns, "|%04x: " and the mnemonic part take at
    // most this much; the operands follow in room of their own.
    constexpr size_t kFixedPart = 8 + 1 + kUnitColumns * kColumnWidth + 1 + 8 + 2 + kMnemonicRoom;
    char* p = putHexAtLeast(line.reserve(kFixedPart + kOperandRoom), insnsOffset + 2 * static_cast<uint32_t>(i), 6);
    *p++ = ':';

    // The unit columns, at most seven units and then " ... "; a unit past
    // the end of the code is never read.
    std::memset(p, ' ', kUnitColumns * kColumnWidth);
    const int64_t unitsLeft = i >= 0 ? int64_t{code->insnsSize} - i : 0;
    int64_t shown = width < kUnitColumns ? width : kUnitColumns - 1;
    if (shown > unitsLeft) shown = unitsLeft;
    if (shown > 0) putUnitColumns(p, pInsns + 2 * int64_t{i}, shown);
    if (width >= kUnitColumns) std::memcpy(p + (kUnitColumns - 1) * kColumnWidth, " ... ", kColumnWidth);
    p += kUnitColumns * kColumnWidth;

    *p++ = '|';
    p = putHexAtLeast(p, static_cast<uint32_t>(i), 4);
    *p++ = ':';
    *p++ = ' ';
    p = putMnemonicPart(p, code, i, width, op);
    const int format = op->opcode < 256 ? int{kInsnFormatTable[op->opcode]} : int{FMT_NONE};
    p = addOperands(line, p, listing.texts, i, format, op);
    *p++ = '\n';
    line.commit(p);
}


// The instruction lines of the code item at codeOff. A notice about code
// that cannot be listed goes to standard error, after the lines before it.
// Hot: once per method.
[[gnu::hot]] void listCode(DumpContext* ctx, uint32_t codeOff) {
    const CodeItem* code = codeItemAt(ctx->image(), codeOff);
    if (code == nullptr) {
        diagnostic("GLITCH: code item at 0x%06x lies outside the image\n", codeOff);
        return;
    }
    const CodeListing listing = codeListingOf(&ctx->texts, code);
    const uint8_t* pInsns = listing.pInsns;
    const int32_t insnsSize = static_cast<int32_t>(code->insnsSize);
    DecodedOp op;
    for (int32_t i = 0; i < insnsSize;) {
        const uint64_t available = static_cast<uint64_t>(insnsSize - i);
        const uint8_t* pUnits = pInsns + 2 * static_cast<size_t>(i);
        const uint64_t width = insnWidthAt(pUnits, available);
        if (width == 0) {
            diagnostic("GLITCH: zero-width instruction at idx=0x%04x\n", static_cast<unsigned>(i));
            return;
        }
        if (width > available) {
            diagnostic("GLITCH: instruction at idx=0x%04x runs past the end of the code\n",
                         static_cast<unsigned>(i));
            return;
        }
        const DecodeResult decoded = unpackInsn(pUnits, width, &op);
        if (decoded != DECODE_OK && decoded != DECODE_BAD_ARG_COUNT) {
            diagnostic("GLITCH: undecodable instruction at idx=0x%04x\n", static_cast<unsigned>(i));
            return;
        }
        printInstructionLine(*ctx->out, listing, i, static_cast<int32_t>(width), &op);
        i += static_cast<int32_t>(width);
    }
}

}  // namespace

void listMethodBytecode(DumpContext* ctx, const MethodEntry* method) {
    appendMethodHeader(*ctx->out, ctx, method->methodIdx, method->codeOff);
    listCode(ctx, method->codeOff);
}

}  // namespace kiv::tool
