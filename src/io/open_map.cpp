#include "io/open_map.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io/extract.h"
#include "platform/descriptor_io.h"
#include "platform/diagnostics.h"
#include "verify/verify.h"

namespace kiv::io {

using namespace kiv::platform;
using namespace kiv::verify;

namespace {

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
    UniqueFd file;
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
            file = std::move(extractedFile.fd);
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
    if (file.get() < 0) {
        // Not blocking: a named pipe must not stall the run waiting for a
        // writer; it then fails to map like any other unmappable file.
        int fd;
        do {
            fd = open(openPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        file.reset(fd);
        // A directory opens, but it is no file to read.
        struct stat st;
        if (file.get() >= 0 && fstat(file.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
            file.reset();
            errno = EISDIR;
        }
    }
    InputMapping mapped;
    if (file.get() < 0) {
        if (!quiet) diagnostic("ERROR: unable to open '%s': %s\n", openPath, std::strerror(errno));
        result = OPEN_MAP_FAILED;
    } else if (mapFileCopyOnWrite(file.get(), &mapped) != 0) {
        diagnostic("ERROR: Unable to map '%s'\n", openPath);
        result = OPEN_MAP_FAILED;
    } else {
        (void)protectMapRange(mapped.data(), mapped.dataLength(), 1, &mapped);
        if (checkMappedKiv(mapped.data(), mapped.dataLength()) != 0) {
            diagnostic("ERROR: Failed structural verification of '%s'\n", openPath);
            mapped.release();
            result = OPEN_MAP_FAILED;
        } else {
            (void)protectMapRange(mapped.data(), mapped.dataLength(), 0, &mapped);
            *mapping = std::move(mapped);
            result = OPEN_MAP_OK;
        }
    }

    // The file that the extraction created is removed by way of its open
    // descriptor's identity: a file swapped in under its name is left alone.
    if (tempName != nullptr && !tempNameRemoved && removeCreatedFile(tempName, file.get()) != 0) {
        diagnostic("WARNING: unable to remove temp '%s'\n", tempName);
    }
    return result;
}

}  // namespace kiv::io
