// The printers of one class definition: the class, its interfaces, fields
// and methods.
#pragma once

#include <cstdint>

#include "model/class_data.h"
#include "model/kiv_image.h"
#include "tool/dump_context.h"

// Prints class definition classDefIdx. currentPackage is the driver's slot
// for the open xml package element (a heap text or none).
void printClassEntry(DumpContext* ctx, const KivImage* image, uint32_t classDefIdx, char** currentPackage);
void printInterfaceEntry(DumpContext* ctx, const KivImage* image, const TypeItem* typeItem, int position);
void printStaticFieldEntry(DumpContext* ctx, const KivImage* image, const FieldEntry* field, int position);
void printInstanceFieldEntry(DumpContext* ctx, const KivImage* image, const FieldEntry* field, int position);
void printMethodEntry(DumpContext* ctx, const KivImage* image, const MethodEntry* method, int position);
