// The settings that kivdump's options give, for the tests that run the dump
// in this process. Options act in order, as on the command line.
#pragma once

#include <string>
#include <vector>

#include "tool/settings.h"

inline kiv::tool::DumpSettings settingsFor(const std::vector<std::string>& options) {
    kiv::tool::DumpSettings settings{};
    settings.progressMessages = 1;
    for (size_t k = 0; k < options.size(); ++k) {
        const std::string& o = options[k];
        if (o == "-c") settings.verifyChecksumOnly = 1;
        if (o == "-d") settings.disassembleCode = 1;
        if (o == "-f") settings.showFileHeader = 1;
        if (o == "-h") settings.showClassDefHeaders = 1;
        if (o == "-i") settings.tolerateBadChecksum = 1;
        if (o == "-m") settings.registerMapsOnly = 1;
        if (o == "-l" && k + 1 < options.size()) {
            if (options[++k] == "xml") {
                settings.layout = kiv::tool::LAYOUT_XML;
                settings.progressMessages = 0;
                settings.publicApiOnly = 1;
            } else {
                settings.layout = kiv::tool::LAYOUT_PLAIN;
            }
        }
    }
    return settings;
}
