// The per-file driver of kivdump.
#pragma once

#include "model/kiv_image.h"

// Maps, verifies and parses one input and prints it (or confirms its
// checksum with -c). 0 on success, -1 when the file failed.
int handleInputFile(const char* fileName);

// Prints the whole image in the chosen layout.
void printKivContents(const char* fileName, const KivImage* image);
