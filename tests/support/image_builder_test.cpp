/*
 * Checks the image builder and the optimized-file builder by building small files, comparing their
 * bytes with hand-computed ones, and reading them back through the parser and its accessors. A
 * shared layout check walks the map list, header and id tables of a built image, while one rich
 * class supplies most kinds of item for the byte-level test. The patching tests follow a fixed
 * order: build, change bytes, refresh the checksum, parse. Captured log texts then show which rule
 * refused the file, so the log is cleared between steps.
 */
#include "support/image_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "model/class_data.h"
#include "model/image_texts.h"
#include "model/kiv_image.h"
#include "support/log_capture.h"
#include "support/opt_file_builder.h"
#include "support/sample_image.h"

using namespace kiv::platform;
using namespace kiv::model;

using namespace kivtest;

namespace {

using ParsedImage = std::optional<KivImage>;

// With 1 as the last argument a stale checksum makes the parse fail; the patch test passes 3 to
// get past a wrong stored file size. The result points into the file's bytes, so the file must
// outlive it.
ParsedImage parse(const FileBytes& file) { return parseKivImage(file.data(), file.size(), 1); }

// The text of a string or the descriptor of a type of a parsed image, by a
// text table of its own (the texts lie in the image).
std::optional<std::string_view> stringTextOf(const KivImage* image, uint32_t idx) {
    ImageTexts texts;
    bindImageTexts(&texts, image);
    return stringText(&texts, idx);
}
// The optional is compared directly with the expected text, so a type without a text shows up as a
// failed check and not as a crash.
std::optional<std::string_view> typeTextOf(const KivImage* image, uint32_t idx) {
    ImageTexts texts;
    bindImageTexts(&texts, image);
    return typeText(&texts, idx);
}

// A tuple of copies: the on-disk records are packed, so their fields cannot
// be bound by reference.
template <typename... T>
std::tuple<T...> values(T... v) {
    // Taking the arguments by value makes the copies. Callers also write a unary plus, which turns
    // a 16-bit field into an int, so that both sides of a comparison have the same element types.
    return std::tuple<T...>(v...);
}

// A plain reading of modified UTF-8 into UTF-16 units, for checking the
// builder's order against the standard library's comparison of u16strings.
std::u16string utf16Of(std::string_view s) {
    // Keeps surrogates as two separate units, just as the id table's order needs. The text must
    // end on a whole unit, since the bytes after a lead byte are read without a length test.
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            i += 1;
        } else if (b < 0xe0) {
            out.push_back(static_cast<char16_t>((b & 0x1f) << 6 | (s[i + 1] & 0x3f)));
            i += 2;
        } else {
            // The masks discard the marker bits and any sign extension of char: ED B0 80 gives
            // 0xD000 | 0xC00 | 0, which is the low surrogate DC00.
            const int unit = (b & 0x0f) << 12 | (s[i + 1] & 0x3f) << 6 | (s[i + 2] & 0x3f);
            out.push_back(static_cast<char16_t>(unit));
            i += 3;
        }
    }
    return out;
}

// A null type list yields an empty vector, so a prototype without parameters compares as smaller
// than one with the same return type and some parameters.
std::vector<uint32_t> paramsOf(const KivImage* k, const ProtoIdItem* p) {
    std::vector<uint32_t> out;
    if (const TypeList* list = typeListAt(k, p->parametersOff))
        for (uint32_t i = 0; i < list->size; ++i) out.push_back(list->list[i].typeIdx);
    return out;
}

