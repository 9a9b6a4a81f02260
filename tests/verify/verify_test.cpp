// The verifier's entry and its file-level checks: magic, header range,
// version, length, checksum, endian tag, link and data ranges, header size
// and map offset, each with the whole chain of log lines.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "item_check_cases.h"
#include "support/heap_probe.h"
#include "support/sample_image.h"
#include "support/text_format.h"
#include "verify_fixture.h"

using namespace kiv::platform;
using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

// Zero-fills whatever the text does not cover and cuts text that is too long, so the length alone
// fixes the image's size: the seven characters of "kiv\n036" in 0x40 bytes leave a zero byte at
// offset 7.
Bytes bytesOf(std::string_view text, size_t length) {
    Bytes b(length, 0);
    std::memcpy(b.data(), text.data(), std::min(text.size(), length));
    return b;
}

TEST(VerifyEntry, MagicDecidesBeforeAnything) {
    // Six bytes are far short of a header, yet this magic gives 0 and no lines, so it has to be
    // answered before the header's range is checked.
    const Outcome optimised = verify(bytesOf("kiw\n\xff\xff", 6));
    EXPECT_EQ(optimised.result, 0);
    EXPECT_EQ(optimised.lines, Lines{});

    // The line shows four bytes whatever the length. The two that the image lacks print as 00 and
    // must not be read, since the block is exactly two bytes long.
    const Outcome ab = verify(Bytes{0x61, 0x62});
    EXPECT_EQ(ab.result, 1);
    EXPECT_EQ(ab.lines, (Lines{{E, "ERROR: Bad magic number (0x61 62 00 00)\n"}}));

    // With no bytes the block is still one byte long, so the pointer is not null and only the size
    // of 0 says that nothing may be read.
    const Outcome empty = verify(Bytes{});
    EXPECT_EQ(empty.lines, (Lines{{E, "ERROR: Bad magic number (0x00 00 00 00)\n"}}));

    // Whatever the rest holds, a short "kiv\n" file fails on the header's range.
    Bytes short40 = bytesOf("kiv\n036", 0x40);
    // Every byte from offset 8 on is 0xff and version 036 is itself refused elsewhere, but the
    // only complaint is the range: 0x40 bytes cannot hold a header of 0x70.
    std::fill(short40.begin() + 8, short40.end(), 0xff);
    const Outcome header = verify(short40);
    EXPECT_EQ(header.result, 1);
    EXPECT_EQ(header.lines, (Lines{{W, "Bad offset range for pHeader..pHeader + 1: 0x0..0x70\n"}, kFailed}));

    // checkKivImage tests the magic itself.
    BuiltImage img = minimalImage();
    // 'x' is the 0x78 in the line expected below. The checksum is left stale, so that line also
    // shows that the magic is tested first. Here the final line follows the magic's line, which it
    // does not when checkMappedKiv refuses the magic.
    img.setU8(2, 'x');
    LogCapture log;
    EXPECT_EQ(checkKivImage(img.data(), img.size()), 1);
    EXPECT_EQ(log.lines(), (Lines{{E, "ERROR: Can't byte swap: bad magic number (0x6b 69 78 0a)\n"}, kFailed}));
}

TEST(VerifyEntry, ValidBuilderImagesAreAccepted) {
    ImageBuilder empty;  // the header and the map list alone
    const BuiltImage images[] = {minimalImage(), memberBuilder().build(), buildSampleImage(), empty.build()};
    for (const BuiltImage& img : images) {
        const Outcome out = verify(img.bytes);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.lines, Lines{});
    }
}

