// InputMapping and the memory-mapping helpers over the operating system.
#pragma once

#include <cstdint>
#include <utility>

namespace kiv::io {

// One memory mapping of a file, owned by the record: it is unmapped by
// release() or when the record goes. Move-only. The usable bytes are
// dataLength() bytes at data(), inside the whole mapping of mappedLength()
// bytes at mapped(), which starts on a page boundary. A record whose
// mapped() is null and whose mappedLength() is 0 holds no mapping.
class InputMapping {
public:
    InputMapping() = default;
    // Takes over the mapping of mappedLength bytes at mapped, whose usable
    // bytes are the dataLength bytes from mapped + offset on.
    InputMapping(uint8_t* mapped, uint32_t mappedLength, uint32_t offset, uint32_t dataLength)
        : pData_(mapped + offset), dataLength_(dataLength), pMapped_(mapped), mappedLength_(mappedLength) {}
    ~InputMapping() { release(); }
    InputMapping(InputMapping&& other) noexcept { *this = std::move(other); }
    InputMapping& operator=(InputMapping&& other) noexcept;
    InputMapping(const InputMapping&) = delete;
    InputMapping& operator=(const InputMapping&) = delete;

    uint8_t* data() const { return pData_; }
    uint32_t dataLength() const { return dataLength_; }
    uint8_t* mapped() const { return pMapped_; }
    uint32_t mappedLength() const { return mappedLength_; }

    // Unmaps the whole mapping, if the record holds one; a record without
    // one makes no call, so a second release does nothing. A failed unmap is
    // logged and leaves the record as it was.
    void release();

private:
    uint8_t* pData_ = nullptr;
    uint32_t dataLength_ = 0;
    uint8_t* pMapped_ = nullptr;
    uint32_t mappedLength_ = 0;
};

// The system's page size, asked of the system once.
uint32_t systemPageSize();

// A range of a file or of memory widened to start on a page boundary: the
// start rounded down to a multiple of pageSize, and the length grown by the
// bytes that the rounding added (adjust), so that the range ends where it did.
struct PageSpan {
    uint64_t start;
    uint64_t length;
    uint32_t adjust;
};
PageSpan pageSpanOf(uint64_t start, uint64_t length, uint32_t pageSize);

// Maps the file of fd from its current position to its end, private and
// writable, then seals it read-only; the mapping goes to *mapping, whose own
// one is released. 0 on success, -1 on failure (logged).
int mapFileCopyOnWrite(int fd, InputMapping* mapping);

// Stores the current position and the bytes from there to the end of the
// file. 0 on success, -1 on failure (logged); nothing is stored on failure.
int measureFileFromCursor(int fd, uint32_t* pStart, uint32_t* pLength);

// Makes [address, address + length) writable (writable != 0) or read-only.
// 0 on success, the error number of the failed call (-1 when that is 0), or
// -1 when address lies outside the mapping.
int protectMapRange(void* address, uint32_t length, int writable, const InputMapping* mapping);

}  // namespace kiv::io