// The layout rules of a valid image that the map list and the header carry,
// and the order of every id table, read back from the bytes.
void expectValidLayout(const BuiltImage& img) {
    // The ASSERT macros leave only this function, not the test that called it; the caller goes on
    // with its own checks after a failure here.
    const HeaderItem* h = img.header();
    ASSERT_EQ(h->fileSize, img.size());
    EXPECT_EQ(h->headerSize, 0x70u);
    EXPECT_EQ(h->endianTag, 0x12345678u);
    EXPECT_EQ(h->linkOff + h->linkSize, 0u);
    // The data area must reach the end of the file: in the minimal image 0x98 + 0x54 is 0xec.
    EXPECT_EQ(h->dataOff + h->dataSize, h->fileSize);

    // The map list is a 32-bit count followed by records of 12 bytes, each with a 16-bit type at
    // 0, a size at 4 and an offset at 8. Six records from 0xa0 end at 0xa0 + 4 + 72 = 0xec.
    const uint32_t count = img.u32(h->mapOff);
    EXPECT_EQ(h->mapOff % 4, 0u);
    EXPECT_EQ(h->mapOff + 4 + 12 * count, h->fileSize) << "the map list comes last";
    // This has to stop the function on a mismatch, because the loop uses the same index for the
    // file's records and the builder's own section list.
    ASSERT_EQ(count, img.sections.size());
    std::set<uint16_t> seen;
    uint64_t dataItems = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rec = h->mapOff + 4 + 12 * i;
        const uint16_t type = img.u16(rec);
        const uint32_t size = img.u32(rec + 4), offset = img.u32(rec + 8);
        EXPECT_EQ(type, img.sections[i].type);
        EXPECT_EQ(offset, img.sections[i].offset);
        EXPECT_TRUE(seen.insert(type).second) << "duplicate section " << type;
        EXPECT_GT(size, 0u);
        if (i > 0) {
            // rec - 12 + 8 is the offset field of the record before. Strictly rising offsets also
            // rule out two sections at the same place.
            EXPECT_LT(img.u32(rec - 12 + 8), offset);
        }
        EXPECT_LT(offset, h->fileSize);
        // Each data item takes at least one byte, so the sum of their counts may not exceed the
        // size of the data area. It is kept in 64 bits so that large counts cannot wrap it.
        if (type > kMapClassDefs) dataItems += size;
        if (type >= kMapTypeList) {
            EXPECT_GE(offset, h->dataOff);
            EXPECT_LT(offset, h->dataOff + h->dataSize);
        }
        // These sections start on a multiple of 4. The others, such as string data, are made of
        // bytes and may start anywhere.
        const bool aligned4 = type <= kMapClassDefs || type == kMapTypeList ||
                              type == kMapAnnotationSetRefList || type == kMapAnnotationSet ||
                              type == kMapCodeItem || type == kMapAnnotationsDirectory;
        if (aligned4) {
            EXPECT_EQ(offset % 4, 0u) << "section " << type;
        }
    }
    EXPECT_LE(dataItems, h->dataSize);
    ASSERT_NE(img.section(kMapHeader), nullptr);
    EXPECT_EQ(img.section(kMapMapList)->offset, h->mapOff);

    // Each id section: a record exactly when the header names it.
    const std::tuple<uint16_t, uint32_t, uint32_t> ids[] = {
        values(kMapStringIds, +h->stringIdsSize, +h->stringIdsOff),
        values(kMapTypeIds, +h->typeIdsSize, +h->typeIdsOff),
        values(kMapProtoIds, +h->protoIdsSize, +h->protoIdsOff),
        values(kMapFieldIds, +h->fieldIdsSize, +h->fieldIdsOff),
        values(kMapMethodIds, +h->methodIdsSize, +h->methodIdsOff),
        values(kMapClassDefs, +h->classDefsSize, +h->classDefsOff),
    };
    for (const auto& [type, size, offset] : ids) {
        const MapSection* s = img.section(type);
        // An absent table has both numbers at zero and no map record. If just one of them is zero,
        // the checks below run and report the disagreement.
        if (size == 0 && offset == 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr) << type;
        EXPECT_EQ(s->count, size);
        EXPECT_EQ(s->offset, offset);
    }

    ParsedImage k = parse(img);
    ASSERT_TRUE(k);
    // Comparing neighbours with a strict less-than proves the order of the whole table and the
    // absence of duplicates at once.
    for (uint32_t i = 1; i < h->stringIdsSize; ++i)
        EXPECT_LT(utf16Of(stringTextOf(&*k, i - 1).value()), utf16Of(stringTextOf(&*k, i).value())) << i;
    for (uint32_t i = 1; i < h->typeIdsSize; ++i)
        EXPECT_LT(typeIdAt(&*k, i - 1)->descriptorIdx, typeIdAt(&*k, i)->descriptorIdx);
    // Prototypes sort by return type first and then by the parameter list, compared element by
    // element. Type indices can stand in for descriptors because the type table has just been
    // shown to follow string order.
    for (uint32_t i = 1; i < h->protoIdsSize; ++i) {
        const ProtoIdItem *a = protoIdAt(&*k, i - 1), *b = protoIdAt(&*k, i);
        EXPECT_LT(values(+a->returnTypeIdx, paramsOf(&*k, a)),
                  values(+b->returnTypeIdx, paramsOf(&*k, b)));
    }
    // Fields sort by class, then name, then type; methods below do the same with the prototype as
    // the last key.
    for (uint32_t i = 1; i < h->fieldIdsSize; ++i) {
        const FieldIdItem *a = fieldIdAt(&*k, i - 1), *b = fieldIdAt(&*k, i);
        EXPECT_LT(values(+a->classIdx, +a->nameIdx, +a->typeIdx),
                  values(+b->classIdx, +b->nameIdx, +b->typeIdx));
    }
    for (uint32_t i = 1; i < h->methodIdsSize; ++i) {
        const MethodIdItem *a = methodIdAt(&*k, i - 1), *b = methodIdAt(&*k, i);
        EXPECT_LT(values(+a->classIdx, +a->nameIdx, +a->protoIdx),
                  values(+b->classIdx, +b->nameIdx, +b->protoIdx));
    }
}

constexpr const char* kFoo = "Lpkg/Foo;";
constexpr const char* kMarker = "Lpkg/Marker;";

