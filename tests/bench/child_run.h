// A measured child process of the benchmarks: forked, its standard input
// from /dev/null and its standard output and standard error to /dev/null
// or one of them to a pipe that the parent reads as it comes, reaped with
// its resource usage.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ChildRun {
    double cpuSeconds = 0;  // user and system time of the child
    long maxRssKb = 0;      // peak resident memory of the child
    int status = -1;        // exit status, or 128 + signal number
    bool killed = false;    // by the wall-time limit
};

struct ChildOptions {
    // STDOUT_FILENO or STDERR_FILENO: the stream whose bytes go to `bytes`
    // (the other goes to /dev/null); -1: both go to /dev/null.
    int pipedStream = -1;
    std::function<void(const char* data, size_t size)> bytes;
    // Beyond this wall time the child is killed; 0: no limit.
    double wallLimitSeconds = 0;
};

// Runs `body` in the child, which exits with status 127 if the body
// returns (an exec that failed).
ChildRun runChild(const std::function<void()>& body, const ChildOptions& options = {});

// Replaces the child by the program, with its arguments after it; returns
// only if the exec fails.
void execProgram(const std::string& program, const std::vector<std::string>& args);
