// Archive support is not built yet: every input is answered as "not an
// archive", so the open-and-map flow reads it as a KIV file.
#include "io/extract.h"

int extractInnerMember(const char*, const char*, int) {
    return EXTRACT_NOT_ARCHIVE;
}

int extractInnerMemberToFd(const char*, const char*, int, int* pOutFd) {
    *pOutFd = -1;
    return EXTRACT_NOT_ARCHIVE;
}
