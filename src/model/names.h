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

// The ASCII characters legal in a member name and in each part of a class
// name: c is legal when bit (c & 31) of word (c >> 5) is set. That is '$',
// '-', '0'-'9', 'A'-'Z', '_' and 'a'-'z'.
inline constexpr uint32_t gMemberCharBitmap[4] = {
    0x00000000u,  // 0x00-0x1f
    0x03ff2010u,  // 0x20-0x3f: '$' '-' '0'-'9'
    0x87fffffeu,  // 0x40-0x5f: 'A'-'Z' '_'
    0x07fffffeu,  // 0x60-0x7f: 'a'-'z'
};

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
