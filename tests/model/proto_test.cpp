#include "model/proto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "model/reader_fixture.h"

namespace {

std::string copied(const KivImage* image, uint32_t protoIdx) {
    const ProtoRef ref{image, protoIdx};
    char* text = copyMethodDescriptor(&ref);
    if (text == nullptr) return "<none>";
    std::string s(text);
    std::free(text);
    return s;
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
    EXPECT_EQ(paramCursorNextDescriptor(&cursor), nullptr);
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

    ParamCursor texts;
    ASSERT_TRUE(paramCursorInit(&texts, &ref));
    EXPECT_STREQ(paramCursorNextDescriptor(&texts), "I");
    EXPECT_STREQ(paramCursorNextDescriptor(&texts), "J");
    EXPECT_EQ(paramCursorNextDescriptor(&texts), nullptr);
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
        const ProtoRef ref{&img.image, proto};
        TextBuffer buffer;
        textBufferInit(&buffer);
        EXPECT_EQ(buildMethodDescriptor(&ref, &buffer), nullptr);
        std::string out = "stale";
        EXPECT_FALSE(methodDescriptorInto(&ref, &out));
        EXPECT_EQ(out, "");
    }
    const ProtoRef listRef{&img.image, badList};
    ParamCursor cursor;
    EXPECT_FALSE(paramCursorInit(&cursor, &listRef));
    EXPECT_EQ(paramCursorNextIndex(&cursor), -1);
    const ProtoRef paramRef{&img.image, badParam};
    ASSERT_TRUE(paramCursorInit(&cursor, &paramRef));
    EXPECT_STREQ(paramCursorNextDescriptor(&cursor), "I");
    EXPECT_EQ(paramCursorNextDescriptor(&cursor), nullptr);  // type 500 is not there
}

TEST(Proto, InlineStoreAndHeapBlock) {
    // "(" + 117 characters + ")V" = 120 characters; one less fits inline.
    TinyImageSpec spec;
    const std::string longName = "L" + std::string(115, 'a') + ";";
    const uint32_t fits = spec.proto("V", {longName.substr(0, 115) + ";"});
    const uint32_t spills = spec.proto("V", {longName});
    TinyImage img(spec);

    TextBuffer buffer;
    textBufferInit(&buffer);
    const ProtoRef fitsRef{&img.image, fits};
    const char* text = buildMethodDescriptor(&fitsRef, &buffer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), 119u);
    EXPECT_EQ(text, buffer.inlineText);
    EXPECT_EQ(buffer.heapSize, 0u);
    char* copy = textBufferDetach(&buffer, text);
    EXPECT_NE(copy, buffer.inlineText);
    EXPECT_STREQ(copy, text);
    std::free(copy);

    const ProtoRef spillsRef{&img.image, spills};
    text = buildMethodDescriptor(&spillsRef, &buffer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), 120u);
    EXPECT_EQ(buffer.heapSize, 121u);
    char* handed = textBufferDetach(&buffer, text);
    EXPECT_EQ(handed, text);  // the block itself, no copy
    EXPECT_EQ(buffer.pText, buffer.inlineText);
    EXPECT_EQ(buffer.heapSize, 0u);
    std::free(handed);
    EXPECT_EQ(copied(&img.image, spills), "(" + longName + ")V");
}

TEST(Proto, ReusedBufferKeepsItsBlock) {
    TinyImageSpec spec;
    const std::string name = "L" + std::string(200, 'b') + ";";
    const uint32_t longProto = spec.proto("V", {name});
    const uint32_t shortProto = spec.proto("I", {"J"});
    TinyImage img(spec);
    TextBuffer buffer;
    textBufferInit(&buffer);
    const ProtoRef longRef{&img.image, longProto};
    const ProtoRef shortRef{&img.image, shortProto};
    const char* first = buildMethodDescriptor(&longRef, &buffer);
    ASSERT_NE(first, nullptr);
    const char* second = buildMethodDescriptor(&shortRef, &buffer);
    EXPECT_EQ(second, first);  // the block is large enough and stays
    EXPECT_STREQ(second, "(J)I");
    textBufferRelease(&buffer);
    EXPECT_EQ(buffer.pText, buffer.inlineText);

    std::string out;
    ASSERT_TRUE(methodDescriptorInto(&longRef, &out));
    EXPECT_EQ(out, "(" + name + ")V");
    ASSERT_TRUE(methodDescriptorInto(&shortRef, &out));
    EXPECT_EQ(out, "(J)I");
}

TEST(Proto, TextBufferReserve) {
    TextBuffer buffer;
    textBufferInit(&buffer);
    EXPECT_STREQ(buffer.pText, "");
    ASSERT_TRUE(textBufferReserve(&buffer, 50));
    EXPECT_EQ(buffer.pText, buffer.inlineText);
    ASSERT_TRUE(textBufferReserve(&buffer, 120));
    EXPECT_EQ(buffer.pText, buffer.inlineText);
    ASSERT_TRUE(textBufferReserve(&buffer, 200));
    EXPECT_EQ(buffer.heapSize, 200u);
    char* block = buffer.pText;
    ASSERT_TRUE(textBufferReserve(&buffer, 150));
    EXPECT_EQ(buffer.pText, block);
    EXPECT_EQ(buffer.heapSize, 200u);
    ASSERT_TRUE(textBufferReserve(&buffer, 50));
    EXPECT_EQ(buffer.pText, block);  // never shrinks back to the inline store
    ASSERT_TRUE(textBufferReserve(&buffer, 300));
    EXPECT_EQ(buffer.heapSize, 300u);

    const char other[] = "elsewhere";
    char* copy = textBufferDetach(&buffer, other);
    EXPECT_STREQ(copy, other);
    EXPECT_EQ(buffer.heapSize, 300u);  // the buffer keeps its block
    std::free(copy);
    textBufferRelease(&buffer);
    EXPECT_EQ(buffer.heapSize, 0u);
    EXPECT_EQ(textBufferDetach(&buffer, nullptr), nullptr);
}

}  // namespace
