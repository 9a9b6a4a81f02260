// The header blocks of the dump: the file headers (-f), the chunk list of an
// optimised file (-f) and the raw block of each class definition (-h). The
// text is the same in both layouts.
#pragma once

#include <cstdint>

#include "tool/dump_context.h"

namespace kiv::tool {

// The longest escaped magic: eight bytes of two characters each.
inline constexpr int kEscapedMagicMax = 16;

// The eight bytes of a magic field as printable text: 0x00 as "\0", 0x0a as
// "\n", other bytes below 0x20 as ".", bytes of 0x80 and above as "?", the
// rest as they are. `out` receives at most 16 characters and a zero byte.
void escapeMagic(const uint8_t (&magic)[8], char (&out)[kEscapedMagicMax + 1]);

// The optimised header block (optimised files only), then the KIV header block.
void printFileHeaders(DumpContext* ctx);

// The chunk list of an optimised file; nothing for a plain image.
void printOptChunkList(DumpContext* ctx);

// The raw fields of class definition `classDefIdx` and its four class-data counts.
void printClassDefHeader(DumpContext* ctx, uint32_t classDefIdx);

}  // namespace kiv::tool
