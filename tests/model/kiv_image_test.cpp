#include "model/kiv_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/image_texts.h"
#include "support/byte_writer.h"
#include "support/log_capture.h"
#include "support/opt_file_builder.h"

using namespace kiv::platform;
using namespace kiv::model;

namespace {

using kivtest::Bytes;
using kivtest::chunkTag;
using kivtest::putU32;

// The inner call with Z_NULL yields zlib's start value, 1, which the outer call carries over the n
// bytes.
uint32_t adler(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(adler32(adler32(0, Z_NULL, 0), p, static_cast<uInt>(n)));
}

// A bare image: only the header matters to the parse.
Bytes plainImage(size_t size = 0x80, uint32_t classDefs = 1) {
    Bytes b(size, 0);
    std::memcpy(b.data(), "kiv\n035\0", 8);
    putU32(b, 0x20, static_cast<uint32_t>(size));
    putU32(b, 0x24, 0x70);
    putU32(b, 0x28, 0x12345678);
    putU32(b, 0x60, classDefs);
    // Comes last because the sum covers everything from offset 12 to the end, including the fields
    // set above. The sum itself sits at 8, outside its own range.
    putU32(b, 8, adler(b.data() + 12, size - 12));
    return b;
}

// An optimised file around an image: header, image at 40, deps, chunks.
struct OptFile {
    Bytes bytes;
    uint32_t optOffset;
};

struct Chunk {
    std::string tag;
    uint32_t size;
};

OptFile optimisedFile(const std::vector<Chunk>& chunks, bool endTag = true, size_t extraTail = 0) {
    kivtest::OptFileContents contents;
    contents.deps = {1, 2, 3, 4, 5};
    for (const Chunk& c : chunks) {
        Bytes payload(c.size);
        for (uint32_t i = 0; i < c.size; ++i) payload[i] = static_cast<uint8_t>(i + 1);
        contents.chunks.push_back({chunkTag(c.tag), payload});
    }
    contents.endChunk = false;
    kivtest::BuiltOptFile built = kivtest::buildOptFile(plainImage(), contents);
    // The end tag alone, without a size, then the tail, all in the area.
    if (endTag) kivtest::appendU32(built.bytes, chunkTag("AEND"));
    built.bytes.resize(built.bytes.size() + extraTail, 0);
    built.header()->optLength = built.size() - built.optOffset;
    built.fixChecksums();
    return OptFile{std::move(built.bytes), built.optOffset};
}

struct ParseOutcome {
    bool parsed;
    std::vector<std::string> log;
};

ParseOutcome parse(const Bytes& b, int flags, std::optional<KivImage>* keep = nullptr) {
    LogCapture capture;
    std::optional<KivImage> image = parseKivImage(b.data(), static_cast<uint32_t>(b.size()), flags);
    ParseOutcome o{image.has_value(), capture.texts()};
    if (keep != nullptr) *keep = image;
    return o;
}

// A plain image needs version 035 and the optimised header 036. Magic and version lie before
// offset 12, so damaging them leaves the checksum right and the one expected message is the whole
// log.
TEST(ParseKivImage, LengthMagicAndVersion) {
    Bytes shortInput = plainImage(0x70);
    shortInput.pop_back();
    EXPECT_EQ(parse(shortInput, 1).log, std::vector<std::string>{"too short to be a valid .kiv\n"});
    EXPECT_FALSE(parse(shortInput, 1).parsed);
    EXPECT_TRUE(parse(plainImage(0x70), 1).parsed);

    Bytes badMagic = plainImage();
    std::memcpy(badMagic.data(), "zzzz", 4);
    EXPECT_EQ(parse(badMagic, 3).log, std::vector<std::string>{"bad magic number (0x7a 7a 7a 7a)\n"});

    Bytes badVersion = plainImage();
    std::memcpy(badVersion.data() + 4, "036", 4);
    EXPECT_EQ(parse(badVersion, 3).log, std::vector<std::string>{"bad kiv version (0x30 33 36 00)\n"});

    Bytes badOpt = optimisedFile({}).bytes;
    std::memcpy(badOpt.data() + 4, "035", 4);
    ParseOutcome o = parse(badOpt, 1);
    EXPECT_FALSE(o.parsed);
    EXPECT_EQ(o.log, std::vector<std::string>{"bad opt version (0x30 33 35 00)\n"});
}

// One wrong checksum under three flag values: 0 passes without a message, 1 logs it and fails, 3
// logs it and still parses.
TEST(ParseKivImage, ChecksumFlags) {
    Bytes b = plainImage();
    const uint32_t good = adler(b.data() + 12, b.size() - 12);
    putU32(b, 8, 0xdeadbeef);
    char expected[64];
    std::snprintf(expected, sizeof expected, "ERROR: bad checksum (%08x vs deadbeef)\n", good);

    EXPECT_EQ(parse(b, 0).log, std::vector<std::string>{});
    EXPECT_TRUE(parse(b, 0).parsed);
    EXPECT_FALSE(parse(b, 1).parsed);
    EXPECT_EQ(parse(b, 1).log, std::vector<std::string>{expected});
    EXPECT_TRUE(parse(b, 3).parsed);

    // With bit 1 the parse goes on to the size and class tests.
    putU32(b, 0x20, 0x90);
    putU32(b, 0x60, 0);
    ParseOutcome o = parse(b, 3);
    EXPECT_FALSE(o.parsed);
    // The first text is not compared: the patches at 0x20 and 0x60 changed the computed sum, so it
    // no longer equals expected.
    ASSERT_EQ(o.log.size(), 3u);
    EXPECT_EQ(o.log[1], "ERROR: stored file size (144) != expected (128)\n");
    EXPECT_EQ(o.log[2], "ERROR: KIV file has no classes in it, failing\n");
}

TEST(ParseKivImage, SizeAndClasses) {
    Bytes b = plainImage(0x80);
    b.resize(0x88, 0);  // longer than the stored size; the checksum stays right
    EXPECT_EQ(parse(b, 1).log, std::vector<std::string>{"ERROR: stored file size (128) != expected (136)\n"});
    EXPECT_FALSE(parse(b, 1).parsed);
    EXPECT_TRUE(parse(b, 3).parsed);

    ParseOutcome none = parse(plainImage(0x80, 0), 3);
    EXPECT_FALSE(none.parsed);
    EXPECT_EQ(none.log, std::vector<std::string>{"ERROR: KIV file has no classes in it, failing\n"});
}

TEST(ParseKivImage, StoredSizeOutsideTheInputIsNotRead) {
    // fileSize far beyond the bytes, and below 12: the checksum covers only
    // what is there, and the messages keep their order.
    for (uint32_t stored : {0xfffffff0u, 4u}) {
        Bytes b = plainImage();
        // The stored size is itself covered by the checksum, so the sum from plainImage no longer
        // fits and a checksum message comes before the size message in both rounds.
        putU32(b, 0x20, stored);
        ParseOutcome o = parse(b, 3);
        EXPECT_TRUE(o.parsed);
        ASSERT_EQ(o.log.size(), 2u) << stored;
        EXPECT_EQ(o.log[0].rfind("ERROR: bad checksum (", 0), 0u);
        EXPECT_EQ(o.log[1], "ERROR: stored file size (" + std::to_string(int32_t(stored)) + ") != expected (128)\n");
    }
}

TEST(ParseKivImage, ImageFieldsAndBounds) {
    std::optional<KivImage> image;
    Bytes b = plainImage();
    ASSERT_TRUE(parse(b, 1, &image).parsed);
    EXPECT_EQ(image->pOptimizedHeader, nullptr);
    EXPECT_EQ(image->pBase, b.data());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(image->pHeader), b.data());
    EXPECT_EQ(image->imageLength, b.size());
    EXPECT_TRUE(imageHasRange(&*image, 0x7c, 4));
    EXPECT_FALSE(imageHasRange(&*image, 0x7d, 4));
    EXPECT_FALSE(imageHasRange(&*image, 0xffffffffu, 0xffffffffu));
    EXPECT_EQ(imageBytesAt(&*image, 0x80, 1), nullptr);
    EXPECT_EQ(classDefAt(&*image, 0), reinterpret_cast<const ClassDefItem*>(b.data()));
    EXPECT_EQ(classDefAt(&*image, 1), nullptr);
    EXPECT_EQ(stringIdAt(&*image, 0), nullptr);
}

