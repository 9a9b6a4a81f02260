/*
 * Compares what the header printers write with literal expected text. One table drives escapeMagic
 * alone; the other two tests parse an image built in memory, bind it to a DumpContext that writes
 * to an OutputCapture, and call the printers on that context. The first call of out() or err()
 * ends the capture, so the printing has to come before the first of those expectations.
 */
#include "tool/header_printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_writer.h"
#include "support/opt_file_builder.h"
#include "tool/output_capture.h"

using namespace kiv::model;
using namespace kiv::tool;

namespace {

TEST(EscapeMagic, Table) {
    struct Case {
        uint8_t magic[8];
        const char* expected;
    };
    // Zero and newline become two characters each, so eight of them give 16, the longest text
    // here. The third row shows the rest: 0x1b and 0x1f, below the space, print as '.', bytes with
    // the high bit set as '?', and 0x7f stands unchanged.
    const Case cases[] = {
        {{'k', 'i', 'v', '\n', '0', '3', '5', 0}, "kiv\\n035\\0"},
        {{'k', 'i', 'w', '\n', '0', '3', '6', 0}, "kiw\\n036\\0"},
        {{0x1b, 0xe9, 0x7f, ' ', 0x1f, 0x80, 0xff, '~'}, ".?\x7f .??~"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "\\0\\0\\0\\0\\0\\0\\0\\0"},
        {{'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'}, "\\n\\n\\n\\n\\n\\n\\n\\n"},
    };
    for (const Case& c : cases) {
        char out[kEscapedMagicMax + 1];
        // With the buffer full of 'x', a missing terminating zero shows up as extra characters in
        // the comparison.
        std::memset(out, 'x', sizeof out);
        escapeMagic(c.magic, out);
        EXPECT_STREQ(out, c.expected);
    }
}

// A header alone, every shown field distinct; parsed without checksum and
// size tests.
TEST(PrintFileHeaders, PlainHeaderFieldsInDecimalAndHex) {
    std::vector<uint8_t> b(kHeaderItemSize, 0);
    std::memcpy(b.data(), "kiv\n035\0", 8);
    kivtest::putU32(b, 0x08, 0x89abcdef);
    // The twenty signature bytes run from 0x10 to 0x23; the printer shows just the first two and
    // last two, hence 1011...2223.
    for (int i = 0; i < 20; ++i) b[0x0c + i] = static_cast<uint8_t>(0x10 + i);
    // Value i lands at offset 0x20 + 4 * i. Two values have the top bit set to pin the signed
    // decimal form: 0xffffffff prints as -1, and 0x80000000 as -2147483648 beside its unsigned
    // hex.
    const uint32_t fields[] = {
        0x70,       0x70,       0x12345678, 0,  // file, header size, endian tag, link size
        0x1234567,  0x12345,    3,          0x70,  // link off, map off, strings
        0xffffffff, 0,          7,          0x9999,  // types, protos
        2,          0x80000000, 4,          0xa0,  // fields, methods
        1,          0xc0,       0x10,       0xe0,  // class defs, data
    };
    for (size_t i = 0; i < std::size(fields); ++i) kivtest::putU32(b, 0x20 + 4 * i, fields[i]);

    const std::optional<KivImage> image = parseKivImage(b.data(), static_cast<uint32_t>(b.size()), kParseContinueOnError);
    ASSERT_TRUE(image);
    OutputCapture capture;
    DumpContext ctx(DumpSettings{}, capture.sink());
    ctx.bind(&*image);
    printFileHeaders(&ctx);
    // Adds nothing for a plain image: the expected text ends with the blank line after data_off.
    printOptChunkList(&ctx);
    EXPECT_EQ(capture.out(),
              "KIV file header:\n"
              "magic               : 'kiv\\n035\\0'\n"
              "checksum            : 89abcdef\n"
              "signature           : 1011...2223\n"
              "file_size           : 112\n"
              "header_size         : 112\n"
              "link_size           : 0\n"
              "link_off            : 19088743 (0x1234567)\n"
              "string_ids_size     : 3\n"
              "string_ids_off      : 112 (0x000070)\n"
              "type_ids_size       : -1\n"
              "type_ids_off        : 0 (0x000000)\n"
              "field_ids_size      : 2\n"
              "field_ids_off       : -2147483648 (0x80000000)\n"
              "method_ids_size     : 4\n"
              "method_ids_off      : 160 (0x0000a0)\n"
              "class_defs_size     : 1\n"
              "class_defs_off      : 192 (0x0000c0)\n"
              "data_size           : 16\n"
              "data_off            : 224 (0x0000e0)\n"
              "\n");
    EXPECT_EQ(capture.err(), "");
}

// The record and the bytes disagree (the parse never lets them): the
// chunk walk and the class-definition block stop at the bounds they are given.
TEST(HeaderPrinters, ReadNothingBeyondTheBoundsOfTheRecord) {
    using namespace kivtest;
    ImageBuilder b;
    b.addClass("LSolo;");
    OptFileContents contents;
    contents.chunks = {{chunkTag("CLKP"), {1, 2, 3}}, {chunkTag("RMAP"), {4, 5, 6, 7}}};
    BuiltOptFile file = buildOptFile(b.build().bytes, contents);
    std::optional<KivImage> image = parseKivImage(file.data(), file.size(), kParseVerifyChecksum);
    ASSERT_TRUE(image);

    // Only the recorded length shrinks; the bytes stay in memory. A walk that ignored the bound
    // would therefore not crash but list the RMAP chunk, which the expected text rules out.
    image->fileLength = file.chunkOffsets[1] + 6;  // the second chunk's size cut
    OutputCapture capture;
    DumpContext ctx(DumpSettings{}, capture.sink());
    ctx.bind(&*image);
    printOptChunkList(&ctx);
    image->fileLength = file.chunkOffsets[1] + 2;  // its tag cut
    printOptChunkList(&ctx);
    // The image has one class, so index 1 is the first one out of range.
    printClassDefHeader(&ctx, 1);
    char notice[64];
    std::snprintf(notice, sizeof notice, "Trouble reading chunk list at 0x%08x\n", file.chunkOffsets[1]);
    EXPECT_EQ(capture.out(),
              "OPT section contents:\n"
              "Chunk 434c4b50 (CLKP) - class lookup hash table (3 bytes)\n"
              "OPT section contents:\n"
              "Chunk 434c4b50 (CLKP) - class lookup hash table (3 bytes)\n");
    // The notice comes twice, once for each cut, with the same offset: both walks list the first
    // chunk and stop at the start of the second.
    EXPECT_EQ(capture.err(), std::string(notice) + notice + "Trouble reading class definition (#1)\n");
}

}  // namespace
