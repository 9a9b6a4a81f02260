// The open-and-map flow: one input name to a verified, read-only mapping.
#pragma once

#include "io/input_mapping.h"

namespace kiv::io {

// Result codes of openMapAndVerify.
enum OpenMapResult : int {
    OPEN_MAP_OK = 0,
    OPEN_MAP_FAILED = 1,
    OPEN_MAP_BAD_NAME = 2,
    OPEN_MAP_NO_MEMBER = 4,
    OPEN_MAP_NO_TEMP_FILE = 5,
    OPEN_MAP_EXTRACT_FAILED = 6,
    OPEN_MAP_ZIP64 = 7,
};

// Maps and verifies the input `name` (an archive's member "classes.kiv" by
// way of the temporary file tempFilePath, or a generated name when that is
// null). On 0 the mapping goes to *mapping (whose own one is released); on
// any other result *mapping is left as it was.
int openMapAndVerify(const char* name, const char* tempFilePath, InputMapping* mapping, int quiet);

}  // namespace kiv::io
