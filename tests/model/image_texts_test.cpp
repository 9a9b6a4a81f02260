#include "model/image_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/proto.h"
#include "model/reader_fixture.h"

using namespace kiv::model;

namespace {

using kivtest::protoOf;

// The straightforward readers the table must agree with: a string's text
// found by skipping its length prefix and looking for its zero byte from
// there, each time.
std::optional<std::string_view> referenceString(const KivImage* image, uint32_t idx) {
    const StringIdItem* item = stringIdAt(image, idx);
    if (item == nullptr) return std::nullopt;
    uint64_t pos = item->stringDataOffset;
    while (pos < image->imageLength && (image->pBase[pos] & 0x80) != 0) ++pos;
    ++pos;
    if (pos >= image->imageLength) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(image->pBase + pos);
    const void* end = std::memchr(text, 0, image->imageLength - pos);
    if (end == nullptr) return std::nullopt;
    return std::string_view(text, static_cast<size_t>(static_cast<const char*>(end) - text));
}

std::optional<std::string_view> referenceType(const KivImage* image, uint32_t idx) {
    const TypeIdItem* type = typeIdAt(image, idx);
    return type != nullptr ? referenceString(image, type->descriptorIdx) : std::nullopt;
}

std::optional<std::string> referenceDescriptor(const KivImage* image, uint32_t protoIdx) {
    std::string text;
    const auto type = [image](uint32_t idx) { return referenceType(image, idx); };
    if (!methodDescriptorParts(image, protoIdx, type, [&text](std::string_view part) { text += part; })) {
        return std::nullopt;
    }
    return text;
}

// A built text put together from its pieces.
std::optional<std::string> whole(ImageTexts* texts, const std::optional<BuiltText>& text) {
    if (!text) return std::nullopt;
    std::string out;
    forEachPart(texts, *text, [&out](std::string_view part) { out += part; });
    EXPECT_EQ(out.size(), text->length);
    return out;
}

// The table's answer for one index next to the reference's: both none, or
// the same text, followed by a zero byte.
void expectSameText(std::optional<std::string_view> text, std::optional<std::string_view> expected,
                    const std::string& what) {
    ASSERT_EQ(text.has_value(), expected.has_value()) << what;
    if (!text) return;
    EXPECT_EQ(*text, *expected) << what;
    EXPECT_EQ(text->data()[text->size()], '\0') << what;
}

TEST(ImageTexts, GiveWhatTheStraightforwardReadersGive) {
    kivtest::ImageBuilder b;
    b.addString("");
    for (const char* descriptor : {"()V", "(Lfoo/Bar;I[J)I", "()Z", "(Lfoo/Bar;Lfoo/Bar;)I"})
        b.addProto(protoOf(descriptor));
    TinyImage img{b};
    kivtest::BuiltImage& built = img.built;
    // A return type the image lacks, and a parameter type it lacks.
    built.protoIdItem(built.protoIndex(protoOf("()Z")))->returnTypeIdx = 99;
    built.setU16(built.parametersOffset(protoOf("(Lfoo/Bar;Lfoo/Bar;)I")) + kTypeListHeaderSize + 2, 99);
    // A string whose data runs to the end of the image without its zero byte.
    const uint32_t cut = img.append({0x03, 'a', 'b'});
    img.setU32(img.image.pHeader->stringIdsOff, cut);

    ImageTexts texts;
    bindImageTexts(&texts, &img.image);
    const uint32_t strings = img.image.pHeader->stringIdsSize;
    const uint32_t types = img.image.pHeader->typeIdsSize;
    const uint32_t protos = img.image.pHeader->protoIdsSize;
    for (int pass = 0; pass < 2; ++pass) {  // the second from the slots
        for (uint32_t idx : std::vector<uint32_t>{0, 1, 2, strings - 1, strings, strings + 1, 0xffffffffu}) {
            expectSameText(stringText(&texts, idx), referenceString(&img.image, idx), "string " + std::to_string(idx));
        }
        for (uint32_t idx = 0; idx <= types + 1; ++idx) {
            expectSameText(typeText(&texts, idx), referenceType(&img.image, idx), "type " + std::to_string(idx));
        }
        for (uint32_t idx = 0; idx <= protos + 1; ++idx) {
            const std::optional<BuiltText> text = methodDescriptorText(&texts, idx);
            EXPECT_EQ(whole(&texts, text), referenceDescriptor(&img.image, idx)) << "proto " << idx;
            if (text && text->isKept()) {
                EXPECT_EQ(text->pKept[text->length], '\0');
            }
        }
    }
}

TEST(ImageTexts, HoldSlotsOnlyForIdsTheImageHolds) {
    kivtest::ImageBuilder b;
    b.addProto(protoOf("(LA;)V"));
    TinyImage img{b};
    const uint32_t typeA = img.built.typeIndex("LA;");
    const uint32_t proto = img.built.protoIndex(protoOf("(LA;)V"));
    const uint32_t length = img.image.imageLength;
    const HeaderItem* h = img.image.pHeader;
    const uint32_t stringIdsOff = h->stringIdsOff, typeIdsOff = h->typeIdsOff, protoIdsOff = h->protoIdsOff;
    img.setU32(0x38, 0xffffffffu);  // string_ids_size
    img.setU32(0x40, 0xfffffff0u);  // type_ids_size
    img.setU32(0x48, 0x80000000u);  // proto_ids_size

    ImageTexts texts;
    bindImageTexts(&texts, &img.image);
    EXPECT_EQ(texts.stringCount, (length - stringIdsOff) / 4);
    EXPECT_EQ(texts.typeCount, (length - typeIdsOff) / 4);
    EXPECT_EQ(texts.protoCount, (length - protoIdsOff) / 12);
    EXPECT_EQ(typeText(&texts, typeA), "LA;");
    EXPECT_EQ(whole(&texts, methodDescriptorText(&texts, proto)), "(LA;)V");
    EXPECT_EQ(stringText(&texts, texts.stringCount), std::nullopt);
    EXPECT_EQ(stringText(&texts, 0xfffffffeu), std::nullopt);
    EXPECT_EQ(typeText(&texts, texts.typeCount), std::nullopt);
    EXPECT_EQ(methodDescriptorText(&texts, 0x7fffffffu), std::nullopt);

    // Tables that begin past the end of the image hold nothing.
    img.setU32(0x3c, length + 16);
    img.setU32(0x44, 0xffffff00u);
    ImageTexts past;
    bindImageTexts(&past, &img.image);
    EXPECT_EQ(past.stringCount, 0u);
    EXPECT_EQ(past.typeCount, 0u);
    EXPECT_EQ(stringText(&past, 0), std::nullopt);
    EXPECT_EQ(typeText(&past, 0), std::nullopt);
}

TEST(ImageTexts, ServeTheImageTheyWereBoundToLast) {
    kivtest::ImageBuilder first;
    first.addType("LFirst;");
    kivtest::ImageBuilder second;
    second.addType("LSecond;");
    TinyImage one{first};
    TinyImage two{second};
    ImageTexts texts;
    bindImageTexts(&texts, &one.image);
    EXPECT_EQ(typeText(&texts, 0), "LFirst;");
    bindImageTexts(&texts, &two.image);
    EXPECT_EQ(typeText(&texts, 0), "LSecond;");
}

// Past the room of the kept texts a descriptor is not built: the table keeps
// its length, and its parts are what the prototype gives, as long as they
// are and as many times as it is written.
TEST(ImageTexts, DescriptorsBeyondTheKeptTotalAreGivenInParts) {
    // Sixty prototypes of 150 parameters whose class names are 1,000
    // characters long: each descriptor is about 150 kB, more than the table
    // keeps in all.
    constexpr uint32_t kProtos = 60;
    kivtest::ImageBuilder b;
    std::vector<std::string> names;
    for (uint32_t k = 0; k < kProtos; ++k) {
        names.push_back("L" + std::string(997, static_cast<char>('a' + k % 26)) + std::to_string(k) + ";");
    }
    for (uint32_t k = 0; k < kProtos; ++k) {
        std::vector<std::string> params;
        for (uint32_t p = 0; p < 150; ++p) params.push_back(names[(k + p) % kProtos]);
        b.addProto({names[k], params});
    }
    TinyImage img{b};
    ImageTexts texts;
    bindImageTexts(&texts, &img.image);
    const std::optional<BuiltText> firstText = methodDescriptorText(&texts, 0);
    ASSERT_TRUE(firstText && firstText->isKept());
    uint32_t kept = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t idx = 0; idx < kProtos; ++idx) {
            const std::optional<BuiltText> text = methodDescriptorText(&texts, idx);
            ASSERT_TRUE(text);
            EXPECT_EQ(whole(&texts, text), referenceDescriptor(&img.image, idx)) << idx;
            if (pass == 0 && text->isKept()) ++kept;
        }
    }
    EXPECT_GT(kept, 40u);
    EXPECT_LT(kept, kProtos);
    EXPECT_LE(texts.builtTotal, kKeptTextLimit);
    EXPECT_GT(texts.builtTotal, kKeptTextLimit - 200000);
    // A kept descriptor stays where it was.
    const std::optional<BuiltText> again = methodDescriptorText(&texts, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pKept, firstText->pKept);
    // A part may end the walk: the beginning of a long descriptor alone.
    const std::optional<BuiltText> last = methodDescriptorText(&texts, kProtos - 1);
    ASSERT_TRUE(last && !last->isKept());
    size_t parts = 0;
    forEachPart(&texts, *last, [&parts](std::string_view) { return ++parts < 3; });
    EXPECT_EQ(parts, 3u);
}

