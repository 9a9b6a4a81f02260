// The settings of kivdump, filled by main from the command line before the
// first file is handled and handed to the driver, which dumps each file by
// them; nothing changes them afterwards.
#pragma once

#include <cstdint>

namespace kiv::tool {

enum OutputLayout : int32_t {
    LAYOUT_PLAIN = 0,
    LAYOUT_XML = 1,
};

struct DumpSettings {
    uint8_t verifyChecksumOnly;   // -c
    uint8_t disassembleCode;      // -d
    uint8_t showFileHeader;       // -f
    uint8_t showClassDefHeaders;  // -h
    uint8_t tolerateBadChecksum;  // -i
    uint8_t registerMapsOnly;     // -m
    OutputLayout layout;          // -l
    const char* tempFilePath;     // -t, the argument text itself
    uint8_t publicApiOnly;        // -l xml
    uint8_t progressMessages;     // on by default, -l xml clears it
};

extern const char* const gProgramName;

}  // namespace kiv::tool
