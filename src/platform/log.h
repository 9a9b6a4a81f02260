// Host stand-in for the platform log.
//
// Library code reports through the platform's log entry,
// __vestral_log_print, with a priority, a tag and a printf-style message;
// this host has no such log, so the entry is defined here. On this host every message of priority info and
// above becomes one line on standard error ("E/karnisvm: text"), after the
// results buffered before it; debug messages are dropped. Nothing is ever
// written to standard output.
//
// As a platform log does, the log holds a message of at most
// kLogMessageLimit bytes: a longer one is cut there and ends with kCutMark,
// followed by its newline, so a message that quotes a huge text costs
// neither memory nor a flood. A capture (setLogCapture, in
// platform/descriptor_io.h) receives every message in place of the host
// output.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kiv::platform {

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

#define KLOGD(...) ::__vestral_log_print(::kiv::platform::LOG_DEBUG, ::kiv::platform::kLogTag, __VA_ARGS__)
#define KLOGI(...) ::__vestral_log_print(::kiv::platform::LOG_INFO, ::kiv::platform::kLogTag, __VA_ARGS__)
#define KLOGW(...) ::__vestral_log_print(::kiv::platform::LOG_WARN, ::kiv::platform::kLogTag, __VA_ARGS__)
#define KLOGE(...) ::__vestral_log_print(::kiv::platform::LOG_ERROR, ::kiv::platform::kLogTag, __VA_ARGS__)

}  // namespace kiv::platform

// The platform log's entry: a C function of the platform's own name.
extern "C" int __vestral_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
