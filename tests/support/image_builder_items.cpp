// The builder's small pieces: text helpers, prototypes, LEB128, value and
// debug-info constructors, member shorthands and the patchable bytes.
#include <bit>
#include <cstring>
#include <stdexcept>

#include "support/image_builder.h"

using namespace kiv::model;

namespace kivtest {

// ---- Text helpers ----------------------------------------------------------

namespace {

// Encodes one UTF-16 unit in one to three bytes. A code point above U+FFFF takes two calls, one
// for each surrogate, so no four-byte form arises.
void appendUnit(std::string& out, uint32_t unit) {
    // Zero is kept out of the one-byte case and becomes C0 80, so the encoded text itself holds no
    // zero byte.
    if (unit != 0 && unit < 0x80) {
        out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xe0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3f)));
    }
}

// One UTF-16 unit of a modified UTF-8 text at pos, by its lead byte; bytes
// missing at the end read as 0.
uint32_t nextUnit(std::string_view s, size_t& pos) {
    // The cast to uint8_t comes first because char may be signed, and 0xC3 would then widen to
    // 0xFFFFFFC3.
    auto byteAt = [&](size_t i) -> uint32_t { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; };
    const uint32_t b0 = byteAt(pos);
    if (b0 < 0x80) {
        pos += 1;
        return b0;
    }
    if ((b0 & 0x20) == 0) {
        const uint32_t unit = ((b0 & 0x1f) << 6) | (byteAt(pos + 1) & 0x3f);
        // The step follows the lead byte even when the text is cut off, so pos can pass the end;
        // callers must test with >= and not with equality.
        pos += 2;
        return unit;
    }
    const uint32_t unit = ((b0 & 0x0f) << 12) | ((byteAt(pos + 1) & 0x3f) << 6) | (byteAt(pos + 2) & 0x3f);
    pos += 3;
    return unit;
}

}  // namespace

// Decodes each sequence to a code point and encodes it again through appendUnit(). In well-formed
// text only U+0000 and code points from U+10000 up change their bytes. A stray continuation byte
// or a sequence that runs past the end throws.
std::string mutf8FromUtf8(std::string_view utf8) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const uint8_t b0 = static_cast<uint8_t>(utf8[i]);
        size_t length = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
        if ((b0 & 0xc0) == 0x80 || i + length > utf8.size()) throw std::invalid_argument("bad UTF-8");
        // The mask drops the length bits of the lead byte, and the loop adds six bits per further
        // byte: C3 A9 gives 0x03, then 0xE9.
        uint32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1f) : length == 3 ? (b0 & 0x0f) : (b0 & 0x07);
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3f);
        i += length;
        // The offset from 0x10000 is split into ten high and ten low bits: U+1F600 leaves 0xF600,
        // which gives D83D and DE00.
        if (cp >= 0x10000) {
            appendUnit(out, 0xd800 + ((cp - 0x10000) >> 10));
            appendUnit(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            appendUnit(out, cp);
        }
    }
    return out;
}

// Each unit has exactly one byte that is not of the form 10xxxxxx, so counting those counts units:
// a surrogate pair is six bytes but 2 units.
uint32_t utf16Length(std::string_view mutf8) {
    uint32_t units = 0;
    for (char c : mutf8)
        if ((static_cast<uint8_t>(c) & 0xc0) != 0x80) ++units;
    return units;
}