TEST(ParseKivImage, StringTextsAreBoundedByTheImage) {
    Bytes b = plainImage(0xa0);
    putU32(b, 0x38, 3);     // three strings at 0x70
    putU32(b, 0x3c, 0x70);
    putU32(b, 0x70, 0x80);  // "ab"
    putU32(b, 0x74, 0x9c);  // prefix and text run to the end without a zero
    putU32(b, 0x78, 0x200); // beyond the image
    const uint8_t ab[] = {0x82, 0x00, 'a', 'b', 0};
    std::memcpy(b.data() + 0x80, ab, sizeof ab);
    std::memset(b.data() + 0x9c, 'x', 4);
    putU32(b, 8, adler(b.data() + 12, b.size() - 12));
    std::optional<KivImage> image;
    ASSERT_TRUE(parse(b, 1, &image).parsed);
    ImageTexts texts;
    bindImageTexts(&texts, &*image);
    EXPECT_EQ(stringText(&texts, 0), "ab");
    EXPECT_EQ(stringText(&texts, 0)->data()[2], '\0');
    EXPECT_EQ(stringText(&texts, 1), std::nullopt);
    EXPECT_EQ(stringText(&texts, 2), std::nullopt);
    EXPECT_EQ(stringText(&texts, 3), std::nullopt);
    // The proven forms find a text's first byte without looking for its end.
    const auto at = [&image](uint32_t offset) {
        return std::optional<const char*>(reinterpret_cast<const char*>(image->pBase) + offset);
    };
    EXPECT_EQ(provenStringTextAt(&*image, 0), at(0x82));
    EXPECT_EQ(provenStringTextAt(&*image, 1), at(0x9d));
    EXPECT_EQ(provenStringTextAt(&*image, 2), std::nullopt);
    EXPECT_EQ(provenStringTextAt(&*image, 3), std::nullopt);
    EXPECT_EQ(provenStringDataTextAt(&*image, 0x9e), at(0x9f));
    EXPECT_EQ(provenStringDataTextAt(&*image, 0x9f), std::nullopt);  // a prefix and nothing after it
}

