// Optimised images are not verified: indices and offsets that lead outside
// their tables or the image print placeholders and notices, never a read
// outside the file.
#include <cstdio>
#include <string>

#include "e2e_fixture.h"
#include "support/opt_file_builder.h"

using namespace kiv::model;

namespace {

using namespace kivtest;

// Each test builds an image in memory, patches chosen fields with values that lead out of it,
// wraps the bytes with buildOptFile and runs kivdump on the result. buildDamaged supplies the
// image for two of the tests; the type list test makes its own. Patching starts after build(),
// because the offsets and indices it needs are looked up in the finished image. A new checksum
// follows the last patch and comes before the wrapping. The runs are expected to exit with 0 even
// where they report trouble.
struct Damaged {
    BuiltImage image;
    uint32_t codeOff;
};

// The method gets a real try block, handler and debug position first, so the image is laid out in
// full, and the bad values then replace single fields. Fields left alone, such as the field's
// type, must still print normally.
Damaged buildDamaged() {
    ImageBuilder b;
    ClassDef& c = b.addClass("La/Dmg;");
    c.superclass = "Lkarn/lang/Object;";
    c.interfaces = {"La/I;"};
    c.sourceFile = "D.karn";
    // Only kAccPublic is passed, yet the dump shows 0x0009 (PUBLIC STATIC): staticField adds the
    // static bit itself, while directMethod below is given kAccStatic.
    c.staticField("f", "I", kAccPublic);
    CodeDef code;
    code.registers = 1;
    code.insns = {0x000e};
    code.tries = {{0, 1, 0}};
    code.handlers = {{{{"La/E;", 0}}, {}}};
    DebugInfo debug;
    debug.position(0, 5);
    code.debugInfo = debug;
    c.directMethod("m", protoOf("()V"), kAccPublic | kAccStatic, code);
    b.addClass("LOk;").emptyClassData = true;
    Damaged d{b.build(), 0};

    // A reference, not a copy, so that the patches land in the struct that is returned.
    BuiltImage& image = d.image;
    const uint32_t def0 = image.classPlace("La/Dmg;").defOffset;
    image.setU32(def0 + 8, 0x00abcdef);   // superclassIdx
    // This offset is so near 2^32 that adding 16 in 32 bits gives 0, so a bounds check must not
    // rely on a wrapped sum.
    image.setU32(def0 + 12, 0xfffffff0);  // interfacesOff
    // The index prints as signed decimal, and this is the largest that stays positive. 0xffffffff
    // would print as -1, the form the dump shows for an unknown source file.
    image.setU32(def0 + 16, 0x7fffffff);  // sourceFileIdx
    image.setU32(image.classPlace("LOk;").defOffset + 24, 0xfffffff0);  // classDataOff
    const uint32_t field = image.fieldIndex({"La/Dmg;", "f", "I"});
    // A field entry takes 8 bytes with the name index in its last four; the first four stay
    // intact, which is why the type still prints as 'I'.
    image.setU32(image.header()->fieldIdsOff + field * 8 + 4, 0xffff0000);  // nameIdx
    d.codeOff = image.codeItemOffset({"La/Dmg;", "m", protoOf("()V")});
    // The dump prints this count as it stands, 32767 catches, before it reports that the table
    // cannot be read.
    image.setU16(d.codeOff + 6, 0x7fff);      // triesSize
    image.setU32(d.codeOff + 8, 0xffffff00);  // debugInfoOff
    image.fixChecksum();
    return d;
}

TEST_F(E2eTest, DamagedOptimisedImageDumpsWithPlaceholders) {
    Damaged d = buildDamaged();
    BuiltOptFile file = buildOptFile(d.image.bytes);
    put("damaged.kiv", file.bytes);
    // The later -l decides the form, so the output is plain text, but without the "Processing" and
    // "Opened" lines that the run without -l prints.
    ToolResult r = runKivdump({"-l", "xml", "-l", "plain", "damaged.kiv"}, dir_);
    EXPECT_EQ(r.status, 0);
    // A bad index becomes '<invalid>' in its place, while an unreadable interface list leaves its
    // heading empty. The notice about class #1 belongs to standard output, unlike the other
    // notices.
    EXPECT_EQ(r.out,
              "Class #0            -\n"
              "  Class descriptor  : 'La/Dmg;'\n"
              "  Access flags      : 0x0001 (PUBLIC)\n"
              "  Superclass        : '<invalid>'\n"
              "  Interfaces        -\n"
              "  Static fields     -\n"
              "    #0              : (in La/Dmg;)\n"
              "      name          : '<invalid>'\n"
              "      type          : 'I'\n"
              "      access        : 0x0009 (PUBLIC STATIC)\n"
              "  Instance fields   -\n"
              "  Direct methods    -\n"
              "    #0              : (in La/Dmg;)\n"
              "      name          : 'm'\n"
              "      type          : '()V'\n"
              "      access        : 0x0009 (PUBLIC STATIC)\n"
              "      code          -\n"
              "      registers     : 1\n"
              "      ins           : 0\n"
              "      outs          : 0\n"
              "      insns size    : 1 16-bit code units\n"
              "      catches       : 32767\n"
              "      positions     : \n"
              "      locals        : \n"
              "  Virtual methods   -\n"
              "  source_file_idx   : 2147483647 (<invalid>)\n"
              "\n"
              "Trouble reading class data (#1)\n");
    char catchNotice[64];
    // The try table starts 20 bytes into the code item: 16 bytes of header, 2 for the single
    // instruction unit and 2 of padding up to a multiple of four.
    std::snprintf(catchNotice, sizeof catchNotice, "Trouble reading catch table at 0x%08x\n", d.codeOff + 20);
    // The debug info notice is expected twice because positions and locals each report the bad
    // stream.
    EXPECT_EQ(r.err, std::string("Trouble reading interfaces of class #0\n") + catchNotice +
                         "E/karnisvm: Invalid debug info stream. class La/Dmg;; proto ()V\n"
                         "E/karnisvm: Invalid debug info stream. class La/Dmg;; proto ()V\n");

    // On one pipe each notice comes where the printers met its fault, among
    // the lines of the class it is about.
    r = runKivdump({"damaged.kiv"}, dir_, Streams::kMerged);
    EXPECT_EQ(r.status, 0);
    // The interfaces notice stands before the "Class #0" line, so the list is read before the
    // heading is printed. The catch notice follows the count, and each debug notice follows its
    // own heading.
    EXPECT_EQ(r.out, std::string("Processing 'damaged.kiv'...\n"
                                 "Opened 'damaged.kiv', KIV version '035'\n"
                                 "Trouble reading interfaces of class #0\n"
                                 "Class #0            -\n"
                                 "  Class descriptor  : 'La/Dmg;'\n"
                                 "  Access flags      : 0x0001 (PUBLIC)\n"
                                 "  Superclass        : '<invalid>'\n"
                                 "  Interfaces        -\n"
                                 "  Static fields     -\n"
                                 "    #0              : (in La/Dmg;)\n"
                                 "      name          : '<invalid>'\n"
                                 "      type          : 'I'\n"
                                 "      access        : 0x0009 (PUBLIC STATIC)\n"
                                 "  Instance fields   -\n"
                                 "  Direct methods    -\n"
                                 "    #0              : (in La/Dmg;)\n"
                                 "      name          : 'm'\n"
                                 "      type          : '()V'\n"
                                 "      access        : 0x0009 (PUBLIC STATIC)\n"
                                 "      code          -\n"
                                 "      registers     : 1\n"
                                 "      ins           : 0\n"
                                 "      outs          : 0\n"
                                 "      insns size    : 1 16-bit code units\n"
                                 "      catches       : 32767\n") +
                         catchNotice +
                         "      positions     : \n"
                         "E/karnisvm: Invalid debug info stream. class La/Dmg;; proto ()V\n"
                         "      locals        : \n"
                         "E/karnisvm: Invalid debug info stream. class La/Dmg;; proto ()V\n"
                         "  Virtual methods   -\n"
                         "  source_file_idx   : 2147483647 (<invalid>)\n"
                         "\n"
                         "Trouble reading class data (#1)\n");
}

// A class's interface list and a method's parameter list that are one list,
// the last item of the image; the dependency data behind the image begins
// with the index of a type, so that an entry read past the image would print
// as that type. A list whose entries do not all lie inside the image is no
// list: the interfaces are reported and the method's type is a placeholder.
TEST_F(E2eTest, TypeListsEndInsideTheImage) {
    ImageBuilder b;
    // The class names no interface to the builder, so the type has to be added by hand for
    // typeIndex to find it below.
    b.addType("La/I;");
    ClassDef& c = b.addClass("La/T;");
    c.superclass = "Lkarn/lang/Object;";
    c.directMethod("m", protoOf("(I)V"), kAccPublic | kAccStatic | kAccNative);
    BuiltImage image = b.build();
    // Rounds the end of the image up to a multiple of four: a size of 0x1a6 gives 0x1a8.
    const uint32_t listOff = (image.size() + 3) & ~3u;
    // Six bytes hold a 4-byte count and one 2-byte entry, so the image ends exactly behind the
    // first entry.
    image.bytes.resize(listOff + 6, 0);
    image.setU16(listOff + 4, static_cast<uint16_t>(image.typeIndex("La/I;")));
    image.header()->fileSize = image.size();
    image.classDefItem(0)->interfacesOff = listOff;
    // The method was declared as (I)V, but through the shared list its parameter becomes La/I;,
    // hence "(La/I;)V" in the good case.
    image.protoIdItem(image.protoIndex(protoOf("(I)V")))->parametersOff = listOff;
    const uint32_t pastType = image.typeIndex("I");
    OptFileContents contents;
    contents.deps = ByteWriter().u16(static_cast<uint16_t>(pastType)).append("deps").bytes;

    const auto dump = [](const std::string& interfaces, const std::string& methodType) {
        return "Processing 'lists.kiv'...\n"
               "Opened 'lists.kiv', KIV version '035'\n"
               "Class #0            -\n"
               "  Class descriptor  : 'La/T;'\n"
               "  Access flags      : 0x0001 (PUBLIC)\n"
               "  Superclass        : 'Lkarn/lang/Object;'\n"
               "  Interfaces        -\n" +
               interfaces +
               "  Static fields     -\n"
               "  Instance fields   -\n"
               "  Direct methods    -\n"
               "    #0              : (in La/T;)\n"
               "      name          : 'm'\n"
               "      type          : '" +
               methodType +
               "'\n"
               "      access        : 0x0109 (PUBLIC STATIC NATIVE)\n"
               "      code          : (none)\n"
               "  Virtual methods   -\n"
               "  source_file_idx   : -1 (unknown)\n"
               "\n";
    };
    struct Case {
        uint32_t count;
        std::string out;
        std::string err;
    };
    // One entry needs 4 + 2 = 6 bytes and fits; two need 8. For 0x80000000 entries the 2-byte
    // items total 2^32 bytes, which is 0 in 32 bits, so a size computed that way would seem to
    // fit.
    const Case cases[] = {
        {1, dump("    #0              : 'La/I;'\n", "(La/I;)V"), ""},
        {2, dump("", "<invalid>"), "Trouble reading interfaces of class #0\n"},  // one entry past the image
        {0x80000000u, dump("", "<invalid>"), "Trouble reading interfaces of class #0\n"},
    };
    for (const Case& one : cases) {
        image.setU32(listOff, one.count);
        image.fixChecksum();
        BuiltOptFile file = buildOptFile(image.bytes, contents);
        // Without this index at the start of the dependency data, the case of two entries would
        // not show a read past the image.
        ASSERT_EQ(file.u16(file.depsOffset), pastType);
        put("lists.kiv", file.bytes);
        ToolResult r = runKivdump({"lists.kiv"}, dir_);
        EXPECT_EQ(r.status, 0) << one.count;
        EXPECT_EQ(r.out, one.out) << one.count;
        EXPECT_EQ(r.err, one.err) << one.count;
    }
}

TEST_F(E2eTest, ClassCountBeyondTheImageEndsTheDump) {
    Damaged d = buildDamaged();
    // The image defines two classes but now claims 2147483647, so the loop over them has to end at
    // the image's bounds.
    d.image.header()->classDefsSize = 0x7fffffff;
    d.image.fixChecksum();
    BuiltOptFile file = buildOptFile(d.image.bytes);
    ToolResult r = runKivdump({put("many.kiv", file.bytes)});
    EXPECT_EQ(r.status, 0);
    const std::string& err = r.err;
    // The class number is left open, since it depends on where the table runs out of the image.
    const std::string last = "Trouble reading class definition (#";
    ASSERT_NE(err.rfind(last), std::string::npos) << err;
    // back() needs a non-empty string, which the assertion above guarantees.
    EXPECT_EQ(err.back(), '\n');
    EXPECT_LT(r.out.size(), 1u << 20);  // bounded by the image, not the claimed count
}

}  // namespace
