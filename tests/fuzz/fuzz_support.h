// What the fuzz targets share: a quiet platform log, and a private
// directory for the files that a target hands to code that reads paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivfuzz {

// Messages of the platform log are still formatted, then dropped. When
// standard error is closed (libFuzzer's -close_fd_mask), its stream is made
// fully buffered, so that a message that goes nowhere costs no system call.
void quietenOutput();

// The process's own directory, made on first use under $TMPDIR (or /tmp)
// and removed with its contents at exit.
const std::string& privateDir();

// Writes the bytes to the file `name` of the private directory, replacing
// it; the file's path. Aborts when the file cannot be written.
std::string writePrivateFile(const char* name, const uint8_t* data, size_t size);

// Removes every entry of the private directory (its subdirectories too);
// the number of entries that were there.
size_t emptyPrivateDir();

// When the bytes are a plain image or an optimised file, makes its stored
// sizes and checksums agree with the bytes, as the file's writer would: a
// plain image's file size and checksum, an optimised file's inner image's
// too (when it lies inside) and its own checksum (when its range lies
// inside). A mutated input then gets past those checks to the ones behind
// them. True when anything changed.
bool repairSizesAndChecksums(uint8_t* data, size_t size);

// Reports a broken promise of the code under test and aborts, so that the
// fuzzer keeps the input.
[[noreturn]] void fail(const char* what);

}  // namespace kivfuzz

// The fuzz target's entry, as libFuzzer calls it; the replay program calls it
// once per input file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
