#include "platform/diagnostics.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/descriptor_io.h"

namespace kiv::platform {

namespace {

ResultsFlush gResultsFlush;

}  // namespace

ResultsFlush setResultsFlush(ResultsFlush flush) {
    const ResultsFlush previous = gResultsFlush;
    gResultsFlush = flush;
    return previous;
}

void diagnosticText(const char* text, size_t n) {
    if (gResultsFlush.pFlush != nullptr) gResultsFlush.pFlush(gResultsFlush.pContext);
    // Straight to the descriptor, whole; a failure there has nowhere to be told.
    if (n > 0) (void)writeAll(STDERR_FILENO, text, n);
}

namespace {

__attribute__((format(printf, 1, 0))) void diagnosticV(const char* format, va_list args) {
    char small[1024];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    const size_t length = static_cast<size_t>(n);
    if (length < sizeof small) {
        va_end(again);
        diagnosticText(small, length);
        return;
    }
    // A long text (one that quotes a long name): formatted whole on the heap,
    // or, where that memory cannot be had, as much of it as the small buffer holds.
    std::unique_ptr<char[]> large(new (std::nothrow) char[length + 1]);
    if (large == nullptr) {
        va_end(again);
        const bool newline = format[0] != '\0' && format[std::strlen(format) - 1] == '\n';
        const size_t keep = sizeof small - sizeof kCutMark - 1;
        std::memcpy(small + keep, kCutMark, sizeof kCutMark - 1);
        size_t cut = keep + sizeof kCutMark - 1;
        if (newline) small[cut++] = '\n';
        diagnosticText(small, cut);
        return;
    }
    std::vsnprintf(large.get(), length + 1, format, again);
    va_end(again);
    diagnosticText(large.get(), length);
}

}  // namespace

void diagnostic(const char* format, ...) {
    va_list args;
    va_start(args, format);
    diagnosticV(format, args);
    va_end(args);
}

}  // namespace kiv::platform
