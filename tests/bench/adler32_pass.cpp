// One zlib adler32 pass over a file, as a whole process: maps the file and
// prints its adler32 sum. The dump benchmark times it next to `kivdump -c`,
// which must read the image at least once for its checksum.
//
// Usage: adler32_pass file
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto length = static_cast<size_t>(st.st_size);
    void* mapped = length == 0 ? nullptr : mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    const auto* p = static_cast<const Bytef*>(mapped);
    uLong sum = adler32(0L, Z_NULL, 0);
    for (size_t left = length; left > 0;) {
        const uInt step = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        sum = adler32(sum, p, step);
        p += step;
        left -= step;
    }
    std::printf("%08lx\n", sum);
    if (mapped != nullptr) munmap(mapped, length);
    return 0;
}
