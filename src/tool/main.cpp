// kivdump: prints the contents of KIV files.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "tool/driver.h"
#include "tool/output.h"
#include "tool/settings.h"
#include "platform/diagnostics.h"

namespace kiv::tool {
namespace {

using platform::diagnostic;

void printUsage() {
    diagnostic("kivdump: print the contents of KIV files\n\n");
    diagnostic("%s: [-c] [-d] [-f] [-h] [-i] [-l layout] [-m] [-t tempfile] kivfile...\n", gProgramName);
    diagnostic("\n");
    diagnostic(" -c : verify checksum and exit\n");
    diagnostic(" -d : disassemble code sections\n");
    diagnostic(" -f : display summary information from file header\n");
    diagnostic(" -h : display file header details\n");
    diagnostic(" -i : ignore checksum failures\n");
    diagnostic(" -l : output layout, either 'plain' or 'xml'\n");
    diagnostic(" -m : dump register maps (and nothing else)\n");
    diagnostic(" -t : temp file name (defaults to /sdcard/kiv-temp-*)\n");
}

}  // namespace
}  // namespace kiv::tool

int main(int argc, char** argv) {
    using namespace kiv::tool;
    using kiv::platform::diagnostic;
    DumpSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.progressMessages = 1;
    bool wantUsage = false;

    int ic;
    while ((ic = getopt(argc, argv, "cdfhil:mt:")) != -1) {
        switch (ic) {
        case 'c': settings.verifyChecksumOnly = 1; break;
        case 'd': settings.disassembleCode = 1; break;
        case 'f': settings.showFileHeader = 1; break;
        case 'h': settings.showClassDefHeaders = 1; break;
        case 'i': settings.tolerateBadChecksum = 1; break;
        case 'm': settings.registerMapsOnly = 1; break;
        case 'l':
            if (std::strcmp(optarg, "plain") == 0) {
                settings.layout = LAYOUT_PLAIN;
            } else if (std::strcmp(optarg, "xml") == 0) {
                settings.layout = LAYOUT_XML;
                settings.progressMessages = 0;
                settings.publicApiOnly = 1;
            } else {
                wantUsage = true;
            }
            break;
        case 't': settings.tempFilePath = optarg; break;
        default: wantUsage = true; break;
        }
    }

    if (optind == argc) {
        diagnostic("%s: no file specified\n", gProgramName);
        wantUsage = true;
    }
    if (settings.verifyChecksumOnly && settings.tolerateBadChecksum) {
        diagnostic("Can't specify both -c and -i\n");
        wantUsage = true;
    }

    if (wantUsage) {
        printUsage();
        return 2;
    }
    int failed = 0;
    // The writer's buffer is the one allocation made before any file; the
    // per-file handling answers for everything after it.
    std::optional<OutputWriter> writer;
    try {
        writer.emplace(STDOUT_FILENO);
    } catch (const std::bad_alloc&) {
        diagnostic("ERROR: out of memory\n");
        return 1;
    }
    OutputWriter& out = *writer;
    for (int i = optind; i < argc; ++i) failed |= handleInputFile(&settings, &out, argv[i]);

    if (!out.finish()) {
        diagnostic("ERROR: unable to write standard output: %s\n", std::strerror(out.error()));
        return 1;
    }
    return failed != 0 ? 1 : 0;
}
