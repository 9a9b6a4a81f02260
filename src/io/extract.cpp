#include "io/extract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/descriptor_io.h"
#include "platform/diagnostics.h"
#include "platform/log.h"
#include "platform/memory.h"

namespace kiv::io {

using namespace kiv::platform;

namespace {

// Largest value a 32-bit field may hold here; more is what zip64 leaves.
constexpr uint32_t kMaxField = static_cast<uint32_t>(INT32_MAX);

// True means the entry is bad, the reverse of zipEntryIsValid, so callers can leave on it
// directly.
bool logInvalidEntry(const ZipDirectory* dir, ZipEntry entry) {
    long index;
    if (zipEntryIsValid(dir, entry, &index)) return false;
    KLOGW("Zip: invalid ZipEntry %p (%ld)\n", static_cast<void*>(entry), index);
    return true;
}

// Removes path when it still names the file of this identity.
int removeIfSameFile(const char* path, const struct stat& created) {
    // lstat does not follow links, so a symbolic link now at path is compared as itself and not as
    // its target. Device and inode together identify the file.
    struct stat now;
    if (lstat(path, &now) != 0) return -1;
    if (now.st_dev != created.st_dev || now.st_ino != created.st_ino) return -1;
    return unlink(path);
}

// The inflate loop proper, over an initialised stream whose output space is
// the whole of outBuf.
int inflateLoop(z_stream* zs, int inFd, int outFd, uint8_t* inBuf, uint8_t* outBuf, uint64_t uncompLen,
                uint64_t compLen) {
    uint64_t compLeft = compLen;
    for (;;) {
        if (zs->avail_in == 0) {
            uint32_t want = compLeft < kExtractChunk ? static_cast<uint32_t>(compLeft) : kExtractChunk;
            const int64_t got = readAll(inFd, inBuf, want);
            if (got != static_cast<int64_t>(want)) {
                KLOGW("Zip: inflate read failed (%d vs %zd)\n", static_cast<int>(got), static_cast<ssize_t>(want));
                return -1;
            }
            compLeft -= want;
            zs->next_in = inBuf;
            zs->avail_in = want;
        }

        // Output space: the free part of the buffer, but never more than one
        // byte past the stated length, which is enough to see an overrun.
        uint32_t space = kExtractChunk - static_cast<uint32_t>(zs->next_out - outBuf);
        uint64_t room = uncompLen - zs->total_out;
        if (room < space) space = static_cast<uint32_t>(room) + 1;
        zs->avail_out = space;

        int zerr = inflate(zs, Z_NO_FLUSH);
        if (zerr != Z_OK && zerr != Z_STREAM_END) {
            KLOGW("Zip: inflate zerr=%d (nIn=%p aIn=%u nOut=%p aOut=%u)\n", zerr, static_cast<void*>(zs->next_in),
                  zs->avail_in, static_cast<void*>(zs->next_out), zs->avail_out);
            return -1;
        }
        if (zs->total_out > uncompLen) break;

        size_t held = static_cast<size_t>(zs->next_out - outBuf);
        if (held == kExtractChunk || (zerr == Z_STREAM_END && held > 0)) {
            if (writeAllBytes(outFd, outBuf, held, "Zip inflate") != 0) return -1;
            zs->next_out = outBuf;
        }
        if (zerr == Z_STREAM_END) break;
    }
    if (zs->total_out != uncompLen) {
        KLOGW("Zip: size mismatch on inflated file (%ld vs %zd)\n", static_cast<long>(zs->total_out),
              static_cast<ssize_t>(uncompLen));
        return -1;
    }
    return 0;
}

}  // namespace

int writeAllBytes(int fd, const void* buf, size_t count, const char* label) {
    const ShortWriteNote notePartial = [](void* context, size_t written, size_t asked) {
        KLOGD("%s: partial write (will retry): (%d of %zd)\n", static_cast<const char*>(context),
              static_cast<int>(written), static_cast<ssize_t>(asked));
    };
    const int err = writeAll(fd, buf, count, notePartial, const_cast<char*>(label));
    if (err != 0) KLOGE("%s: write failed: %s\n", label, std::strerror(err));
    return err;
}

namespace {

// Copies length bytes from the current position of inFd to outFd. 0 or -1.
int copyStoredBytes(int inFd, int outFd, uint64_t length) {
    uint8_t buf[kExtractChunk];
    while (length > 0) {
        uint32_t chunk = length < kExtractChunk ? static_cast<uint32_t>(length) : kExtractChunk;
        const int64_t got = readAll(inFd, buf, chunk);
        if (got != static_cast<int64_t>(chunk)) {
            KLOGW("Zip: copy read failed (%d vs %zd)\n", static_cast<int>(got), static_cast<ssize_t>(chunk));
            return -1;
        }
        if (writeAllBytes(outFd, buf, chunk, "Zip copy") != 0) return -1;
        length -= chunk;
    }
    return 0;
}

// Inflates compLen bytes of raw deflate data from the current position of
// inFd into outFd, expecting exactly uncompLen bytes; stops as soon as the
// output would exceed uncompLen. 0 or -1.
int inflateEntryBytes(int inFd, int outFd, uint64_t uncompLen, uint64_t compLen) {
    std::unique_ptr<uint8_t[]> inBuf;
    std::unique_ptr<uint8_t[]> outBuf;
    if (!tryGrow([&] {
            inBuf.reset(new uint8_t[kExtractChunk]);
            outBuf.reset(new uint8_t[kExtractChunk]);
        }))
        return -1;

    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    zs.zalloc = Z_NULL;
    zs.zfree = Z_NULL;
    zs.opaque = Z_NULL;
    zs.next_in = Z_NULL;
    zs.avail_in = 0;
    zs.next_out = outBuf.get();
    zs.avail_out = kExtractChunk;

    // Raw deflate data: no zlib header, no trailer, no checksum.
    int zerr = inflateInit2_(&zs, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (zerr != Z_OK) {
        if (zerr == Z_VERSION_ERROR)
            KLOGE("Installed zlib is not compatible with linked version (%s)\n", ZLIB_VERSION);
        else
            KLOGW("Call to inflateInit2 failed (zerr=%d)\n", zerr);
        return -1;
    }
    int result = inflateLoop(&zs, inFd, outFd, inBuf.get(), outBuf.get(), uncompLen, compLen);
    inflateEnd(&zs);
    return result;
}

}  // namespace

int zipEntryDetails(const ZipDirectory* dir, ZipEntry entry, uint16_t* pMethod, uint32_t* pUncompLen,
                    uint32_t* pCompLen, uint64_t* pDataOffset, uint32_t* pModWhen, uint32_t* pCrc32) {
    if (logInvalidEntry(dir, entry)) return -1;
    long index;
    zipEntryIsValid(dir, entry, &index);
    const uint8_t* central = zipCentralHeader(dir, index);

    uint16_t method = zipReadU16(central + 10);
    uint32_t uncompLen = zipReadU32(central + 24);
    uint32_t compLen = zipReadU32(central + 20);
    if (pMethod != nullptr) *pMethod = method;
    if (pUncompLen != nullptr) *pUncompLen = uncompLen;
    if (pCompLen != nullptr) *pCompLen = compLen;
    if (pModWhen != nullptr) *pModWhen = zipReadU32(central + 12);
    if (pCrc32 != nullptr) *pCrc32 = zipReadU32(central + 16);
    if (pDataOffset == nullptr) return 0;

    const uint64_t dirOffset = static_cast<uint64_t>(dir->directoryOffset);
    const uint64_t localOffset = zipReadU32(central + 42);
    if (localOffset + kZipLocalHeaderLength >= dirOffset) {
        KLOGW("Zip: bad local hdr offset in zip\n");
        return -1;
    }
    if (lseek(dir->fd.get(), static_cast<off_t>(localOffset), SEEK_SET) != static_cast<off_t>(localOffset)) {
        KLOGW("Zip: failed seeking to lfh at offset %ld\n", static_cast<long>(localOffset));
        return -1;
    }
    uint8_t local[kZipLocalHeaderLength];
    if (readAll(dir->fd.get(), local, sizeof local) != static_cast<int64_t>(sizeof local)) {
        KLOGW("Zip: failed reading lfh from offset %ld\n", static_cast<long>(localOffset));
        return -1;
    }
    if (zipReadU32(local) != kZipLocalSignature) {
        KLOGW("Zip: didn't find signature at start of lfh, offset=%ld\n", static_cast<long>(localOffset));
        return -1;
    }

    // The local lengths place the data; they may differ from the central ones.
    uint64_t dataOffset = localOffset + kZipLocalHeaderLength + zipReadU16(local + 26) + zipReadU16(local + 28);
    if (dataOffset >= dirOffset) {
        KLOGW("Zip: bad data offset %ld in zip\n", static_cast<long>(dataOffset));
        return -1;
    }
    if (dataOffset + compLen > dirOffset) {
        KLOGW("Zip: bad compressed length in zip (%ld + %zd > %ld)\n", static_cast<long>(dataOffset),
              static_cast<ssize_t>(compLen), static_cast<long>(dirOffset));
        return -1;
    }
    // A stored member is copied by its uncompressed length, so that must lie
    // below the directory too; any member's stated length must be a 32-bit
    // length without its top bit.
    if (uncompLen > kMaxField || (method == 0 && dataOffset + uncompLen > dirOffset)) {
        KLOGW("Zip: bad uncompressed length in zip (%ld + %zd > %ld)\n", static_cast<long>(dataOffset),
              static_cast<ssize_t>(uncompLen), static_cast<long>(dirOffset));
        return -1;
    }
    *pDataOffset = dataOffset;
    return 0;
}

int zipWriteEntryTo(const ZipDirectory* dir, ZipEntry entry, int outFd) {
    if (logInvalidEntry(dir, entry)) {
        KLOGW("Zip: extract can't find entry %p\n", static_cast<void*>(entry));
        return -1;
    }
    uint16_t method;
    uint32_t uncompLen;
    uint32_t compLen;
    uint64_t dataOffset;
    if (zipEntryDetails(dir, entry, &method, &uncompLen, &compLen, &dataOffset, nullptr, nullptr) != 0) return -1;
    if (lseek(dir->fd.get(), static_cast<off_t>(dataOffset), SEEK_SET) != static_cast<off_t>(dataOffset)) {
        KLOGW("Zip: lseek to data at %ld failed\n", static_cast<long>(dataOffset));
        return -1;
    }
    if (method == 0) return copyStoredBytes(dir->fd.get(), outFd, uncompLen) == 0 ? 0 : -1;
    return inflateEntryBytes(dir->fd.get(), outFd, uncompLen, compLen) == 0 ? 0 : -1;
}

// Takes the identity from the open descriptor, so a different file that has since taken the name
// is left alone. The descriptor stays open for the caller to close.
int removeCreatedFile(const char* path, int fd) {
    struct stat created;
    if (fstat(fd, &created) != 0) return -1;
    return removeIfSameFile(path, created) == 0 ? 0 : -1;
}

int extractInnerMember(const char* archivePath, const char* outName, int quiet, ExtractedFile* pOut) {
    pOut->fd.reset();
    pOut->nameRemoved = false;
    // The archive's record, and the output's descriptor unless it is handed
    // on, are released on every path as they go.
    ZipDirectory dir;
    const int opened = zipOpenPath(archivePath, &dir);
    if (opened == kZipIsZip64) {
        diagnostic("Unable to open '%s': zip64 archives are not supported\n", archivePath);
        return kExtractZip64;
    }
    if (opened != 0) {
        if (!quiet) diagnostic("Unable to open '%s' as zip archive\n", archivePath);
        return kExtractNotArchive;
    }

    // The name exists only between the creation and the removal, two calls
    // during which every signal waits; one that came meanwhile ends the run
    // once the name is gone.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    // Exclusive creation fails on any existing name, links included.
    UniqueFd outFd(open(outName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const int createError = errno;
    const bool nameRemoved = outFd.get() >= 0 && removeCreatedFile(outName, outFd.get()) == 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (outFd.get() < 0) {
        diagnostic("Unable to create output file '%s': %s\n", outName, zipErrorText(createError));
        return kExtractCannotCreate;
    }

    int result = kExtractOk;
    ZipEntry entry = zipLookupName(&dir, kInnerMemberName);
    if (entry == nullptr) {
        if (!quiet) diagnostic("Unable to find '%s' in '%s'\n", kInnerMemberName, archivePath);
        result = kExtractNoMember;
    } else if (zipWriteEntryTo(&dir, entry, outFd.get()) != 0 || lseek(outFd.get(), 0, SEEK_SET) != 0) {
        diagnostic("Extract of '%s' from '%s' failed\n", kInnerMemberName, archivePath);
        result = kExtractWriteFailed;
    }

    if (result == kExtractOk) {
        pOut->fd = std::move(outFd);
        pOut->nameRemoved = nameRemoved;
    } else if (!nameRemoved) {
        removeCreatedFile(outName, outFd.get());
    }
    return result;
}

}  // namespace kiv::io