// One class that uses every kind of item the builder writes.
ImageBuilder richBuilder() {
    // The expected bytes in WritesItemsByteForByte depend on the choices made here, so a change to
    // a member, value or debug op must be carried over to that test.
    ImageBuilder b;
    ClassDef& foo = b.addClass(kFoo, kAccPublic | kAccFinal);
    foo.superclass = "Lkarn/lang/Object;";
    foo.interfaces = {"Lkarn/lang/Runnable;", "Lpkg/Marker;"};
    foo.sourceFile = "Foo.karn";
    foo.staticField("MAX", "J", kAccPublic | kAccFinal).staticField("names", "[Lkarn/lang/String;");
    // The field is pushed by hand because instanceField() has no parameter for annotations; the
    // method "run" below is pushed for the same reason.
    foo.instanceFields.push_back(
        {.name = "size", .type = "I", .accessFlags = kAccPrivate, .annotations = {{.type = kMarker}}});
    // Values pair with static fields by position: -129 belongs to MAX and the array to names. -129
    // is the first negative number that no longer fits one signed byte.
    foo.staticValues = {EncodedValue::ofLong(-129),
                        EncodedValue::ofArray({EncodedValue::ofString("x"), EncodedValue::ofNull()})};
    // "value" is given before "id", so the annotation test can tell whether the elements were put
    // in name order.
    foo.annotations = {{.visibility = kVisibilityRuntime,
                        .type = kMarker,
                        .elements = {{"value", EncodedValue::ofEnum({kFoo, "MAX", "J"})},
                                     {"id", EncodedValue::ofInt(7)}}},
                       {.visibility = kVisibilitySystem, .type = "Lsys/Signature;"}};

    CodeDef run;
    run.registers = 4;
    // Five code units, an odd number, force the padding before the try table.
    run.insns = {0x0000, 0x0000, 0x0000, 0x000e, 0x000d};
    // Both tries name handler 1, the catch-all, so the file must store one shared offset for them.
    // Handler 0 is written although no try uses it.
    run.handlers = {{.catches = {{"Lkarn/io/IOException;", 4}}}, {.catchAll = 4}};
    run.tries = {{.startAddr = 0, .insnCount = 1, .handler = 1},
                 {.startAddr = 1, .insnCount = 2, .handler = 1}};
    // nullopt leaves the first parameter unnamed, which is not the same as an empty name.
    run.debugInfo = DebugInfo{.lineStart = 10, .parameterNames = {std::nullopt, "count"}};
    run.debugInfo->prologueEnd()
        .position(0, 10)
        .startLocalExtended(1, "list", "Lkarn/util/List;", "Lkarn/util/List<TT;>;")
        .position(1, 30)
        .endLocal(1)
        .restartLocal(1)
        .setFile("Other.karn")
        .position(40, 2)
        .epilogueBegin();
    foo.virtualMethods.push_back({.name = "run",
                                  .proto = protoOf("(JI)V"),
                                  .accessFlags = kAccPublic,
                                  .code = run,
                                  .annotations = {{.type = kMarker}},
                                  .parameterAnnotations = {{}, {{.type = kMarker}}}});
    foo.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, CodeDef{.insns = {0x000e}});
    // No code argument is passed, as a native method has none.
    foo.directMethod("nat", protoOf("(Lpkg/Foo;)I"), kAccPrivate | kAccNative);
    // The class has no members; the flag makes the builder write a class data item with four zero
    // counts all the same.
    b.addClass(kMarker, kAccPublic | kAccInterface | kAccAbstract | kAccAnnotation).emptyClassData = true;
    return b;
}

}  // namespace

TEST(ImageBuilder, MinimalImageHasTheDocumentedLayout) {
    ImageBuilder b;
    b.addClass("LA;");
    BuiltImage img = b.build();

    // The size adds up from the parts: a header of 0x70, one string id and one type id of 4 bytes
    // each, and a class def of 32 bytes lead to 0x98. Five bytes of string data and three of
    // padding lead to 0xa0, and the map list takes 76 more.
    ASSERT_EQ(img.size(), 0xecu);
    const HeaderItem* h = img.header();
    // All eight bytes are compared, the final zero included, which a string comparison would leave
    // out.
    EXPECT_EQ(std::memcmp(h->magic, "kiv\n035\0", 8), 0);
    EXPECT_EQ(values(+h->stringIdsSize, +h->stringIdsOff, +h->typeIdsSize, +h->typeIdsOff),
              values(1u, 0x70u, 1u, 0x74u));
    EXPECT_EQ(values(+h->protoIdsOff, +h->fieldIdsOff, +h->methodIdsOff), values(0u, 0u, 0u));
    EXPECT_EQ(values(+h->classDefsSize, +h->classDefsOff), values(1u, 0x78u));
    EXPECT_EQ(values(+h->dataOff, +h->dataSize, +h->mapOff, +h->fileSize),
              values(0x98u, 0x54u, 0xa0u, 0xecu));
    // The class def: LA;, public, no superclass, no source file, no data.
    const Bytes classDef(img.bytes.begin() + 0x78, img.bytes.begin() + 0x98);
    // A missing superclass or source file is written as four 0xff bytes, because index 0 is a real
    // entry; missing data is an offset of 0.
    EXPECT_EQ(classDef, (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,
                               0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes data(img.bytes.begin() + 0x98, img.bytes.begin() + 0xa4);
    // The leading 3 is the length in UTF-16 units, the text ends with a zero byte, and three more
    // zeros align the map list, whose count of 6 follows.
    EXPECT_EQ(data, (Bytes{3, 'L', 'A', ';', 0, 0, 0, 0, 6, 0, 0, 0}));
    const std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> expected = {
        {kMapHeader, 1, 0},       {kMapStringIds, 1, 0x70},  {kMapTypeIds, 1, 0x74},
        {kMapClassDefs, 1, 0x78}, {kMapStringData, 1, 0x98}, {kMapMapList, 1, 0xa0}};
    for (uint32_t i = 0; i < expected.size(); ++i) {
        // The records start at 0xa4, just after the count at 0xa0.
        const uint32_t rec = 0xa4 + 12 * i;
        EXPECT_EQ(std::make_tuple(img.u16(rec), img.u32(rec + 4), img.u32(rec + 8)), expected[i]) << i;
    }
    expectValidLayout(img);
}

TEST(ImageBuilder, BuiltImagesParseAndTheAccessorsFindWhatWasPut) {
    // The two images differ in size and content, so the trace names the number of class defs to
    // tell which one failed.
    for (const BuiltImage& img : {richBuilder().build(), buildSampleImage()}) {
        SCOPED_TRACE(img.classDefs.size());
        expectValidLayout(img);
        ParsedImage k = parse(img);
        ASSERT_TRUE(k);
        for (const auto& [descriptor, idx] : img.classDefIds) {
            const ClassDefItem* def = classDefAt(&*k, idx);
            ASSERT_NE(def, nullptr);
            EXPECT_EQ(typeTextOf(&*k, def->classIdx), descriptor);
            // The accessor returns a pointer into the file, so its distance from the first byte
            // must equal the offset that the builder recorded.
            EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(def) - img.data()),
                      img.classPlace(descriptor).defOffset);
        }
        for (const auto& [text, idx] : img.stringIds) EXPECT_EQ(stringTextOf(&*k, idx), text);
        for (const auto& [descriptor, idx] : img.typeIds) {
            EXPECT_EQ(typeTextOf(&*k, idx), descriptor);
        }
        // The class and prototype of each method are looked up by value in the builder's own
        // tables, which ties the parsed indices to the recorded ones.
        for (const auto& [method, idx] : img.methodIds) {
            const MethodIdItem* id = methodIdAt(&*k, idx);
            EXPECT_EQ(stringTextOf(&*k, id->nameIdx), method.name.c_str());
            EXPECT_EQ(id->classIdx, img.typeIndex(method.classDescriptor));
            EXPECT_EQ(id->protoIdx, img.protoIndex(method.proto));
        }
    }

    // The sample's details: interfaces, code with its indices resolved.
    BuiltImage sample = buildSampleImage();
    ParsedImage k = parse(sample);
    ASSERT_TRUE(k);
    const char* square = "Lcom/example/shapes/Square;";
    const TypeList* interfaces = typeListAt(&*k, sample.classPlace(square).interfacesOff);
    ASSERT_NE(interfaces, nullptr);
    ASSERT_EQ(interfaces->size, 1u);
    EXPECT_EQ(typeTextOf(&*k, interfaces->list[0].typeIdx), "Lcom/example/shapes/Shape;");
    const MethodRef mainRef{"Lcom/example/app/Main;", "main", protoOf("([Lkarn/lang/String;)V")};
    const CodeItem* code = codeItemAt(&*k, sample.codeItemOffset(mainRef));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(values(+code->registersSize, +code->insSize, +code->outsSize, +code->triesSize),
              values(3, 1, 2, 1));
    EXPECT_EQ(code->insnsSize, 13u);
    EXPECT_EQ(code->debugInfoOff, sample.methodPlace(mainRef).debugInfoOff);
    // Units 1, 4 and 7 are operands that the builder filled in from references by name; each must
    // equal the final index of the type or method.
    EXPECT_EQ(code->insns[1], sample.typeIndex(square));
    EXPECT_EQ(code->insns[4], sample.methodIndex({square, "<init>", protoOf("(I)V")}));
    EXPECT_EQ(code->insns[7], sample.methodIndex({square, "area", protoOf("()I")}));
}

