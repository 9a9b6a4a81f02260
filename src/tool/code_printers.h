// The code-item summary of a method with code: counts, with -d the bytecode
// listing, the catch table, source positions and local variables.
#pragma once

#include "model/class_data.h"
#include "tool/dump_context.h"

namespace kiv::tool {

void printCodeItem(DumpContext* ctx, const model::MethodEntry* method);

// One newline.
void printNewline(DumpContext* ctx);

}  // namespace kiv::tool
