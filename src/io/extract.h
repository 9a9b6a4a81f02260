// Extraction of the member "classes.kiv" from a zip-family archive.
#pragma once

// Result codes of the extraction.
enum ExtractResult : int {
    EXTRACT_OK = 0,
    EXTRACT_NOT_ARCHIVE = 3,
    EXTRACT_NO_MEMBER = 4,
    EXTRACT_CANNOT_CREATE = 5,
    EXTRACT_WRITE_FAILED = 6,
};

// Writes the member into the newly and exclusively created file outName.
int extractInnerMember(const char* archivePath, const char* outName, int quiet);

// The same, but on success the created file stays open: *pOutFd is its
// descriptor, readable and positioned at 0, so that the caller uses the very
// file that was created and not whatever the name may point to later.
int extractInnerMemberToFd(const char* archivePath, const char* outName, int quiet, int* pOutFd);
