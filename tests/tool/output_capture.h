// Collects what the printers write to the capture's sink, and what goes to
// standard error, while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tool/output.h"

class OutputCapture {
public:
    OutputCapture() {
        stream_ = open_memstream(&buffer_, &length_);
        writer_ = std::make_unique<kiv::tool::OutputWriter>(stream_);
        testing::internal::CaptureStderr();
    }
    ~OutputCapture() {
        if (stream_ != nullptr) finish();
        std::free(buffer_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Where the printers are to write.
    kiv::tool::OutputWriter* sink() const { return writer_.get(); }

    // Ends the capture; out() and err() hold the texts afterwards.
    void finish() {
        writer_->finish();
        writer_.reset();
        std::fclose(stream_);
        stream_ = nullptr;
        out_.assign(buffer_, length_);
        err_ = testing::internal::GetCapturedStderr();
    }
    const std::string& out() {
        if (stream_ != nullptr) finish();
        return out_;
    }
    const std::string& err() {
        if (stream_ != nullptr) finish();
        return err_;
    }

private:
    FILE* stream_ = nullptr;
    std::unique_ptr<kiv::tool::OutputWriter> writer_;
    char* buffer_ = nullptr;
    size_t length_ = 0;
    std::string out_;
    std::string err_;
};
