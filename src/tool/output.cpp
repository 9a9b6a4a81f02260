#include "tool/output.h"

#include <cerrno>
#include <cstdarg>
#include <string>

#include "platform/descriptor_io.h"

namespace kiv::tool {

using namespace kiv::platform;

OutputWriter::OutputWriter(int fd) : pBuffer(new char[kBufferSize]), descriptor(fd) {
    pNext = pBuffer.get();
    pLimit = pNext + kBufferSize;
}

OutputWriter::OutputWriter(FILE* stream) : pBuffer(new char[kBufferSize]), pStream(stream) {
    pNext = pBuffer.get();
    pLimit = pNext + kBufferSize;
}

OutputWriter::~OutputWriter() {
    makeRoom();
}

void OutputWriter::deliver(const char* bytes, size_t n) {
    if (failed || n == 0) return;
    if (pStream != nullptr) {
        if (fwrite_unlocked(bytes, 1, n, pStream) != n) {
            failed = true;
            errorNumber = errno != 0 ? errno : EIO;
        }
        return;
    }
    const int err = writeAll(descriptor, bytes, n);
    if (err != 0) {
        failed = true;
        errorNumber = err;
    }
}

void OutputWriter::makeRoom() {
    char* const start = pBuffer.get();
    deliver(start, static_cast<size_t>(pNext - start));
    pNext = start;
}

void OutputWriter::appendLong(const char* text, size_t n) {
    makeRoom();
    if (n >= kBufferSize / 2) {
        deliver(text, n);
        return;
    }
    std::memcpy(pNext, text, n);
    pNext += n;
}

void OutputWriter::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    size_t room = static_cast<size_t>(pLimit - pNext);
    const int length = std::vsnprintf(pNext, room, format, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) < room) {
        pNext += length;
    } else if (length >= 0 && static_cast<size_t>(length) < kBufferSize) {
        makeRoom();
        room = static_cast<size_t>(pLimit - pNext);
        pNext += std::vsnprintf(pNext, room, format, again);
    } else if (length >= 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        appendLong(text.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

void OutputWriter::flush() {
    makeRoom();
    if (pStream != nullptr && !failed && std::fflush(pStream) != 0) {
        failed = true;
        errorNumber = errno != 0 ? errno : EIO;
    }
}

bool OutputWriter::finish() {
    flush();
    return !failed;
}

char* putUnsigned(char* out, uint64_t value) {
    char digits[20];
    char* p = digits + sizeof digits;
    while (value >= 100) {
        p -= 2;
        std::memcpy(p, kDecimalPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        p -= 2;
        std::memcpy(p, kDecimalPairs + 2 * value, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    const size_t n = static_cast<size_t>(digits + sizeof digits - p);
    std::memcpy(out, p, n);
    return out + n;
}

char* putSigned(char* out, int64_t value) {
    if (value < 0) {
        *out++ = '-';
        // Negating as unsigned keeps INT64_MIN defined.
        return putUnsigned(out, 0 - static_cast<uint64_t>(value));
    }
    return putUnsigned(out, static_cast<uint64_t>(value));
}

}  // namespace kiv::tool
