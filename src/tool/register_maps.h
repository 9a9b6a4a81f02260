// The register-map printer (-m): the register maps of an optimised file's
// RMAP chunk (model/register_map_pool.h), class by class and method by
// method.
//
// A class entry, class map or method map that reaches past the chunk's
// payload is reported on standard error. Class descriptors and method names
// that the image does not give print as "<invalid>".
#pragma once

#include "tool/dump_context.h"

namespace kiv::tool {

// The whole -m output for one image.
void printRegisterMapPool(DumpContext* ctx);

}  // namespace kiv::tool
