#include "io/zip_archive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/power_of_two.h"

namespace kiv::io {

using namespace kiv::platform;

namespace {

constexpr uint32_t kZipCentralSignature = 0x02014b50;
constexpr uint32_t kZipZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZipZip64LocatorLength = 20;
// The end record plus the longest comment.
constexpr uint32_t kZipMaxTail = kZipEocdLength + 65535;

uint64_t gTableProbes = 0;

// The sum wraps modulo 2^32. Indexing and lookup must both use this function, or stored names
// would not be found. "ab" gives 97 * 31 + 98 = 3105, which in a table of 8 slots (mask 7) starts
// at slot 1.
uint32_t hashName(const uint8_t* name, size_t length) {
    uint32_t hash = 0;
    for (size_t i = 0; i < length; ++i) hash = hash * 31 + name[i];
    return hash;
}

// The base keeps slot 0 distinct from null: it becomes 10000. The result is a number in pointer
// form and must never be dereferenced.
ZipEntry entryForSlot(uint32_t index) {
    return reinterpret_cast<ZipEntry>(static_cast<uintptr_t>(index) + kZipEntryBase);
}

// The first free slot at or after a home slot, wrapping, in near-constant
// time whatever the names: each run of used slots is one set together with
// the free slot that ends it, so the free slot sought is the one of the home
// slot's set (a disjoint-set forest, union by rank, paths halved as they are
// walked). A name goes where probing slot after slot from its home would put
// it, so the table is the same as such probing builds.
class FreeSlots {
public:
    explicit FreeSlots(uint32_t slotCount)
        : parent_(slotCount), free_(slotCount), rank_(slotCount, 0), mask_(slotCount - 1) {
        for (uint32_t i = 0; i < slotCount; ++i) parent_[i] = free_[i] = i;
    }

    uint32_t firstFreeFrom(uint32_t home) { return free_[root(home)]; }

    // Marks the free slot used: its set joins the set that follows it, whose
    // free slot is then the one of both. The table keeps a free slot besides
    // this one, so the two sets differ.
    void use(uint32_t slot) {
        uint32_t joined = root(slot);
        uint32_t next = root((slot + 1) & mask_);
        const uint32_t freeSlot = free_[next];
        if (rank_[joined] < rank_[next]) std::swap(joined, next);
        parent_[next] = joined;
        if (rank_[joined] == rank_[next]) ++rank_[joined];
        free_[joined] = freeSlot;
    }

private:
    uint32_t root(uint32_t slot) {
        ++gTableProbes;
        while (parent_[slot] != slot) {
            ++gTableProbes;
            parent_[slot] = parent_[parent_[slot]];
            slot = parent_[slot];
        }
        return slot;
    }

    std::vector<uint32_t> parent_;
    std::vector<uint32_t> free_;  // of a set, at its root
    std::vector<uint8_t> rank_;
    uint32_t mask_;
};

void clearDirectory(ZipDirectory* dir) {
    *dir = ZipDirectory{};
}

// Whether a zip64 locator stands right before the end record at file offset
// eocdOffset; the tail read holds the bytes from tailStart on.
bool zip64LocatorBefore(int fd, const uint8_t* tail, uint64_t tailStart, uint64_t eocdOffset) {
    if (eocdOffset < kZipZip64LocatorLength) return false;
    const uint64_t at = eocdOffset - kZipZip64LocatorLength;
    if (at >= tailStart) return zipReadU32(tail + (at - tailStart)) == kZipZip64LocatorSignature;
    // Before the tail only when the comment is about as long as it can be.
    uint8_t signature[4];
    return lseek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at) &&
           readAll(fd, signature, sizeof signature) == static_cast<int64_t>(sizeof signature) &&
           zipReadU32(signature) == kZipZip64LocatorSignature;
}

// Maps length bytes of the file from offset start read-only and shared into
// *mapping, whose own mapping is released. 0 or -1 (logged).
int mapFileRangeReadOnly(int fd, uint32_t start, uint32_t length, InputMapping* mapping) {
    const PageSpan span = pageSpanOf(start, length, systemPageSize());
    const uint64_t mapStart = span.start;
    const uint64_t mapLength = span.length;

    void* base = MAP_FAILED;
    int err = EOVERFLOW;
    if (mapLength <= UINT32_MAX) {
        base = mmap(nullptr, mapLength, PROT_READ, MAP_FILE | MAP_SHARED, fd, static_cast<off_t>(mapStart));
        err = errno;
    }
    if (base == MAP_FAILED) {
        KLOGW("mmap(%d, R, FILE|SHARED, %d, %d) failed: %s\n", static_cast<int>(mapLength), fd,
              static_cast<int>(mapStart), zipErrorText(err));
        return -1;
    }
    *mapping = InputMapping(static_cast<uint8_t*>(base), static_cast<uint32_t>(mapLength), span.adjust, length);
    return 0;
}

// Finds the end record and maps the central directory; fills
// directoryOffset, entryCount and directoryMapping. 0, kZipIsZip64 or -1.
int zipLocateDirectory(int fd, const char* debugName, ZipDirectory* dir) {
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < static_cast<off_t>(kZipEocdLength)) return -1;
    uint64_t fileLength = static_cast<uint64_t>(end);
    uint32_t tailLength = fileLength < kZipMaxTail ? static_cast<uint32_t>(fileLength) : kZipMaxTail;

