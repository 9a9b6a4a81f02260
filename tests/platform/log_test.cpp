#include "platform/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

using namespace kiv::platform;

TEST(PlatformLog, CaptureSeesEveryPriorityAsFormatted) {
    LogCapture capture;
    KLOGD("creating %s\n", "table");
    KLOGE("bad magic number (0x%02x %02x %02x %02x)\n", 0x7a, 0x7a, 0x7a, 0x7a);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{LOG_DEBUG, "creating table\n"},
                                                     {LOG_ERROR, "bad magic number (0x7a 7a 7a 7a)\n"}}));
}

TEST(PlatformLog, HostOutputIsOneLineOnStandardErrorWithoutDebug) {
    // No LogCapture is alive here, so the messages take the host's path. Standard output is caught
    // too, to show that nothing goes there.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    KLOGD("dropped\n");
    KLOGI("Unknown chunk\n");
    KLOGW("warn without newline");
    KLOGE("bad magic number (0x%02x %02x %02x %02x)\n", 0x7a, 0x7a, 0x7a, 0x7a);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "I/karnisvm: Unknown chunk\nW/karnisvm: warn without newline\n"
                   "E/karnisvm: bad magic number (0x7a 7a 7a 7a)\n");
}

TEST(PlatformLog, ZeroCharactersDoNotCutTheLine) {
    testing::internal::CaptureStderr();
    KLOGI("tag (%c%c) size=%d\n", 'A', '\0', 5);
    // The length of 28 is given because a string built from the bare literal would end at the
    // embedded zero.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("I/karnisvm: tag (A\0) size=5\n", 28));
    LogCapture capture;
    KLOGI("(%c)\n", '\0');
    EXPECT_EQ(capture.lines()[0].text, std::string("(\0)\n", 4));
}

TEST(PlatformLog, MessagesUpToTheLimitAreWholeAndLongerOnesAreCutWithTheirMark) {
    const std::string fits(kLogMessageLimit - 1, 'x');
    const std::string huge(1u << 20, 'z');
    // Cut at the limit: the mark, then the message's newline where its format has one.
    const std::string cutWithNewline = "Bad string '" + std::string(kLogMessageLimit - 12 - 6, 'z') + "[...]\n";
    {
        LogCapture capture;
        KLOGE("%s\n", fits.c_str());
        KLOGE("%s", (fits + "y").c_str());
        KLOGE("Bad string '%s'\n", huge.c_str());
        KLOGE("%s", huge.c_str());
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                       {LOG_ERROR, fits + "\n"},
                                       {LOG_ERROR, fits + "y"},
                                       {LOG_ERROR, cutWithNewline},
                                       {LOG_ERROR, std::string(kLogMessageLimit - 5, 'z') + "[...]"},
                                   }));
        EXPECT_EQ(cutWithNewline.size(), kLogMessageLimit);
    }
    // The host output: one line of the cut message.
    testing::internal::CaptureStderr();
    KLOGE("Bad string '%s'\n", huge.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/karnisvm: " + cutWithNewline);
}
