// Archives for the tests, made with real tools (Python's zipfile and the zip
// command, the ones that the build found: KIV_PYTHON3 and KIV_ZIP), and
// small helpers that find and patch single fields of them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.h"
#include "support/run_tool.h"

using kivtest::Bytes;

struct ZipMember {
    std::string name;
    Bytes data;
    bool deflate = false;
};

struct ZipBuildOptions {
    Bytes comment;                 // the archive comment
    bool dataDescriptors = false;  // written through an unseekable stream
};

// Writes an archive with Python's zipfile; throws when that fails.
void makeZipWithPython(const std::string& path, const std::vector<ZipMember>& members,
                       const ZipBuildOptions& options = {});

// Runs a program (looked up on PATH) in cwd with standard input from
// /dev/null; returns its exit status and stores what it printed.
int runCommand(const std::vector<std::string>& argv, const std::string& cwd, std::string* pOutput = nullptr);

// Runs `zip` with the arguments in cwd; throws when it fails.
void runZip(const std::vector<std::string>& args, const std::string& cwd);

// Content: bytes that do not compress, and bytes that compress well.
Bytes noiseBytes(size_t count, uint32_t seed = 1);
Bytes textBytes(size_t count);

// Field offsets of the zip records.
inline constexpr size_t kEocdEntries = 8;
inline constexpr size_t kEocdDirSize = 12;
inline constexpr size_t kEocdDirOffset = 16;
inline constexpr size_t kCentralMethod = 10;
inline constexpr size_t kCentralCompLen = 20;
inline constexpr size_t kCentralUncompLen = 24;
inline constexpr size_t kCentralNameLen = 28;
inline constexpr size_t kCentralLocalOffset = 42;
inline constexpr size_t kLocalNameLen = 26;
inline constexpr size_t kLocalExtraLen = 28;

// Fields read, and patched with the test bytes' writer.
uint16_t getU16(const Bytes& bytes, size_t offset);
uint32_t getU32(const Bytes& bytes, size_t offset);
using kivtest::putU16;
using kivtest::putU32;

// Offset of the last end-of-central-directory record.
size_t eocdOffset(const Bytes& zip);
// Offset of the central header of the named member (the first of that name).
size_t centralHeaderOffset(const Bytes& zip, const std::string& name);
// Offset of the named member's local header, and of its data.
size_t localHeaderOffset(const Bytes& zip, const std::string& name);
size_t dataOffset(const Bytes& zip, const std::string& name);

// A fresh directory per test.
class TempDirTest : public testing::Test {
protected:
    TempDirTest() : dir_(makeTempDir()) {}
    ~TempDirTest() override { removeTree(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};