TEST(ImageBuilder, StringsSortByUtf16CodeUnits) {
    // In the order they must come out.
    const std::vector<std::string> ordered = {
        "",
        "\xc0\x80",                  // U+0000 before U+0001, though its bytes are larger
        "\x01",
        "a",
        "a\xc0\x80",                 // a proper prefix first
        "ab",
        "\x7f",
        "\xc2\x80",                  // U+0080
        "\xed\xa0\x80\xed\xb0\x80",  // U+10000 as a surrogate pair, before U+E000
        "\xee\x80\x80",              // U+E000
        "\xef\xbf\xbf",              // U+FFFF
    };
    ImageBuilder b;
    // The strings are added in reverse, so the expected order can come only from the builder's
    // sorting and not from the order of the calls.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) b.addString(*it);
    b.addClass("LA;");
    BuiltImage img = b.build();
    ParsedImage k = parse(img);
    ASSERT_TRUE(k);

    std::vector<std::string> found;
    for (uint32_t i = 0; i < img.header()->stringIdsSize; ++i) {
        const std::string text(stringTextOf(&*k, i).value());
        // The class brings its own descriptor into the string table; it is left out because the
        // expected list does not hold it.
        if (text != "LA;") found.push_back(text);
    }
    EXPECT_EQ(found, ordered);
    // The same list checks compareUtf16Units() on its own, so a failure here points to the
    // comparison and not to the table.
    for (size_t i = 1; i < ordered.size(); ++i) {
        EXPECT_LT(compareUtf16Units(ordered[i - 1], ordered[i]), 0) << i;
    }

    // The length prefix counts UTF-16 units: 2 for the pair, 1 for C0 80.
    EXPECT_EQ(img.u8(img.stringDataOffset("\xed\xa0\x80\xed\xb0\x80")), 2);
    EXPECT_EQ(img.u8(img.stringDataOffset("a\xc0\x80")), 2);
    EXPECT_EQ(mutf8FromUtf8("\xf0\x90\x80\x80"), "\xed\xa0\x80\xed\xb0\x80");
    // The length of 3 is passed explicitly because a plain C string would end at the zero in the
    // middle.
    EXPECT_EQ(mutf8FromUtf8(std::string_view("x\0y", 3)), "x\xc0\x80y");
    EXPECT_EQ(mutf8FromUtf8("\xc3\xa9\xe2\x82\xac"), "\xc3\xa9\xe2\x82\xac");
}