    std::unique_ptr<uint8_t[]> tail;
    if (!tryGrow([&] { tail.reset(new uint8_t[tailLength]); })) return -1;

    uint64_t tailStart = fileLength - tailLength;
    if (lseek(fd, static_cast<off_t>(tailStart), SEEK_SET) != static_cast<off_t>(tailStart)) {
        KLOGW("Zip: seek %ld failed: %s\n", static_cast<long>(tailStart), zipErrorText(errno));
        return -1;
    }
    errno = 0;
    if (readAll(fd, tail.get(), tailLength) != static_cast<int64_t>(tailLength)) {
        KLOGW("Zip: read %zd failed: %s\n", static_cast<ssize_t>(tailLength), zipErrorText(errno));
        return -1;
    }

    // The record nearest the end of the file wins; a whole record always
    // fits behind the position tested.
    int64_t at = static_cast<int64_t>(tailLength) - kZipEocdLength;
    while (at >= 0 && zipReadU32(tail.get() + at) != kZipEocdSignature) --at;
    if (at < 0) {
        KLOGD("Zip: EOCD not found, %s is not zip\n", debugName);
        return -1;
    }

    const uint8_t* record = tail.get() + at;
    uint64_t eocdOffset = tailStart + static_cast<uint64_t>(at);
    uint16_t entryCount = zipReadU16(record + 8);
    uint32_t dirSize = zipReadU32(record + 12);
    uint32_t dirOffset = zipReadU32(record + 16);

    // A field at its largest value, with a locator before the record, is
    // left to the zip64 end record.
    if ((entryCount == UINT16_MAX || dirSize == UINT32_MAX || dirOffset == UINT32_MAX) &&
        zip64LocatorBefore(fd, tail.get(), tailStart, eocdOffset))
        return kZipIsZip64;
    if (dirOffset > static_cast<uint32_t>(INT32_MAX) ||
        static_cast<uint64_t>(dirOffset) + dirSize > eocdOffset) {
        KLOGW("Zip: bad offsets (dir %ld, size %u, eocd %ld)\n", static_cast<long>(dirOffset), dirSize,
              static_cast<long>(eocdOffset));
        return -1;
    }
    if (entryCount == 0) {
        KLOGW("Zip: empty archive?\n");
        return -1;
    }
    if (mapFileRangeReadOnly(fd, dirOffset, dirSize, &dir->directoryMapping) != 0) {
        KLOGW("Zip: cd map failed\n");
        return -1;
    }
    dir->entryCount = entryCount;
    dir->directoryOffset = static_cast<int32_t>(dirOffset);
    return 0;
}

