#include "model/proto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/image_texts.h"
#include "model/reader_fixture.h"

using namespace kiv::model;

namespace {

// The descriptor put together from its parts, or "<none>".
std::string copied(const KivImage* image, uint32_t protoIdx) {
    ImageTexts texts;
    bindImageTexts(&texts, image);
    std::string text;
    const auto type = [&texts](uint32_t typeIdx) { return typeText(&texts, typeIdx); };
    if (!methodDescriptorParts(image, protoIdx, type, [&text](std::string_view part) { text += part; })) {
        return "<none>";
    }
    return text;
}

TEST(Proto, NoParameters) {
    TinyImageSpec spec;
    const uint32_t proto = spec.proto("V", {});
    TinyImage img(spec);
    EXPECT_EQ(copied(&img.image, proto), "()V");
    const ProtoRef ref{&img.image, proto};
    ParamCursor cursor;
    EXPECT_TRUE(paramCursorInit(&cursor, &ref));
    EXPECT_EQ(cursor.pTypeList, nullptr);
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
}

TEST(Proto, CursorAndDescriptor) {
    TinyImageSpec spec;
    const uint32_t typeI = spec.type("I");
    const uint32_t typeJ = spec.type("J");
    const uint32_t proto = spec.proto("V", {"I", "J"});
    const uint32_t objects = spec.proto("[Lkarn/lang/String;", {"Lfoo/Bar;", "[[D", "Z"});
    TinyImage img(spec);
    EXPECT_EQ(copied(&img.image, proto), "(IJ)V");
    EXPECT_EQ(copied(&img.image, objects), "(Lfoo/Bar;[[DZ)[Lkarn/lang/String;");

    const ProtoRef ref{&img.image, proto};
    ParamCursor cursor;
    ASSERT_TRUE(paramCursorInit(&cursor, &ref));
    EXPECT_EQ(paramCursorNextIndex(&cursor), static_cast<int32_t>(typeI));
    EXPECT_EQ(paramCursorNextIndex(&cursor), static_cast<int32_t>(typeJ));
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
}

TEST(Proto, CountOf2To31OrMoreYieldsNothing) {
    const TypeList list{1, {{0}}};
    const ProtoRef ref{nullptr, 0};
    for (uint32_t size : {0x80000000u, 0xffffffffu}) {
        ParamCursor cursor{&ref, &list, size, 0};
        EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
    }
}

TEST(Proto, OutOfRangeLookupsGiveNone) {
    TinyImageSpec spec;
    const uint32_t badReturn = spec.protoRaw(999, {});
    const uint32_t badParam = spec.protoRaw(spec.type("V"), {static_cast<uint16_t>(spec.type("I")), 500});
    const uint32_t badList = spec.proto("V", {"I"});
    const uint32_t badString = spec.proto("LCut;", {});
    TinyImage img(spec);
    img.setU32(img.protoParamOffsets[badList], img.image.imageLength - 2);  // list runs off the end
    img.setU32(img.image.pHeader->typeIdsOff + 4 * spec.typeIndex.at("LCut;"), 12345);

    for (uint32_t proto : {badReturn, badParam, badList, badString, 77u}) {
        SCOPED_TRACE(proto);
        EXPECT_EQ(copied(&img.image, proto), "<none>");
    }
    const ProtoRef listRef{&img.image, badList};
    ParamCursor cursor;
    EXPECT_FALSE(paramCursorInit(&cursor, &listRef));
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
    const ProtoRef paramRef{&img.image, badParam};
    ASSERT_TRUE(paramCursorInit(&cursor, &paramRef));
    EXPECT_EQ(paramCursorNextIndex(&cursor), static_cast<int32_t>(spec.typeIndex.at("I")));
    EXPECT_EQ(paramCursorNextIndex(&cursor), 500);  // an index the image has no type for
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
}

// A part that returns false ends the walk there, which then counts as made.
TEST(Proto, APartEndsTheWalk) {
    TinyImageSpec spec;
    const uint32_t proto = spec.proto("V", {"I", "J", "Z"});
    TinyImage img(spec);
    ImageTexts texts;
    bindImageTexts(&texts, &img.image);
    const auto type = [&texts](uint32_t typeIdx) { return typeText(&texts, typeIdx); };
    for (size_t wanted = 1; wanted <= 6; ++wanted) {
        std::vector<std::string> parts;
        EXPECT_TRUE(methodDescriptorParts(&img.image, proto, type, [&](std::string_view part) {
            parts.emplace_back(part);
            return parts.size() < wanted;
        }));
        const std::vector<std::string> all = {"(", "I", "J", "Z", ")", "V"};
        EXPECT_EQ(parts, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(wanted)));
    }
}

TEST(Proto, LongDescriptorsComeWhole) {
    TinyImageSpec spec;
    const std::string longName = "L" + std::string(300, 'a') + ";";
    const uint32_t longProto = spec.proto("V", {longName, "I", longName});
    const uint32_t shortProto = spec.proto("I", {"J"});
    TinyImage img(spec);
    EXPECT_EQ(copied(&img.image, longProto), "(" + longName + "I" + longName + ")V");
    EXPECT_EQ(copied(&img.image, shortProto), "(J)I");
}

}  // namespace
