#include "tool/driver.h"

#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "io/open_map.h"
#include "tool/class_printers.h"
#include "tool/header_printers.h"
#include "tool/output.h"
#include "tool/register_maps.h"
#include "platform/diagnostics.h"
#include "platform/memory.h"

namespace kiv::tool {

using namespace kiv::io;
using namespace kiv::model;
using namespace kiv::platform;

namespace {

int handleFile(const DumpSettings* settings, OutputWriter* out, const char* fileName) {
    DumpContext ctx{*settings, out};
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
    const bool optimized = mapping.dataLength() >= 4 && std::memcmp(mapping.data(), kOptMagic, 4) == 0;
    int flags = optimized ? kParseVerifyChecksum : 0;
    if (settings->tolerateBadChecksum) flags |= kParseContinueOnError;
    const std::optional<KivImage> image = parseKivImage(mapping.data(), mapping.dataLength(), flags);
    if (!image) {
        diagnostic("ERROR: KIV parse failed\n");
        return -1;
    }
    if (settings->verifyChecksumOnly) {
        out->add("Checksum verified\n");
    } else {
        printKivContents(&ctx, fileName, &*image);
    }
    return 0;
}

}  // namespace

int handleInputFile(const DumpSettings* settings, OutputWriter* out, const char* fileName) {
    // Whatever this file's handling writes to standard error comes after the
    // results written before it.
    ScopedResultsFlush inOrder(out->resultsFlush());
    // Memory that cannot be had fails this file alone, once everything its
    // handling held is released.
    try {
        return handleFile(settings, out, fileName);
    } catch (const MemoryShortage& shortage) {
        diagnostic("ERROR: unable to allocate %s (%zu bytes)\n", shortage.what(), shortage.bytes());
    } catch (const std::bad_alloc&) {
        diagnostic("ERROR: out of memory\n");
    }
    return -1;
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

}  // namespace kiv::tool