// Builds the name table over the mapped directory; fills slotCount and pSlots.
// Each name goes to the first free slot at or after its home slot, found in
// near-constant time however many names share that home. 0, -1, or
// kZipIsZip64 when a central header follows the last counted one.
int zipIndexDirectory(ZipDirectory* dir) {
    uint32_t entryCount = static_cast<uint32_t>(dir->entryCount);
    uint32_t slotCount = roundUpToPowerOfTwo(1 + entryCount * 4 / 3);
    std::optional<FreeSlots> freeSlots;
    if (!tryGrow([&] {
            dir->pSlots.reset(new ZipNameSlot[slotCount]());
            freeSlots.emplace(slotCount);
        }))
        return -1;
    dir->slotCount = static_cast<int32_t>(slotCount);
    uint32_t mask = slotCount - 1;

    const uint8_t* base = dir->directoryMapping.data();
    uint64_t length = dir->directoryMapping.dataLength();
    uint64_t pos = 0;
    for (uint32_t i = 0; i < entryCount; ++i) {
        if (length - pos < kZipCentralHeaderLength) {
            KLOGW("Zip: ran off the end (at %d)\n", static_cast<int>(i));
            return -1;
        }
        const uint8_t* header = base + pos;
        if (zipReadU32(header) != kZipCentralSignature) {
            KLOGW("Zip: missed a central dir sig (at %d)\n", static_cast<int>(i));
            return -1;
        }
        // Compared as a signed number: an offset with its top bit set passes
        // here and is refused when the entry's data is located.
        int32_t localOffset = static_cast<int32_t>(zipReadU32(header + 42));
        if (localOffset >= dir->directoryOffset) {
            KLOGW("Zip: bad LFH offset %ld at entry %d\n", static_cast<long>(localOffset), static_cast<int>(i));
            return -1;
        }
        uint16_t nameLength = zipReadU16(header + 28);
        uint64_t next = pos + kZipCentralHeaderLength + nameLength + zipReadU16(header + 30) +
                        zipReadU16(header + 32);
        if (next > length) {
            KLOGW("Zip: bad CD advance (%d vs %zd) at entry %d\n", static_cast<int>(next),
                  static_cast<ssize_t>(length), static_cast<int>(i));
            return -1;
        }

        const uint8_t* name = header + kZipCentralHeaderLength;
        const uint32_t slot = freeSlots->firstFreeFrom(hashName(name, nameLength) & mask);
        freeSlots->use(slot);
        dir->pSlots[slot].pName = name;
        dir->pSlots[slot].nameLength = nameLength;
        pos = next;
    }
    // A central header after the last counted one: the archive holds more
    // entries than its end record counts, as one of more than 65,535 does.
    if (length - pos >= 4 && zipReadU32(base + pos) == kZipCentralSignature) return kZipIsZip64;
    return 0;
}

// Opens and indexes the archive on a descriptor already open, which the
// record then owns: on failure the record is shut and fd closed. debugName
// names the archive in the log. 0, kZipIsZip64 or -1.
int zipOpenDescriptor(UniqueFd fd, const char* debugName, ZipDirectory* dir) {
    clearDirectory(dir);
    dir->fd = std::move(fd);
    int result = zipLocateDirectory(dir->fd.get(), debugName, dir);
    if (result == 0) result = zipIndexDirectory(dir);
    if (result != 0) zipShutArchive(dir);
    return result;
}

}  // namespace

const char* zipErrorText(int err) {
    return std::strerror(err != 0 ? err : EIO);
}

int zipOpenPath(const char* path, ZipDirectory* dir) {
    clearDirectory(dir);
    // Not blocking: a named pipe must not stall the run waiting for a writer.
    UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno != 0 ? errno : -1;
    return zipOpenDescriptor(std::move(fd), path, dir);
}

ZipEntry zipLookupName(const ZipDirectory* dir, const char* name) {
    if (dir->pSlots == nullptr || dir->slotCount <= 0) return nullptr;
    size_t length = std::strlen(name);
    if (length > UINT16_MAX) return nullptr;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name);
    uint32_t mask = static_cast<uint32_t>(dir->slotCount) - 1;
    uint32_t slot = hashName(bytes, length) & mask;
    // The table always keeps an empty slot, so the probe ends.
    while (dir->pSlots[slot].pName != nullptr) {
        ++gTableProbes;
        const ZipNameSlot& s = dir->pSlots[slot];
        if (s.nameLength == length && std::memcmp(s.pName, bytes, length) == 0) return entryForSlot(slot);
        slot = (slot + 1) & mask;
    }
    return nullptr;
}

uint64_t zipTableProbes() {
    return gTableProbes;
}

bool zipEntryIsValid(const ZipDirectory* dir, ZipEntry entry, long* pIndex) {
    // A null handle gives -10000 and fails the range test, which runs before the slot is read.
    // After a shut, slotCount is -1 and every handle fails.
    long index = static_cast<long>(reinterpret_cast<intptr_t>(entry)) - kZipEntryBase;
    *pIndex = index;
    return index >= 0 && index < dir->slotCount && dir->pSlots != nullptr &&
           dir->pSlots[index].pName != nullptr;
}

void zipShutArchive(ZipDirectory* dir) {
    dir->fd.reset();
    dir->directoryMapping.release();
    dir->pSlots.reset();
    dir->directoryOffset = -1;
    dir->entryCount = -1;
    dir->slotCount = -1;
}

}  // namespace kiv::io