// Compares decoded units instead of bytes, since C0 80 means 0 and must come before 01. A proper
// prefix comes before the longer text.
int compareUtf16Units(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    for (;;) {
        // Both ends are tested before decoding, because nextUnit() returns 0 past the end and the
        // end would pass for U+0000.
        if (i >= a.size()) return j >= b.size() ? 0 : -1;
        if (j >= b.size()) return 1;
        const uint32_t ua = nextUnit(a, i);
        const uint32_t ub = nextUnit(b, j);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
}

// ---- Prototypes ------------------------------------------------------------

Proto protoOf(std::string_view descriptor) {
    // Splits "([JLpkg/Foo;)V" into the parameters "[J" and "Lpkg/Foo;" and the return type "V".
    if (descriptor.empty() || descriptor[0] != '(') throw std::invalid_argument("bad method descriptor");
    Proto proto;
    size_t i = 1;
    // Takes the type that starts at i and leaves i just after it. Array brackets stay part of the
    // type, and a class name runs through its semicolon.
    auto nextType = [&]() {
        const size_t start = i;
        while (i < descriptor.size() && descriptor[i] == '[') ++i;
        if (i < descriptor.size() && descriptor[i] == 'L') {
            i = descriptor.find(';', i);
            if (i == std::string_view::npos) throw std::invalid_argument("bad method descriptor");
        }
        // Catches a type that is missing or has only brackets, as in "()" or "()[".
        if (i >= descriptor.size()) throw std::invalid_argument("bad method descriptor");
        ++i;
        return std::string(descriptor.substr(start, i - start));
    };
    while (i < descriptor.size() && descriptor[i] != ')') proto.parameters.push_back(nextType());
    if (i >= descriptor.size()) throw std::invalid_argument("bad method descriptor");
    ++i;
    proto.returnType = nextType();
    // Exactly one return type may follow the parenthesis: "()VI" ends here with i at 3 and a size
    // of 4.
    if (i != descriptor.size()) throw std::invalid_argument("bad method descriptor");
    return proto;
}

// The return type comes first, and arrays and classes both shrink to L, so "(J[I)V" becomes "VJL".
std::string shortyOf(const Proto& proto) {
    auto letter = [](const std::string& type) {
        return type.empty() ? '?' : (type[0] == 'L' || type[0] == '[') ? 'L' : type[0];
    };
    std::string shorty(1, letter(proto.returnType));
    for (const std::string& p : proto.parameters) shorty.push_back(letter(p));
    return shorty;
}

// ---- Encoded values --------------------------------------------------------

namespace {

// Common start of the factories below; those whose content is not a number pass 0 bits and fill
// another member.
EncodedValue number(EncodedValue::Kind kind, uint64_t bits) {
    EncodedValue v;
    v.kind = kind;
    v.bits = bits;
    return v;
}

EncodedValue withText(EncodedValue::Kind kind, std::string text) {
    EncodedValue v = number(kind, 0);
    v.text = std::move(text);
    return v;
}

EncodedValue withField(EncodedValue::Kind kind, FieldRef field) {
    EncodedValue v = number(kind, 0);
    v.field = std::move(field);
    return v;
}

}  // namespace

// Signed values widen through int64_t so that the sign fills all 64 bits: -2 becomes
// 0xFFFFFFFFFFFFFFFE. The unsigned ofChar() is extended with zeros.
EncodedValue EncodedValue::ofByte(int8_t v) { return number(kByte, static_cast<uint64_t>(int64_t{v})); }
EncodedValue EncodedValue::ofShort(int16_t v) { return number(kShort, static_cast<uint64_t>(int64_t{v})); }
EncodedValue EncodedValue::ofChar(uint16_t v) { return number(kChar, v); }
EncodedValue EncodedValue::ofInt(int32_t v) { return number(kInt, static_cast<uint64_t>(int64_t{v})); }
EncodedValue EncodedValue::ofLong(int64_t v) { return number(kLong, static_cast<uint64_t>(v)); }
// The bit pattern is kept, not the numeric value: 1.0f is stored as 0x3F800000 in the low 32 bits.
EncodedValue EncodedValue::ofFloat(float v) { return number(kFloat, std::bit_cast<uint32_t>(v)); }
EncodedValue EncodedValue::ofDouble(double v) { return number(kDouble, std::bit_cast<uint64_t>(v)); }
EncodedValue EncodedValue::ofBoolean(bool v) { return number(kBoolean, v ? 1 : 0); }
EncodedValue EncodedValue::ofNull() { return number(kNull, 0); }

EncodedValue EncodedValue::ofString(std::string text) { return withText(kString, std::move(text)); }
EncodedValue EncodedValue::ofType(std::string descriptor) { return withText(kType, std::move(descriptor)); }
EncodedValue EncodedValue::ofField(FieldRef field) { return withField(kField, std::move(field)); }
EncodedValue EncodedValue::ofEnum(FieldRef field) { return withField(kEnum, std::move(field)); }

EncodedValue EncodedValue::ofMethod(MethodRef method) {
    EncodedValue v = number(kMethod, 0);
    v.method = std::move(method);
    return v;
}

EncodedValue EncodedValue::ofArray(std::vector<EncodedValue> values) {
    EncodedValue v = number(kArray, 0);
    v.values = std::move(values);
    return v;
}

// The annotation's type goes into text, the member that strings and type descriptors use too, so
// kind decides how text is to be read.
EncodedValue EncodedValue::ofAnnotation(std::string type, std::vector<AnnotationElement> elements) {
    EncodedValue v = withText(kAnnotation, std::move(type));
    v.elements = std::move(elements);
    return v;
}

EncodedValue EncodedValue::ofRaw(Bytes bytes) {
    EncodedValue v = number(kRaw, 0);
    v.raw = std::move(bytes);
    return v;
}

// ---- Debug info ------------------------------------------------------------

namespace {

// With these two values a special opcode covers line steps from -4 to 10.
constexpr int32_t kDbgLineBase = -4;
constexpr int32_t kDbgLineRange = 15;

}  // namespace

DebugInfo DebugInfo::raw(Bytes item) {
    DebugInfo info;
    info.rawItem = std::move(item);
    return info;
}

// address mirrors the sum of the steps recorded so far. position() measures from it, so op and
// address must change together.
DebugInfo& DebugInfo::advancePc(uint32_t delta) {
    ops.push_back({.opcode = kDbgAdvancePc, .number = delta});
    address += delta;
    return *this;
}

DebugInfo& DebugInfo::advanceLine(int32_t delta) {
    // A negative step keeps its two's complement bits in the unsigned number: -28 becomes
    // 0xFFFFFFE4.
    ops.push_back({.opcode = kDbgAdvanceLine, .number = static_cast<uint32_t>(delta)});
    lineOffset += delta;
    return *this;
}

// The op carries no address of its own; it applies where the ops before it have led, so the order
// of calls matters.
DebugInfo& DebugInfo::startLocal(uint32_t reg, std::optional<std::string> name,
                                 std::optional<std::string> type) {
    ops.push_back(
        {.opcode = kDbgStartLocal, .number = reg, .name = std::move(name), .type = std::move(type)});
    return *this;
}

DebugInfo& DebugInfo::startLocalExtended(uint32_t reg, std::optional<std::string> name,
                                         std::optional<std::string> type,
                                         std::optional<std::string> signature) {
    ops.push_back({.opcode = kDbgStartLocalExtended,
                   .number = reg,
                   .name = std::move(name),
                   .type = std::move(type),
                   .signature = std::move(signature)});
    return *this;
}

DebugInfo& DebugInfo::endLocal(uint32_t reg) {
    ops.push_back({.opcode = kDbgEndLocal, .number = reg});
    return *this;
}

DebugInfo& DebugInfo::restartLocal(uint32_t reg) {
    ops.push_back({.opcode = kDbgRestartLocal, .number = reg});
    return *this;
}

DebugInfo& DebugInfo::prologueEnd() {
    ops.push_back({.opcode = kDbgSetPrologueEnd});
    return *this;
}

DebugInfo& DebugInfo::epilogueBegin() {
    ops.push_back({.opcode = kDbgSetEpilogueBegin});
    return *this;
}

DebugInfo& DebugInfo::setFile(std::optional<std::string> fileName) {
    ops.push_back({.opcode = kDbgSetFile, .name = std::move(fileName)});
    return *this;
}

DebugInfo& DebugInfo::position(uint32_t target, int32_t line) {
    if (target < address) throw std::invalid_argument("debug positions must not go back");
    int32_t lineDelta = line - static_cast<int32_t>(lineStart) - lineOffset;
    if (lineDelta < kDbgLineBase || lineDelta >= kDbgLineBase + kDbgLineRange) {
        // advanceLine() has already added the step to lineOffset, so lineDelta is cleared to keep
        // the sum at the end from counting it twice.
        advanceLine(lineDelta);
        lineDelta = 0;
    }
    uint32_t addressDelta = target - address;
    const uint32_t lineStep = static_cast<uint32_t>(lineDelta - kDbgLineBase);
    // The product is formed in 64 bits: an address step of 0x11111112 times 15 would wrap to 14 in
    // 32 bits and seem to fit.
    if (kDbgFirstSpecial + lineStep + uint64_t{addressDelta} * kDbgLineRange > 0xff) {
        advancePc(addressDelta);
        addressDelta = 0;
    }
    const uint32_t opcode = kDbgFirstSpecial + lineStep + addressDelta * kDbgLineRange;
    ops.push_back({.opcode = static_cast<uint8_t>(opcode)});
    address += addressDelta;
    lineOffset += lineDelta;
    return *this;
}

// The bytes are not interpreted, so address and lineOffset stay put and a later position() counts
// from the state before them.
DebugInfo& DebugInfo::rawOps(Bytes bytes) {
    ops.push_back({.raw = std::move(bytes), .isRaw = true});
    return *this;
}

// ---- Code and class shorthands ---------------------------------------------

CodeDef& CodeDef::stringAt(uint32_t unit, std::string text) {
    // The reference holds the text and not an index, because a string's index depends on every
    // other string in the image.
    refs.push_back({.unit = unit, .kind = InsnRef::kString, .text = std::move(text)});
    return *this;
}

CodeDef& CodeDef::jumboStringAt(uint32_t unit, std::string text) {
    refs.push_back({.unit = unit, .kind = InsnRef::kStringJumbo, .text = std::move(text)});
    return *this;
}

CodeDef& CodeDef::typeAt(uint32_t unit, std::string descriptor) {
    refs.push_back({.unit = unit, .kind = InsnRef::kType, .text = std::move(descriptor)});
    return *this;
}

CodeDef& CodeDef::fieldAt(uint32_t unit, FieldRef field) {
    refs.push_back({.unit = unit, .kind = InsnRef::kField, .field = std::move(field)});
    return *this;
}

CodeDef& CodeDef::methodAt(uint32_t unit, MethodRef method) {
    refs.push_back({.unit = unit, .kind = InsnRef::kMethod, .method = std::move(method)});
    return *this;
}

ClassDef& ClassDef::staticField(std::string name, std::string type, uint32_t flags) {
    // STATIC is added here; a test that wants a static field without it pushes to staticFields
    // directly.
    staticFields.push_back(
        {.name = std::move(name), .type = std::move(type), .accessFlags = flags | kAccStatic});
    return *this;
}

ClassDef& ClassDef::instanceField(std::string name, std::string type, uint32_t flags) {
    instanceFields.push_back({.name = std::move(name), .type = std::move(type), .accessFlags = flags});
    return *this;
}

ClassDef& ClassDef::directMethod(std::string name, Proto proto, uint32_t flags, std::optional<CodeDef> code) {
    // Flags and code are stored unchecked; build() judges whether they go together. Native and
    // abstract methods pass no code.
    directMethods.push_back(
        {.name = std::move(name), .proto = std::move(proto), .accessFlags = flags, .code = std::move(code)});
    return *this;
}

ClassDef& ClassDef::virtualMethod(std::string name, Proto proto, uint32_t flags,
                                  std::optional<CodeDef> code) {
    virtualMethods.push_back(
        {.name = std::move(name), .proto = std::move(proto), .accessFlags = flags, .code = std::move(code)});
    return *this;
}

ClassDef& ImageBuilder::addClass(std::string descriptor, uint32_t accessFlags) {
    // The caller gets the stored element, not a copy, so what it adds through the reference is
    // what build() sees.
    ClassDef& def = classes.emplace_back();
    def.descriptor = std::move(descriptor);
    def.accessFlags = accessFlags;
    return def;
}

// ---- Patchable bytes -------------------------------------------------------

namespace {

// Testing offset first keeps the subtraction from wrapping. In a file of 236 bytes, offset 234
// leaves 2, so a four-byte access throws.
void requireRange(const Bytes& bytes, uint32_t offset, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset)
        throw std::out_of_range("patch outside the file");
}

}  // namespace

