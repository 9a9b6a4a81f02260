// Texts that the bytecode listing names again and again, resolved once per
// image: string texts by string index (with their lengths) and method
// descriptors by prototype index.
//
// The cache belongs to one image at a time: a lookup for another image (or
// for a record that now views other bytes) starts it afresh. String texts
// are kept as offsets into the image; method descriptors are copies, bounded
// in total, past which a descriptor is built into a reusable buffer on each
// lookup instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/kiv_image.h"

// Makes the cache serve image, starting it afresh when image is not the
// one it serves. The lookups below make only a quick test of the record and
// the bytes it views; an entry point calls this first.
void useListingCacheFor(const KivImage* image);

// The text of string stringIdx, pointing into the image; false when the
// index is not below stringIdsSize or the text is not inside the image.
bool cachedStringText(const KivImage* image, uint32_t stringIdx, std::string_view* pText);

// The descriptor text of type typeIdx, pointing into the image; false when
// the type or its string cannot be reached.
bool cachedTypeDescriptor(const KivImage* image, uint32_t typeIdx, std::string_view* pText);

// The descriptor "(" parameter descriptors ")" return descriptor of
// prototype protoIdx; false when the prototype or one of its types cannot be
// reached. The text stays valid until the next lookup or reset.
bool cachedMethodDescriptor(const KivImage* image, uint32_t protoIdx, std::string_view* pText);

// Drops everything cached (for instance once an image is released).
void resetListingCache();
