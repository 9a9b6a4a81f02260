#include "tool/settings.h"

DumpSettings gDumpSettings;
const char* const gProgramName = "kivdump";
int8_t* gInsnWidthTable = nullptr;
uint8_t* gInsnFormatTable = nullptr;
