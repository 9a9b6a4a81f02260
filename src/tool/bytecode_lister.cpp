#include "tool/bytecode_lister.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bytecode/opcodes.h"
#include "model/class_data.h"
#include "tool/descriptor_cache.h"
#include "tool/line_buffer.h"
#include "tool/settings.h"
#include "tool/type_names.h"

namespace {

// First code units of the three payloads the width table does not size.
constexpr uint32_t kPackedSwitchIdent = 0x0100;
constexpr uint32_t kSparseSwitchIdent = 0x0200;
constexpr uint32_t kArrayDataIdent = 0x0300;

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

// Code unit k of the units at pUnits, low byte first.
uint32_t unitAt(const uint8_t* pUnits, uint64_t k) {
    return static_cast<uint32_t>(pUnits[2 * k]) | static_cast<uint32_t>(pUnits[2 * k + 1]) << 8;
}

// A method reference whose texts all point into the image or the
// descriptor cache; nothing in it is owned.
struct MethodRefView {
    const char* classDescriptor;
    const char* name;
    std::string_view signature;
};

bool resolveMethodRef(const KivImage* image, uint32_t methodIdx, MethodRefView* pRef) {
    const MethodIdItem* item = methodIdAt(image, methodIdx);
    if (item == nullptr) return false;
    const char* classDescriptor = typeDescriptorAt(image, item->classIdx);
    const char* name = stringTextAt(image, item->nameIdx);
    std::string_view signature;
    if (classDescriptor == nullptr || name == nullptr ||
        !cachedMethodDescriptor(image, item->protoIdx, &signature)) {
        return false;
    }
    *pRef = MethodRefView{classDescriptor, name, signature};
    return true;
}

// ---- Operand parts ---------------------------------------------------------

void addRegister(LineBuffer& line, const char* before, int32_t reg) {
    line.add(before);
    line.addSigned(reg);
}

// "%04x // %c%04x": the target i + offset (32 bits), then the offset's sign
// and magnitude.
void addBranch(LineBuffer& line, int32_t i, int32_t offset) {
    line.addHex(static_cast<uint32_t>(i) + static_cast<uint32_t>(offset), 4);
    const bool negative = offset < 0;
    line.add(negative ? " // -" : " // +");
    const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
    line.addHex(magnitude, 4);
}

// "%f" of a double: six decimals, "inf" and "nan" with their signs.
void addFixed6(LineBuffer& line, double value) {
    if (std::isnan(value)) {
        line.add(std::signbit(value) ? "-nan" : "nan");
        return;
    }
    if (std::isinf(value)) {
        line.add(value < 0 ? "-inf" : "inf");
        return;
    }
    char digits[400];  // the largest double has 309 integer digits
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    line.add(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

// " v%d, \"%s\" // string@" with the index in `digits` hex digits; "???"
// in place of the quoted text when the index does not resolve.
void addStringOperand(LineBuffer& line, const KivImage* image, int32_t reg, uint32_t stringIdx, int digits) {
    addRegister(line, " v", reg);
    const char* text = stringTextAt(image, stringIdx);
    if (text != nullptr) {
        line.add(", \"");
        line.add(std::string_view(text));
        line.add("\" // string@");
    } else {
        line.add(", ??? // string@");
    }
    line.addHex(stringIdx, digits);
}

// "%s // class@%04x" with the type's descriptor, or "??? // class@%04x".
void addTypeReference(LineBuffer& line, const KivImage* image, uint32_t typeIdx) {
    const char* descriptor = typeDescriptorOf(image, typeIdx);
    line.add(descriptor != nullptr ? std::string_view(descriptor) : std::string_view("???"));
    line.add(" // class@");
    line.addHex(typeIdx, 4);
}

// "%s.%s:%s // field@%04x", or "??? // field@%04x".
void addFieldReference(LineBuffer& line, const KivImage* image, uint32_t fieldIdx) {
    MemberRefInfo field;
    if (lookupFieldRef(image, fieldIdx, &field)) {
        line.add(std::string_view(field.classDescriptor));
        line.add('.');
        line.add(std::string_view(field.name));
        line.add(':');
        line.add(std::string_view(field.signature));
    } else {
        line.add("???");
    }
    line.add(" // field@");
    line.addHex(fieldIdx, 4);
}

// "%s.%s:%s // method@%04x", or "??? // method@%04x".
void addMethodReference(LineBuffer& line, const KivImage* image, uint32_t methodIdx) {
    MethodRefView method;
    if (resolveMethodRef(image, methodIdx, &method)) {
        line.add(std::string_view(method.classDescriptor));
        line.add('.');
        line.add(std::string_view(method.name));
        line.add(':');
        line.add(method.signature);
    } else {
        line.add("???");
    }
    line.add(" // method@");
    line.addHex(methodIdx, 4);
}

// " {" and the registers of a list or range instruction, then "}, ". A list
// whose count the decoder refused (it then wrote no registers) shows "???".
void addRegisterList(LineBuffer& line, const DecodedOp* op, int format) {
    line.add(" {");
    const uint32_t count = op->operandA;
    if (format == FMT_REG_LIST_INDEX16 || format == FMT_REG_LIST_VTABLE || format == FMT_REG_LIST_INLINE) {
        const uint32_t limit = format == FMT_REG_LIST_INLINE ? 4 : 5;
        if (count > limit) {
            line.add("???");
        } else {
            for (uint32_t k = 0; k < count; ++k) {
                addRegister(line, k == 0 ? "v" : ", v", static_cast<int32_t>(op->argRegs[k]));
            }
        }
    } else {
        for (uint32_t k = 0; k < count; ++k) {
            addRegister(line, k == 0 ? "v" : ", v", static_cast<int32_t>(op->operandC + k));
        }
    }
    line.add("}, ");
}

// "[%04x] // <kind> #%04x" of a vtable or inline index.
void addIndexPair(LineBuffer& line, const char* kind, uint32_t index) {
    line.add('[');
    line.addHex(index, 4);
    line.add("] // ");
    line.add(kind);
    line.add(" #");
    line.addHex(index, 4);
}

void addOperands(LineBuffer& line, const KivImage* image, int32_t i, int format, const DecodedOp* op) {
    const int32_t a = static_cast<int32_t>(op->operandA);
    const int32_t b = static_cast<int32_t>(op->operandB);
    const int32_t c = static_cast<int32_t>(op->operandC);
    const uint32_t opcode = op->opcode;
    switch (format) {
    case FMT_NIBBLE_REGS:
    case FMT_BYTE_REG_REG16:
    case FMT_REG16_PAIR:
        addRegister(line, " v", a);
        addRegister(line, ", v", b);
        break;
    case FMT_NIBBLE_REG_LIT4:
        addRegister(line, " v", a);
        line.add(", #int ");
        line.addSigned(b);
        line.add(" // #");
        line.addHex(op->operandB & 0xff, 1);
        break;
    case FMT_BYTE_REG:
        addRegister(line, " v", a);
        break;
    case FMT_BRANCH8:
    case FMT_BRANCH16:
        line.add(' ');
        addBranch(line, i, a);
        break;
    case FMT_VERIFY_ERROR:
        line.add(" ???");
        break;
    case FMT_REG_BRANCH16:
        addRegister(line, " v", a);
        line.add(", ");
        addBranch(line, i, b);
        break;
    case FMT_REG_LIT16:
        addRegister(line, " v", a);
        line.add(", #int ");
        line.addSigned(b);
        line.add(" // #");
        line.addHex(op->operandB & 0xffff, 1);
        break;
    case FMT_REG_LIT16_HIGH:
        addRegister(line, " v", a);
        if (opcode == kOpConstHigh16) {
            line.add(", #int ");
            line.addSigned(static_cast<int32_t>(op->operandB << 16));
        } else {
            line.add(", #long ");
            line.addSigned(static_cast<int64_t>(static_cast<uint64_t>(op->operandB) << 48));
        }
        line.add(" // #");
        line.addHex(op->operandB & 0xffff, 1);
        break;
    case FMT_REG_INDEX16:
        if (opcode == kOpConstString) {
            addStringOperand(line, image, a, op->operandB, 4);
        } else {
            addRegister(line, " v", a);
            line.add(", ");
            if (opcode == kOpConstClass || opcode == kOpCheckCast || opcode == kOpNewInstance) {
                addTypeReference(line, image, op->operandB);
            } else {
                addFieldReference(line, image, op->operandB);
            }
        }
        break;
    case FMT_BYTE_REGS3:
        addRegister(line, " v", a);
        addRegister(line, ", v", b);
        addRegister(line, ", v", c);
        break;
    case FMT_BYTE_REGS_LIT8:
        addRegister(line, " v", a);
        addRegister(line, ", v", b);
        line.add(", #int ");
        line.addSigned(c);
        line.add(" // #");
        line.addHex(op->operandC & 0xff, 2);
        break;
    case FMT_NIBBLE_REGS_BRANCH16:
        addRegister(line, " v", a);
        addRegister(line, ", v", b);
        line.add(", ");
        addBranch(line, i, c);
        break;
    case FMT_NIBBLE_REGS_LIT16:
        addRegister(line, " v", a);
        addRegister(line, ", v", b);
        line.add(", #int ");
        line.addSigned(c);
        line.add(" // #");
        line.addHex(op->operandC & 0xffff, 4);
        break;
    case FMT_NIBBLE_REGS_INDEX16:
        addRegister(line, " v", a);
        addRegister(line, ", v", b);
        line.add(", ");
        if (opcode == kOpInstanceOf || opcode == kOpNewArray) {
            addTypeReference(line, image, op->operandC);
        } else {
            addFieldReference(line, image, op->operandC);
        }
        break;
    case FMT_NIBBLE_REGS_FIELD_OFFSET:
        addRegister(line, " v", a);
        addRegister(line, ", v", b);
        line.add(", [obj+");
        line.addHex(op->operandC, 4);
        line.add(']');
        break;
    case FMT_BRANCH32:
        line.add(" #");
        line.addHex(op->operandA, 8);
        break;
    case FMT_REG_PAYLOAD32:
        addRegister(line, " v", a);
        line.add(", ");
        line.addHex(static_cast<uint32_t>(i) + op->operandB, 8);
        line.add(" // +");
        line.addHex(op->operandB, 8);
        break;
    case FMT_REG_LIT32: {
        float value;
        std::memcpy(&value, &op->operandB, sizeof value);
        addRegister(line, " v", a);
        line.add(", #float ");
        addFixed6(line, static_cast<double>(value));
        line.add(" // #");
        line.addHex(op->operandB, 8);
        break;
    }
    case FMT_REG_STRING32:
        addStringOperand(line, image, a, op->operandB, 8);
        break;
    case FMT_REG_LIST_INDEX16:
    case FMT_REG_RANGE_INDEX16:
        addRegisterList(line, op, format);
        if (opcode == kOpFilledNewArray || opcode == kOpFilledNewArrayRange) {
            addTypeReference(line, image, op->operandB);
        } else {
            addMethodReference(line, image, op->operandB);
        }
        break;
    case FMT_REG_LIST_VTABLE:
    case FMT_REG_RANGE_VTABLE:
        addRegisterList(line, op, format);
        addIndexPair(line, "vtable", op->operandB);
        break;
    case FMT_REG_LIST_INLINE:
    case FMT_REG_RANGE_INLINE:
        addRegisterList(line, op, format);
        addIndexPair(line, "inline", op->operandB);
        break;
    case FMT_REG_LIT64: {
        double value;
        std::memcpy(&value, &op->operandBWide, sizeof value);
        addRegister(line, " v", a);
        line.add(", #double ");
        addFixed6(line, value);
        line.add(" // #");
        line.addHex(op->operandBWide, 16);
        break;
    }
    default:  // opcode only, and the ids no instruction has
        break;
    }
}

// The mnemonic part: "|%04x: " and the mnemonic, or for opcode 0 the payload
// name with its width, or the spacer.
void addMnemonic(LineBuffer& line, const CodeItem* code, int32_t i, int32_t width, const DecodedOp* op) {
    line.add('|');
    line.addHex(static_cast<uint32_t>(i), 4);
    line.add(": ");
    if (op->opcode != 0) {
        line.add(std::string_view(mnemonicOf(static_cast<int>(op->opcode))));
        return;
    }
    const bool inside = i >= 0 && static_cast<uint32_t>(i) < code->insnsSize;
    const uint32_t u0 = inside ? unitAt(insnsOf(code), static_cast<uint32_t>(i)) : 0;
    const char* payload = u0 == kPackedSwitchIdent  ? "packed-switch-data ("
                          : u0 == kSparseSwitchIdent ? "sparse-switch-data ("
                          : u0 == kArrayDataIdent    ? "array-data ("
                                                     : nullptr;
    if (payload == nullptr) {
        line.add("nop // spacer");
        return;
    }
    line.add(payload);
    line.addSigned(width);
    line.add(" units)");
}

// The width in code units of the instruction or payload that starts at
// pUnits, where `available` units are readable; 0 for a zero-width opcode.
// A payload's sizing units are read only when they are there; a width of
// more than `available` means the code ends inside the instruction.
uint64_t insnWidthAt(const uint8_t* pUnits, uint64_t available) {
    const uint32_t u0 = unitAt(pUnits, 0);
    if (u0 == kPackedSwitchIdent || u0 == kSparseSwitchIdent) {
        if (available < 2) return UINT64_MAX;
        const uint64_t entries = unitAt(pUnits, 1);
        return u0 == kPackedSwitchIdent ? (entries + 2) * 2 : entries * 4 + 2;
    }
    if (u0 == kArrayDataIdent) {
        if (available < 4) return UINT64_MAX;
        const uint64_t elementWidth = unitAt(pUnits, 1);
        const uint64_t count = unitAt(pUnits, 2) | static_cast<uint64_t>(unitAt(pUnits, 3)) << 16;
        return (elementWidth * count + 1) / 2 + 4;
    }
    const int w = gInsnWidthTable[u0 & 0xff];
    return static_cast<uint64_t>(w < 0 ? -w : w);
}

// The readable class name of the method header, reused from method to method.
std::string gClassName;

// The header line "%06x:" (40 blanks) "|[%06x] %s.%s:%s".
void printMethodHeader(const KivImage* image, uint32_t methodIdx, uint32_t codeOff) {
    LineBuffer line;
    line.addHex(codeOff, 6);
    line.add(":                                        |[");
    line.addHex(codeOff, 6);
    line.add("] ");
    MethodRefView method;
    if (resolveMethodRef(image, methodIdx, &method)) {
        gClassName.clear();
        appendReadableTypeName(&gClassName, method.classDescriptor);
        line.add(gClassName);
        line.add('.');
        line.add(std::string_view(method.name));
        line.add(':');
        line.add(method.signature);
    } else {
        line.add("???");
    }
    line.add('\n');
    line.flush();
}

}  // namespace

const char* typeDescriptorOf(const KivImage* image, uint32_t typeIdx) {
    return typeDescriptorAt(image, typeIdx);
}

int lookupFieldRef(const KivImage* image, uint32_t fieldIdx, MemberRefInfo* info) {
    const FieldIdItem* item = fieldIdAt(image, fieldIdx);
    if (item == nullptr) return 0;
    const char* classDescriptor = typeDescriptorAt(image, item->classIdx);
    const char* name = stringTextAt(image, item->nameIdx);
    const char* type = typeDescriptorAt(image, item->typeIdx);
    if (classDescriptor == nullptr || name == nullptr || type == nullptr) return 0;
    *info = MemberRefInfo{classDescriptor, name, type};
    return 1;
}

int lookupMethodRef(const KivImage* image, uint32_t methodIdx, MemberRefInfo* info) {
    MethodRefView method;
    if (!resolveMethodRef(image, methodIdx, &method)) return 0;
    char* signature = static_cast<char*>(std::malloc(method.signature.size() + 1));
    if (signature == nullptr) return 0;
    std::memcpy(signature, method.signature.data(), method.signature.size());
    signature[method.signature.size()] = '\0';
    *info = MemberRefInfo{method.classDescriptor, method.name, signature};
    return 1;
}

void printInstructionLine(const KivImage* image, const CodeItem* code, int32_t i, int32_t width,
                          const DecodedOp* op) {
    LineBuffer line;
    const uint8_t* pInsns = insnsOf(code);
    const uint32_t insnsOffset = static_cast<uint32_t>(pInsns - image->pBase);
    line.addHex(insnsOffset + 2 * static_cast<uint32_t>(i), 6);
    line.add(':');

    // The unit columns; a unit past the end of the code is never read.
    line.reserve(kUnitColumns * kColumnWidth);
    char* column = line.end();
    std::memset(column, ' ', kUnitColumns * kColumnWidth);
    for (int c = 0; c < kUnitColumns && c < width; ++c, column += kColumnWidth) {
        if (c == kUnitColumns - 1) {
            std::memcpy(column, " ... ", kColumnWidth);
            break;
        }
        const int64_t k = int64_t{i} + c;
        if (k < 0 || k >= int64_t{code->insnsSize}) break;
        putHex(column + 1, pInsns[2 * k], 2);
        putHex(column + 3, pInsns[2 * k + 1], 2);
    }
    line.length += kUnitColumns * kColumnWidth;

    addMnemonic(line, code, i, width, op);
    const int format = op->opcode < 256 ? int{gInsnFormatTable[op->opcode]} : int{FMT_NONE};
    addOperands(line, image, i, format, op);
    line.add('\n');
    line.flush();
}

void listMethodBytecode(const KivImage* image, const MethodEntry* method) {
    printMethodHeader(image, method->methodIdx, method->codeOff);

    const CodeItem* code = codeItemAt(image, method->codeOff);
    if (code == nullptr) {
        std::fprintf(stderr, "GLITCH: code item at 0x%06x lies outside the image\n", method->codeOff);
        return;
    }
    const uint8_t* pInsns = insnsOf(code);
    const int32_t insnsSize = static_cast<int32_t>(code->insnsSize);
    DecodedOp op;
    for (int32_t i = 0; i < insnsSize;) {
        const uint64_t available = static_cast<uint64_t>(insnsSize - i);
        const uint8_t* pUnits = pInsns + 2 * static_cast<size_t>(i);
        const uint64_t width = insnWidthAt(pUnits, available);
        if (width == 0) {
            std::fprintf(stderr, "GLITCH: zero-width instruction at idx=0x%04x\n", static_cast<unsigned>(i));
            return;
        }
        if (width > available) {
            std::fprintf(stderr, "GLITCH: instruction at idx=0x%04x runs past the end of the code\n",
                         static_cast<unsigned>(i));
            return;
        }
        const DecodeResult decoded = unpackInsn(gInsnFormatTable, pUnits, width, &op);
        if (decoded != DECODE_OK && decoded != DECODE_BAD_ARG_COUNT) {
            std::fprintf(stderr, "GLITCH: undecodable instruction at idx=0x%04x\n", static_cast<unsigned>(i));
            return;
        }
        printInstructionLine(image, code, i, static_cast<int32_t>(width), &op);
        i += static_cast<int32_t>(width);
    }
}
