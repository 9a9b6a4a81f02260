// Fuzz target: the whole handling of one input file that kivdump's main runs
// for each of its arguments (open, extract, map, verify, parse and print),
// under one of the option sets -d -f -h, -m -f, -l xml -h, -c, -i -d and
// none, and under a plain or an archive name, both chosen by the input's
// first byte (see pipeline_input.h), which also chooses whether the file's
// stored sizes and checksums are first repaired: without, a mutated image
// meets the checksum test under every option set but -i; with, it reaches
// the printers under each. What the tool prints is discarded; the file and
// the temporary member lie in the target's private directory.
//
// Besides the sanitizers, the target checks that the handling leaves no
// temporary file behind: after each input the directory holds the input alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/pipeline_input.h"
#include "tool/driver.h"
#include "tool/output.h"
#include "tool/settings.h"

namespace {

// The settings that main makes of each command line.
DumpSettings optionSet(int set) {
    DumpSettings s{};
    s.progressMessages = 1;
    switch (set) {
    case 0:  // -d -f -h
        s.disassembleCode = s.showFileHeader = s.showClassDefHeaders = 1;
        break;
    case 1:  // -m -f
        s.registerMapsOnly = s.showFileHeader = 1;
        break;
    case 2:  // -l xml -h
        s.showClassDefHeaders = 1;
        s.layout = LAYOUT_XML;
        s.publicApiOnly = 1;
        s.progressMessages = 0;
        break;
    case 3:  // -c
        s.verifyChecksumOnly = 1;
        break;
    case 4:  // -i -d
        s.tolerateBadChecksum = s.disassembleCode = 1;
        break;
    default:  // no option
        break;
    }
    return s;
}

ssize_t discard(void*, const char*, size_t size) {
    return static_cast<ssize_t>(size);
}

// A stream that takes everything and keeps nothing; the driver's output
// writer hands it its blocks.
FILE* discardingStream() {
    static char buffer[1 << 20];
    FILE* stream = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, discard, nullptr, nullptr});
    if (stream == nullptr) kivfuzz::fail("cannot open the discarding stream");
    std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (kivfuzz::quietenOutput(), true);
    static OutputWriter out(discardingStream());
    static const std::string tempMember = kivfuzz::privateDir() + "/member";
    (void)quiet;
    if (size == 0) return 0;

    const bool archiveName = (data[0] / kPipelineOptionSets) % 2 != 0;
    const bool keepAsStored = (data[0] / (2 * kPipelineOptionSets)) % 2 != 0;
    std::unique_ptr<uint8_t[]> file(new uint8_t[size - 1]);
    std::copy(data + 1, data + size, file.get());
    if (!keepAsStored) (void)kivfuzz::repairSizesAndChecksums(file.get(), size - 1);
    const std::string input =
        kivfuzz::writePrivateFile(archiveName ? "input.zup" : "input.kiv", file.get(), size - 1);
    DumpSettings settings = optionSet(data[0] % kPipelineOptionSets);
    settings.tempFilePath = tempMember.c_str();  // as -t gives it
    (void)handleInputFile(&settings, &out, input.c_str());
    (void)out.finish();
    if (kivfuzz::emptyPrivateDir() != 1) kivfuzz::fail("the handling left a file behind");
    return 0;
}