TEST(ImageBuilder, WritesItemsByteForByte) {
    BuiltImage img = richBuilder().build();
    // Indices are narrowed to one byte here. That works because this image has few strings and
    // types; past 127 entries the variable-length numbers in the items would need a second byte.
    const auto s = [&](std::string_view text) { return static_cast<uint8_t>(img.stringIndex(text)); };
    const auto t = [&](std::string_view d) { return static_cast<uint8_t>(img.typeIndex(d)); };
    const auto bytesAt = [&](uint32_t offset, size_t n) {
        return Bytes(img.bytes.begin() + offset, img.bytes.begin() + offset + n);
    };

    // Static values: long -129 in two bytes, then an array of a string and null.
    EXPECT_EQ(bytesAt(img.classPlace(kFoo).staticValuesOff, 8),
              (Bytes{2, 0x26, 0x7f, 0xff, 0x1c, 2, 0x17, s("x")}));
    EXPECT_EQ(img.u8(img.classPlace(kFoo).staticValuesOff + 8), 0x1e);

    // Code: odd code length padded, two tries sharing the catch-all handler.
    const MethodRef run{kFoo, "run", protoOf("(JI)V")};
    const uint32_t code = img.codeItemOffset(run);
    // The template arguments are spelled out because the literals alone would be deduced as int.
    // The ins count of 4 is one register for this, two for the long and one for the int.
    EXPECT_EQ(values(img.u16(code), img.u16(code + 2), img.u16(code + 6), img.u32(code + 12)),
              (values<uint16_t, uint16_t, uint16_t, uint32_t>(4, 4, 2, 5)))
        << "ins: this + long + int";
    // The code starts 16 bytes into the item, and five units take 10 more, which ends at 26. Two
    // zero bytes bring the try table to 28, a multiple of 4.
    EXPECT_EQ(img.u16(code + 16 + 10), 0) << "padding";
    const Bytes tries = {0, 0, 0, 0, 1, 0, 4, 0, 1, 0, 0, 0, 2, 0, 4, 0};
    // Two tries of 8 bytes put the handler list at 28 + 16 = 44. Both handler offsets are 4,
    // counted from that list: one byte for the count and three for handler 0 come before handler
    // 1.
    EXPECT_EQ(bytesAt(code + 28, 16), tries);
    EXPECT_EQ(bytesAt(code + 44, 6), (Bytes{2, 1, t("Lkarn/io/IOException;"), 4, 0, 4}))
        << "count, {1: IOException -> 4}, {0: catch-all -> 4}";

    // Debug info: header, then each opcode with its operands plus one.
    const uint32_t debug = img.methodPlace(run).debugInfoOff;
    // Names and types are stored as index plus one so that 0 can mean none, as for the first
    // parameter. The last 0x00 ends the sequence and is added by the builder, since richBuilder()
    // records no such op.
    const Bytes expectedDebug = {
        10, 2, 0, static_cast<uint8_t>(s("count") + 1),  // line_start, two parameters, the first unnamed
        0x07,                                           // prologue end
        0x0e,                                           // address 0, line 10
        0x04, 1, static_cast<uint8_t>(s("list") + 1), static_cast<uint8_t>(t("Lkarn/util/List;") + 1),
        static_cast<uint8_t>(s("Lkarn/util/List<TT;>;") + 1),
        0x02, 20, 0x0a + 4 + 15,  // line +20 (too far for one step), then address +1
        0x05, 1, 0x06, 1, 0x09, static_cast<uint8_t>(s("Other.karn") + 1),
        0x02, 0x64,  // line -28
        0x01, 39, 0x0e,  // address +39, too far for one step
        0x08, 0x00,
    };
    // The line step of -28 is the single byte 0x64: its low seven bits are 100, and bit 6 marks
    // the number as negative. The special opcode after it is 0x0a + 4, with both steps already
    // spent on advances.
    EXPECT_EQ(bytesAt(debug, expectedDebug.size()), expectedDebug);

    // Class data: counts, then each list in index order with deltas.
    const uint32_t data = img.classPlace(kFoo).classDataOff;
    const uint32_t maxIdx = img.fieldIndex({kFoo, "MAX", "J"});
    const uint32_t namesIdx = img.fieldIndex({kFoo, "names", "[Lkarn/lang/String;"});
    // The order is asserted first because the second field is written as the difference of the two
    // indices, which would wrap if names came before MAX.
    ASSERT_LT(maxIdx, namesIdx);
    const uint32_t initIdx = img.methodIndex({kFoo, "<init>", protoOf("()V")});
    const uint32_t natIdx = img.methodIndex({kFoo, "nat", protoOf("(Lpkg/Foo;)I")});
    ASSERT_LT(initIdx, natIdx);
    // The first index of each list is written whole and later ones as differences. The list of
    // instance fields starts afresh, so size has its full index.
    const Bytes head = {2, 1, 2, 1,                                                   // counts
                        static_cast<uint8_t>(maxIdx), 0x19,                           // MAX
                        static_cast<uint8_t>(namesIdx - maxIdx), 0x08,                // names
                        static_cast<uint8_t>(img.fieldIndex({kFoo, "size", "I"})), 0x02};  // size
    EXPECT_EQ(bytesAt(data, head.size()), head);
    // A class without members would normally be told by an offset of 0; here the flag asks for the
    // item, so the offset must be real.
    EXPECT_NE(img.classPlace(kMarker).classDataOff, 0u);
    EXPECT_EQ(bytesAt(img.classPlace(kMarker).classDataOff, 4), (Bytes{0, 0, 0, 0}));

    // The class's annotation set is ordered by type index, each element by name.
    const uint32_t dir = img.classPlace(kFoo).annotationsOff;
    // The directory begins with the offset of the class's own set, followed by the counts of
    // annotated fields, methods and parameter lists.
    EXPECT_EQ(values(img.u32(dir + 4), img.u32(dir + 8), img.u32(dir + 12)), values(1u, 1u, 1u));
    const uint32_t set = img.u32(dir);
    ASSERT_EQ(img.u32(set), 2u);
    // The expected position is worked out from the indices, so the test does not depend on how the
    // two descriptors happen to sort.
    const bool markerFirst = t(kMarker) < t("Lsys/Signature;");
    const uint32_t marker = img.u32(set + (markerFirst ? 4 : 8));
    EXPECT_EQ(bytesAt(marker, 3), (Bytes{kVisibilityRuntime, t(kMarker), 2}));
    const bool idFirst = s("id") < s("value");
    EXPECT_EQ(img.u8(marker + 3), idFirst ? s("id") : s("value"));
    // Parameter annotations: no set for the first parameter.
    const uint32_t refList = img.u32(dir + 16 + 8 + 8 + 4);
    EXPECT_EQ(img.u32(refList), 2u);
    EXPECT_EQ(img.u32(refList + 4), 0u);
    EXPECT_NE(img.u32(refList + 8), 0u);
}

