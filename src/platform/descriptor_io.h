// Descriptors: their one owner, whole reads and writes of them, and the
// seams through which tests stand in for the system's output.
//
// Every read or write of a descriptor that must move a whole count of bytes
// goes through here: the output writer's delivery, standard error's lines,
// the extraction's output and the zip reader's reads. Interrupted calls are
// made again and short ones continued. The seams: the write call that
// writeAll makes, and the log's host output, which a capture replaces.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kiv::platform {

// An open descriptor with one owner, which closes it when it goes. Move-only;
// -1 holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds fd.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Reads up to count bytes, reading again after an interrupted call or a
// short read. The count read (less than asked only at the end of the file),
// or -1 with errno set.
int64_t readAll(int fd, void* buf, uint64_t count);

// Told of a write that moved fewer bytes than asked: the bytes it moved and
// the bytes asked of it.
using ShortWriteNote = void (*)(void* context, size_t written, size_t asked);

// Writes all count bytes of buf, writing again after an interrupted call and
// going on after a short one (told to onShort, when there is one). 0, or the
// non-zero error number of the failure; a write that moves nothing is a
// failure (EIO when it leaves no error number).
int writeAll(int fd, const void* buf, size_t count, ShortWriteNote onShort = nullptr, void* context = nullptr);

// The write call that writeAll makes; tests install one to make short,
// interrupted or failing writes. Null restores the system's write.
using WriteCall = ssize_t (*)(int fd, const void* buf, size_t count);
void setWriteCall(WriteCall call);

// A log capture receives every message of the platform log, of every
// priority, as the log holds it (cut at its limit; trailing newline
// included; `length` bytes, which may hold a zero byte that a %c argument
// put there) instead of the host output. Tests install one to assert on the
// log lines; null restores the host output.
using LogCaptureFn = void (*)(void* context, int priority, const char* tag, const char* text, size_t length);
void setLogCapture(LogCaptureFn capture, void* context);

// The capture installed, if any.
struct LogCapturer {
    LogCaptureFn pCapture = nullptr;
    void* pContext = nullptr;
};
LogCapturer installedLogCapture();

}  // namespace kiv::platform
