// Standard output that cannot be written: a failed write is reported once,
// after every file was handled, and fails the run; a pipe whose reader has
// gone ends the process through SIGPIPE, unless the signal is ignored, when
// it is a failed write like any other.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/sample_image.h"

namespace {

// Runs kivdump with its standard output on `out` and SIGPIPE handled as
// `pipeSignal` says; standard error is collected.
ToolResult runWithOutput(int out, void (*pipeSignal)(int), const std::vector<std::string>& args,
                         const std::string& errPath) {
    std::vector<std::string> argvStore{KIVDUMP_BINARY};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
        signal(SIGPIPE, pipeSignal);
        execv(KIVDUMP_BINARY, argv.data());
        _exit(127);
    }
    ToolResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<unsigned char> err = readFile(errPath);
    result.err.assign(err.begin(), err.end());
    return result;
}

class StandardOutputTest : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        const std::string sample = put("sample.kiv", buildSampleImage().bytes);
        // Far more output than the writer buffers at once.
        args_ = {"-d"};
        for (int k = 0; k < 300; ++k) args_.push_back(sample);
        args_.push_back(dir_ + "/missing.kiv");
    }

    std::vector<std::string> args_;
};

TEST_F(StandardOutputTest, FullDeviceIsReportedOnceAfterEveryFile) {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    const ToolResult r = runWithOutput(full, SIG_DFL, args_, dir_ + "/err");
    close(full);
    EXPECT_EQ(r.status, 1);
    // The missing last file is still handled, and its message comes first.
    EXPECT_EQ(r.err, fill("ERROR: unable to open '{dir}/missing.kiv': No such file or directory\n"
                          "ERROR: unable to write standard output: No space left on device\n",
                          {{"dir", dir_}}));
}

TEST_F(StandardOutputTest, ClosedPipeEndsTheProcessBySignalOrFailsTheWrite) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as by default");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        const ToolResult r = runWithOutput(fds[1], ignored ? SIG_IGN : SIG_DFL, args_, dir_ + "/err");
        close(fds[1]);
        if (!ignored) {
            // The first write ends the process, long before the missing file.
            EXPECT_EQ(r.status, 128 + SIGPIPE);
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, fill("ERROR: unable to open '{dir}/missing.kiv': No such file or directory\n"
                              "ERROR: unable to write standard output: Broken pipe\n",
                              {{"dir", dir_}}));
    }
}

}  // namespace
