// Shared pieces of the end-to-end tests: a per-test directory, writing
// images there, running the binary.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/run_tool.h"

class E2eTest : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override { removeTree(dir_); }

    // Writes bytes to a file of the test's directory and returns its path.
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        writeFile(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        return path;
    }

    std::string dir_;
};