TEST(VerifyEntry, FileLevelChecks) {
    // Each case starts from a fresh minimal image of 0xec (236) bytes, with its data area at 0x98.
    // With fileSize 12 the checksum covers no byte, so the image gets as far as the map, where the
    // first record past the end is the one at 0x70. One byte more of data ends at 0x98 + 0x55 =
    // 0xed, and a dataSize of 0xffffff70 wraps to an end of 8, below its start. The texts are
    // compared whole, down to a line's missing newline.
    expectCases(minimalImage, {
        {"version 036",
         [](BuiltImage& img) { img.setU8(6, '6'); },
         {{E, "ERROR: Can't byte swap: bad kiv version (0x30 33 36 00)\n"}, kFailed}},
        {"version without its zero byte",
         [](BuiltImage& img) { img.setU8(7, ' '); },
         {{E, "ERROR: Can't byte swap: bad kiv version (0x30 33 35 20)\n"}, kFailed}},
        {"fileSize one past the image",
         [](BuiltImage& img) { img.header()->fileSize = 0xed; },
         {{E, "ERROR: Bad length: expected 237, got 236\n"}, kFailed}},
        {"fileSize 2^31",
         [](BuiltImage& img) { img.header()->fileSize = 0x80000000u; },
         {{E, "ERROR: Bad length: expected -2147483648, got 236\n"}, kFailed}},
        {"fileSize below 12",
         [](BuiltImage& img) { img.header()->fileSize = 11; },
         {{E, "ERROR: Bad length: expected at least 12, got 11\n"}, kFailed}},
        {"fileSize 12 sums nothing and goes on",
         [](BuiltImage& img) { img.header()->fileSize = 12; },
         {{W, "WARNING: Odd length: expected 12, got 236\n"},
          {E, "Map item after end of file: 70, size 0xc\n"},
          kFailed}},
        {"bytes after fileSize, excluded from the checksum",
         [](BuiltImage& img) { img.bytes.insert(img.bytes.end(), {0, 0, 0x66, 0x55}); },
         {{W, "WARNING: Odd length: expected 236, got 240\n"}},
         0,
         false},
        {"byte-reversed endian tag",
         [](BuiltImage& img) { img.header()->endianTag = 0x78563412; },
         {{E, "Unexpected endian_tag: 0x78563412\n"}, kFailed}},
        {"link data one past the end",
         [](BuiltImage& img) {
             // 0xe8 + 5 = 0xed, one past the image's 0xec bytes.
             img.header()->linkOff = 0xe8;
             img.header()->linkSize = 5;
         },
         {{W, "Bad offset range for linkOff..linkEnd: 0xe8..0xed\n"}, kFailed}},
        {"link range whose end wraps",
         [](BuiltImage& img) {
             // 0x10 + 0xfffffff8 wraps in 32 bits to 8, which lies inside the image, so comparing
             // the end with the image's length alone would let it through.
             img.header()->linkOff = 0x10;
             img.header()->linkSize = 0xfffffff8u;
         },
         {{W, "Bad offset range for linkOff..linkEnd: 0x10..0x8\n"}, kFailed}},
        {"empty link range at the very end",
         [](BuiltImage& img) { img.header()->linkOff = 0xec; },
         {},
         0},
        {"data area one past the end",
         [](BuiltImage& img) { img.header()->dataSize += 1; },
         {{W, "Bad offset range for dataOff..dataEnd: 0x98..0xed\n"}, kFailed}},
        {"data range whose end wraps",
         [](BuiltImage& img) { img.header()->dataSize = 0xffffff70u; },
         {{W, "Bad offset range for dataOff..dataEnd: 0x98..0x8\n"}, kFailed}},
        {"header size 0x6f",
         [](BuiltImage& img) { img.header()->headerSize = 0x6f; },
         {{E, "ERROR: Small header size 111, struct 112\n"}, kFailed}},
        {"header size 0x80 overlaps the string ids at 0x70",
         [](BuiltImage& img) { img.header()->headerSize = 0x80; },
         {{W, "WARNING: Large header size 128, struct 112\n"},
          {E, "Section overlap or out-of-order map: 80, 70\n"},
          kFailed}},
        {"no map",
         [](BuiltImage& img) { img.header()->mapOff = 0; },
         {{E, "ERROR: No map found; impossible to byte-swap and verify"}, kFailed}},
    });
}

TEST(VerifyEntry, LargeHeaderWithRoomForItIsAccepted) {
    ImageBuilder b = memberBuilder();
    // Set before the build, so the sections are laid out after 0x80 bytes and nothing overlaps.
    // The table's 0x80 case changes only the claimed size and leaves the string ids at 0x70.
    b.headerSize = 0x80;
    const Outcome out = verify(b.build().bytes);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.lines, (Lines{{W, "WARNING: Large header size 128, struct 112\n"}}));
}

TEST(VerifyEntry, ChecksumCoversOffset12UpToFileSize) {
    struct Case {
        const char* name;
        uint32_t offset;  // the byte changed
    };
    const Case cases[] = {
        {"first byte summed", 12},
        {"last byte summed", 0xeb},
        {"the stored checksum", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltImage img = minimalImage();
        // Flipping one bit is sure to change the byte. The checksum is not made right again, since
        // the mismatch is what the case needs.
        img.setU8(c.offset, img.u8(c.offset) ^ 0x01);
        // Worked out here independently of the verifier: adler32 with Z_NULL gives the starting
        // value, then the 224 bytes from 12 to 0xec are summed. When the stored checksum is the
        // byte changed, this sum is still the old one and only the "expected" number differs.
        const uint32_t sum = static_cast<uint32_t>(adler32(adler32(0, Z_NULL, 0), img.data() + 12, 0xec - 12));
        const Outcome out = verify(img.bytes);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.lines, (Lines{{E, textf("ERROR: bad checksum (%08x, expected %08x)\n", sum, img.u32(8))},
                                    kFailed}));
    }
}

}  // namespace

// ---- Memory that cannot be had ------------------------------------------------

