#include "io/open_map.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/extract.h"
#include "verify/verify.h"
#include "platform/diagnostics.h"

namespace {

// Closes a descriptor on every path.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) close(fd);
    }
};

bool endsInKiv(const char* name, size_t len) {
    return strncasecmp(name + len - 3, "kiv", 3) == 0;
}

}  // namespace

int openMapAndVerify(const char* name, const char* tempFilePath, InputMapping* mapping, int quiet) {
    const size_t nameLen = std::strlen(name);
    if (nameLen <= 4) {
        if (!quiet) diagnostic("ERROR: filename must end in .kiv, .zip, .jar, or .zup\n");
        return OPEN_MAP_BAD_NAME;
    }

    char generatedName[32];
    const char* openPath = name;
    const char* tempName = nullptr;
    FdGuard file;
    // The extraction removes the temporary name as it creates the file;
    // should that have failed, the name goes at the end, once mapping and
    // verification are over.
    bool tempNameRemoved = true;

    if (!endsInKiv(name, nameLen)) {
        if (tempFilePath != nullptr) {
            tempName = tempFilePath;
        } else {
            const char* dir = access("/tmp", W_OK) == 0 ? "/tmp" : "/sdcard";
            std::snprintf(generatedName, sizeof generatedName, "%s/kiv-temp-%d", dir, static_cast<int>(getpid()));
            tempName = generatedName;
        }
        ExtractedFile extractedFile;
        const int extracted = extractInnerMember(name, tempName, quiet, &extractedFile);
        switch (extracted) {
        case kExtractOk:
            // The extracted file is mapped through its descriptor; the
            // messages name it by its temporary name.
            file.fd = extractedFile.fd;
            tempNameRemoved = extractedFile.nameRemoved;
            openPath = tempName;
            break;
        case kExtractNotArchive:
            if (!quiet) diagnostic("Not Zip, retrying as KIV\n");
            tempName = nullptr;
            break;
        case kExtractNoMember:
            if (!quiet) diagnostic("Zip has no classes.kiv\n");
            return OPEN_MAP_NO_MEMBER;
        default:
            return extracted;
        }
    }

    int result;
    if (file.fd < 0) {
        // Not blocking: a named pipe must not stall the run waiting for a
        // writer; it then fails to map like any other unmappable file.
        do {
            file.fd = open(openPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (file.fd < 0 && errno == EINTR);
        // A directory opens, but it is no file to read.
        struct stat st;
        if (file.fd >= 0 && fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(file.fd);
            file.fd = -1;
            errno = EISDIR;
        }
    }
    if (file.fd < 0) {
        if (!quiet) diagnostic("ERROR: unable to open '%s': %s\n", openPath, std::strerror(errno));
        result = OPEN_MAP_FAILED;
    } else if (mapFileCopyOnWrite(file.fd, mapping) != 0) {
        diagnostic("ERROR: Unable to map '%s'\n", openPath);
        result = OPEN_MAP_FAILED;
    } else {
        (void)protectMapRange(mapping->pData, mapping->dataLength, 1, mapping);
        if (checkMappedKiv(mapping->pData, mapping->dataLength) != 0) {
            diagnostic("ERROR: Failed structural verification of '%s'\n", openPath);
            releaseInputMapping(mapping);
            result = OPEN_MAP_FAILED;
        } else {
            (void)protectMapRange(mapping->pData, mapping->dataLength, 0, mapping);
            result = OPEN_MAP_OK;
        }
    }

    // The file that the extraction created is removed by way of its open
    // descriptor's identity: a file swapped in under its name is left alone.
    if (tempName != nullptr && !tempNameRemoved && removeCreatedFile(tempName, file.fd) != 0) {
        diagnostic("WARNING: unable to remove temp '%s'\n", tempName);
    }
    return result;
}
