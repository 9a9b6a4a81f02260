// The verifier's entry and the file-level checks.
#include "verify/verify.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <optional>

#include "platform/log.h"
#include "platform/memory.h"
#include "verify/map_list.h"
#include "verify/walkers.h"

namespace kiv::verify {

using namespace kiv::model;
using namespace kiv::platform;

namespace {

// The first four bytes of an input; the bytes it lacks read as 0.
struct Magic {
    uint8_t bytes[4];
};

Magic magicOf(const uint8_t* pData, uint32_t dataLength) {
    Magic magic{};
    std::memcpy(magic.bytes, pData, dataLength < 4 ? dataLength : 4);
    return magic;
}

bool isMagic(const Magic& magic, const char (&expected)[4]) {
    return std::memcmp(magic.bytes, expected, 4) == 0;
}

// The header inside the image, the endian tag, the link and data ranges.
bool validateFileHeader(const VerifyState* state, const HeaderItem* header) {
    if (!checkRangeInFile(state, 0, kHeaderItemSize, "pHeader..pHeader + 1")) return false;
    if (header->endianTag != kEndianConstant) {
        KLOGE("Unexpected endian_tag: 0x%x\n", header->endianTag);
        return false;
    }
    const uint32_t linkEnd = header->linkOff + header->linkSize;  // modulo 2^32
    if (!checkRangeInFile(state, header->linkOff, linkEnd, "linkOff..linkEnd")) return false;
    const uint32_t dataEnd = header->dataOff + header->dataSize;  // modulo 2^32
    return checkRangeInFile(state, header->dataOff, dataEnd, "dataOff..dataEnd");
}

// Steps 1 to 14 of a plain image's checks: true when it is accepted.
bool checkPlainImage(VerifyState* state, KivImage* view, const uint8_t* pData, uint32_t dataLength) {
    state->pFileBegin = pData;
    state->fileLength = dataLength;
    state->pFileEnd = pData + dataLength;

    const Magic magic = magicOf(pData, dataLength);
    if (!isMagic(magic, kKivMagic)) {
        KLOGE("ERROR: Can't byte swap: bad magic number (0x%02x %02x %02x %02x)\n", magic.bytes[0],
              magic.bytes[1], magic.bytes[2], magic.bytes[3]);
        return false;
    }
    if (!checkRangeInFile(state, 0, kHeaderItemSize, "pHeader..pHeader + 1")) return false;

    const auto* header = reinterpret_cast<const HeaderItem*>(pData);
    if (std::memcmp(header->magic + 4, kKivVersion, 4) != 0) {
        KLOGE("ERROR: Can't byte swap: bad kiv version (0x%02x %02x %02x %02x)\n", header->magic[4],
              header->magic[5], header->magic[6], header->magic[7]);
        return false;
    }

    const uint32_t fileSize = header->fileSize;
    if (fileSize > dataLength) {
        KLOGE("ERROR: Bad length: expected %d, got %d\n", static_cast<int>(fileSize), static_cast<int>(dataLength));
        return false;
    }
    // Below 12 bytes the checksummed range would have a negative length.
    if (fileSize < 12) {
        KLOGE("ERROR: Bad length: expected at least 12, got %d\n", static_cast<int>(fileSize));
        return false;
    }
    if (dataLength > fileSize) {
        KLOGW("WARNING: Odd length: expected %d, got %d\n", static_cast<int>(fileSize), static_cast<int>(dataLength));
    }

    const uLong computed = adler32(adler32(0L, Z_NULL, 0), pData + 12, fileSize - 12);
    if (computed != header->checksum) {
        KLOGE("ERROR: bad checksum (%08lx, expected %08x)\n", computed, header->checksum);
        return false;
    }

    if (!validateFileHeader(state, header)) return false;
    state->pHeader = header;

    if (header->headerSize < kHeaderItemSize) {
        KLOGE("ERROR: Small header size %d, struct %d\n", static_cast<int>(header->headerSize),
              static_cast<int>(kHeaderItemSize));
        return false;
    }
    if (header->headerSize > kHeaderItemSize) {
        KLOGW("WARNING: Large header size %d, struct %d\n", static_cast<int>(header->headerSize),
              static_cast<int>(kHeaderItemSize));
    }

    if (header->mapOff == 0) {
        KLOGE("ERROR: No map found; impossible to byte-swap and verify");
        return false;
    }
    if (!validateMap(state, header->mapOff)) return false;
    if (!runItemPass(state, header->mapOff)) return false;

    // Passes 1 and 2 have put every section that the header names inside
    // the image, so the view's pointers all lie in it.
    linkSectionPointers(view, pData);
    view->imageLength = dataLength;
    view->pFileData = pData;
    view->fileLength = dataLength;
    state->pImage = view;
    return crossCheckAllSections(state, header->mapOff);
}

// Memory that a check could not have refuses the image: what it was for,
// then the pass line of the section being walked, if any (no Trouble line:
// the item is not at fault).
void reportShortage(const std::bad_alloc& failure, const std::optional<WalkedSection>& walked) {
    if (const auto* ours = dynamic_cast<const VerifyShortage*>(&failure)) {
        KLOGE("Unable to allocate %s (size 0x%x)\n", ours->what(), ours->shown());
    } else if (const auto* named = dynamic_cast<const MemoryShortage*>(&failure)) {
        KLOGE("Unable to allocate %s (size 0x%zx)\n", named->what(), named->bytes());
    } else {
        KLOGE("Unable to allocate memory\n");
    }
    if (walked) logSectionFailure(*walked);
}

}  // namespace

int checkMappedKiv(const uint8_t* pData, uint32_t dataLength) {
    const Magic magic = magicOf(pData, dataLength);
    if (isMagic(magic, kOptMagic)) return 0;
    if (isMagic(magic, kKivMagic)) return checkKivImage(pData, dataLength);
    KLOGE("ERROR: Bad magic number (0x%02x %02x %02x %02x)\n", magic.bytes[0], magic.bytes[1], magic.bytes[2],
          magic.bytes[3]);
    return 1;
}

int checkKivImage(const uint8_t* pData, uint32_t dataLength) {
    bool accepted = false;
    {
        VerifyState state{};
        KivImage view{};
        try {
            accepted = checkPlainImage(&state, &view, pData, dataLength);
        } catch (const std::bad_alloc& failure) {
            reportShortage(failure, state.walkedSection);
        }
    }
    if (!accepted) {
        KLOGE("ERROR: Byte swap + verify failed\n");
        return 1;
    }
    return 0;
}

}  // namespace kiv::verify
