#include "model/proto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/image_texts.h"
#include "model/reader_fixture.h"

using namespace kiv::model;

namespace {

using kivtest::protoOf;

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
    kivtest::ImageBuilder b;
    b.addProto(protoOf("()V"));
    TinyImage img(b);
    const uint32_t proto = img.built.protoIndex(protoOf("()V"));
    EXPECT_EQ(copied(&img.image, proto), "()V");
    const ProtoRef ref{&img.image, proto};
    ParamCursor cursor;
    EXPECT_TRUE(paramCursorInit(&cursor, &ref));
    EXPECT_EQ(cursor.pTypeList, nullptr);
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
}

TEST(Proto, CursorAndDescriptor) {
    kivtest::ImageBuilder b;
    b.addProto(protoOf("(IJ)V"));
    b.addProto(protoOf("(Lfoo/Bar;[[DZ)[Lkarn/lang/String;"));
    TinyImage img(b);
    const uint32_t typeI = img.built.typeIndex("I");
    const uint32_t typeJ = img.built.typeIndex("J");
    const uint32_t proto = img.built.protoIndex(protoOf("(IJ)V"));
    const uint32_t objects = img.built.protoIndex(protoOf("(Lfoo/Bar;[[DZ)[Lkarn/lang/String;"));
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
        // The cursor is filled by hand to carry a count that no small image could hold. As
        // int32_t, 0x80000000 and 0xffffffff are negative, so the step must give -1 although
        // position 0 lies below the unsigned count.
        ParamCursor cursor{&ref, &list, size, 0};
        EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
    }
}

TEST(Proto, OutOfRangeLookupsGiveNone) {
    kivtest::ImageBuilder b;
    for (const char* descriptor : {"()I", "(II)V", "(J)V", "()LCut;"}) b.addProto(protoOf(descriptor));
    TinyImage img(b);
    kivtest::BuiltImage& built = img.built;
    const uint32_t badReturn = built.protoIndex(protoOf("()I"));
    const uint32_t badParam = built.protoIndex(protoOf("(II)V"));
    const uint32_t badList = built.protoIndex(protoOf("(J)V"));
    const uint32_t badString = built.protoIndex(protoOf("()LCut;"));
    built.protoIdItem(badReturn)->returnTypeIdx = 999;
    built.setU16(built.parametersOffset(protoOf("(II)V")) + kTypeListHeaderSize + 2, 500);
    built.protoIdItem(badList)->parametersOff = img.image.imageLength - 2;  // the list runs off the end
    built.typeIdItem(built.typeIndex("LCut;"))->descriptorIdx = 12345;
    img.relink();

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
    EXPECT_EQ(paramCursorNextIndex(&cursor), static_cast<int32_t>(built.typeIndex("I")));
    EXPECT_EQ(paramCursorNextIndex(&cursor), 500);  // an index the image has no type for
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
}

// A part that returns false ends the walk there, which then counts as made.
TEST(Proto, APartEndsTheWalk) {
    kivtest::ImageBuilder b;
    b.addProto(protoOf("(IJZ)V"));
    TinyImage img(b);
    const uint32_t proto = img.built.protoIndex(protoOf("(IJZ)V"));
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
    const std::string longName = "L" + std::string(300, 'a') + ";";
    const kivtest::Proto longParams{"V", {longName, "I", longName}};
    kivtest::ImageBuilder b;
    b.addProto(longParams);
    b.addProto(protoOf("(J)I"));
    TinyImage img(b);
    const uint32_t longProto = img.built.protoIndex(longParams);
    const uint32_t shortProto = img.built.protoIndex(protoOf("(J)I"));
    EXPECT_EQ(copied(&img.image, longProto), "(" + longName + "I" + longName + ")V");
    EXPECT_EQ(copied(&img.image, shortProto), "(J)I");
}

}  // namespace
