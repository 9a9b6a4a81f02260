// The per-file driver of kivdump.
#pragma once

#include "model/kiv_image.h"
#include "tool/dump_context.h"
#include "tool/output.h"
#include "tool/settings.h"

// Maps, verifies and parses one input and prints it to `out` as `settings`
// ask (or confirms its checksum with -c). 0 on success, -1 when the file
// failed. Every call dumps with a fresh context, so calls may follow one
// another in one process with any settings; nothing of one reaches the next.
int handleInputFile(const DumpSettings* settings, OutputSink out, const char* fileName);

// Prints the whole image in the chosen layout.
void printKivContents(DumpContext* ctx, const char* fileName, const KivImage* image);
