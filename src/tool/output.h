// The output writer: every result of the dump goes to its output sink
// through these calls. The sink is standard output, fully buffered with a
// large buffer, unless a caller (a test, a harness running the dump in
// process) hands in another stream; nothing flushes it per line.
// printf-style output is for rare lines; the per-member and
// per-instruction paths build their text and append it with outWrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

// Where the results of a dump go.
struct OutputSink {
    FILE* stream;
};

// Gives standard output its large buffer; called once before any output.
void setUpOutput();

inline void outWrite(OutputSink out, const char* text, size_t length) {
    fwrite_unlocked(text, 1, length, out.stream);
}
inline void outText(OutputSink out, std::string_view text) {
    outWrite(out, text.data(), text.size());
}
inline void outChar(OutputSink out, char c) {
    putc_unlocked(c, out.stream);
}
void outPrintf(OutputSink out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The texts one after another: for lines made of fixed labels and values.
inline void outTexts(OutputSink out, std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) outText(out, t);
}
// A number as "%d" / "%u" would print it.
void outDecimal(OutputSink out, int64_t value);
// A number as "%0Nx" would print it: lower-case hex, at least `minDigits` digits.
void outHex(OutputSink out, uint32_t value, int minDigits);

// Flushes what is buffered; false when the sink could not be written
// (errno tells why).
bool finishOutput(OutputSink out);

// Fixed-width lower-case hex and plain decimal into a caller's buffer; each
// returns the position after what it wrote.
inline constexpr char kHexDigits[] = "0123456789abcdef";
inline char* putHex(char* out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xf];
        value >>= 4;
    }
    return out + digits;
}
char* putUnsigned(char* out, uint64_t value);
char* putSigned(char* out, int64_t value);
