// Name and descriptor rules, and the order of modified UTF-8 strings.
//
// Every text here is a zero-terminated modified UTF-8 string read in place.
// The rules scan it once, left to right, allocate nothing and keep no state.
// They never read past the terminating zero, even when a multi-byte sequence
// is cut short by it (the string-data check refuses such strings, but the
// rules do not rely on it): a sequence ends early at the zero, and the zero
// is never stepped over. A null text counts as the empty text for the
// comparison and as illegal for every rule.
#pragma once

#include <cstdint>

namespace kiv::model {

// Orders two texts by their UTF-16 code units, one by one, a proper prefix
// first. Negative when a sorts before b, 0 when equal, positive after; away
// from the end of a text the result is the difference of the first two
// differing units.
int32_t compareMutf8ByUnit(const char* a, const char* b);

// At *pText, a byte with bit 7 set: decodes one character (two units for a
// surrogate pair), moves *pText past it and tells whether the character is
// legal in a name. A sequence cut short by the terminator is illegal, and
// *pText then stops at the terminator.
bool checkMemberNameCodePoint(const char** pText);

// A legal field or method name: legal characters only, or "<...>".
bool isLegalMemberName(const char* text);

// A legal type descriptor: up to 255 '[' then a primitive letter, 'V' (no
// '['), or 'L' + '/'-separated non-empty name parts + ';', nothing after.
bool isLegalTypeDescriptor(const char* text);
// A legal descriptor of a class or an array type ('L' or '[').
bool isLegalReferenceDescriptor(const char* text);
// A legal descriptor of a class, not an array ('L').
bool isLegalClassDescriptor(const char* text);
// A legal descriptor of any type a field can have (not 'V').
bool isLegalFieldTypeDescriptor(const char* text);

// The kinds of type descriptor that the four rules above ask for.
enum class DescriptorKind : uint8_t { kAnyType, kReference, kClass, kFieldType };
// The rule of a kind: isLegalTypeDescriptor, isLegalReferenceDescriptor,
// isLegalClassDescriptor or isLegalFieldTypeDescriptor.
bool isLegalDescriptorOfKind(const char* text, DescriptorKind kind);
// What the rule of a kind asks beyond isLegalTypeDescriptor, for a text that
// has passed it: its first character.
constexpr bool isDescriptorOfKind(const char* legalDescriptor, DescriptorKind kind) {
    const char first = legalDescriptor[0];
    switch (kind) {
    case DescriptorKind::kAnyType: return true;
    case DescriptorKind::kReference: return first == 'L' || first == '[';
    case DescriptorKind::kClass: return first == 'L';
    case DescriptorKind::kFieldType: return first != 'V';
    }
    return false;
}

}  // namespace kiv::model
