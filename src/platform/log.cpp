#include "platform/log.h"

#include <cstdio>
#include <cstring>

#include "platform/descriptor_io.h"
#include "platform/diagnostics.h"

namespace kiv::platform {

namespace {

char priorityLetter(int priority) {
    switch (priority) {
    case LOG_VERBOSE: return 'V';
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARN: return 'W';
    case LOG_ERROR: return 'E';
    case LOG_FATAL: return 'F';
    default: return '?';
    }
}

// Formats a message into buffer (kLogMessageLimit + 1 bytes), cut at the
// limit; returns its length.
__attribute__((format(printf, 2, 0))) size_t formatLogMessage(char* buffer, const char* format, va_list args) {
    const int n = std::vsnprintf(buffer, kLogMessageLimit + 1, format, args);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) <= kLogMessageLimit) return static_cast<size_t>(n);
    // Cut: the message's newline, which its format ends with, stays last.
    const size_t formatLength = std::strlen(format);
    const bool newline = formatLength > 0 && format[formatLength - 1] == '\n';
    size_t keep = kLogMessageLimit - (sizeof kCutMark - 1) - (newline ? 1 : 0);
    std::memcpy(buffer + keep, kCutMark, sizeof kCutMark - 1);
    keep += sizeof kCutMark - 1;
    if (newline) buffer[keep++] = '\n';
    return keep;
}

}  // namespace

}  // namespace kiv::platform

using namespace kiv::platform;

extern "C" int __vestral_log_print(int priority, const char* tag, const char* format, ...) {
    // The host line: "P/tag: " and the message, ending in one newline.
    constexpr size_t kPrefixRoom = 64;
    char line[kPrefixRoom + kLogMessageLimit + 2];
    int prefix = 0;
    const LogCapturer capturer = installedLogCapture();
    const bool shown = capturer.pCapture == nullptr && priority >= LOG_INFO;
    if (capturer.pCapture == nullptr && !shown) return 0;
    if (shown) {
        prefix = std::snprintf(line, kPrefixRoom, "%c/%s: ", priorityLetter(priority), tag);
        if (prefix < 0 || static_cast<size_t>(prefix) >= kPrefixRoom) prefix = 0;
    }
    char* message = line + prefix;

    va_list args;
    va_start(args, format);
    size_t len = formatLogMessage(message, format, args);
    va_end(args);

    if (capturer.pCapture != nullptr) {
        capturer.pCapture(capturer.pContext, priority, tag, message, len);
        return static_cast<int>(len);
    }
    // One line per message: the message's own trailing newline is not doubled.
    const size_t full = len;
    while (len > 0 && message[len - 1] == '\n') --len;
    message[len] = '\n';
    diagnosticText(line, static_cast<size_t>(prefix) + len + 1);
    return static_cast<int>(full);
}
