#include "tool/settings.h"

namespace kiv::tool {

const char* const gProgramName = "kivdump";

}  // namespace kiv::tool