TEST(ImageBuilder, PatchesBreakOneThingAndFixChecksumRepairsTheSum) {
    ImageBuilder b;
    b.addClass("LA;").staticField("x", "I");
    BuiltImage img = b.build();
    ASSERT_TRUE(parse(img));

    LogCapture log;
    // The + 1 steps over the length byte. "y" has the same length and stays last in the string
    // order, so nothing but the checksum is wrong.
    img.setU8(img.stringDataOffset("x") + 1, 'y');
    EXPECT_FALSE(parse(img));
    ASSERT_EQ(log.texts().size(), 1u);
    // rfind() with position 0 tests only for the prefix, since the sums that follow depend on the
    // image.
    EXPECT_EQ(log.texts()[0].rfind("ERROR: bad checksum (", 0), 0u);
    img.fixChecksum();
    log.clear();
    EXPECT_TRUE(parse(img));
    EXPECT_EQ(log.texts(), std::vector<std::string>{});

    // With the checksum refreshed, the class count is the one thing left for the parser to refuse,
    // which the single log text confirms.
    img.header()->classDefsSize = 0;
    img.fixChecksum();
    EXPECT_FALSE(parse(img));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"ERROR: KIV file has no classes in it, failing\n"});

    // A fileSize beyond the bytes: the checksum covers only what is there.
    img.header()->classDefsSize = 1;
    img.header()->fileSize = img.size() + 8;
    // The checksum has to be refreshed after the last header change, as the changed fields count
    // towards it.
    img.fixChecksum();
    log.clear();
    ParsedImage lenient(parseKivImage(img.data(), img.size(), 3));
    EXPECT_TRUE(lenient);
    const std::string sizeMessage = "ERROR: stored file size (" + std::to_string(img.size() + 8) +
                                    ") != expected (" + std::to_string(img.size()) + ")\n";
    EXPECT_EQ(log.texts(), std::vector<std::string>{sizeMessage});
    // Only two bytes are left at size - 2, so a four-byte write must throw.
    EXPECT_THROW(img.setU32(img.size() - 2, 0), std::out_of_range);
}

TEST(OptFileBuilder, WrapperParsesWithItsChunksRecorded) {
    ImageBuilder b;
    b.addClass("LA;").directMethod("f", protoOf("()V"), kAccStatic, CodeDef{.insns = {0x000e}});
    const BuiltImage inner = b.build();
    const Bytes pool = buildRegisterMapPool({{.methods = {{.format = kRegisterMapNone}}}});
    BuiltOptFile file = buildOptFile(inner.bytes, {.deps = {1, 2, 3},
                                                   .chunks = {{chunkTag("CLKP"), {9, 9, 9}},
                                                              {chunkTag("ABCD"), {}},
                                                              {chunkTag("RMAP"), pool}},
                                                   .flags = 0x1c});

    const OptimizedHeader* h = file.header();
    EXPECT_EQ(std::memcmp(h->magic, "kiw\n036\0", 8), 0);
    EXPECT_EQ(values(+h->kivOffset, +h->kivLength, +h->depsOffset, +h->depsLength, +h->flags),
              values(40u, inner.size(), 40 + inner.size(), 3u, 0x1cu));
    EXPECT_EQ(h->optOffset % 8, 0u);
    EXPECT_EQ(h->optOffset + h->optLength, file.size());
    // A chunk is 8 bytes of tag and size plus its payload rounded up to 8. Three bytes of payload
    // make the first chunk 16 long, and the empty second one takes 8, hence offsets 0, 16 and 24.
    EXPECT_EQ(file.chunkOffsets, (std::vector<uint32_t>{h->optOffset, h->optOffset + 16, h->optOffset + 24}));
    EXPECT_EQ(file.endChunkOffset, h->optOffset + 24 + 8 + 16);
    // The tag is a 32-bit number stored low byte first, so its letters stand in the file in
    // reverse, as the next check shows.
    EXPECT_EQ(file.u32(file.chunkOffsets[2]), 0x524d4150u);
    EXPECT_EQ(Bytes(file.bytes.begin() + file.chunkOffsets[2], file.bytes.begin() + file.chunkOffsets[2] + 4),
              (Bytes{0x50, 0x41, 0x4d, 0x52}));

    LogCapture log;
    ParsedImage k = parse(file);
    ASSERT_TRUE(k);
    // An unknown chunk is logged and skipped; it does not make the parse fail.
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"Unknown chunk 0x41424344 (ABCD), size=0 in opt data area\n"});
    EXPECT_EQ(k->pOptimizedHeader, reinterpret_cast<const OptimizedHeader*>(file.data()));
    EXPECT_EQ(k->pHeader, reinterpret_cast<const HeaderItem*>(file.data() + 40));
    EXPECT_EQ(k->pClassLookupChunk, file.data() + file.payloadOffset(0));
    // The size is that of the payload as given, 3, without the padding that fills it to 8.
    EXPECT_EQ(k->classLookupSize, 3u);
    EXPECT_EQ(k->pRegisterMapChunk, file.data() + file.payloadOffset(2));
    EXPECT_EQ(k->registerMapSize, pool.size());
    EXPECT_EQ(typeTextOf(&*k, 0), "LA;");

    // A changed dependency byte breaks the outer sum only; both are refreshed together.
    file.setU8(file.depsOffset, 7);
    log.clear();
    EXPECT_FALSE(parse(file));
    ASSERT_EQ(log.texts(LOG_ERROR).size(), 1u);
    EXPECT_EQ(log.texts(LOG_ERROR)[0].rfind("ERROR: bad opt checksum (", 0), 0u);
    // This byte lies in the inner image, whose own checksum is now stale as well, so
    // fixChecksums() has to renew both.
    file.setU8(file.kivOffset + 0x70, 0x55);
    file.fixChecksums();
    EXPECT_TRUE(parse(file));

    // Without AEND the last chunk runs to the end of the file.
    BuiltOptFile open = buildOptFile(inner.bytes, {.chunks = {{chunkTag("CLKP"), {1}}}, .endChunk = false});
    EXPECT_EQ(open.endChunkOffset, 0u);
    log.clear();
    EXPECT_FALSE(parse(open));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Opt data area problem for chunk of size 1 at offset " +
                                                    std::to_string(open.optOffset) + "\n"});
}

