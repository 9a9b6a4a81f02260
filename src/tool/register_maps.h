// The register-map printer (-m): the register maps of an optimised file's
// RMAP chunk (model/register_map_pool.h), class by class and method by
// method.
//
// A class entry, class map or method map that reaches past the chunk's
// payload is reported on standard error. Class descriptors and method names
// that the image does not give print as "<invalid>".
#pragma once

#include <cstdint>

#include "model/byte_cursor.h"
#include "model/class_data.h"
#include "model/kiv_image.h"
#include "model/register_map_pool.h"
#include "tool/dump_context.h"

// The whole -m output for one image.
void printRegisterMapPool(DumpContext* ctx, const KivImage* image);

// One method's map, the j-th of its list, read at the cursor (over the
// pool) and the cursor moved past it. False, with the cursor unspecified,
// when the map does not lie inside the pool; the method's heading is printed
// once the map's format byte is there.
bool printMethodRegisterMap(DumpContext* ctx, const KivImage* image, const MethodEntry& method, uint32_t j,
                            ByteCursor* maps);

// The summary line of a differentially compressed map.
void printDiffCompressedMapSummary(DumpContext* ctx, const MethodRegisterMap& map);
