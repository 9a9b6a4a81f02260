// The class listing: every class definition of the image, in file order,
// with its interfaces, fields and methods, in the layout the settings ask
// for, each preceded by its header block with -h. One walk (class_walk.h)
// serves both layouts.
#pragma once

#include "tool/dump_context.h"

namespace kiv::tool {

// The listing in each layout: plain_layout.cpp, xml_layout.cpp.
void printPlainClasses(DumpContext* ctx);
void printXmlClasses(DumpContext* ctx);

inline void printClasses(DumpContext* ctx) {
    if (ctx->settings.layout == LAYOUT_XML) {
        printXmlClasses(ctx);
    } else {
        printPlainClasses(ctx);
    }
}

}  // namespace kiv::tool
