#include "tool/driver.h"

#include <cstdio>
#include <cstdlib>

#include "io/open_map.h"
#include "tool/class_printers.h"
#include "tool/listing_cache.h"
#include "tool/header_printers.h"
#include "tool/output.h"
#include "tool/register_maps.h"
#include "tool/settings.h"

int handleInputFile(const char* fileName) {
    if (gDumpSettings.progressMessages) outPrintf("Processing '%s'...\n", fileName);

    InputMapping mapping;
    if (openMapAndVerify(fileName, gDumpSettings.tempFilePath, &mapping, 0) != 0) return -1;

    const int flags = gDumpSettings.tolerateBadChecksum ? (kParseVerifyChecksum | kParseContinueOnError)
                                                        : kParseVerifyChecksum;
    KivImage* image = parseKivImage(mapping.pData, mapping.dataLength, flags);
    int result = 0;
    if (image == nullptr) {
        std::fputs("ERROR: KIV parse failed\n", stderr);
        result = -1;
    } else if (gDumpSettings.verifyChecksumOnly) {
        outText("Checksum verified\n");
    } else {
        printKivContents(fileName, image);
    }

    releaseInputMapping(&mapping);
    releaseKivImage(image);
    resetListingCache();  // its texts pointed into this image
    return result;
}

void printKivContents(const char* fileName, const KivImage* image) {
    char* currentPackage = nullptr;
    if (gDumpSettings.progressMessages) {
        outPrintf("Opened '%s', KIV version '%.3s'\n", fileName,
                  reinterpret_cast<const char*>(image->pHeader->magic + 4));
    }
    if (gDumpSettings.registerMapsOnly) {
        printRegisterMapPool(image);
        return;
    }
    if (gDumpSettings.showFileHeader) {
        printFileHeaders(image);
        printOptChunkList(image);
    }
    if (gDumpSettings.layout == LAYOUT_XML) outText("<api>\n");

    const int32_t classCount = static_cast<int32_t>(image->pHeader->classDefsSize);
    for (int32_t i = 0; i < classCount; ++i) {
        // An unverified image may claim more class definitions than it holds.
        if (classDefAt(image, static_cast<uint32_t>(i)) == nullptr) {
            std::fprintf(stderr, "Trouble reading class definition (#%d)\n", i);
            break;
        }
        // Per class definition: with -h its header block, then the class itself.
        if (gDumpSettings.showClassDefHeaders) printClassDefHeader(image, static_cast<uint32_t>(i));
        printClassEntry(image, static_cast<uint32_t>(i), &currentPackage);
    }

    if (currentPackage != nullptr) {
        outText("</package>\n");
        std::free(currentPackage);
    }
    if (gDumpSettings.layout == LAYOUT_XML) outText("</api>\n");
}
