#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace kivfuzz {

namespace {

void dropLine(void*, int, const char*, const char*, size_t) {}

size_t emptyDir(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 0;
    size_t removed = 0;
    while (const dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string entry = path + "/" + e->d_name;
        struct stat st;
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

void removePrivateDir() {
    emptyPrivateDir();
    rmdir(privateDir().c_str());
}

}  // namespace

void quietenOutput() {
    setLogCapture(&dropLine, nullptr);
    if (fcntl(STDERR_FILENO, F_GETFD) == -1 && errno == EBADF) {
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
        if (n <= 0) fail("cannot write an input file");
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) fail("cannot close an input file");
    return path;
}

size_t emptyPrivateDir() {
    return emptyDir(privateDir());
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

}  // namespace kivfuzz