uint8_t FileBytes::u8(uint32_t offset) const {
    requireRange(bytes, offset, 1);
    return bytes[offset];
}

uint16_t FileBytes::u16(uint32_t offset) const {
    requireRange(bytes, offset, 2);
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t FileBytes::u32(uint32_t offset) const {
    requireRange(bytes, offset, 4);
    // Values are stored low byte first. Each byte is widened to uint32_t before its shift, as a
    // promoted int would run into the sign bit at 24.
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
           uint32_t{bytes[offset + 3]} << 24;
}

// A patch leaves the stored checksum as it was; call fixChecksum() before a parse that should get
// past it.
void FileBytes::setU8(uint32_t offset, uint8_t value) {
    requireRange(bytes, offset, 1);
    bytes[offset] = value;
}

void FileBytes::setU16(uint32_t offset, uint16_t value) { putU16(bytes, offset, value); }

void FileBytes::setU32(uint32_t offset, uint32_t value) { putU32(bytes, offset, value); }

// Overwrites in place and cannot grow the file. The whole range is checked first, so a patch that
// throws has written nothing.
void FileBytes::setBytes(uint32_t offset, const Bytes& value) {
    requireRange(bytes, offset, value.size());
    std::memcpy(bytes.data() + offset, value.data(), value.size());
}

}  // namespace kivtest
