// Fuzz target: the zip directory reader and the member extraction over
// archive bytes. The archive is written to the target's private directory;
// every used slot of the name table has its details read, and the member
// "classes.kiv" is extracted into the same directory, which is emptied after
// each input.
//
// Besides the sanitizers, the target checks what the extraction promises:
// an extracted member is exactly as long as its directory entry states, and
// no extraction leaves its output file's name behind.
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "io/extract.h"
#include "io/zip_archive.h"

using namespace kiv::io;

namespace {

// Reads what the directory says of every entry, as a lister of the archive would.
void readDirectory(const char* archivePath) {
    ZipDirectory dir;
    if (zipOpenPath(archivePath, &dir) != 0) {
        zipShutArchive(&dir);
        return;
    }
    for (long slot = 0; slot < dir.slotCount; ++slot) {
        if (dir.pSlots[slot].pName == nullptr) continue;
        const ZipEntry entry = reinterpret_cast<ZipEntry>(slot + kZipEntryBase);
        uint16_t method;
        uint32_t uncompLen, compLen, modWhen, crc32;
        uint64_t dataOffset;
        (void)zipEntryDetails(&dir, entry, &method, &uncompLen, &compLen, &dataOffset, &modWhen, &crc32);
    }
    for (const char* name : {kInnerMemberName, "", "res/notes.txt"}) (void)zipLookupName(&dir, name);
    zipShutArchive(&dir);
}

// The stated length of the member, read through the reader as the extraction does.
bool statedLength(const char* archivePath, uint32_t* pLength) {
    ZipDirectory dir;
    bool found = false;
    if (zipOpenPath(archivePath, &dir) == 0) {
        const ZipEntry entry = zipLookupName(&dir, kInnerMemberName);
        found = entry != nullptr &&
                zipEntryDetails(&dir, entry, nullptr, pLength, nullptr, nullptr, nullptr, nullptr) == 0;
    }
    zipShutArchive(&dir);
    return found;
}

void extractMember(const char* archivePath) {
    const std::string outName = kivfuzz::privateDir() + "/member";
    ExtractedFile extracted;
    const int result = extractInnerMember(archivePath, outName.c_str(), 1, &extracted);
    struct stat st;
    if (lstat(outName.c_str(), &st) == 0) kivfuzz::fail("an extraction left its output file's name");
    if (result != kExtractOk) {
        if (extracted.fd.get() != -1) kivfuzz::fail("a failed extraction handed out a descriptor");
        return;
    }
    uint32_t stated = 0;
    if (fstat(extracted.fd.get(), &st) != 0 || !statedLength(archivePath, &stated) ||
        static_cast<uint64_t>(st.st_size) != stated)
        kivfuzz::fail("the extracted member is not as long as its entry states");
    if (lseek(extracted.fd.get(), 0, SEEK_CUR) != 0) kivfuzz::fail("the extracted member is not positioned at its start");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (kivfuzz::quietenOutput(), true);
    (void)quiet;
    const std::string archive = kivfuzz::writePrivateFile("input.zup", data, size);
    readDirectory(archive.c_str());
    extractMember(archive.c_str());
    kivfuzz::emptyPrivateDir();
    return 0;
}
