// The input of the pipeline fuzz target: one selector byte, then the file.
// The selector names one of the option sets (selector % 6) and the kind of
// name the file is handed over under ((selector / 6) % 2: a plain ".kiv"
// name, or an archive name).
#pragma once

#include <cstdint>

inline constexpr int kPipelineOptionSets = 6;

inline constexpr uint8_t pipelineSelector(int optionSet, bool archiveName) {
    return static_cast<uint8_t>(optionSet + (archiveName ? kPipelineOptionSets : 0));
}