// A type list is handed out only when its count and every entry lie inside
// the image; the entries' length is formed in 64 bits, so a count of 2^31
// (whose length is 2^32) is no empty list.
TEST(TypeListAt, CountAndEntriesLieInsideTheImage) {
    struct Case {
        uint32_t offset;
        uint32_t count;
        bool found;
    };
    // The image is 0x80 bytes long; a list at 0x78 has room for two entries.
    const Case cases[] = {
        {0x78, 2, true},            // the last entry ends the image
        {0x78, 3, false},           // one entry past the image
        {0x78, 0x80000000u, false},
        {0x78, 0x7fffffffu, false},
        {0x78, 0xffffffffu, false},
        {0x7c, 0, true},            // an empty list in the last four bytes
        {0x7e, 0, false},           // a count that is not all inside
        {0x80, 0, false},
        {0xfffffffeu, 0, false},
        {0, 0, false},              // no list
    };
    for (const Case& c : cases) {
        Bytes b = plainImage(0x80);
        if (c.offset >= kHeaderItemSize && uint64_t{c.offset} + 4 <= b.size()) putU32(b, c.offset, c.count);
        std::optional<KivImage> image;
        ASSERT_TRUE(parse(b, 0, &image).parsed);
        const TypeList* list = typeListAt(&*image, c.offset);
        if (c.found) {
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(list), b.data() + c.offset) << c.offset << " " << c.count;
        } else {
            EXPECT_EQ(list, nullptr) << c.offset << " " << c.count;
        }
    }
}

TEST(ScanOptChunks, RecordsChunksAndNotesUnknownOnes) {
    OptFile f = optimisedFile({{"CLKP", 12}, {"ABCD", 3}, {"RMAP", 5}, {"RMAP", 9}});
    std::optional<KivImage> image;
    LogCapture capture;
    image = parseKivImage(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   {LOG_INFO, "Unknown chunk 0x41424344 (ABCD), size=3 in opt data area\n"}}));
    EXPECT_EQ(image->pOptimizedHeader, reinterpret_cast<const OptimizedHeader*>(f.bytes.data()));
    EXPECT_EQ(image->pBase, f.bytes.data() + 40);
    EXPECT_EQ(image->pClassLookupChunk, f.bytes.data() + f.optOffset + 8);
    EXPECT_EQ(image->classLookupSize, 12u);
    // The second register-map chunk replaces the first.
    EXPECT_EQ(image->pRegisterMapChunk, f.bytes.data() + f.optOffset + 24 + 16 + 16 + 8);
    EXPECT_EQ(image->registerMapSize, 9u);
    EXPECT_EQ(image->imageLength, 0x80u);
    // The list as walked: four chunks before the end tag.
    EXPECT_EQ(image->optChunkCount, 4u);
    EXPECT_EQ(image->optChunksOldForm, 0u);

    std::optional<KivImage> empty;
    OptFile endOnly = optimisedFile({}, true, 4);  // the area must hold 8 bytes
    ASSERT_TRUE(parse(endOnly.bytes, 1, &empty).parsed);
    EXPECT_EQ(empty->pClassLookupChunk, nullptr);
    EXPECT_EQ(empty->pRegisterMapChunk, nullptr);
    EXPECT_EQ(empty->optChunkCount, 0u);
}

