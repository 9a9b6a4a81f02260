// Fuzz target: the whole handling of one input file that kivdump's main runs
// for each of its arguments (open, extract, map, verify, parse and print),
// under one of the option sets -d -f -h, -m -f, -l xml -h, -c, -i -d and
// none, and under a plain or an archive name, both chosen by the input's
// first byte (see pipeline_input.h), which also chooses whether the file's
// stored sizes and checksums are first repaired: without, a mutated image
// meets the checksum test under every option set but -i; with, it reaches
// the printers under each. What the tool prints to standard output and
// standard error is kept in memory; the file and the temporary member lie in
// the target's private directory.
//
// Besides the sanitizers, the target checks two promises. The handling
// leaves no temporary file behind: after each input the directory holds the
// input alone. And a plain image that the verifier accepted needs none of
// the printers' fallbacks that the verifier's checks rule out: its output
// holds none of kRuledOutTexts, unless the image itself holds that text but
// for its last byte (a name or string of the image may read like one, and a
// local variable's name is printed before a blank, its signature before a
// newline).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/captured_output.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/pipeline_input.h"
#include "io/open_map.h"
#include "model/kiv_format.h"
#include "tool/driver.h"
#include "tool/output.h"
#include "tool/settings.h"

using namespace kiv::model;
using namespace kiv::io;
using namespace kiv::tool;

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

// The fallback texts of the printers that a plain image the verifier
// accepted never needs, each with the checks that rule it out:
constexpr std::string_view kRuledOutTexts[] = {
    // A string, type, member or prototype that an index does not lead to:
    // every index that a class, member, catch or source-file line follows is
    // below its table's size (the id-item, class-data and code-item checks),
    // every string id names a string data item, and an interface or
    // parameter list is a type list inside the image whose entries are types.
    "<invalid>",
    // A class definition (the class_defs section lies inside the image), its
    // class data (a class_data_item at that offset, which the verifier
    // decoded under the same limit), its interfaces, a code item (its head
    // and code units inside the image) or a catch table whose tries and
    // handlers lie inside the image and hold readable numbers. A plain image
    // has neither a chunk list nor register maps.
    "Trouble reading ",
    // The members of class data name field and method ids.
    "Invalid field index ",
    "Invalid method index ",
    // A class's descriptor is a legal class descriptor.
    "Malformed class name '",
    // A method's code offset names a code item.
    "GLITCH: code item at ",
    // The listing's method header, whose method id and texts all resolve
    // (the instruction lines' "???" are another matter, see below).
    "] ???\n",
    // A method descriptor is "(", legal type descriptors none of which is
    // void, ")" and a legal type descriptor, made from a checked prototype.
    "bad method type descriptor '",
    "ERROR: bad descriptor '",
    "ERROR: bad method signature '",
    // The readable name of a descriptor that is no legal one.
    "UNKNOWN",
};
// Left out, as an accepted image may well print them: the code units are
// not examined by the verifier, so an instruction's string, type, field or
// method index, its register count and its width are unchecked ("???" in an
// instruction line, the verification-error operand " ???", "GLITCH:
// zero-width instruction", "... runs past the end of the code",
// "GLITCH: undecodable instruction", the decoder's "Invalid arg count");
// a code item's debugInfoOff is not examined, nor are the stream's
// registers held against the code item's registers or its parameter names
// against the prototype ("Invalid debug info stream"); a local without a
// name or type ("<none>") and a class without a source file ("unknown") are
// valid; and the parse refuses an accepted image that holds no class
// definitions, or that is longer than its file size ("ERROR: KIV parse
// failed"), which is none of the printers' fallbacks.

// The bits of `found`, ruled-out texts in the output, that the handling of
// `input` may not print: none when it gives no accepted plain image, and
// none for a text that the image holds but for its last byte.
uint32_t faultyTexts(uint32_t found, const char* input, const char* tempMember) {
    // The handling's own opening, mapping and verification once more: only
    // for an output that holds a ruled-out text, off the path of the others.
    InputMapping mapping;
    if (openMapAndVerify(input, tempMember, &mapping, 1) != OPEN_MAP_OK || mapping.dataLength() < 4 ||
        std::memcmp(mapping.data(), kKivMagic, 4) != 0)
        return 0;
    const std::string_view image(reinterpret_cast<const char*>(mapping.data()), mapping.dataLength());
    for (size_t t = 0; t < std::size(kRuledOutTexts); ++t) {
        const std::string_view text = kRuledOutTexts[t];
        const std::string_view head[] = {text.substr(0, text.size() - 1)};
        if (head[0].empty() || kivfuzz::textsHeldBy(image, head) != 0) found &= ~(uint32_t{1} << t);
    }
    return found;
}

// Reports the first line of the output that holds text, and aborts.
[[noreturn]] void failOnText(std::string_view output, std::string_view text) {
    const size_t at = output.find(text);
    const size_t newline = output.rfind('\n', at);
    const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line = output.substr(begin, output.find('\n', at) - begin);
    std::fprintf(stderr, "fuzz: an accepted plain image printed a ruled-out fallback, in the line:\n%.*s\n",
                 static_cast<int>(line.size()), line.data());
    kivfuzz::fail("a printer fell back where the verifier's checks rule it out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool captured = (kivfuzz::captureOutput(), true);
    static OutputWriter out(STDOUT_FILENO);
    static const std::string tempMember = kivfuzz::privateDir() + "/member";
    (void)captured;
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
    kivfuzz::clearCapturedOutput();
    (void)handleInputFile(&settings, &out, input.c_str());
    (void)out.finish();
    const std::string_view output = kivfuzz::capturedOutput();
    if (const uint32_t found = kivfuzz::textsHeldBy(output, kRuledOutTexts)) {
        if (const uint32_t faulty = faultyTexts(found, input.c_str(), tempMember.c_str()))
            failOnText(kivfuzz::capturedOutput(), kRuledOutTexts[static_cast<size_t>(__builtin_ctz(faulty))]);
    }
    if (kivfuzz::emptyPrivateDir() != 1) kivfuzz::fail("the handling left a file behind");
    return 0;
}