TEST(OptFileBuilder, RegisterMapPoolLayout) {
    // Class offsets count from the start of the pool: 4 bytes for the class count and two offsets
    // of 4 put class 1 at 12, while a class without maps gets 0. The explicit methodCount of 3 is
    // written in place of the four methods listed. Compact maps count their own entries, whereas
    // the differential one takes entryCount and adds the length of its compressed bytes.
    const Bytes pool = buildRegisterMapPool({
        {.present = false},
        {.methods = {{.format = kRegisterMapCompact8,
                      .regWidth = 2,
                      .entries = {{0x00, {0x01, 0x02}}, {0x1a, {0x03, 0x04}}}},
                     {.format = kRegisterMapCompact16, .regWidth = 1, .entries = {{0x1234, {0xff}}}},
                     {.format = kRegisterMapDifferential,
                      .regWidth = 3,
                      .entryCount = 10,
                      .compressed = {0x85, 0x00}},
                     {.format = 7}},
         .methodCount = 3},
    });
    const Bytes expected = {
        2, 0, 0, 0,                                         // class count
        0, 0, 0, 0,                                         // class 0: no maps
        12, 0, 0, 0,                                        // class 1 at 12
        3, 0, 0, 0,                                         // method count, two skipped bytes
        2, 2, 2, 0, 0x00, 0x01, 0x02, 0x1a, 0x03, 0x04,     // compact, 8-bit addresses
        3, 1, 1, 0, 0x34, 0x12, 0xff,                       // compact, 16-bit addresses
        4, 3, 10, 0, 2, 0x85, 0x00,                         // differential
        7,                                                  // unknown: the format byte alone
    };
    EXPECT_EQ(pool, expected);
}

TEST(ImageBuilder, NamedPatchesReachTheirRecordsAndTheHeaderSizeLeavesRoom) {
    ImageBuilder b;
    b.addClass("LA;").staticField("x", "I");
    BuiltImage img = b.build();
    const HeaderItem* h = img.header();
    EXPECT_EQ(+img.mapRecord(kMapFieldIds)->offset, +h->fieldIdsOff);
    // The header is the first section of the file, so its record comes directly after the map's
    // count.
    EXPECT_EQ(img.mapRecordOffset(kMapHeader), h->mapOff + 4);
    EXPECT_EQ(+img.typeIdItem(img.typeIndex("LA;"))->descriptorIdx, img.stringIndex("LA;"));
    EXPECT_EQ(+img.fieldIdItem(0)->nameIdx, img.stringIndex("x"));
    EXPECT_EQ(+img.classDefItem(0)->classIdx, img.typeIndex("LA;"));
    EXPECT_EQ(+img.stringIdItem(img.stringIndex("x"))->stringDataOffset, img.stringDataOffset("x"));
    // The image has a field but no method, so looking up a code section or a method id must throw
    // instead of returning a null record.
    EXPECT_THROW(img.mapRecord(kMapCodeItem), std::out_of_range);
    EXPECT_THROW(img.methodIdItem(0), std::out_of_range);
    EXPECT_THROW(img.fieldIdItem(1), std::out_of_range);
    // Only the count is overwritten; the records after it stay where they are.
    img.setMapCount(0);
    EXPECT_EQ(img.u32(h->mapOff), 0u);

    // The builder can be built again after a change. The string ids move to 0x80, and the 16 bytes
    // gained between header and table are zero.
    b.headerSize = 0x80;
    BuiltImage roomy = b.build();
    EXPECT_EQ(+roomy.header()->headerSize, 0x80u);
    EXPECT_EQ(+roomy.header()->stringIdsOff, 0x80u);
    EXPECT_EQ(Bytes(roomy.bytes.begin() + 0x70, roomy.bytes.begin() + 0x80), Bytes(16, 0));
    EXPECT_TRUE(parse(roomy));
}

