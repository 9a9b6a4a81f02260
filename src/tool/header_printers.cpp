/*
 * Writes the header part of a dump as labelled text lines: the optimised header and the plain one,
 * the list of optional chunks, and the header of a single class. Each printer takes the image and
 * the writer from the dump context, so the context has to be bound to an image first. Results go
 * to the writer, while trouble is told through diagnostics and ends only the listing at hand.
 * Small line helpers keep labels and number forms alike across the listings.
 */
#include "tool/header_printers.h"

#include <cstdio>
#include <cstdlib>

#include "tool/class_data_summary.h"
#include "tool/output.h"
#include "platform/diagnostics.h"

namespace kiv::tool {

using namespace kiv::model;
using namespace kiv::platform;

namespace {

// Fields are unsigned but are listed with %d, so a value with its top bit set shows as negative:
// 0xffffffff comes out as -1.
int32_t asSigned(uint32_t value) {
    return static_cast<int32_t>(value);
}

// A "label : %d (0x%06x)" line: the field in signed decimal, then in hex.
void printOffsetLine(OutputWriter& out, const char* label, uint32_t value) {
    // The label is padded to 20 columns so that the colons line up; a link_off of 112 ends in ":
    // 112 (0x000070)".
    out.printf("%-20s: %d (0x%06x)\n", label, asSigned(value), value);
}

void printCountLine(OutputWriter& out, const char* label, uint32_t value) {
    out.printf("%-20s: %d\n", label, asSigned(value));
}

void printMagicLine(OutputWriter& out, const uint8_t (&magic)[8]) {
    // The extra element holds the terminating zero, which the %s below relies on.
    char escaped[kEscapedMagicMax + 1];
    escapeMagic(magic, escaped);
    out.printf("magic               : '%s'\n", escaped);
}

// The optimised header, when the file has one and holds all of it.
const OptimizedHeader* optimizedHeaderOf(const KivImage* image) {
    // The length is tested as well as the pointer, so that callers can read every field of the
    // header they get; null means there is none to print.
    if (image->pOptimizedHeader == nullptr || image->fileLength < sizeof(OptimizedHeader)) return nullptr;
    return image->pOptimizedHeader;
}

const char* chunkName(uint32_t tag) {
    switch (tag) {
    case kChunkClassLookup: return "class lookup hash table";
    case kChunkRegisterMaps: return "register maps";
    // A tag that is not known still gets a text, so the listing goes on past it.
    default: return "(unknown chunk type)";
    }
}

}  // namespace

// Turns the eight magic bytes into one line of ASCII text with a terminating zero. A byte takes at
// most two characters, so the text needs up to 16 plus the zero. The bytes 0x41 0x0a 0x00, for
// example, become A\n\0 spelt out with backslashes.
void escapeMagic(const uint8_t (&magic)[8], char (&out)[kEscapedMagicMax + 1]) {
    char* p = out;
    for (uint8_t byte : magic) {
        // Zero and newline are tested before the general control range below, which would
        // otherwise turn both into a dot.
        if (byte == 0x00) {
            *p++ = '\\';
            *p++ = '0';
        } else if (byte == 0x0a) {
            *p++ = '\\';
            *p++ = 'n';
        } else if (byte < 0x20) {
            *p++ = '.';
        } else if (byte >= 0x80) {
            *p++ = '?';
        } else {
            *p++ = static_cast<char>(byte);
        }
    }
    *p = '\0';
}

void printFileHeaders(DumpContext* ctx) {
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;
    if (const OptimizedHeader* opt = optimizedHeaderOf(image)) {
        out.add("Optimized KIV file header:\n");
        printMagicLine(out, opt->magic);
        printOffsetLine(out, "kiv_offset", opt->kivOffset);
        printCountLine(out, "kiv_length", opt->kivLength);
        printOffsetLine(out, "deps_offset", opt->depsOffset);
        printCountLine(out, "deps_length", opt->depsLength);
        printOffsetLine(out, "opt_offset", opt->optOffset);
        printCountLine(out, "opt_length", opt->optLength);
        out.printf("flags               : %08x\n", opt->flags);
        out.printf("checksum            : %08x\n", opt->checksum);
        out.add("\n");
    }

    // The plain header is read only once its whole range is known to lie in the image; otherwise
    // the listing ends here, with any optimised header already printed.
    if (!imageHasRange(image, 0, sizeof(HeaderItem))) return;
    const HeaderItem* h = image->pHeader;
    out.add("KIV file header:\n");
    printMagicLine(out, h->magic);
    out.printf("checksum            : %08x\n", h->checksum);
    // Only the first two and last two of the signature's bytes 0 to 19 are shown.
    out.printf("signature           : %02x%02x...%02x%02x\n", h->signature[0], h->signature[1],
              h->signature[18], h->signature[19]);
    printCountLine(out, "file_size", h->fileSize);
    printCountLine(out, "header_size", h->headerSize);
    printCountLine(out, "link_size", h->linkSize);
    printOffsetLine(out, "link_off", h->linkOff);
    printCountLine(out, "string_ids_size", h->stringIdsSize);
    printOffsetLine(out, "string_ids_off", h->stringIdsOff);
    printCountLine(out, "type_ids_size", h->typeIdsSize);
    printOffsetLine(out, "type_ids_off", h->typeIdsOff);
    printCountLine(out, "field_ids_size", h->fieldIdsSize);
    printOffsetLine(out, "field_ids_off", h->fieldIdsOff);
    printCountLine(out, "method_ids_size", h->methodIdsSize);
    printOffsetLine(out, "method_ids_off", h->methodIdsOff);
    printCountLine(out, "class_defs_size", h->classDefsSize);
    printOffsetLine(out, "class_defs_off", h->classDefsOff);
    printCountLine(out, "data_size", h->dataSize);
    printOffsetLine(out, "data_off", h->dataOff);
    out.add("\n");
}

void printOptChunkList(DumpContext* ctx) {
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;
    const OptimizedHeader* opt = optimizedHeaderOf(image);
    if (opt == nullptr) return;
    out.add("OPT section contents:\n");

    // The old form has no chunk list to walk, so a fixed line stands in for it.
    if (image->optChunksOldForm) {
        out.add("(1.0 format, only class lookup table is present)\n\n");
        return;
    }
    // The chunks that the parse walked, read again only for their tags and
    // sizes; nothing outside the file is read should the record and the
    // bytes ever disagree.
    const ByteCursor file = ByteCursor::over(image->pFileData, image->fileLength);
    // Only the offset matters at the start; tag and size are filled by the first read.
    OptChunk chunk{opt->optOffset, 0, 0};
    // The count comes from the parse, so the loop is bounded by it and not by an end mark in the
    // bytes.
    for (uint32_t k = 0; k < image->optChunkCount; ++k) {
        if (!readOptChunk(file, chunk.offset, &chunk)) {
            diagnostic("Trouble reading chunk list at 0x%08llx\n",
                         static_cast<unsigned long long>(chunk.offset));
            return;
        }
        const uint32_t tag = chunk.tag;
        // The tag is shown in hex and then as four characters from its highest byte down:
        // 0x41424344 gives (ABCD).
        out.printf("Chunk %08x (%c%c%c%c) - %s (%d bytes)\n", tag, static_cast<char>(tag >> 24),
                  static_cast<char>(tag >> 16), static_cast<char>(tag >> 8), static_cast<char>(tag),
                  chunkName(tag), asSigned(chunk.size));
        // The step is worked out from the chunk just read, so it has to follow that read.
        chunk.offset = nextOptChunkOffset(chunk);
    }
    out.add("\n");
}

// Both lookups come before the first output line, so a class that cannot be read leaves a
// diagnostic and no partial header.
void printClassDefHeader(DumpContext* ctx, uint32_t classDefIdx) {
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;
    const ClassDefItem* def = classDefAt(image, classDefIdx);
    if (def == nullptr) {
        diagnostic("Trouble reading class definition (#%d)\n", asSigned(classDefIdx));
        return;
    }
    // This reference lasts only until the next summary is asked for from the context; no other may
    // be requested before the counts below are printed.
    const ClassDataSummary& data = ctx->classDataSummary(def->classDataOff);
    if (!data.readable) {
        diagnostic("Trouble reading class data\n");
        return;
    }

    out.printf("Class #%d header:\n", asSigned(classDefIdx));
    printCountLine(out, "class_idx", def->classIdx);
    out.printf("access_flags        : %d (0x%04x)\n", asSigned(def->accessFlags), def->accessFlags);
    printCountLine(out, "superclass_idx", def->superclassIdx);
    printOffsetLine(out, "interfaces_off", def->interfacesOff);
    printCountLine(out, "source_file_idx", def->sourceFileIdx);
    printOffsetLine(out, "annotations_off", def->annotationsOff);
    printOffsetLine(out, "class_data_off", def->classDataOff);
    // The summary's counts are indexed in a fixed order: static fields, instance fields, direct
    // methods, virtual methods.
    printCountLine(out, "static_fields_size", data.counts[0]);
    printCountLine(out, "instance_fields_size", data.counts[1]);
    printCountLine(out, "direct_methods_size", data.counts[2]);
    printCountLine(out, "virtual_methods_size", data.counts[3]);
    out.add("\n");
}

}  // namespace kiv::tool