// A list whose first word is 0 is walked like any other (its first chunk is
// an unknown one) and recorded as the old form.
TEST(ScanOptChunks, FirstWordZeroIsTheOldForm) {
    OptFile f = optimisedFile({{std::string(4, '\0'), 0}, {"CLKP", 4}});
    std::optional<KivImage> image;
    ParseOutcome o = parse(f.bytes, 1, &image);
    ASSERT_TRUE(o.parsed);
    EXPECT_EQ(o.log, std::vector<std::string>{"Unknown chunk 0x00000000 (" + std::string(4, '\0') +
                                              "), size=0 in opt data area\n"});
    EXPECT_EQ(image->optChunksOldForm, 1u);
    EXPECT_EQ(image->optChunkCount, 2u);
    EXPECT_EQ(image->pClassLookupChunk, f.bytes.data() + f.optOffset + 16);
}

// Each chunk field at the last bytes of the file and one past them; the end
// tag has no size to read.
TEST(ReadOptChunk, ReadsTagAndSizeInsideTheFile) {
    Bytes b(16, 0);
    putU32(b, 0, chunkTag("CLKP"));
    putU32(b, 4, 9);
    putU32(b, 8, chunkTag("RMAP"));
    putU32(b, 12, chunkTag("AEND"));
    const ByteCursor file = ByteCursor::over(b.data(), b.size());
    OptChunk chunk;
    ASSERT_TRUE(readOptChunk(file, 0, &chunk));
    EXPECT_EQ(chunk.offset, 0u);
    EXPECT_EQ(chunk.tag, chunkTag("CLKP"));
    EXPECT_EQ(chunk.size, 9u);
    EXPECT_EQ(nextOptChunkOffset(chunk), 24u);
    ASSERT_TRUE(readOptChunk(file, 8, &chunk));  // its size is the last four bytes
    EXPECT_EQ(chunk.size, chunkTag("AEND"));
    ASSERT_TRUE(readOptChunk(file, 12, &chunk));
    EXPECT_EQ(chunk.tag, chunkTag("AEND"));
    EXPECT_EQ(chunk.size, 0u);
    EXPECT_FALSE(readOptChunk(ByteCursor::over(b.data(), 15), 8, &chunk));  // size one past
    EXPECT_FALSE(readOptChunk(ByteCursor::over(b.data(), 15), 12, &chunk));  // tag one past
    EXPECT_FALSE(readOptChunk(file, UINT64_MAX - 2, &chunk));
    EXPECT_EQ(nextOptChunkOffset(OptChunk{8, 0, 0}), 16u);
    EXPECT_EQ(nextOptChunkOffset(OptChunk{8, 0, 1}), 24u);
    EXPECT_EQ(nextOptChunkOffset(OptChunk{0xfffffff8u, 0, 0xfffffff9u}), 0x200000000ull);
}

struct OptCase {
    const char* name;
    // Edits the finished file without renewing its checksum. Being a plain function pointer, it
    // accepts only lambdas that capture nothing.
    void (*damage)(OptFile&);
    std::vector<std::string> log;
};

void PrintTo(const OptCase& c, std::ostream* os) {
    *os << c.name;
}

class OptFailures : public testing::TestWithParam<OptCase> {};

TEST_P(OptFailures, FailWithTheirMessage) {
    OptFile f = optimisedFile({{"CLKP", 8}});
    GetParam().damage(f);
    // The chunk cases change checksummed bytes, yet their logs hold a single message: a bad chunk
    // list ends the parse before the opt checksum is reported. In HugeChunkDoesNotLoop, 176 + 8 +
    // 0xfffffff8 is 176 again in 32 bits, which would lead back to the same chunk.
    ParseOutcome o = parse(f.bytes, 1);
    EXPECT_FALSE(o.parsed);
    EXPECT_EQ(o.log, GetParam().log);
}

