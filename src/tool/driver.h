// The per-file driver of kivdump.
#pragma once

#include "model/kiv_image.h"
#include "tool/dump_context.h"
#include "tool/output.h"
#include "tool/settings.h"

namespace kiv::tool {

// Maps, verifies and parses one input and prints it through `out` as
// `settings` ask (or confirms its checksum with -c). 0 on success, -1 when
// the file failed; a failed write is kept by the writer for its finish().
// Memory that cannot be had for the file fails it with one line on standard
// error, naming what it was for when the request said so.
// Every call dumps with a fresh context, so calls may follow one another in
// one process with any settings and one writer; nothing of one reaches the
// next.
int handleInputFile(const DumpSettings* settings, OutputWriter* out, const char* fileName);

// Prints the whole image in the chosen layout; the context serves the image
// from here on.
void printKivContents(DumpContext* ctx, const char* fileName, const model::KivImage* image);

}  // namespace kiv::tool
