#include "tool/driver.h"

#include <cstring>
#include <string_view>

#include "io/open_map.h"
#include "tool/class_printers.h"
#include "tool/header_printers.h"
#include "tool/output.h"
#include "tool/register_maps.h"
#include "platform/diagnostics.h"

int handleInputFile(const DumpSettings* settings, OutputWriter* out, const char* fileName) {
    DumpContext ctx{*settings, out};
    // Whatever this file's handling writes to standard error comes after the
    // results written before it.
    ScopedResultsFlush inOrder(out->resultsFlush());
    if (settings->progressMessages) {
        out->add("Processing '");
        out->add(std::string_view(fileName));
        out->add("'...\n");
    }

    InputMapping mapping;
    if (openMapAndVerify(fileName, settings->tempFilePath, &mapping, 0) != 0) return -1;

    // A plain image comes here verified, its checksum confirmed over the same
    // bytes; the verifier does not examine an optimised one, so the parse
    // confirms both of its checksums.
    const bool optimized = mapping.dataLength >= 4 && std::memcmp(mapping.pData, kOptMagic, 4) == 0;
    int flags = optimized ? kParseVerifyChecksum : 0;
    if (settings->tolerateBadChecksum) flags |= kParseContinueOnError;
    KivImage* image = parseKivImage(mapping.pData, mapping.dataLength, flags);
    int result = 0;
    if (image == nullptr) {
        diagnostic("ERROR: KIV parse failed\n");
        result = -1;
    } else if (settings->verifyChecksumOnly) {
        out->add("Checksum verified\n");
    } else {
        printKivContents(&ctx, fileName, image);
    }

    releaseInputMapping(&mapping);
    releaseKivImage(image);
    return result;
}

void printKivContents(DumpContext* ctx, const char* fileName, const KivImage* image) {
    ctx->bind(image);
    const DumpSettings& settings = ctx->settings;
    OutputWriter& out = *ctx->out;
    if (settings.progressMessages) {
        out.add("Opened '");
        out.add(std::string_view(fileName));
        out.add("', KIV version '");
        // The three version digits after the magic word, up to a zero byte.
        const char* version = reinterpret_cast<const char*>(image->pHeader->magic + 4);
        out.append(version, strnlen(version, 3));
        out.add("'\n");
    }
    if (settings.registerMapsOnly) {
        printRegisterMapPool(ctx);
        return;
    }
    if (settings.showFileHeader) {
        printFileHeaders(ctx);
        printOptChunkList(ctx);
    }
    printClasses(ctx);
}
