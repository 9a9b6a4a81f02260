// Method descriptors by prototype index, built once per image and kept for
// the bytecode listing, where every invoke names one.
//
// The cache belongs to one image at a time: a lookup for another image (or
// for the same record after its contents changed) starts it afresh. Its
// texts are bounded in total; past that bound a descriptor is built into a
// reusable buffer on each lookup instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/kiv_image.h"

// The descriptor "(" parameter descriptors ")" return descriptor of
// prototype protoIdx; false when the prototype or one of its types cannot be
// reached. The text stays valid until the next lookup or reset.
bool cachedMethodDescriptor(const KivImage* image, uint32_t protoIdx, std::string_view* pText);

// Drops every cached text (for instance once an image is released).
void resetMethodDescriptorCache();
