// Type-name and access-flag texts shared by the class and member printers.
//
// The type names are appended to a caller's string (the printers reuse one
// string, so that no line costs a heap allocation once it has grown); the
// flag words are written into room the caller has reserved. Descriptors are
// read byte by byte up to their terminating zero; nothing is decoded. A null
// descriptor counts as the empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::tool {

// Which table of words spells an access-flag word.
enum AccessFlagKind : int32_t {
    ACCESS_FOR_CLASS = 0,
    ACCESS_FOR_METHOD = 1,
    ACCESS_FOR_FIELD = 2,
};

// The dotted, bracketed name of a descriptor: "[[I" gives "int[][]",
// "La/B$C;" gives "a.B.C"; a single character other than a primitive letter
// gives "UNKNOWN", and text that is no class descriptor is kept as it stands
// (with '/' and '$' turned into '.').
void appendReadableTypeName(std::string* out, const char* descriptor);

// The short name of a class: the text after the last '/' (after the first
// character when there is none) without its last character, '$' turned into
// '.': "La/b/Outer$Inner;" gives "Outer.Inner".
void appendSimpleClassName(std::string* out, const char* descriptor);

// The words of the set bits 0 to 17 in ascending order, one blank between
// them; bits 18 to 31 add nothing. A kind outside the three spells every set
// bit as "?". Written at out, which has room for kAccessFlagsTextMax bytes;
// returns the position after the text.
char* putAccessFlagsText(char* out, uint32_t flags, AccessFlagKind kind);

// The longest access-flag text: every word of the method kind, the longest,
// with the blanks between them.
inline constexpr size_t kAccessFlagsTextMax = 146;

}  // namespace kiv::tool
