// The bytecode listing of the plain layout (-d): a header line naming the
// method, then one line per instruction with its offset in the image, its
// first code units, its index, its mnemonic and its operands, string, type,
// field and method indices resolved to their texts.
#pragma once

#include "tool/dump_context.h"

namespace kiv::model {
struct MethodEntry;
}

namespace kiv::tool {

// Lists the code of a method that has code (codeOff not 0). Instructions or
// payloads that would reach past the end of the code, and zero-width
// opcodes, end the listing with a notice on standard error.
void listMethodBytecode(DumpContext* ctx, const model::MethodEntry* method);

}  // namespace kiv::tool