// The fixture: image at 40, deps at 168, chunk area at 176 with CLKP (16 bytes) and AEND; 196 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptFailures,
    testing::Values(
        OptCase{"StartBeyondFile", [](OptFile& f) { putU32(f.bytes, 24, uint32_t(f.bytes.size())); },
                {"Bogus opt data start pointer\n"}},
        OptCase{"StartUnaligned", [](OptFile& f) { putU32(f.bytes, 24, f.optOffset + 4); },
                {"Bogus opt data start pointer\n"}},
        OptCase{"AreaEndUnaligned", [](OptFile& f) { f.bytes.resize(f.bytes.size() + 2, 0); },
                {"Unaligned opt data area end\n"}},
        OptCase{"AreaUndersized",
                [](OptFile& f) {
                    // The header still states an area of 20 bytes; the 4 in the message is what
                    // the file really holds from optOffset on.
                    f.bytes.resize(f.optOffset + 4);
                    putU32(f.bytes, 24, f.optOffset);
                },
                {"Undersized opt data area (4)\n"}},
        OptCase{"PayloadOutsideArea",
                [](OptFile& f) {
                    // An unknown tag as the last four bytes: no room for its size.
                    putU32(f.bytes, f.optOffset + 16, 0x11223344);
                },
                {"Bogus opt data content pointer at offset 192\n"}},
        OptCase{"ChunkEndsAtFileEnd", [](OptFile& f) { putU32(f.bytes, f.optOffset + 4, 12); },
                {"Opt data area problem for chunk of size 12 at offset 176\n"}},
        OptCase{"HugeChunkDoesNotLoop", [](OptFile& f) { putU32(f.bytes, f.optOffset + 4, 0xfffffff8u); },
                {"Opt data area problem for chunk of size 4294967288 at offset 176\n"}},
        OptCase{"InnerImageTruncated", [](OptFile& f) { putU32(f.bytes, 12, 0x1000); },
                {"File truncated? stored len=4096, rem len=156\n"}},
        OptCase{"InnerOffsetBeyondFile", [](OptFile& f) { putU32(f.bytes, 8, 0x1000); },
                {"File truncated? stored len=128, rem len=-3900\n"}},
        OptCase{"InnerImageShorterThanHeader", [](OptFile& f) { putU32(f.bytes, 12, 0x6f); },
                {"too short to be a valid .kiv\n"}},
        OptCase{"ChecksumRangeReversed", [](OptFile& f) { putU32(f.bytes, 16, 0xc8); },
                {"ERROR: bad opt checksum range (0xc8 - 0xc4, file length 196)\n"}}),
    [](const testing::TestParamInfo<OptCase>& param) { return std::string(param.param.name); });

TEST(ParseKivImage, OptChecksumRangeBeyondFileIsNotRead) {
    OptFile f = optimisedFile({}, true, 4);
    // The range now ends at 0xb0 + 0x10000 = 0x100b0 in a file of 184 bytes. That is fatal with
    // flag 1 but not with 3 or 0.
    putU32(f.bytes, 28, 0x10000);  // optLength far past the file
    ParseOutcome strict = parse(f.bytes, 1);
    EXPECT_FALSE(strict.parsed);
    EXPECT_EQ(strict.log, std::vector<std::string>{"ERROR: bad opt checksum range (0xa8 - 0x100b0, file length 184)\n"});
    EXPECT_TRUE(parse(f.bytes, 3).parsed);
    EXPECT_TRUE(parse(f.bytes, 0).parsed);
}

TEST(ParseKivImage, OptChecksumMismatchAndAllThreeMessagesWithFlag) {
    OptFile f = optimisedFile({}, true, 4);
    putU32(f.bytes, 36, 0x1234);
    // The inner image starts at 40 and ends before the deps, so the two inner edits stay outside
    // the opt checksum's range. That checksum fails through its stored value alone.
    f.bytes[40 + 8] ^= 1;            // the inner checksum
    putU32(f.bytes, 40 + 0x20, 0x90);  // the inner stored size
    ParseOutcome o = parse(f.bytes, 3);
    EXPECT_TRUE(o.parsed);
    ASSERT_EQ(o.log.size(), 3u);
    EXPECT_EQ(o.log[0].rfind("ERROR: bad checksum (", 0), 0u);
    EXPECT_EQ(o.log[1].rfind("ERROR: bad opt checksum (", 0), 0u);
    EXPECT_NE(o.log[1].find(" vs 00001234)\n"), std::string::npos);
    EXPECT_EQ(o.log[2], "ERROR: stored file size (144) != expected (128)\n");
}

}  // namespace
