/*
 * Sends dump text to a stream and formats numbers by hand into small stack buffers, which are then
 * written in one piece.
 */
#include "tool/output.h"

#include <cstdarg>

namespace {
constexpr size_t kOutputBufferSize = 1 << 20;
// Static storage, because stdio keeps using the buffer until the stream is closed.
char gOutputBuffer[kOutputBufferSize];
}  // namespace

void setUpOutput() {
    std::setvbuf(stdout, gOutputBuffer, _IOFBF, kOutputBufferSize);
}

void outPrintf(OutputSink out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(out.stream, format, args);
    va_end(args);
}

bool finishOutput(OutputSink out) {
    return std::fflush(out.stream) == 0 && !std::ferror(out.stream);
}

char* putUnsigned(char* out, uint64_t value) {
    // The largest 64-bit value has 20 digits; they come out lowest first and are copied back
    // reversed.
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

char* putSigned(char* out, int64_t value) {
    if (value < 0) {
        *out++ = '-';
        // Negating as unsigned keeps INT64_MIN defined.
        return putUnsigned(out, 0 - static_cast<uint64_t>(value));
    }
    return putUnsigned(out, static_cast<uint64_t>(value));
}

void outDecimal(OutputSink out, int64_t value) {
    char text[24];
    outWrite(out, text, static_cast<size_t>(putSigned(text, value) - text));
}

void outHex(OutputSink out, uint32_t value, int minDigits) {
    // 0x12345 with minDigits 4 grows to 5 digits. minDigits may be at most 8, the size of text.
    int digits = minDigits;
    while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
    char text[8];
    outWrite(out, text, static_cast<size_t>(putHex(text, value, digits) - text));
}
