#include "tool/settings.h"

DumpSettings gDumpSettings;
const char* const gProgramName = "kivdump";
