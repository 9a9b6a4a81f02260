// Release of an InputMapping.
#include "io/input_mapping.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

// Does nothing on an empty record, so releasing twice is harmless. The fields are cleared only
// once munmap succeeds; a failed call leaves them describing the range.
void releaseInputMapping(InputMapping* mapping) {
    if (mapping->pMapped == nullptr && mapping->mappedLength == 0) return;
    if (munmap(mapping->pMapped, mapping->mappedLength) < 0) {
        KLOGW("munmap(%p, %d) failed: %s\n", static_cast<void*>(mapping->pMapped),
              static_cast<int>(mapping->mappedLength), std::strerror(errno));
        return;
    }
    mapping->pMapped = nullptr;
    mapping->mappedLength = 0;
}
