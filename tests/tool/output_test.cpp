// The output writer: whatever the sizes of the pieces, and however the
// descriptor takes them, everything comes out whole and in order; a failed
// write is kept for finish().
#include "tool/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "tool/output_capture.h"

using namespace kiv::tool;

namespace {

// Writes pieces of every size through every call of the writer, from
// single characters to a text several times the buffer's size, and returns
// what it wrote.
std::string writePieces(OutputWriter& out) {
    std::string expected;
    const std::string large(3 * OutputWriter::kBufferSize + 17, 'L');
    for (int round = 0; round < 40; ++round) {
        std::string piece;
        for (int k = 0; k < (round * 37) % 5000; ++k) piece += static_cast<char>('a' + (round + k) % 26);
        out.add(piece);
        expected += piece;
        out.add(" literal ");
        expected += " literal ";
        out.addDecimal(-round * 1000003LL);
        expected += std::to_string(-round * 1000003LL);
        out.add('|');
        expected += '|';
        char* p = out.reserve(OutputWriter::kMaxReserve);
        for (size_t k = 0; k < 1000; ++k) p[k] = static_cast<char>('0' + k % 10);
        out.commit(p + 1000);
        for (size_t k = 0; k < 1000; ++k) expected += static_cast<char>('0' + k % 10);
        out.printf("<%d:%s>", round, round % 7 == 0 ? large.c_str() : "p");
        expected += "<" + std::to_string(round) + ":" + (round % 7 == 0 ? large : "p") + ">";
        if (round % 9 == 0) {
            out.add(large);
            expected += large;
        }
    }
    return expected;
}

TEST(OutputWriter, StreamGetsEveryPieceInOrder) {
    OutputCapture capture;
    const std::string expected = writePieces(*capture.sink());
    EXPECT_EQ(capture.out(), expected);
}

void ignoreSignal(int) {}

// Over a pipe that a slow reader empties while a timer interrupts the
// writer again and again, write(2) returns short counts and EINTR; nothing
// is lost or repeated.
TEST(OutputWriter, DescriptorGetsEverythingThroughShortAndInterruptedWrites) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char buffer[1500];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
        }
    });

    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: blocked writes are cut short
    sigaction(SIGALRM, &action, &saved);
    const itimerval often{{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &often, nullptr);

    std::string expected;
    {
        OutputWriter out(fds[1]);
        for (int k = 0; k < 3; ++k) expected += writePieces(out);
        EXPECT_TRUE(out.finish());
        EXPECT_EQ(out.error(), 0);
    }
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(OutputWriter, FailedWriteIsKeptForFinish) {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    OutputWriter out(full);
    writePieces(out);  // output after the failure is dropped
    EXPECT_FALSE(out.finish());
    EXPECT_EQ(out.error(), ENOSPC);
    out.add("more");
    EXPECT_FALSE(out.finish());
    EXPECT_EQ(out.error(), ENOSPC);
    close(full);
}

}  // namespace
