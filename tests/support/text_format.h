// printf-style formatting into a std::string, for expected texts.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

__attribute__((format(printf, 1, 2))) inline std::string textf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // A text of 512 characters or more lands here, since small also needs room for the NUL. The
    // extra byte is for that NUL and is cut off below.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up args.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    return text;
}
