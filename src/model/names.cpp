#include "model/names.h"

#include "model/mutf8.h"

namespace kiv::model {

namespace {

using Byte = unsigned char;

// The ASCII characters legal in a member name and in each part of a class
// name: c is legal when bit (c & 31) of word (c >> 5) is set. That is '$',
// '-', '0'-'9', 'A'-'Z', '_' and 'a'-'z'.
constexpr uint32_t kMemberCharBitmap[4] = {
    0x00000000u,  // 0x00-0x1f
    0x03ff2010u,  // 0x20-0x3f: '$' '-' '0'-'9'
    0x87fffffeu,  // 0x40-0x5f: 'A'-'Z' '_'
    0x07fffffeu,  // 0x60-0x7f: 'a'-'z'
};

// Decodes one UTF-16 code unit at p by the length its lead byte gives,
// continuation bytes not tested, and moves p past it. A zero byte is never
// stepped over: at the lead it ends the text, inside a sequence it cuts the
// sequence short. Either way `complete` is cleared and the missing bits
// count as zero.
inline uint32_t readUnit(const Byte*& p, bool& complete) {
    const Mutf8Char c = decodeMutf8Char(p);
    complete = c.whole();
    p += c.length;
    return c.unit;
}

inline bool isMemberAsciiChar(Byte c) {
    return c < 0x80 && ((kMemberCharBitmap[c >> 5] >> (c & 31)) & 1u) != 0;
}

// Steps over one character of a name (ASCII or not) at *pp. False when it
// is not legal in a name; the caller has dealt with the terminator and with
// the characters that have a meaning of their own ('/', ';', '>').
inline bool stepNameChar(const Byte** pp) {
    Byte c = **pp;
    if (c & 0x80) {
        const char* text = reinterpret_cast<const char*>(*pp);
        bool legal = checkMemberNameCodePoint(&text);
        *pp = reinterpret_cast<const Byte*>(text);
        return legal;
    }
    if (!isMemberAsciiChar(c)) return false;
    ++*pp;
    return true;
}

// Descriptor letters by their distance from 'B'.
constexpr uint32_t letterBit(char c) { return 1u << (c - 'B'); }
constexpr uint32_t kPrimitiveLetters = letterBit('B') | letterBit('C') | letterBit('D') |
                                       letterBit('F') | letterBit('I') | letterBit('J') |
                                       letterBit('S') | letterBit('Z');
constexpr uint32_t kVoidLetter = letterBit('V');
constexpr uint32_t kClassLetter = letterBit('L');

// After the 'L' of a class descriptor: '/'-separated non-empty parts of name
// characters, ended by a ';' that is the last character of the text.
bool isLegalClassName(const Byte* p) {
    bool partEmpty = true;
    for (;;) {
        Byte c = *p;
        if (c == '/') {
            if (partEmpty) return false;
            ++p;
            partEmpty = true;
        } else if (c == ';') {
            return !partEmpty && p[1] == 0;
        } else if (c == 0) {
            return false;
        } else {
            if (!stepNameChar(&p)) return false;
            partEmpty = false;
        }
    }
}

}  // namespace

int32_t compareMutf8ByUnit(const char* a, const char* b) {
    const Byte* pa = reinterpret_cast<const Byte*>(a != nullptr ? a : "");
    const Byte* pb = reinterpret_cast<const Byte*>(b != nullptr ? b : "");
    for (;;) {
        if (*pa == 0) return *pb == 0 ? 0 : -1;
        if (*pb == 0) return 1;
        bool complete;
        int32_t unitA = static_cast<int32_t>(readUnit(pa, complete));
        int32_t unitB = static_cast<int32_t>(readUnit(pb, complete));
        if (unitA != unitB) return unitA - unitB;
    }
}

bool checkMemberNameCodePoint(const char** pText) {
    const Byte* p = reinterpret_cast<const Byte*>(*pText);
    bool complete;
    uint32_t unit = readUnit(p, complete);
    bool legal = false;
    if (complete) {
        switch (unit >> 8) {
            case 0x00:
                legal = unit > 0x00a0;
                break;
            case 0x20:
                legal = !(unit <= 0x200f || (unit >= 0x2028 && unit <= 0x202f));
                break;
            case 0xd8:
            case 0xd9:
            case 0xda:
            case 0xdb: {
                uint32_t trail = readUnit(p, complete);
                legal = complete && isTrailSurrogate(trail);
                break;
            }
            case 0xdc:
            case 0xdd:
            case 0xde:
            case 0xdf:
                legal = false;
                break;
            case 0xff:
                legal = unit < 0xfff0;
                break;
            default:
                legal = true;
                break;
        }
    }
    *pText = reinterpret_cast<const char*>(p);
    return legal;
}

bool isLegalMemberName(const char* text) {
    if (text == nullptr || *text == 0) return false;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    bool angleForm = *p == '<';
    if (angleForm) ++p;
    for (;;) {
        Byte c = *p;
        if (c == 0) return !angleForm;
        if (c == '>') return angleForm && p[1] == 0;
        if (!stepNameChar(&p)) return false;
    }
}

bool isLegalTypeDescriptor(const char* text) {
    if (text == nullptr) return false;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    uint32_t dimensions = 0;
    while (*p == '[') {
        if (++dimensions > 255) return false;
        ++p;
    }
    uint32_t distance = static_cast<uint32_t>(*p) - 'B';
    if (*p == 0 || distance >= 32) return false;
    uint32_t bit = 1u << distance;
    ++p;
    if (bit & kPrimitiveLetters) return *p == 0;
    if (bit & kVoidLetter) return dimensions == 0 && *p == 0;
    if (bit & kClassLetter) return isLegalClassName(p);
    return false;
}

bool isLegalReferenceDescriptor(const char* text) {
    return isLegalTypeDescriptor(text) && isDescriptorOfKind(text, DescriptorKind::kReference);
}

bool isLegalClassDescriptor(const char* text) {
    return isLegalTypeDescriptor(text) && isDescriptorOfKind(text, DescriptorKind::kClass);
}

bool isLegalFieldTypeDescriptor(const char* text) {
    return isLegalTypeDescriptor(text) && isDescriptorOfKind(text, DescriptorKind::kFieldType);
}

bool isLegalDescriptorOfKind(const char* text, DescriptorKind kind) {
    switch (kind) {
    case DescriptorKind::kAnyType: return isLegalTypeDescriptor(text);
    case DescriptorKind::kReference: return isLegalReferenceDescriptor(text);
    case DescriptorKind::kClass: return isLegalClassDescriptor(text);
    case DescriptorKind::kFieldType: return isLegalFieldTypeDescriptor(text);
    }
    return false;
}

}  // namespace kiv::model
