// Fuzz target: the structural verifier's entry over raw bytes.
#include "fuzz/fuzz_support.h"
#include "verify/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (kivfuzz::quietenOutput(), true);
    (void)quiet;
    // The tool maps no more than 32 bits of length.
    if (size > UINT32_MAX) return 0;
    (void)checkMappedKiv(data, static_cast<uint32_t>(size));
    return 0;
}