// Many string ids into one long run without a zero byte (cost family d),
// or into one long terminated text: the results of the reference, with
// each scan that crosses a long run remembered once, so that no byte is
// crossed again (one remembered run of each kind, however many ids start
// in it, in whatever order).
TEST(ImageTexts, StringsThatShareARunAreScannedOnce) {
    constexpr uint32_t kRun = 4096;
    kivtest::ImageBuilder b;
    for (uint32_t k = 0; k < 3 * kRun / 8; ++k) b.addString("s" + std::to_string(k));
    TinyImage img{b};
    // A run of bytes with bit 7 set, then a terminated text, then one that
    // runs to the end of the image.
    std::vector<uint8_t> tail(kRun, 0xff);
    tail.insert(tail.end(), kRun, 'x');
    tail.push_back(0);
    tail.insert(tail.end(), kRun, 'y');
    const uint32_t runOff = img.append(tail);
    const uint32_t strings = img.image.pHeader->stringIdsSize;
    // Ids from the end of each run to its start, every eighth byte.
    for (uint32_t k = 0; k < strings; ++k) {
        img.setU32(img.image.pHeader->stringIdsOff + 4 * k, runOff + static_cast<uint32_t>(tail.size()) - 1 - 8 * k);
    }
    ImageTexts texts;
    bindImageTexts(&texts, &img.image);
    for (uint32_t k = 0; k < strings; ++k) {
        expectSameText(stringText(&texts, k), referenceString(&img.image, k), "string " + std::to_string(k));
    }
    EXPECT_EQ(texts.prefixRuns.size(), 1u);
    EXPECT_EQ(texts.textRuns.size(), 2u);
    EXPECT_EQ(texts.prefixRuns.begin()->second, runOff + kRun);
}

}  // namespace
