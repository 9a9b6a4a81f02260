#include "platform/descriptor_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"

using namespace kiv::platform;

namespace {

// A write call that takes at most a few bytes at a time, after an
// interruption every other call; a call of `failAt` fails with ENOSPC.
struct Scripted {
    static inline size_t calls = 0;
    static inline size_t failAt = SIZE_MAX;
    static ssize_t write(int fd, const void* buf, size_t count) {
        const size_t call = calls++;
        if (call == failAt) {
            errno = ENOSPC;
            return -1;
        }
        if (call % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, buf, std::min<size_t>(count, 3));
    }
};

struct ScriptedWrites {
    explicit ScriptedWrites(size_t failAt = SIZE_MAX) {
        Scripted::calls = 0;
        Scripted::failAt = failAt;
        setWriteCall(&Scripted::write);
    }
    ~ScriptedWrites() { setWriteCall(nullptr); }
};

std::string drain(int fd) {
    std::string all;
    char chunk[256];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(n));
    return all;
}

TEST(DescriptorIo, WriteAllGoesOnAfterShortAndInterruptedWritesAndTellsOfEachShortOne) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text = "ten bytes!";
    std::vector<std::pair<size_t, size_t>> shorts;
    const ShortWriteNote note = [](void* context, size_t written, size_t asked) {
        static_cast<std::vector<std::pair<size_t, size_t>>*>(context)->push_back({written, asked});
    };
    {
        ScriptedWrites scripted;
        EXPECT_EQ(writeAll(fds[1], text.data(), text.size(), note, &shorts), 0);
    }
    close(fds[1]);
    EXPECT_EQ(drain(fds[0]), text);
    close(fds[0]);
    // Three bytes at a time; the last write takes what is left.
    EXPECT_EQ(shorts, (std::vector<std::pair<size_t, size_t>>{{3, 10}, {3, 7}, {3, 4}}));
}

TEST(DescriptorIo, WriteAllFailsWithTheErrorNumberOrEioWithoutProgress) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        ScriptedWrites scripted(2);
        EXPECT_EQ(writeAll(fds[1], "abcdefgh", 8), ENOSPC);
    }
    EXPECT_EQ(writeAll(-1, "x", 1), EBADF);
    const WriteCall none = [](int, const void*, size_t) -> ssize_t { return 0; };
    setWriteCall(none);
    EXPECT_EQ(writeAll(fds[1], "x", 1), EIO);
    setWriteCall(nullptr);
    EXPECT_EQ(writeAll(fds[1], "", 0), 0);
    close(fds[1]);
    EXPECT_EQ(drain(fds[0]), "abc");
    close(fds[0]);
}

TEST(DescriptorIo, ReadAllGathersShortReadsUpToTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text(5000, 'r');
    std::thread writer([&] {
        for (size_t at = 0; at < text.size(); at += 7) {
            ASSERT_GT(write(fds[1], text.data() + at, std::min<size_t>(7, text.size() - at)), 0);
            if (at % 700 == 0) std::this_thread::yield();
        }
        close(fds[1]);
    });
    std::string got(6000, '\0');
    EXPECT_EQ(readAll(fds[0], got.data(), 4000), 4000);
    EXPECT_EQ(readAll(fds[0], got.data() + 4000, 2000), 1000);
    writer.join();
    got.resize(5000);
    EXPECT_EQ(got, text);
    close(fds[0]);
    EXPECT_EQ(readAll(-1, got.data(), 1), -1);
}

TEST(DescriptorIo, StandardErrorLinesGoThroughTheWriteCallWhole) {
    testing::internal::CaptureStderr();
    {
        ScriptedWrites scripted;
        diagnostic("a line of %d characters\n", 24);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a line of 24 characters\n");
    EXPECT_GE(Scripted::calls, 8u);
}

}  // namespace
