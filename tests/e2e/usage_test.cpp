// The command line: usage errors and their exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace {

// Runs the tool with faulty command lines and compares its exit status and both output streams
// exactly with fixed text. Each parameterised case supplies the arguments and the error lines
// expected ahead of the usage text, and one shared test body checks them against status 2. Two
// further tests pass well-formed options with files that cannot be handled; those runs end with
// status 1 and print no usage.
const char kUsage[] =
    "kivdump: print the contents of KIV files\n"
    "\n"
    "kivdump: [-c] [-d] [-f] [-h] [-i] [-l layout] [-m] [-t tempfile] kivfile...\n"
    "\n"
    " -c : verify checksum and exit\n"
    " -d : disassemble code sections\n"
    " -f : display summary information from file header\n"
    " -h : display file header details\n"
    " -i : ignore checksum failures\n"
    " -l : output layout, either 'plain' or 'xml'\n"
    " -m : dump register maps (and nothing else)\n"
    " -t : temp file name (defaults to /sdcard/kiv-temp-*)\n";

// The name becomes the test's suffix, so it must be unique and made of letters and digits. An
// empty errBeforeUsage means the usage text stands alone.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string errBeforeUsage;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// UsageCase; without it a failing case is shown as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, PrintTheirLinesAndTheUsageAndExit2) {
    const UsageCase& c = GetParam();
    ToolResult r = runKivdump(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.errBeforeUsage + kUsage);
}

// None of these files exists: a usage error touches no file.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    testing::Values(UsageCase{"NoArguments", {}, "kivdump: no file specified\n"},
                    UsageCase{"ChecksumAndIgnore", {"-c", "-i", "missing.kiv"}, "Can't specify both -c and -i\n"},
                    UsageCase{"BothLines", {"-c", "-i"}, "kivdump: no file specified\nCan't specify both -c and -i\n"},
                    UsageCase{"UnknownOption", {"-x"},
                              std::string(KIVDUMP_BINARY) + ": invalid option -- 'x'\nkivdump: no file specified\n"},
                    UsageCase{"MissingArgument", {"missing.kiv", "-t"},
                              std::string(KIVDUMP_BINARY) + ": option requires an argument -- 't'\n"},
                    UsageCase{"LayoutInCapitals", {"-l", "XML", "missing.kiv"}, ""},
                    UsageCase{"LayoutMissing", {"-l"},
                              std::string(KIVDUMP_BINARY) +
                                  ": option requires an argument -- 'l'\nkivdump: no file specified\n"}),
    [](const testing::TestParamInfo<UsageCase>& param) { return std::string(param.param.name); });

// Status 1, not 2: the arguments were sound, and the first failure does not stop the second file.
TEST(CommandLine, MissingFileFailsWithExit1AndLaterFilesStillRun) {
    ToolResult r = runKivdump({"nofile1.kiv", "nofile2.kiv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'nofile1.kiv'...\nProcessing 'nofile2.kiv'...\n");
    EXPECT_EQ(r.err,
              "ERROR: unable to open 'nofile1.kiv': No such file or directory\n"
              "ERROR: unable to open 'nofile2.kiv': No such file or directory\n");
}

// The name "abcd" lacks an extension and ".kiv" is nothing but one. No <api> frame is printed
// either.
TEST(CommandLine, ShortNamesAreRefused) {
    ToolResult r = runKivdump({"-l", "xml", "abcd", ".kiv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ERROR: filename must end in .kiv, .zip, .jar, or .zup\n"
              "ERROR: filename must end in .kiv, .zip, .jar, or .zup\n");
}

}  // namespace
