/*
 * Formats a message and passes it to the installed capture, or without one writes it to standard
 * error if its priority is info or above. The capture and its context are plain globals read
 * without a lock, so setLogCapture must not run while another thread logs.
 */
#include "platform/log.h"

#include <cstdio>
#include <string>

namespace {

LogCaptureFn gCapture = nullptr;
void* gCaptureContext = nullptr;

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

}  // namespace

void setLogCapture(LogCaptureFn capture, void* context) {
    gCapture = capture;
    gCaptureContext = context;
}

int kivLogPrint(int priority, const char* tag, const char* format, ...) {
    char small[512];
    std::string large;
    const char* text = small;

    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return -1;
    // n does not count the terminating zero: 511 characters still fit in small, 512 do not.
    if (static_cast<size_t>(n) >= sizeof small) {
        large.resize(static_cast<size_t>(n) + 1);
        // The first vsnprintf used up args, so the list has to be started again.
        va_start(args, format);
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        text = large.c_str();
    }

    size_t len = static_cast<size_t>(n);
    // Comes before the priority test, so a capture also receives debug messages.
    if (gCapture != nullptr) {
        gCapture(gCaptureContext, priority, tag, text, len);
        return n;
    }
    if (priority < LOG_INFO) return n;

    // One line per message: the message's own trailing newline is not doubled.
    while (len > 0 && text[len - 1] == '\n') --len;
    std::fprintf(stderr, "%c/%s: ", priorityLetter(priority), tag);
    // Written by length, since a zero byte from %c would end a %s early.
    std::fwrite(text, 1, len, stderr);
    std::fputc('\n', stderr);
    return n;
}
