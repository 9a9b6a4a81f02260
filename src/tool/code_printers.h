// The code-item summary of a method with code: counts, with -d the bytecode
// listing, the catch table, source positions and local variables.
#pragma once

#include <cstdint>

#include "model/class_data.h"
#include "model/kiv_image.h"
#include "tool/dump_context.h"

void printCodeItem(DumpContext* ctx, const KivImage* image, const MethodEntry* method);
void printCatchTable(DumpContext* ctx, const KivImage* image, const CodeItem* code);
// The "positions" and "locals" sections of a method, from one walk of its
// debug information: the position lines are written as the walk meets them,
// the local variables kept until it ends and then written under their
// heading.
void printMethodDebugInfo(DumpContext* ctx, const KivImage* image, const CodeItem* code, const MethodEntry* method);

void printNewline(DumpContext* ctx);