// The log lines of a verification, kept in room made beforehand, so that
// keeping them asks for no memory while the heap probe refuses it.
class RoomyLogCapture {
public:
    // Both reservations come before the hook is set, so that no line can arrive while there is no
    // room for it.
    RoomyLogCapture() {
        text_.reserve(1 << 16);
        lines_.reserve(64);
        setLogCapture(&RoomyLogCapture::record, this);
    }
    ~RoomyLogCapture() { setLogCapture(nullptr, nullptr); }
    // The hook holds this object's address, so a copy would not be the one receiving lines, and
    // its destructor would clear the hook early.
    RoomyLogCapture(const RoomyLogCapture&) = delete;
    RoomyLogCapture& operator=(const RoomyLogCapture&) = delete;

    // Cuts the joined text back into lines by their lengths: lengths 5 and 3 give [0, 5) and [5,
    // 8). It allocates, so call it only once the heap probe is gone.
    Lines lines() const {
        Lines out;
        size_t at = 0;
        for (const auto& [priority, length] : lines_) {
            out.push_back({priority, text_.substr(at, length)});
            at += length;
        }
        return out;
    }

private:
    static void record(void* self, int priority, const char*, const char* text, size_t length) {
        auto* capture = static_cast<RoomyLogCapture*>(self);
        // Growing either container would ask for memory in the middle of a refusal, so a line that
        // does not fit is dropped whole. Text that fills the room exactly still fits.
        if (capture->lines_.size() == capture->lines_.capacity() ||
            capture->text_.size() + length > capture->text_.capacity())
            return;  // a test's failure shows it: the line is missing
        capture->text_.append(text, length);
        capture->lines_.emplace_back(priority, length);
    }
    std::string text_;
    std::vector<std::pair<int, size_t>> lines_;
};

// Every request for memory that the verifier makes over an image of every
// kind of item, refused in turn (the first, the second, ...): each refuses
// the image with one line naming what could not be had, then the pass line
// of the section being walked (none in pass 1 or between sections), then
// the final line; and whatever was had is released. The data map and the
// class-seen bitmap are named by their own texts.
TEST(VerifyEntry, MemoryThatCannotBeHadRefusesTheImage) {
    const BuiltImage img = annotatedBuilder().build();
    ExactBytes exact(img.bytes);
    // The data map's line gives the number of items in the sections whose type code is above that
    // of the class definitions, so the expected text needs the same sum.
    uint32_t dataItems = 0;
    for (const kivtest::MapSection& section : img.sections)
        if (section.type > kMapClassDefs) dataItems += section.count;
    const LogLine dataMap{E, textf("Unable to allocate data map (size 0x%x)\n", dataItems)};
    const LogLine classSeen{E, textf("Unable to allocate class-seen bitmap (size 0x%x)\n", img.header()->typeIdsSize)};
    const LogLine classDefsFailed{E, "Cross-item verify of section type 0006 failed\n"};

    std::vector<std::string> named;
    size_t refused = 0;
    // `refused` is how many requests are met before one is refused. If a full verification makes
    // three, the runs with 0, 1 and 2 each refuse one, and the run with 3 completes and ends the
    // loop.
    for (;; ++refused) {
        ASSERT_LT(refused, 1000u);
        int result = 0;
        size_t leftHeld = 0;
        size_t met = 0;
        Lines lines;
        {
            // The scopes are nested on purpose: the log takes its room before the probe starts and
            // outlives it, so the log's memory is neither refused nor counted in leftHeld.
            RoomyLogCapture log;
            {
                HeapProbe heap;
                heap.refuse(1, refused);
                result = checkMappedKiv(exact.block.get(), exact.size);
                leftHeld = heap.heldBytes();
                met = heap.requestsMet();
            }
            lines = log.lines();
        }
        if (met <= refused) {  // nothing was refused
            EXPECT_EQ(result, 0);
            EXPECT_EQ(lines, Lines{});
            break;
        }
        SCOPED_TRACE(testing::Message() << "request " << refused);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(leftHeld, 0u);
        ASSERT_GE(lines.size(), 2u);
        ASSERT_LE(lines.size(), 3u);
        EXPECT_EQ(lines.front().text.rfind("Unable to allocate ", 0), 0u) << lines.front().text;
        EXPECT_EQ(lines.back(), kFailed);
        if (lines.size() == 3) {
            EXPECT_TRUE(lines[1].text.starts_with("Swap of section type ") ||
                        lines[1].text.starts_with("Cross-item verify of section type "))
                << lines[1].text;
        }
        named.push_back(lines.front().text);
        if (lines.front() == dataMap) {
            EXPECT_EQ(lines, (Lines{dataMap, kFailed}));
        }
        if (lines.front() == classSeen) {
            EXPECT_EQ(lines, (Lines{classSeen, classDefsFailed, kFailed}));
        }
    }
    // A verifier that asked for nothing would leave the loop at once without testing a refusal.
    // The search below likewise makes sure that the two special texts did turn up, as their checks
    // in the loop are skipped when they do not.
    EXPECT_GT(refused, 0u);
    for (const LogLine& line : {dataMap, classSeen})
        EXPECT_NE(std::find(named.begin(), named.end(), line.text), named.end()) << line.text;
}
