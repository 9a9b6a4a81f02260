// Standard error, kept in order with the results.
//
// Every line meant for standard error goes through here: the log's host
// output, the driver's and printers' notices, the open-and-map flow's and
// the extraction's messages, the command line's errors. Before a line goes
// out, the results still buffered for standard output are handed on through
// the flush that their owner has installed, so that no diagnostic comes out
// ahead of output written before it, whatever standard output is (a
// terminal, a pipe, a file, or the same file as standard error). Each call
// writes its text in one piece.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kiv::platform {

// What hands on the buffered results: a function and its context.
struct ResultsFlush {
    void (*pFlush)(void* context) = nullptr;
    void* pContext = nullptr;
};

// Installs flush (none: nothing to hand on) and returns the one it replaces.
ResultsFlush setResultsFlush(ResultsFlush flush);

// Installs a flush for as long as the guard lives, then restores the one before.
class ScopedResultsFlush {
public:
    explicit ScopedResultsFlush(ResultsFlush flush) : previous_(setResultsFlush(flush)) {}
    ~ScopedResultsFlush() { setResultsFlush(previous_); }
    ScopedResultsFlush(const ScopedResultsFlush&) = delete;
    ScopedResultsFlush& operator=(const ScopedResultsFlush&) = delete;

private:
    ResultsFlush previous_;
};

// The mark that ends a text cut short (before its newline, which stays).
inline constexpr char kCutMark[] = "[...]";

// Writes n bytes of text to standard error, after the buffered results.
void diagnosticText(const char* text, size_t n);
// printf-style, to standard error, after the buffered results. A text of any
// length comes out whole.
void diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kiv::platform
