#include "model/image_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "model/proto.h"
#include "model/reader_fixture.h"

namespace {

// The table's answer for one index next to the bounded reader's: both none,
// or the same text, followed by a zero byte.
void expectSameText(std::optional<std::string_view> text, std::optional<std::string_view> expected,
                    const std::string& what) {
    ASSERT_EQ(text.has_value(), expected.has_value()) << what;
    if (!text) return;
    EXPECT_EQ(*text, *expected) << what;
    EXPECT_EQ(text->data()[text->size()], '\0') << what;
}

void expectSameText(std::optional<std::string_view> text, const char* expected, const std::string& what) {
    expectSameText(text, expected ? std::optional<std::string_view>(expected) : std::nullopt, what);
}

TEST(ImageTexts, GiveWhatTheBoundedReadersGive) {
    TinyImageSpec spec;
    spec.string("");
    const uint32_t tBar = spec.type("Lfoo/Bar;");
    const uint32_t tI = spec.type("I");
    spec.proto("V", {});
    spec.proto("I", {"Lfoo/Bar;", "I", "[J"});
    spec.protoRaw(99, {});                                   // a return type the image lacks
    spec.protoRaw(tI, {static_cast<uint16_t>(tBar), 99});    // a parameter type the image lacks
    TinyImage img{spec};
    // A string whose data runs to the end of the image without its zero byte.
    const uint32_t cut = img.append({0x03, 'a', 'b'});
    img.setU32(kHeaderItemSize, cut);

    ImageTexts texts;
    bindImageTexts(&texts, &img.image);
    const uint32_t strings = img.image.pHeader->stringIdsSize;
    const uint32_t types = img.image.pHeader->typeIdsSize;
    const uint32_t protos = img.image.pHeader->protoIdsSize;
    for (int pass = 0; pass < 2; ++pass) {  // the second from the slots
        for (uint32_t idx : std::vector<uint32_t>{0, 1, 2, strings - 1, strings, strings + 1, 0xffffffffu}) {
            expectSameText(stringText(&texts, idx), stringTextAt(&img.image, idx), "string " + std::to_string(idx));
        }
        for (uint32_t idx = 0; idx <= types + 1; ++idx) {
            expectSameText(typeText(&texts, idx), typeDescriptorAt(&img.image, idx), "type " + std::to_string(idx));
        }
        for (uint32_t idx = 0; idx <= protos + 1; ++idx) {
            const ProtoRef proto{&img.image, idx};
            char* expected = copyMethodDescriptor(&proto);
            expectSameText(methodDescriptorText(&texts, idx), expected, "proto " + std::to_string(idx));
            std::free(expected);
        }
    }
}

TEST(ImageTexts, HoldSlotsOnlyForIdsTheImageHolds) {
    TinyImageSpec spec;
    spec.type("LA;");
    spec.proto("V", {"LA;"});
    TinyImage img{spec};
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
    EXPECT_EQ(typeText(&texts, 0), "LA;");
    EXPECT_EQ(methodDescriptorText(&texts, 0), "(LA;)V");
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
    TinyImageSpec first;
    first.type("LFirst;");
    TinyImageSpec second;
    second.type("LSecond;");
    TinyImage one{first};
    TinyImage two{second};
    ImageTexts texts;
    bindImageTexts(&texts, &one.image);
    EXPECT_EQ(typeText(&texts, 0), "LFirst;");
    bindImageTexts(&texts, &two.image);
    EXPECT_EQ(typeText(&texts, 0), "LSecond;");
}

TEST(ImageTexts, DescriptorsBeyondTheKeptTotalAreStillMade) {
    // Sixty prototypes of 150 parameters whose class names are 1,000
    // characters long: each descriptor is about 150 kB, more than the table
    // keeps in all.
    constexpr uint32_t kProtos = 60;
    TinyImageSpec spec;
    std::vector<std::string> names;
    for (uint32_t k = 0; k < kProtos; ++k) {
        names.push_back("L" + std::string(997, static_cast<char>('a' + k % 26)) + std::to_string(k) + ";");
    }
    for (uint32_t k = 0; k < kProtos; ++k) {
        std::vector<std::string> params;
        for (uint32_t p = 0; p < 150; ++p) params.push_back(names[(k + p) % kProtos]);
        spec.proto(names[k], params);
    }
    TinyImage img{spec};
    ImageTexts texts;
    bindImageTexts(&texts, &img.image);
    const std::optional<std::string_view> firstText = methodDescriptorText(&texts, 0);
    ASSERT_TRUE(firstText);
    for (uint32_t idx = 0; idx < kProtos; ++idx) {
        const std::optional<std::string_view> text = methodDescriptorText(&texts, idx);
        ASSERT_TRUE(text);
        const ProtoRef proto{&img.image, idx};
        char* expected = copyMethodDescriptor(&proto);
        EXPECT_EQ(*text, std::string_view(expected)) << idx;
        EXPECT_EQ(text->data()[text->size()], '\0');
        std::free(expected);
    }
    EXPECT_LE(texts.builtTotal, kKeptTextLimit);
    EXPECT_GT(texts.builtTotal, kKeptTextLimit - 200000);
    // A kept descriptor stays where it was.
    const std::optional<std::string_view> again = methodDescriptorText(&texts, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), firstText->data());
}

}  // namespace
