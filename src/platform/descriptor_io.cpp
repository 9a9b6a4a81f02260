#include "platform/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace kiv::platform {

namespace {

WriteCall gWriteCall = nullptr;
LogCapturer gLogCapturer;

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

int64_t readAll(int fd, void* buf, uint64_t count) {
    uint8_t* out = static_cast<uint8_t*>(buf);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int writeAll(int fd, const void* buf, size_t count, ShortWriteNote onShort, void* context) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (count > 0) {
        errno = 0;
        const ssize_t n = gWriteCall != nullptr ? gWriteCall(fd, p, count) : write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || static_cast<size_t>(n) > count) return n < 0 && errno != 0 ? errno : EIO;
        if (static_cast<size_t>(n) < count && onShort != nullptr) onShort(context, static_cast<size_t>(n), count);
        p += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

void setWriteCall(WriteCall call) {
    gWriteCall = call;
}

void setLogCapture(LogCaptureFn capture, void* context) {
    gLogCapturer = {capture, context};
}

LogCapturer installedLogCapture() {
    return gLogCapturer;
}

}  // namespace kiv::platform
