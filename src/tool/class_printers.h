// The class listing: every class definition of the image, in file order,
// with its interfaces, fields and methods, in the layout the settings ask
// for (class_layouts.h), each preceded by its header block with -h.
#pragma once

#include "tool/dump_context.h"

void printClasses(DumpContext* ctx);
