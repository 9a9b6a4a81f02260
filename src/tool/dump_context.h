// The context of one dump: the settings it was asked for, where its results
// go, and everything the printers cache or reuse while they print.
//
// The driver makes one context for each input it handles and hands it to
// every printer; nothing in it outlives that input, so one dump leaves
// nothing behind for the next, however many run in one process. The
// printers keep no state of their own.
#pragma once

#include <string>

#include "model/debug_info.h"
#include "tool/listing_cache.h"
#include "tool/output.h"
#include "tool/settings.h"

struct DumpContext {
    DumpContext(const DumpSettings& dumpSettings, OutputSink sink) : settings(dumpSettings), out(sink) {}
    DumpContext(const DumpContext&) = delete;
    DumpContext& operator=(const DumpContext&) = delete;

    DumpSettings settings;
    OutputSink out;

    // Texts of the image resolved for the bytecode listing.
    ListingCache listing;
    // The register table of the debug-info walks.
    DebugInfoScratch debugScratch;

    // Texts rebuilt for every member or method line, kept so that their
    // buffers are reused: no line costs a heap allocation once they have
    // grown.
    std::string flagText;        // access-flag words
    std::string descriptorText;  // a method descriptor
    std::string nameText;        // xml: a simple class name
    std::string typeText;        // xml: a readable type name
    std::string packageText;     // xml: the package of a class
    std::string className;       // the listing's method header: the readable class name
};
