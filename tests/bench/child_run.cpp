#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double cpuSecondsOf(const struct rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

ChildRun runChild(const std::function<void()>& body, const ChildOptions& options) {
    const bool piped = options.pipedStream >= 0;
    int pipeFds[2] = {-1, -1};
    if (piped && pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        close(devNull);
        if (piped) {
            dup2(pipeFds[1], options.pipedStream);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        body();
        _exit(127);
    }

    // The pipe is read as the child writes, so that it never blocks on a
    // full pipe; with a wall-time limit nothing waits longer than a few
    // milliseconds, so that the limit is checked.
    int fd = -1;
    if (piped) {
        close(pipeFds[1]);
        fd = pipeFds[0];
    }
    const bool limited = options.wallLimitSeconds > 0;
    std::vector<char> buffer(piped ? 1 << 20 : 0);
    ChildRun run;
    bool reaped = false;
    int status = 0;
    struct rusage usage {};
    while (!reaped || fd >= 0) {
        if (fd >= 0) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, limited ? 20 : -1) > 0) {
                const ssize_t n = read(fd, buffer.data(), buffer.size());
                if (n > 0) {
                    options.bytes(buffer.data(), static_cast<size_t>(n));
                } else {
                    close(fd);
                    fd = -1;
                }
            }
        } else if (!limited) {
            reaped = wait4(pid, &status, 0, &usage) == pid;
        } else {
            usleep(2000);
        }
        if (!reaped && wait4(pid, &status, WNOHANG, &usage) == pid) reaped = true;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (limited && !reaped && !run.killed && wall > options.wallLimitSeconds) {
            kill(pid, SIGKILL);
            run.killed = true;
        }
    }
    run.cpuSeconds = cpuSecondsOf(usage);
    run.maxRssKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void execProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
}
