// The input of the pipeline fuzz target: one selector byte, then the file.
// The selector names one of the option sets (selector % 6), the kind of name
// the file is handed over under ((selector / 6) % 2: a plain ".kiv" name, or
// an archive name), and whether the file's stored sizes and checksums are
// first made to agree with its bytes ((selector / 12) % 2: 0 repairs them,
// 1 keeps the file as it is).
#pragma once

#include <cstdint>

inline constexpr int kPipelineOptionSets = 6;

inline constexpr uint8_t pipelineSelector(int optionSet, bool archiveName, bool keepAsStored) {
    return static_cast<uint8_t>(optionSet + (archiveName ? kPipelineOptionSets : 0) +
                                (keepAsStored ? 2 * kPipelineOptionSets : 0));
}
