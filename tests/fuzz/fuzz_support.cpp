/*
 * Gives the fuzz targets a silenced log, a private directory and a repair for mutated input. The
 * directory is made by the first call that asks for its path, and that call also registers its
 * removal at exit. Emptying it goes by what the directory holds, with no list of written files
 * kept. The repair works in place on the caller's bytes.
 */
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "model/kiv_format.h"
#include "platform/descriptor_io.h"

using namespace kiv::platform;
using namespace kiv::model;

namespace kivfuzz {

namespace {

void dropLine(void*, int, const char*, const char*, size_t) {}

// Counts the entries of this level alone: a subdirectory holding five files adds one. A directory
// that cannot be opened counts as empty.
size_t emptyDir(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 0;
    size_t removed = 0;
    while (const dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string entry = path + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a link to a directory is unlinked and what it leads to
        // stays.
        if (lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            emptyDir(entry);
            rmdir(entry.c_str());
        } else {
            unlink(entry.c_str());
        }
        ++removed;
    }
    closedir(dir);
    return removed;
}

uint32_t adlerOf(const uint8_t* data, uint64_t length) {
    return static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(length)));
}

// The file size first: the checksum covers it.
bool repairPlain(uint8_t* data, uint32_t length) {
    auto* header = reinterpret_cast<HeaderItem*>(data);
    bool changed = header->fileSize != length;
    header->fileSize = length;
    // Both callers have checked that length is at least kHeaderItemSize, which keeps length - 12
    // from wrapping.
    const uint32_t checksum = adlerOf(data + 12, length - 12);
    changed = changed || header->checksum != checksum;
    header->checksum = checksum;
    return changed;
}

void removePrivateDir() {
    emptyPrivateDir();
    rmdir(privateDir().c_str());
}

}  // namespace

void quietenOutput() {
    setLogCapture(&dropLine, nullptr);
    if (fcntl(STDERR_FILENO, F_GETFD) == -1 && errno == EBADF) {
        // Static, since the stream goes on using the buffer after this function returns.
        static char buffer[1 << 16];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    }
}

const std::string& privateDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kivfuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "fuzz: cannot make a directory from %s: %s\n", pattern.c_str(), std::strerror(errno));
            std::abort();
        }
        return pattern;
    }();
    // Registered once dir is complete, so at exit the handler runs before dir is destroyed and can
    // still read the path.
    static const bool registered = std::atexit(removePrivateDir) == 0;
    (void)registered;
    return dir;
}

std::string writePrivateFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = privateDir() + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create an input file");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, or the loop could spin without end.
        if (n <= 0) fail("cannot write an input file");
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) fail("cannot close an input file");
    return path;
}

size_t emptyPrivateDir() {
    return emptyDir(privateDir());
}

bool repairSizesAndChecksums(uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return false;
    if (size >= kHeaderItemSize && std::memcmp(data, kKivMagic, 4) == 0)
        return repairPlain(data, static_cast<uint32_t>(size));
    if (size < kOptimizedHeaderSize || std::memcmp(data, kOptMagic, 4) != 0) return false;
    auto* header = reinterpret_cast<OptimizedHeader*>(data);
    bool changed = false;
    const uint64_t kivOffset = header->kivOffset, kivLength = header->kivLength;
    if (kivLength >= kHeaderItemSize && kivOffset + kivLength <= size)
        changed = repairPlain(data + kivOffset, static_cast<uint32_t>(kivLength));
    // With depsOffset 100, optOffset 120 and optLength 30 the sum covers the 50 bytes from 100 to
    // 149. Where the range touches the inner image, it sums the bytes as repaired above.
    const uint64_t start = header->depsOffset, end = uint64_t{header->optOffset} + header->optLength;
    if (start <= end && end <= size) {
        const uint32_t checksum = adlerOf(data + start, end - start);
        changed = changed || header->checksum != checksum;
        header->checksum = checksum;
    }
    return changed;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

}  // namespace kivfuzz
