/*
 * Defines the program name that main puts in its messages.
 */
#include "tool/settings.h"

const char* const gProgramName = "kivdump";
