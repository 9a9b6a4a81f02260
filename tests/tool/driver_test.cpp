// The per-file driver run in this process, file after file, with settings
// that change from call to call: each call prints exactly what the tool
// prints for that file alone, so nothing of one call reaches the next.
#include "tool/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/opt_file_builder.h"
#include "support/sample_image.h"
#include "support/zip_helpers.h"
#include "tool/output_capture.h"
#include "tool/settings_for.h"

namespace {

using kivtest::BuiltImage;

struct DumpRun {
    std::vector<std::string> options;
    std::string file;
};

TEST_F(E2eTest, RepeatedInProcessRunsPrintWhatTheToolPrints) {
    const BuiltImage sample = buildSampleImage();
    const std::string plain = put("sample.kiv", sample.bytes);
    kivtest::OptFileContents contents;
    contents.chunks = {{kivtest::chunkTag("RMAP"),
                        kivtest::buildRegisterMapPool({{.methods = {{.format = kRegisterMapNone}}}})}};
    const std::string optimised = put("opt.kiv", kivtest::buildOptFile(sample.bytes, contents).bytes);
    const std::string archive = dir_ + "/sample.zip";
    makeZipWithPython(archive, {{"classes.kiv", Bytes(sample.bytes.begin(), sample.bytes.end()), true}});
    const std::string broken = put("broken.kiv", std::vector<uint8_t>(200, 0x5a));

    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"-d"}, {"-f", "-h"}, {"-l", "xml"}, {"-m"}, {"-c"}, {"-d", "-i"}, {"-l", "xml", "-l", "plain", "-d"},
    };
    std::vector<DumpRun> runs;
    for (const std::vector<std::string>& options : optionSets) {
        for (const std::string& file : {plain, optimised, archive, broken}) runs.push_back({options, file});
    }

    std::vector<ToolResult> expected;
    for (const DumpRun& run : runs) {
        std::vector<std::string> args = run.options;
        args.push_back(run.file);
        expected.push_back(runKivdump(args));
    }
    // Twice through all of them, so that every run follows some other one.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t k = 0; k < runs.size(); ++k) {
            const DumpRun& run = runs[k];
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", run " << k << ": " << run.file);
            const DumpSettings settings = settingsFor(run.options);
            OutputCapture capture;
            const int result = handleInputFile(&settings, capture.sink(), run.file.c_str());
            EXPECT_EQ(capture.out(), expected[k].out);
            EXPECT_EQ(capture.err(), expected[k].err);
            EXPECT_EQ(result == 0 ? 0 : 1, expected[k].status);
        }
    }
}

}  // namespace
