// The code-item summary of a method with code: counts, with -d the bytecode
// listing, the catch table, source positions and local variables.
#pragma once

#include <cstdint>

#include "model/class_data.h"
#include "model/kiv_image.h"
#include "tool/dump_context.h"

void printCodeItem(DumpContext* ctx, const KivImage* image, const MethodEntry* method);
void printCatchTable(DumpContext* ctx, const KivImage* image, const CodeItem* code);
void printMethodPositions(DumpContext* ctx, const KivImage* image, const CodeItem* code, const MethodEntry* method);
void printMethodLocals(DumpContext* ctx, const KivImage* image, const CodeItem* code, const MethodEntry* method);

// The callbacks of the debug-info walk that print its lines; their context
// is the DumpContext.
int printPositionEntry(void* context, uint32_t address, int32_t line);
void printLocalEntry(void* context, uint16_t reg, uint16_t startAddress, uint32_t endAddress, const char* name,
                     const char* descriptor, const char* signature);

void printNewline(DumpContext* ctx);
