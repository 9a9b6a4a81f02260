// Captures the platform log for the lifetime of the object.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/log.h"

struct LogLine {
    int priority;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// How a failed comparison shows a line: its priority and its text quoted,
// in every test that compares log lines.
inline void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "{" << line.priority << ", \"";
    for (char c : line.text) {
        if (c == '\n') *os << "\\n";
        else if (c == '"' || c == '\\') *os << '\\' << c;
        else *os << c;
    }
    *os << "\"}";
}

class LogCapture {
public:
    LogCapture() { kiv::platform::setLogCapture(&LogCapture::record, this); }
    ~LogCapture() { kiv::platform::setLogCapture(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const { return lines_; }
    // The texts of the lines at or above a priority, in order.
    std::vector<std::string> texts(int minPriority = kiv::platform::LOG_VERBOSE) const {
        std::vector<std::string> out;
        for (const LogLine& l : lines_)
            if (l.priority >= minPriority) out.push_back(l.text);
        return out;
    }
    void clear() { lines_.clear(); }

private:
    static void record(void* self, int priority, const char*, const char* text, size_t length) {
        static_cast<LogCapture*>(self)->lines_.push_back({priority, std::string(text, length)});
    }
    std::vector<LogLine> lines_;
};
