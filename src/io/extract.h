// Member extraction: takes "classes.kiv" out of a zip-family archive into a
// newly created file, copying a stored member or inflating a deflated one.
//
// Sizes and offsets are unsigned and summed in 64 bits. A member whose
// local header offset, compressed or uncompressed length has its top bit
// set (zip64 leaves such values in the 32-bit fields) is refused, and an
// inflated member never yields more bytes than its stated length.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "io/zip_archive.h"
#include "platform/descriptor_io.h"

namespace kiv::io {

// The one member that is ever extracted.
inline constexpr const char* kInnerMemberName = "classes.kiv";

// Results of extractInnerMember.
enum ExtractResult : int {
    kExtractOk = 0,            // the new file holds the member
    kExtractNotArchive = 3,    // the input is no archive; nothing created
    kExtractNoMember = 4,      // no "classes.kiv"; the output was removed
    kExtractCannotCreate = 5,  // outName cannot be created; nothing touched
    kExtractWriteFailed = 6,   // writing the member failed; the output was removed
    kExtractZip64 = 7,         // the input is a zip64 archive; nothing created
};

// Bytes moved per read and per write.
inline constexpr uint32_t kExtractChunk = 32768;

// The file that an extraction made: its descriptor, open read-write and
// positioned at 0, and whether its name is gone already.
struct ExtractedFile {
    platform::UniqueFd fd;
    bool nameRemoved = false;
};

// Extracts the member into the new file outName (created exclusively, mode
// 0600, never through a symbolic link). The name is removed as soon as the
// file is created, while no signal can be taken, and everything after works
// on the descriptor: a run ended at any moment by a signal leaves no file of
// that name behind. Should that removal fail, nameRemoved says so and the
// caller removes the name with removeCreatedFile when it is done.
//
// On result 0 the descriptor goes to *pOut; on any other result nothing is
// open, pOut->fd holds none, and a file that was created is gone. quiet
// leaves out the "not an archive" and "member not found" messages; the
// refusal of a zip64 archive is written whatever quiet says.
int extractInnerMember(const char* archivePath, const char* outName, int quiet, ExtractedFile* pOut);

// Removes path when it still names the file open on fd. 0 when removed;
// -1 when the name now names another file or none, or the removal failed.
int removeCreatedFile(const char* path, int fd);

// Details of an entry from its central header; each out-pointer may be null.
// With pDataOffset the local header is read to place the data, and the data
// is checked to lie below the central directory. 0 or -1 (logged).
int zipEntryDetails(const ZipDirectory* dir, ZipEntry entry, uint16_t* pMethod, uint32_t* pUncompLen,
                    uint32_t* pCompLen, uint64_t* pDataOffset, uint32_t* pModWhen, uint32_t* pCrc32);

// Writes the entry's uncompressed bytes to outFd. 0 or -1 (logged).
int zipWriteEntryTo(const ZipDirectory* dir, ZipEntry entry, int outFd);

// Writes all count bytes of buf (writeAll), logging each short write and the
// failure. 0, or the (non-zero) error number of the failure; a write that
// makes no progress is a failure. label begins each message.
int writeAllBytes(int fd, const void* buf, size_t count, const char* label);

}  // namespace kiv::io
