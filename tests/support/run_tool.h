// Runs the built kivdump binary and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
    int status = -1;      // the exit status, or 128 + signal number
    std::string out;      // standard output
    std::string err;      // standard error
};

// How the program's standard output and standard error are collected.
enum class Streams {
    kApart,   // each in a file of its own: out and err
    kMerged,  // both on one pipe, in the order written: all in out
};

// Runs a program (looked up on PATH) with standard input from /dev/null.
ToolResult runProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                      Streams streams = Streams::kApart);

// Runs kivdump with the given arguments (the program name is added) in the
// working directory `cwd` (the current one when empty).
ToolResult runKivdump(const std::vector<std::string>& args, const std::string& cwd = "",
                      Streams streams = Streams::kApart);

// A fresh, empty directory for one test, removed by the caller with removeTree.
std::string makeTempDir();
void removeTree(const std::string& path);

// Whole-file helpers.
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readFile(const std::string& path);
bool fileExists(const std::string& path);
