/*
 * Checks the log macros on the host along two paths: into a LogCapture, which records priority and
 * formatted text, and to standard error when no capture exists. Both must keep zero characters,
 * and a captured long message must arrive whole.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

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

TEST(PlatformLog, LongMessagesAreNotCut) {
    LogCapture capture;
    std::string longText(2000, 'x');
    KLOGE("%s\n", longText.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, longText + "\n");
}
