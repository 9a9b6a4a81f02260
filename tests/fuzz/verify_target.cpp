// Fuzz target: the structural verifier's entry over raw bytes: the bytes as
// given, and then, when they are an image whose stored size or checksum
// disagrees with them, once more with those repaired, so that the checks
// behind the checksum see mutated images too.
#include <algorithm>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "verify/verify.h"

using namespace kiv::verify;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (kivfuzz::quietenOutput(), true);
    (void)quiet;
    // The tool maps no more than 32 bits of length.
    if (size > UINT32_MAX) return 0;
    (void)checkMappedKiv(data, static_cast<uint32_t>(size));
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::copy(data, data + size, copy.get());
    if (kivfuzz::repairSizesAndChecksums(copy.get(), size))
        (void)checkMappedKiv(copy.get(), static_cast<uint32_t>(size));
    return 0;
}
