// The per-file driver run in this process, file after file, with settings
// that change from call to call: each call prints exactly what the tool
// prints for that file alone, so nothing of one call reaches the next, and
// memory that cannot be had for one file fails that file alone.
#include "tool/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/opt_file_builder.h"
#include "support/sample_image.h"
#include "support/sanitizer.h"
#include "support/zip_helpers.h"
#include "tool/output_capture.h"
#include "tool/settings_for.h"

using namespace kiv::model;
using namespace kiv::tool;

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

// Memory that cannot be had for one file fails that file alone, with one
// line on standard error that names what the memory was for, and the next
// file is dumped as it is on its own. The files are handled in a child
// whose address space is held to what it has, the big file's mapping and a
// few MB more: the big file's text table does not fit in that.
TEST_F(E2eTest, MemoryThatCannotBeHadFailsThatFileAlone) {
#ifdef KIV_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#else
    // The bytes of address space that this process holds.
    const auto addressSpaceInUse = [] {
        unsigned long long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm != nullptr) {
            if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    };
    const BuiltImage sample = buildSampleImage();
    const std::string small = put("sample.kiv", sample.bytes);
    const ToolResult alone = runKivdump({small});
    ASSERT_EQ(alone.status, 0);

    // An optimised file (never verified) whose inner image is the sample
    // padded with 16 MB of zeros and claims as many string ids as its bytes
    // hold: a slot of 8 bytes for each 4-byte id, twice the padding.
    std::string big;
    uint64_t slotBytes = 0;
    uint64_t bigSize = 0;
    {
        kivtest::Bytes inner = sample.bytes;
        inner.resize(inner.size() + (16u << 20), 0);
        const uint32_t innerSize = static_cast<uint32_t>(inner.size());
        kivtest::putU32(inner, 0x20, innerSize);    // file_size
        kivtest::putU32(inner, 0x38, 0xffffffffu);  // string_ids_size
        uint32_t stringIdsOff;
        std::memcpy(&stringIdsOff, inner.data() + 0x3c, 4);
        slotBytes = uint64_t{(innerSize - stringIdsOff) / 4} * 8;
        kivtest::BuiltOptFile file = kivtest::buildOptFile(inner);
        file.fixChecksums();
        bigSize = file.bytes.size();
        big = put("big.kiv", file.bytes);
    }

    const std::string outPath = dir_ + "/out.txt";
    const std::string errPath = dir_ + "/err.txt";
    const DumpSettings settings = settingsFor({});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        FILE* outFile = std::fopen(outPath.c_str(), "w");
        if (errFd < 0 || outFile == nullptr || dup2(errFd, STDERR_FILENO) < 0) _exit(100);
        int status = 0;
        {
            OutputWriter out(outFile);
            constexpr uint64_t kRoom = 8u << 20;
            const uint64_t limit = addressSpaceInUse() + bigSize + kRoom;
            const struct rlimit held = {limit, limit};
            if (slotBytes <= kRoom || setrlimit(RLIMIT_AS, &held) != 0) _exit(101);
            if (handleInputFile(&settings, &out, big.c_str()) != -1) status |= 1;
            if (handleInputFile(&settings, &out, small.c_str()) != 0) status |= 2;
            if (!out.finish()) status |= 4;
        }
        std::fclose(outFile);
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<unsigned char> out = readFile(outPath);
    const std::vector<unsigned char> err = readFile(errPath);
    EXPECT_EQ(std::string(out.begin(), out.end()), "Processing '" + big + "'...\n" + alone.out);
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "ERROR: unable to allocate text table (" + std::to_string(slotBytes) + " bytes)\n" + alone.err);
#endif
}

}  // namespace
