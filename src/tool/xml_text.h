// Attribute values of the xml layout. The texts come from the image as
// modified UTF-8, and an optimised image (never verified) may hold any bytes
// in them; what is written is always well-formed XML 1.0 in UTF-8.
#pragma once

#include "tool/output.h"

namespace kiv::tool {

// Writes to `out` a zero-terminated modified UTF-8 text as the content of a
// double-quoted attribute, reading it in place and never past its
// terminating zero:
// - '&', '<', '>' and '"' become "&amp;", "&lt;", "&gt;" and "&quot;";
// - a surrogate pair becomes the four-byte UTF-8 sequence of its character;
// - the two-byte zero (C0 80), a lone surrogate, a form longer than its
//   value needs, a byte that begins no sequence, a sequence cut short, and
//   a character that XML does not allow (the controls other than tab,
//   newline and carriage return; U+FFFE and U+FFFF) each become U+FFFD;
// - everything else, valid UTF-8 of every length, is written as it stands.
void outXmlValue(OutputWriter& out, const char* text);

// `prefix`, the value as outXmlValue writes it, `suffix`.
template <size_t P, size_t S>
void outXmlAttribute(OutputWriter& out, const char (&prefix)[P], const char* value, const char (&suffix)[S]) {
    out.add(prefix);
    outXmlValue(out, value);
    out.add(suffix);
}

}  // namespace kiv::tool
