// The context of one dump: the settings it was asked for, where its results
// go, and everything the printers cache or reuse while they print.
//
// The driver makes one context for each input it handles, binds it to the
// parsed image and hands it to every printer, which reaches the image
// through it; nothing in it outlives that input, so one dump leaves nothing
// behind for the next, however many run in one process. The printers keep
// no state of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/debug_info.h"
#include "model/folded_debug_info.h"
#include "model/image_texts.h"
#include "tool/class_data_summary.h"
#include "tool/output.h"
#include "tool/settings.h"

namespace kiv::tool {

// A local variable that the debug-info walk has finished, kept until the
// method's positions are written; its texts point into the image (or are
// the class descriptor of "this").
struct KeptLocalEntry {
    uint16_t reg;
    uint16_t startAddress;
    uint32_t endAddress;
    std::string_view name;
    std::string_view descriptor;
    std::string_view signature;
};

struct DumpContext {
    DumpContext(const DumpSettings& dumpSettings, OutputWriter* writer) : settings(dumpSettings), out(writer) {}
    DumpContext(const DumpContext&) = delete;
    DumpContext& operator=(const DumpContext&) = delete;

    DumpSettings settings;
    // Where the results go: the caller's writer, which outlives the context.
    OutputWriter* out;

    // Serves the image from now on: its texts, folded streams and class-data
    // summaries start afresh.
    void bind(const model::KivImage* image) {
        model::bindImageTexts(&texts, image);
        debugFolds.streams.clear();
        classData = ClassDataSummaries{};
    }
    // The image that the context serves.
    const model::KivImage* image() const { return texts.pImage; }

    // The image's texts, resolved once each for every printer.
    model::ImageTexts texts;
    // What has been learnt of the image's class data items.
    ClassDataSummaries classData;
    // The summary of the class data item at classDataOff under the run's
    // filter; it lasts until the next one is asked for.
    const ClassDataSummary& classDataSummary(uint32_t classDataOff) {
        return summarizeClassData(&classData, image(), classDataOff, settings.publicApiOnly);
    }
    // The register table of the debug-info walks.
    model::DebugInfoScratch debugScratch;
    // The debug-info streams that many methods may name, folded.
    model::FoldedDebugInfoTable debugFolds;

    // The local variables of the method being printed, while they are few.
    std::vector<KeptLocalEntry> keptLocals;

    // The readable class name of the listing's method header, kept so that
    // its buffer is reused: no header costs a heap allocation once it has
    // grown.
    std::string className;
};

}  // namespace kiv::tool