TEST(ImageBuilder, IdItemPatchesAndTheCodeOffsetRewrittenInPlace) {
    ImageBuilder b;
    ClassDef& c = b.addClass("LA;");
    c.staticField("x", "I").staticField("y", "I");
    c.directMethod("m", protoOf("()V"), kAccStatic, CodeDef{.insns = {0x000e}});
    BuiltImage img = b.build();
    const uint32_t x = img.fieldIndex({"LA;", "x", "I"}), y = img.fieldIndex({"LA;", "y", "I"});
    // The names are copied to plain integers before the patches, because the records they come
    // from are about to be overwritten.
    const uint32_t xName = img.fieldIdItem(x)->nameIdx, yName = img.fieldIdItem(y)->nameIdx;
    img.swapIdItems(kMapFieldIds, x, y);
    EXPECT_EQ(values(+img.fieldIdItem(x)->nameIdx, +img.fieldIdItem(y)->nameIdx), values(yName, xName));
    // The second argument is the source and the third the target: after the swap slot x holds the
    // name of y, and the copy brings it back to slot y.
    img.copyIdItem(kMapFieldIds, x, y);
    EXPECT_EQ(+img.fieldIdItem(y)->nameIdx, yName);
    EXPECT_THROW(img.swapIdItems(kMapFieldIds, 0, 2), std::out_of_range);
    // The map list is not an id table, so the section type itself is refused and not the index.
    EXPECT_THROW(img.copyIdItem(kMapMapList, 0, 0), std::invalid_argument);

    // The code offset keeps its two bytes: a small value with a
    // continuation byte, which the decoder reads as the value.
    const MethodRef m{"LA;", "m", protoOf("()V")};
    // A two-byte field is what makes the case worth testing: the value 5 would fit in one byte,
    // and must be stretched to 85 00 so that no later byte moves.
    ASSERT_EQ(img.methodPlace(m).codeOffFieldSize, 2u);
    img.setCodeOff(m, 5);
    img.fixChecksum();
    ParsedImage parsed = parse(img);
    ASSERT_TRUE(parsed);
    ClassDataCursor cursor;
    ASSERT_TRUE(openClassDataAt(&cursor, &*parsed, img.classPlace("LA;").classDataOff));
    FieldEntry field;
    // The cursor reads in file order, so both static fields must be consumed before the method can
    // be read.
    ASSERT_TRUE(cursor.readField(&field) && cursor.readField(&field));
    MethodEntry method;
    ASSERT_TRUE(cursor.readMethod(&method));
    EXPECT_EQ(method.codeOff, 5u);
    // Two bytes carry 14 bits, up to 0x3FFF, so 0x4000 is the first value that cannot be written
    // in place.
    EXPECT_THROW(img.setCodeOff(m, 0x4000), std::out_of_range);
}

TEST(ImageBuilder, MembersThatTheFormatRefusesAreRefusedUnlessLenient) {
    struct Case {
        const char* name;
        std::function<void(ClassDef&)> add;
        std::string message;
    };
    const CodeDef code{.insns = {0x000e}};
    const Proto v = protoOf("()V");
    // The lambdas capture code and v by reference, which holds because both live until the end of
    // the test. The static field case pushes by hand, as staticField() would add STATIC itself.
    const Case cases[] = {
        {"a public native method among the direct methods",
         [&](ClassDef& c) { c.directMethod("nat", v, kAccPublic | kAccNative); },
         "nat: a direct method needs PRIVATE, STATIC or CONSTRUCTOR"},
        {"a native <init> without CONSTRUCTOR",
         [&](ClassDef& c) { c.directMethod("<init>", v, kAccPublic | kAccNative); },
         "<init>: a direct method needs PRIVATE, STATIC or CONSTRUCTOR"},
        {"a private method among the virtual methods", [&](ClassDef& c) { c.virtualMethod("p", v, kAccPrivate, code); },
         "p: a virtual method cannot be PRIVATE, STATIC or CONSTRUCTOR"},
        {"a static field without STATIC",
         [&](ClassDef& c) { c.staticFields.push_back({.name = "s", .type = "I", .accessFlags = kAccPublic}); },
         "s: a static field needs STATIC"},
        {"an instance field with STATIC", [&](ClassDef& c) { c.instanceField("t", "I", kAccStatic); },
         "t: an instance field cannot be STATIC"},
        {"a synchronized field", [&](ClassDef& c) { c.instanceField("t", "I", kAccSynchronized); },
         "t: a flag that no field can have"},
        {"a miranda method", [&](ClassDef& c) { c.virtualMethod("m", v, kAccPublic | kAccMiranda, code); },
         "m: a flag that no method can have"},
        {"synchronized without native", [&](ClassDef& c) { c.virtualMethod("m", v, kAccSynchronized, code); },
         "m: SYNCHRONIZED only on a NATIVE method"},
        {"an abstract method with code", [&](ClassDef& c) { c.virtualMethod("m", v, kAccAbstract, code); },
         "m: a NATIVE or ABSTRACT method has no code"},
        {"a method without code", [&](ClassDef& c) { c.virtualMethod("m", v, kAccPublic); },
         "m: a method that is neither NATIVE nor ABSTRACT needs code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b;
        // A class with an allowed native and synchronized method comes first. It must pass, and
        // the message must name LA; as the class at fault.
        b.addClass("LOk;").virtualMethod("nat", v, kAccPublic | kAccNative | kAccSynchronized);
        c.add(b.addClass("LA;"));
        try {
            b.build();
            // Reached only when build() did not throw. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "builder: LA; " + c.message);
        }
        // The same builder with the same members is used again, so the flag is the only difference
        // between refusal and success.
        b.lenientMembers = true;
        EXPECT_NO_THROW(b.build());
    }
}
