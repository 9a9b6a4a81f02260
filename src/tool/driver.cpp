#include "tool/driver.h"

#include <cstdio>
#include <cstdlib>

#include "io/open_map.h"
#include "tool/class_printers.h"
#include "tool/header_printers.h"
#include "tool/output.h"
#include "tool/register_maps.h"

int handleInputFile(const DumpSettings* settings, OutputSink out, const char* fileName) {
    DumpContext ctx{*settings, out};
    if (settings->progressMessages) outPrintf(out, "Processing '%s'...\n", fileName);

    InputMapping mapping;
    if (openMapAndVerify(fileName, settings->tempFilePath, &mapping, 0) != 0) return -1;

    const int flags = settings->tolerateBadChecksum ? (kParseVerifyChecksum | kParseContinueOnError)
                                                    : kParseVerifyChecksum;
    KivImage* image = parseKivImage(mapping.pData, mapping.dataLength, flags);
    int result = 0;
    if (image == nullptr) {
        std::fputs("ERROR: KIV parse failed\n", stderr);
        result = -1;
    } else if (settings->verifyChecksumOnly) {
        outText(out, "Checksum verified\n");
    } else {
        printKivContents(&ctx, fileName, image);
    }

    releaseInputMapping(&mapping);
    releaseKivImage(image);
    return result;
}

void printKivContents(DumpContext* ctx, const char* fileName, const KivImage* image) {
    const DumpSettings& settings = ctx->settings;
    const OutputSink out = ctx->out;
    char* currentPackage = nullptr;
    if (settings.progressMessages) {
        outPrintf(out, "Opened '%s', KIV version '%.3s'\n", fileName,
                  reinterpret_cast<const char*>(image->pHeader->magic + 4));
    }
    if (settings.registerMapsOnly) {
        printRegisterMapPool(ctx, image);
        return;
    }
    if (settings.showFileHeader) {
        printFileHeaders(ctx, image);
        printOptChunkList(ctx, image);
    }
    if (settings.layout == LAYOUT_XML) outText(out, "<api>\n");

    const int32_t classCount = static_cast<int32_t>(image->pHeader->classDefsSize);
    for (int32_t i = 0; i < classCount; ++i) {
        // An unverified image may claim more class definitions than it holds.
        if (classDefAt(image, static_cast<uint32_t>(i)) == nullptr) {
            std::fprintf(stderr, "Trouble reading class definition (#%d)\n", i);
            break;
        }
        // Per class definition: with -h its header block, then the class itself.
        if (settings.showClassDefHeaders) printClassDefHeader(ctx, image, static_cast<uint32_t>(i));
        printClassEntry(ctx, image, static_cast<uint32_t>(i), &currentPackage);
    }

    if (currentPackage != nullptr) {
        outText(out, "</package>\n");
        std::free(currentPackage);
    }
    if (settings.layout == LAYOUT_XML) outText(out, "</api>\n");
}
