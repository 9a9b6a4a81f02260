#include "io/input_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace kiv::io {

uint32_t systemPageSize() {
    static const uint32_t size = [] {
        const long answer = sysconf(_SC_PAGESIZE);
        return answer > 0 ? static_cast<uint32_t>(answer) : uint32_t{4096};
    }();
    return size;
}

PageSpan pageSpanOf(uint64_t start, uint64_t length, uint32_t pageSize) {
    const uint32_t adjust = static_cast<uint32_t>(start % pageSize);
    return {start - adjust, length + adjust, adjust};
}

int measureFileFromCursor(int fd, uint32_t* pStart, uint32_t* pLength) {
    const off_t start = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    (void)lseek(fd, start, SEEK_SET);
    if (start == -1 || end == -1) {
        KLOGE("could not determine length of file\n");
        return -1;
    }
    if (end == start) {
        KLOGE("file is empty\n");
        return -1;
    }
    // A length that does not fit the record's 32-bit count cannot be mapped
    // truthfully; it is refused rather than truncated.
    const uint64_t length = static_cast<uint64_t>(end - start);
    if (start < 0 || end < start || static_cast<uint64_t>(start) > UINT32_MAX || length > UINT32_MAX) {
        KLOGE("file too large to map (%lld bytes from offset %lld)\n", static_cast<long long>(end - start),
              static_cast<long long>(start));
        return -1;
    }
    *pStart = static_cast<uint32_t>(start);
    *pLength = static_cast<uint32_t>(length);
    return 0;
}

int mapFileCopyOnWrite(int fd, InputMapping* mapping) {
    uint32_t start;
    uint32_t length;
    if (measureFileFromCursor(fd, &start, &length) < 0) return -1;

    void* memPtr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_FILE | MAP_PRIVATE, fd, start);
    if (memPtr == MAP_FAILED) {
        KLOGW("mmap(%d, R/W, FILE|PRIVATE, %d, %d) failed: %s\n", static_cast<int>(length), fd,
              static_cast<int>(start), std::strerror(errno));
        return -1;
    }
    if (mprotect(memPtr, length, PROT_READ) < 0) {
        KLOGD("mprotect(RO) failed (%d), file will remain read-write\n", errno);
    }
    *mapping = InputMapping(static_cast<uint8_t*>(memPtr), length, 0, length);
    return 0;
}

int protectMapRange(void* address, uint32_t length, int writable, const InputMapping* mapping) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(address);
    const uintptr_t mapStart = reinterpret_cast<uintptr_t>(mapping->mapped());
    const uintptr_t mapEnd = mapStart + mapping->mappedLength();
    if (addr < mapStart || addr >= mapEnd) {
        KLOGE("Attempted to change %p; map is %p - %p\n", address, static_cast<void*>(mapping->mapped()),
              static_cast<void*>(mapping->mapped() + mapping->mappedLength()));
        return -1;
    }
    const PageSpan span = pageSpanOf(addr, length, systemPageSize());
    const int prot = writable != 0 ? (PROT_READ | PROT_WRITE) : PROT_READ;
    if (mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(span.start)), span.length, prot) != 0) {
        const int err = errno;
        return err != 0 ? err : -1;
    }
    return 0;
}

InputMapping& InputMapping::operator=(InputMapping&& other) noexcept {
    if (this != &other) {
        release();
        pData_ = std::exchange(other.pData_, nullptr);
        dataLength_ = std::exchange(other.dataLength_, 0);
        pMapped_ = std::exchange(other.pMapped_, nullptr);
        mappedLength_ = std::exchange(other.mappedLength_, 0);
    }
    return *this;
}

void InputMapping::release() {
    if (pMapped_ == nullptr && mappedLength_ == 0) return;
    if (munmap(pMapped_, mappedLength_) < 0) {
        KLOGW("munmap(%p, %d) failed: %s\n", static_cast<void*>(pMapped_), static_cast<int>(mappedLength_),
              std::strerror(errno));
        return;
    }
    pMapped_ = nullptr;
    mappedLength_ = 0;
}

}  // namespace kiv::io
