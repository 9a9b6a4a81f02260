// The output of the code under test, kept in memory for a fuzz target to
// examine: what kivdump writes to its standard output and its standard error,
// in the order it writes it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kivfuzz {

// From here on every whole write (writeAll) to descriptor 1 or 2 is kept in
// memory instead of being written: the output writer's blocks on standard
// output, and every diagnostic with the platform log's host lines on
// standard error, each after the results written before it. Writes to any
// other descriptor go to the system. The log keeps its host output (no
// capture), so what is kept is what the tool would print.
void captureOutput();

// What was kept since the last clear.
std::string_view capturedOutput();

// Forgets what was kept; the memory stays for what comes next.
void clearCapturedOutput();

// Bit i set for each texts[i] (at most 32 texts, none empty) that `bytes`
// hold: one pass over them. The search calls no comparison function and
// is left out of the fuzzer's coverage, so that it shows the fuzzer no way
// towards the texts.
uint32_t textsHeldBy(std::string_view bytes, std::span<const std::string_view> texts);

}  // namespace kivfuzz
