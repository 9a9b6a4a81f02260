// Host stand-in for the platform log.
//
// Library code reports through kivLogPrint with a priority, a tag and a
// printf-style message. On this host every message of priority info and
// above becomes one line on standard error ("E/karnisvm: text"), after the
// results buffered before it; debug messages are dropped. Nothing is ever
// written to standard output.
//
// As a platform log does, the log holds a message of at most
// kLogMessageLimit bytes: a longer one is cut there and ends with kCutMark,
// followed by its newline, so a message that quotes a huge text costs
// neither memory nor a flood.
#pragma once

#include <cstdarg>
#include <cstddef>

enum LogPriority : int {
    LOG_VERBOSE = 2,
    LOG_DEBUG = 3,
    LOG_INFO = 4,
    LOG_WARN = 5,
    LOG_ERROR = 6,
    LOG_FATAL = 7,
};

// The most bytes of one message, its newline included.
inline constexpr size_t kLogMessageLimit = 4096;

// The tag of every message of this system.
inline constexpr const char* kLogTag = "karnisvm";

int kivLogPrint(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A capture receives every message, of every priority, as the log holds it
// (cut at the limit; trailing newline included; `length` bytes, which may
// hold a zero byte that a %c argument put there) instead of the host output. Tests install
// one to assert on the log lines; null restores the host output.
using LogCaptureFn = void (*)(void* context, int priority, const char* tag, const char* text, size_t length);
void setLogCapture(LogCaptureFn capture, void* context);

#define KLOGD(...) kivLogPrint(LOG_DEBUG, kLogTag, __VA_ARGS__)
#define KLOGI(...) kivLogPrint(LOG_INFO, kLogTag, __VA_ARGS__)
#define KLOGW(...) kivLogPrint(LOG_WARN, kLogTag, __VA_ARGS__)
#define KLOGE(...) kivLogPrint(LOG_ERROR, kLogTag, __VA_ARGS__)
