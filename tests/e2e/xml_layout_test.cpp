// The xml layout: packages, classes, fields, constructors, methods and their
// parameters, the header blocks inside the frame, the elements that a bad
// method descriptor leaves open, escaped attribute values, and names beyond
// ASCII and with invalid bytes, as an XML parser reads them.
#include <cstdio>
#include <string>

#include "e2e_fixture.h"
#include "model/names.h"
#include "support/opt_file_builder.h"
#include "support/text_format.h"

namespace {

using namespace kivtest;

CodeDef returnVoid() {
    CodeDef code;
    code.insns = {0x000e};
    return code;
}

// Classes of the packages a, (q), a, b, a, a.b and the empty one, in that
// file order; q/Hidden is not public. La/A; holds every kind of member, with
// public, protected and filtered ones.
BuiltImage apiImage() {
    ImageBuilder b;
    ClassDef& a = b.addClass("La/A;", kAccPublic);
    a.superclass = "Lkarn/lang/Object;";
    a.interfaces = {"La/I;", "Lkarn/io/Serializable;"};
    a.sourceFile = "A.karn";
    a.staticField("MAX", "I", kAccPublic | kAccFinal);
    a.staticField("secret", "Z", kAccPrivate);
    a.instanceField("<x>", "Lkarn/util/List;", kAccPublic);
    a.instanceField("both", "[J", kAccProtected | kAccPrivate);
    a.instanceField("pkg", "I", 0);
    a.instanceField("t", "Lkarn/lang/String;", kAccPublic | kAccTransient);
    a.instanceField("v", "D", kAccProtected | kAccVolatile);
    a.directMethod("<clinit>", protoOf("()V"), kAccStatic | kAccConstructor, returnVoid());
    a.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, returnVoid());
    a.directMethod("<init>", protoOf("([[I[La/b/C;)V"), kAccProtected | kAccConstructor, returnVoid());
    a.directMethod("hid", protoOf("()V"), kAccPrivate, returnVoid());
    a.directMethod("nat", protoOf("(Lkarn/lang/String;)V"), kAccPublic | kAccStatic | kAccNative);
    a.directMethod("sfin", protoOf("(I)J"), kAccPublic | kAccStatic | kAccFinal, returnVoid());
    a.virtualMethod("abs", protoOf("()I"), kAccPublic | kAccAbstract);
    a.virtualMethod("dsync", protoOf("(J)V"), kAccPublic | kAccDeclaredSynchronized, returnVoid());
    a.virtualMethod("pack", protoOf("()V"), 0, returnVoid());
    a.virtualMethod("prot", protoOf("()Lkarn/lang/Object;"), kAccProtected | kAccFinal, returnVoid());
    a.virtualMethod("sync", protoOf("()V"), kAccPublic | kAccSynchronized | kAccNative);

    b.addClass("Lq/Hidden;", 0).staticField("F", "I", kAccPublic);
    b.addClass("La/B;", kAccPublic | kAccAbstract);
    ClassDef& c = b.addClass("Lb/C;", kAccPublic | kAccStatic | kAccFinal);
    c.superclass = "La/A;";
    c.staticField("INST", "Lb/C;", kAccPublic | kAccFinal);
    ClassDef& d = b.addClass("La/D;", kAccPublic);
    d.superclass = "La/b/Outer$Inner;";
    d.interfaces = {"La/I;"};
    ClassDef& inner = b.addClass("La/b/Outer$Inner;", kAccPublic | kAccStatic);
    inner.superclass = "Lkarn/lang/Object;";
    inner.directMethod("<init>", protoOf("(La/b/Outer;)V"), kAccPublic | kAccConstructor, returnVoid());
    b.addClass("LTop;", kAccPublic)
        .directMethod("main", protoOf("([Lkarn/lang/String;)V"), kAccPublic | kAccStatic, returnVoid());
    return b.build();
}

const char kApiXml[] =
    "<api>\n"
    "<package name=\"a\"\n"
    ">\n"
    "<class name=\"A\"\n"
    " extends=\"karn.lang.Object\"\n"
    " abstract=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<implements name=\"a.I\">\n"
    "</implements>\n"
    "<implements name=\"karn.io.Serializable\">\n"
    "</implements>\n"
    "<field name=\"MAX\"\n"
    " type=\"int\"\n"
    " transient=\"false\"\n"
    " volatile=\"false\"\n"
    " static=\"true\"\n"
    " final=\"true\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</field>\n"
    "<field name=\"&lt;x&gt;\"\n"
    " type=\"karn.util.List\"\n"
    " transient=\"false\"\n"
    " volatile=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</field>\n"
    "<field name=\"both\"\n"
    " type=\"long[]\"\n"
    " transient=\"false\"\n"
    " volatile=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"protected\"\n"
    ">\n"
    "</field>\n"
    "<field name=\"t\"\n"
    " type=\"karn.lang.String\"\n"
    " transient=\"true\"\n"
    " volatile=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</field>\n"
    "<field name=\"v\"\n"
    " type=\"double\"\n"
    " transient=\"false\"\n"
    " volatile=\"true\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"protected\"\n"
    ">\n"
    "</field>\n"
    "<constructor name=\"A\"\n"
    " type=\"a.A\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</constructor>\n"
    "<constructor name=\"A\"\n"
    " type=\"a.A\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"protected\"\n"
    ">\n"
    "<parameter name=\"arg0\" type=\"int[][]\">\n"
    "</parameter>\n"
    "<parameter name=\"arg1\" type=\"a.b.C[]\">\n"
    "</parameter>\n"
    "</constructor>\n"
    "<method name=\"nat\"\n"
    " return=\"void\"\n"
    " abstract=\"false\"\n"
    " native=\"true\"\n"
    " synchronized=\"false\"\n"
    " static=\"true\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<parameter name=\"arg0\" type=\"karn.lang.String\">\n"
    "</parameter>\n"
    "</method>\n"
    "<method name=\"sfin\"\n"
    " return=\"long\"\n"
    " abstract=\"false\"\n"
    " native=\"false\"\n"
    " synchronized=\"false\"\n"
    " static=\"true\"\n"
    " final=\"true\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<parameter name=\"arg0\" type=\"int\">\n"
    "</parameter>\n"
    "</method>\n"
    "<method name=\"abs\"\n"
    " return=\"int\"\n"
    " abstract=\"true\"\n"
    " native=\"false\"\n"
    " synchronized=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</method>\n"
    "<method name=\"dsync\"\n"
    " return=\"void\"\n"
    " abstract=\"false\"\n"
    " native=\"false\"\n"
    " synchronized=\"true\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<parameter name=\"arg0\" type=\"long\">\n"
    "</parameter>\n"
    "</method>\n"
    "<method name=\"prot\"\n"
    " return=\"karn.lang.Object\"\n"
    " abstract=\"false\"\n"
    " native=\"false\"\n"
    " synchronized=\"false\"\n"
    " static=\"false\"\n"
    " final=\"true\"\n"
    " visibility=\"protected\"\n"
    ">\n"
    "</method>\n"
    "<method name=\"sync\"\n"
    " return=\"void\"\n"
    " abstract=\"false\"\n"
    " native=\"true\"\n"
    " synchronized=\"true\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</method>\n"
    "</class>\n"
    "<class name=\"B\"\n"
    " abstract=\"true\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</class>\n"
    "</package>\n"
    "<package name=\"b\"\n"
    ">\n"
    "<class name=\"C\"\n"
    " extends=\"a.A\"\n"
    " abstract=\"false\"\n"
    " static=\"true\"\n"
    " final=\"true\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<field name=\"INST\"\n"
    " type=\"b.C\"\n"
    " transient=\"false\"\n"
    " volatile=\"false\"\n"
    " static=\"true\"\n"
    " final=\"true\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</field>\n"
    "</class>\n"
    "</package>\n"
    "<package name=\"a\"\n"
    ">\n"
    "<class name=\"D\"\n"
    " extends=\"a.b.Outer.Inner\"\n"
    " abstract=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<implements name=\"a.I\">\n"
    "</implements>\n"
    "</class>\n"
    "</package>\n"
    "<package name=\"a.b\"\n"
    ">\n"
    "<class name=\"Outer.Inner\"\n"
    " extends=\"karn.lang.Object\"\n"
    " abstract=\"false\"\n"
    " static=\"true\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<constructor name=\"Outer.Inner\"\n"
    " type=\"a.b.Outer.Inner\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<parameter name=\"arg0\" type=\"a.b.Outer\">\n"
    "</parameter>\n"
    "</constructor>\n"
    "</class>\n"
    "</package>\n"
    "<package name=\"\"\n"
    ">\n"
    "<class name=\"Top\"\n"
    " abstract=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<method name=\"main\"\n"
    " return=\"void\"\n"
    " abstract=\"false\"\n"
    " native=\"false\"\n"
    " synchronized=\"false\"\n"
    " static=\"true\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<parameter name=\"arg0\" type=\"karn.lang.String[]\">\n"
    "</parameter>\n"
    "</method>\n"
    "</class>\n"
    "</package>\n"
    "</api>\n";

TEST_F(E2eTest, XmlLayoutOfPackagesClassesAndMembers) {
    ToolResult r = runKivdump({"-l", "xml", put("api.kiv", apiImage().bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kApiXml);
}

TEST_F(E2eTest, XmlThenPlainKeepsThePublicFilterWithoutTheXmlFrame) {
    ToolResult r = runKivdump({"-l", "xml", "-l", "plain", put("api.kiv", apiImage().bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Class #0            -\n  Class descriptor  : 'La/A;'\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("<api>"), std::string::npos);
    EXPECT_EQ(r.out.find("<package"), std::string::npos);
    EXPECT_EQ(r.out.find("Class #1 "), std::string::npos);  // q/Hidden
    EXPECT_NE(r.out.find("Class #2            -\n  Class descriptor  : 'La/B;'\n"), std::string::npos);
    // The package-private field #2 leaves a gap.
    EXPECT_NE(r.out.find("  Instance fields   -\n"
                         "    #0              : (in La/A;)\n"
                         "      name          : '<x>'\n"
                         "      type          : 'Lkarn/util/List;'\n"
                         "      access        : 0x0001 (PUBLIC)\n"
                         "    #1              : (in La/A;)\n"
                         "      name          : 'both'\n"
                         "      type          : '[J'\n"
                         "      access        : 0x0006 (PRIVATE PROTECTED)\n"
                         "    #3              : (in La/A;)\n"
                         "      name          : 't'\n"
                         "      type          : 'Lkarn/lang/String;'\n"
                         "      access        : 0x0081 (PUBLIC TRANSIENT)\n"
                         "    #4              : (in La/A;)\n"
                         "      name          : 'v'\n"
                         "      type          : 'D'\n"
                         "      access        : 0x0044 (PROTECTED VOLATILE)\n"
                         "  Direct methods    -\n"),
              std::string::npos)
        << r.out;
}

// ---- Header blocks inside the xml frame -----------------------------------

// A public class with an interface and a field, then a class that is not
// public and has no class data.
BuiltImage headerImage() {
    ImageBuilder b;
    ClassDef& a = b.addClass("La/A;", kAccPublic);
    a.superclass = "Lkarn/lang/Object;";
    a.interfaces = {"La/I;"};
    a.staticField("F", "I", kAccPublic);
    b.addClass("Lq/Hidden;", 0);
    return b.build();
}

const char kHeaderImageClassA[] =
    "<package name=\"a\"\n"
    ">\n"
    "<class name=\"A\"\n"
    " extends=\"karn.lang.Object\"\n"
    " abstract=\"false\"\n"
    " static=\"false\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "<implements name=\"a.I\">\n"
    "</implements>\n"
    "<field name=\"F\"\n"
    " type=\"int\"\n"
    " transient=\"false\"\n"
    " volatile=\"false\"\n"
    " static=\"true\"\n"
    " final=\"false\"\n"
    " visibility=\"public\"\n"
    ">\n"
    "</field>\n"
    "</class>\n";

TEST_F(E2eTest, XmlWithClassHeadersPutsEachBlockBeforeItsClass) {
    BuiltImage image = headerImage();
    const BuiltImage::ClassPlace& a = image.classPlace("La/A;");
    ToolResult r = runKivdump({"-l", "xml", "-h", put("h.kiv", image.bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The filtered class still gets its header block, inside the open package.
    EXPECT_EQ(r.out, "<api>\n"
                     "Class #0 header:\n" +
                         textf("class_idx           : %d\n", image.typeIndex("La/A;")) +
                         "access_flags        : 1 (0x0001)\n" +
                         textf("superclass_idx      : %d\n", image.typeIndex("Lkarn/lang/Object;")) +
                         textf("interfaces_off      : %d (0x%06x)\n", a.interfacesOff, a.interfacesOff) +
                         "source_file_idx     : -1\n"
                         "annotations_off     : 0 (0x000000)\n" +
                         textf("class_data_off      : %d (0x%06x)\n", a.classDataOff, a.classDataOff) +
                         "static_fields_size  : 1\n"
                         "instance_fields_size: 0\n"
                         "direct_methods_size : 0\n"
                         "virtual_methods_size: 0\n"
                         "\n" +
                         kHeaderImageClassA + "Class #1 header:\n" +
                         textf("class_idx           : %d\n", image.typeIndex("Lq/Hidden;")) +
                         "access_flags        : 0 (0x0000)\n"
                         "superclass_idx      : -1\n"
                         "interfaces_off      : 0 (0x000000)\n"
                         "source_file_idx     : -1\n"
                         "annotations_off     : 0 (0x000000)\n"
                         "class_data_off      : 0 (0x000000)\n"
                         "static_fields_size  : 0\n"
                         "instance_fields_size: 0\n"
                         "direct_methods_size : 0\n"
                         "virtual_methods_size: 0\n"
                         "\n"
                         "</package>\n"
                         "</api>\n");
}

TEST_F(E2eTest, XmlWithFileHeaderPrintsTheHeaderBeforeTheFrame) {
    BuiltImage image = headerImage();
    const HeaderItem& h = *image.header();
    ToolResult r = runKivdump({"-l", "xml", "-f", put("f.kiv", image.bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "KIV file header:\n"
                     "magic               : 'kiv\\n035\\0'\n" +
                         textf("checksum            : %08x\n", h.checksum) +
                         textf("signature           : %02x%02x...%02x%02x\n", h.signature[0], h.signature[1],
                                h.signature[18], h.signature[19]) +
                         textf("file_size           : %d\n", image.size()) +
                         "header_size         : 112\n"
                         "link_size           : 0\n"
                         "link_off            : 0 (0x000000)\n" +
                         textf("string_ids_size     : %d\n", h.stringIdsSize) +
                         "string_ids_off      : 112 (0x000070)\n" +
                         textf("type_ids_size       : %d\n", h.typeIdsSize) +
                         textf("type_ids_off        : %d (0x%06x)\n", h.typeIdsOff, h.typeIdsOff) +
                         textf("field_ids_size      : %d\n", h.fieldIdsSize) +
                         textf("field_ids_off       : %d (0x%06x)\n", h.fieldIdsOff, h.fieldIdsOff) +
                         "method_ids_size     : 0\n"
                         "method_ids_off      : 0 (0x000000)\n"
                         "class_defs_size     : 2\n" +
                         textf("class_defs_off      : %d (0x%06x)\n", h.classDefsOff, h.classDefsOff) +
                         textf("data_size           : %d\n", h.dataSize) +
                         textf("data_off            : %d (0x%06x)\n", h.dataOff, h.dataOff) +
                         "\n"
                         "<api>\n" +
                         kHeaderImageClassA + "</package>\n</api>\n");
}

// ---- Bad method descriptors ----------------------------------------------

// An optimised file, which is never verified, whose methods have descriptors
// that no valid image holds: a V parameter, a '[' before ')', a class type
// without ';', and prototypes outside the table. Then, while package e is
// open, a class of package f whose class data is unreadable, one of package
// f whose name lost its ';', and one more of package e.
BuiltOptFile badDescriptorFile() {
    ImageBuilder b;
    ClassDef& e = b.addClass("Le/Err;", kAccPublic);
    e.directMethod("<init>", protoOf("(I)V"), kAccPublic | kAccConstructor, returnVoid());
    e.virtualMethod("arrV", Proto{"V", {"[V"}}, kAccPublic, returnVoid());
    e.virtualMethod("badProto", protoOf("()V"), kAccPublic, returnVoid());
    e.virtualMethod("brk", Proto{"V", {"I", "["}}, kAccPublic, returnVoid());
    e.virtualMethod("noSemi", protoOf("(Lz/Y;)V"), kAccPublic, returnVoid());
    e.virtualMethod("noSemi2", protoOf("(Lz/Y;)Lq/R;"), kAccPublic, returnVoid());
    e.virtualMethod("ok", protoOf("()V"), kAccPublic, returnVoid());
    e.virtualMethod("vparam", Proto{"V", {"I", "V", "J"}}, kAccPublic, returnVoid());
    b.addClass("Le/Next;", kAccPublic);
    b.addClass("Lf/Bad;", kAccPublic).staticField("F", "I", kAccPublic);
    b.addClass("Lf/Mal;", kAccPublic);
    b.addClass("Le/After;", kAccPublic);
    BuiltImage image = b.build();

    // Lz/Y; and Lf/Mal; lose their ';'.
    image.setU8(image.stringDataOffset("Lz/Y;") + 1 + 4, 'x');
    image.setU8(image.stringDataOffset("Lf/Mal;") + 1 + 6, 'x');
    image.setU32(image.classPlace("Lf/Bad;").defOffset + 24, 0xfffffff0);  // classDataOff
    // Two prototype indices beyond the table.
    for (const MethodRef& m : {MethodRef{"Le/Err;", "<init>", protoOf("(I)V")},
                               MethodRef{"Le/Err;", "badProto", protoOf("()V")}}) {
        image.setU16(image.header()->methodIdsOff + 8 * image.methodIndex(m) + 2, 0xffff);
    }
    image.fixChecksum();
    return buildOptFile(image.bytes);
}

// Everything a method element prints before its parameters.
std::string methodHead(const char* name, const char* returnType) {
    return std::string("<method name=\"") + name +
           "\"\n"
           " return=\"" +
           returnType +
           "\"\n"
           " abstract=\"false\"\n"
           " native=\"false\"\n"
           " synchronized=\"false\"\n"
           " static=\"false\"\n"
           " final=\"false\"\n"
           " visibility=\"public\"\n"
           ">\n";
}

// The start tag of a public class without superclass or other flags.
std::string classHead(const char* name) {
    return std::string("<class name=\"") + name +
           "\"\n"
           " abstract=\"false\"\n"
           " static=\"false\"\n"
           " final=\"false\"\n"
           " visibility=\"public\"\n"
           ">\n";
}

TEST_F(E2eTest, XmlDumpGoesOnPastBadDescriptorsClassDataAndClassNames) {
    ToolResult r = runKivdump({"-l", "xml", put("bad.kiv", badDescriptorFile().bytes)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<api>\n"
                     "<package name=\"e\"\n"
                     ">\n" +
                         classHead("Err") +
                         "<constructor name=\"Err\"\n"
                         " type=\"e.Err\"\n"
                         " static=\"false\"\n"
                         " final=\"false\"\n"
                         " visibility=\"public\"\n"
                         ">\n" +
                         methodHead("arrV", "void") + "<method name=\"badProto\"\n" + methodHead("brk", "void") +
                         "<parameter name=\"arg0\" type=\"int\">\n"
                         "</parameter>\n" +
                         methodHead("noSemi", "void") + methodHead("noSemi2", "q.R") +
                         methodHead("ok", "void") + "</method>\n" + methodHead("vparam", "void") +
                         "<parameter name=\"arg0\" type=\"int\">\n"
                         "</parameter>\n"
                         "</class>\n" +
                         classHead("Next") + "</class>\n" +
                         // Neither class of f opens a package element.
                         "Trouble reading class data (#2)\n" + classHead("Mal") + "</class>\n" +
                         classHead("After") +
                         "</class>\n"
                         "</package>\n"
                         "</api>\n");
    EXPECT_EQ(r.err,
              "ERROR: bad descriptor '<invalid>'\n"
              "ERROR: bad method signature 'V)V'\n"
              "bad method type descriptor '<invalid>'\n"
              "ERROR: bad method signature ')V'\n"
              "ERROR: bad method signature 'Lz/Yx)V'\n"
              // A class type ends before the list's ')': the return type's ';' is not its own.
              "ERROR: bad method signature 'Lz/Yx)Lq/R;'\n"
              "ERROR: bad method signature 'VJ)V'\n"
              "Malformed class name 'Lf/Malx'\n");
}

TEST_F(E2eTest, MalformedFirstClassStandsDirectlyInsideTheFrame) {
    ImageBuilder b;
    b.addClass("LTop;", kAccPublic);
    BuiltImage image = b.build();
    image.setU8(image.stringDataOffset("LTop;") + 1 + 4, 'x');
    image.fixChecksum();
    ToolResult r = runKivdump({"-l", "xml", put("mal.kiv", buildOptFile(image.bytes).bytes)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Malformed class name 'LTopx'\n");
    EXPECT_EQ(r.out, "<api>\n" + classHead("Top") + "</class>\n</api>\n");
}

// ---- Escaping -------------------------------------------------------------

// Names with & " < > in an optimised file, which is never verified.
BuiltOptFile escapeFile() {
    ImageBuilder b;
    ClassDef& q = b.addClass("Lx&y/Q\"R;", kAccPublic);
    q.superclass = "Lx&y/Base<T>;";
    q.interfaces = {"Lx/I\"f;"};
    q.instanceField("say\"hi\"", "Lx&y/Q\"R;", kAccPublic);
    q.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, returnVoid());
    q.virtualMethod("a&b", protoOf("(Lx&y/Base<T>;)[Lx&y/Q\"R;"), kAccPublic, returnVoid());
    BuiltImage image = b.build();
    return buildOptFile(image.bytes);
}

TEST_F(E2eTest, XmlAttributeValuesAreEscaped) {
    ToolResult r = runKivdump({"-l", "xml", put("esc.kiv", escapeFile().bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "<api>\n"
              "<package name=\"x&amp;y\"\n"
              ">\n"
              "<class name=\"Q&quot;R\"\n"
              " extends=\"x&amp;y.Base&lt;T&gt;\"\n"
              " abstract=\"false\"\n"
              " static=\"false\"\n"
              " final=\"false\"\n"
              " visibility=\"public\"\n"
              ">\n"
              "<implements name=\"x.I&quot;f\">\n"
              "</implements>\n"
              "<field name=\"say&quot;hi&quot;\"\n"
              " type=\"x&amp;y.Q&quot;R\"\n"
              " transient=\"false\"\n"
              " volatile=\"false\"\n"
              " static=\"false\"\n"
              " final=\"false\"\n"
              " visibility=\"public\"\n"
              ">\n"
              "</field>\n"
              "<constructor name=\"Q&quot;R\"\n"
              " type=\"x&amp;y.Q&quot;R\"\n"
              " static=\"false\"\n"
              " final=\"false\"\n"
              " visibility=\"public\"\n"
              ">\n"
              "</constructor>\n"
              "<method name=\"a&amp;b\"\n"
              " return=\"x&amp;y.Q&quot;R[]\"\n"
              " abstract=\"false\"\n"
              " native=\"false\"\n"
              " synchronized=\"false\"\n"
              " static=\"false\"\n"
              " final=\"false\"\n"
              " visibility=\"public\"\n"
              ">\n"
              "<parameter name=\"arg0\" type=\"x&amp;y.Base&lt;T&gt;\">\n"
              "</parameter>\n"
              "</method>\n"
              "</class>\n"
              "</package>\n"
              "</api>\n");
}

// ---- A parser reads the output --------------------------------------------

// Parses the file and lists every element with its name attribute as the
// parser decoded it, one per line.
const char kListNames[] =
    "import sys, xml.etree.ElementTree as ET\n"
    "for e in ET.parse(sys.argv[1]).getroot().iter():\n"
    "    print(e.tag, e.get('name', ''))\n";

bool havePythonXml() {
    return runProgram({KIV_PYTHON3, "-c", "import xml.etree.ElementTree"}).status == 0;
}

// Dumps the image at `kivPath` with -l xml, keeps the output next to it and
// runs the Python script on that file: the script's result.
ToolResult parseXmlDump(const std::string& kivPath, const char* script) {
    ToolResult dump = runKivdump({"-l", "xml", kivPath});
    EXPECT_EQ(dump.status, 0) << kivPath;
    const std::string xmlPath = kivPath + ".xml";
    writeFile(xmlPath, std::vector<unsigned char>(dump.out.begin(), dump.out.end()));
    return runProgram({KIV_PYTHON3, "-c", script, xmlPath});
}

TEST_F(E2eTest, AnXmlParserReadsTheOutput) {
    if (!havePythonXml()) GTEST_SKIP() << "python3 with xml.etree is not available";
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* names;
    };
    const Case cases[] = {
        {"api.kiv", apiImage().bytes,
         "api \npackage a\nclass A\nimplements a.I\nimplements karn.io.Serializable\nfield MAX\nfield <x>\n"
         "field both\nfield t\nfield v\nconstructor A\nconstructor A\nparameter arg0\nparameter arg1\n"
         "method nat\nparameter arg0\nmethod sfin\nparameter arg0\nmethod abs\nmethod dsync\nparameter arg0\n"
         "method prot\nmethod sync\nclass B\npackage b\nclass C\nfield INST\npackage a\nclass D\n"
         "implements a.I\npackage a.b\nclass Outer.Inner\nconstructor Outer.Inner\nparameter arg0\n"
         "package \nclass Top\nmethod main\nparameter arg0\n"},
        {"esc.kiv", escapeFile().bytes,
         "api \npackage x&y\nclass Q\"R\nimplements x.I\"f\nfield say\"hi\"\nconstructor Q\"R\n"
         "method a&b\nparameter arg0\n"},
    };
    for (const Case& c : cases) {
        ToolResult parsed = parseXmlDump(put(c.file, c.bytes), kListNames);
        EXPECT_EQ(parsed.err, "") << c.file;
        EXPECT_EQ(parsed.status, 0) << c.file;
        EXPECT_EQ(parsed.out, c.names) << c.file;
    }
}

// ---- Names beyond ASCII ---------------------------------------------------

// Characters above U+FFFF, in UTF-8 as the xml output holds them.
#define FRAKTUR_P "\xf0\x9d\x94\xad"   // U+1D52D
#define SCRIPT_C "\xf0\x9d\x92\x9e"    // U+1D49E
#define GRINNING "\xf0\x9f\x98\x80"    // U+1F600
#define DOUBLE_I "\xf0\x9d\x95\x80"    // U+1D540
#define ITALIC_F "\xf0\x9d\x91\x93"    // U+1D453
#define ITALIC_M "\xf0\x9d\x91\x9a"    // U+1D45A
#define FFFD "\xef\xbf\xbd"        // U+FFFD, the replacement character

// Lists every element with its name, type, return and extends attributes as
// the parser decoded them, each character outside ASCII as its code point.
const char kListAttributes[] =
    "import sys, xml.etree.ElementTree as ET\n"
    "for e in ET.parse(sys.argv[1]).getroot().iter():\n"
    "    print(' '.join([e.tag] + ['%s=%s' % (k, ascii(v)) for k, v in e.attrib.items()\n"
    "                             if k in ('name', 'type', 'return', 'extends')]))\n";

// A valid image whose package, class, interface, field and method names hold
// characters above U+FFFF (stored as surrogate pairs) and below it.
BuiltImage supplementaryImage() {
    const std::string cls = mutf8FromUtf8("Lp" FRAKTUR_P "/" SCRIPT_C "lass" GRINNING ";");
    const std::string iface = mutf8FromUtf8("Lp" FRAKTUR_P "/" DOUBLE_I ";");
    ImageBuilder b;
    ClassDef& c = b.addClass(cls, kAccPublic);
    c.superclass = "Lkarn/lang/Object;";
    c.interfaces = {iface};
    c.instanceField(mutf8FromUtf8(ITALIC_F "\xc3\xa9"), cls, kAccPublic);
    c.directMethod("<init>", protoOf("(" + iface + ")V"), kAccPublic | kAccConstructor, returnVoid());
    const std::string methodName = mutf8FromUtf8(ITALIC_M "\xe2\x82\xac");
    c.virtualMethod(methodName, protoOf("(" + iface + ")[" + cls), kAccPublic | kAccNative);
    // The names keep the rules of valid images.
    EXPECT_TRUE(isLegalClassDescriptor(cls.c_str()) && isLegalClassDescriptor(iface.c_str()));
    EXPECT_TRUE(isLegalMemberName(c.instanceFields[0].name.c_str()) && isLegalMemberName(methodName.c_str()));
    return b.build();
}

// The element of a public field without other flags.
std::string fieldElement(const std::string& name, const std::string& type) {
    return "<field name=\"" + name + "\"\n type=\"" + type +
           "\"\n"
           " transient=\"false\"\n"
           " volatile=\"false\"\n"
           " static=\"false\"\n"
           " final=\"false\"\n"
           " visibility=\"public\"\n"
           ">\n"
           "</field>\n";
}

// The -l xml output of the file at `path` is `xml`, and the parser, reading
// it, lists its elements as `attributes` (as kListAttributes prints them).
void expectXmlReadAs(const std::string& path, const std::string& xml, const char* attributes) {
    ToolResult r = runKivdump({"-l", "xml", path});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, xml);
    if (!havePythonXml()) GTEST_SKIP() << "python3 with xml.etree is not available";
    ToolResult parsed = parseXmlDump(path, kListAttributes);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.out, attributes);
}

TEST_F(E2eTest, XmlNamesAboveUffffAreWholeCharacters) {
    expectXmlReadAs(put("sup.kiv", supplementaryImage().bytes),
                    "<api>\n"
                    "<package name=\"p" FRAKTUR_P "\"\n"
                    ">\n"
                    "<class name=\"" SCRIPT_C "lass" GRINNING "\"\n"
                    " extends=\"karn.lang.Object\"\n"
                    " abstract=\"false\"\n"
                    " static=\"false\"\n"
                    " final=\"false\"\n"
                    " visibility=\"public\"\n"
                    ">\n"
                    "<implements name=\"p" FRAKTUR_P "." DOUBLE_I "\">\n"
                    "</implements>\n" +
                        fieldElement(ITALIC_F "\xc3\xa9", "p" FRAKTUR_P "." SCRIPT_C "lass" GRINNING) +
                        "<constructor name=\"" SCRIPT_C "lass" GRINNING "\"\n"
                        " type=\"p" FRAKTUR_P "." SCRIPT_C "lass" GRINNING "\"\n"
                        " static=\"false\"\n"
                        " final=\"false\"\n"
                        " visibility=\"public\"\n"
                        ">\n"
                        "<parameter name=\"arg0\" type=\"p" FRAKTUR_P "." DOUBLE_I "\">\n"
                        "</parameter>\n"
                        "</constructor>\n"
                        "<method name=\"" ITALIC_M "\xe2\x82\xac\"\n"
                        " return=\"p" FRAKTUR_P "." SCRIPT_C "lass" GRINNING "[]\"\n"
                        " abstract=\"false\"\n"
                        " native=\"true\"\n"
                        " synchronized=\"false\"\n"
                        " static=\"false\"\n"
                        " final=\"false\"\n"
                        " visibility=\"public\"\n"
                        ">\n"
                        "<parameter name=\"arg0\" type=\"p" FRAKTUR_P "." DOUBLE_I "\">\n"
                        "</parameter>\n"
                        "</method>\n"
                        "</class>\n"
                        "</package>\n"
                        "</api>\n",
                    R"(api
package name='p\U0001d52d'
class name='\U0001d49elass\U0001f600' extends='karn.lang.Object'
implements name='p\U0001d52d.\U0001d540'
field name='\U0001d453\xe9' type='p\U0001d52d.\U0001d49elass\U0001f600'
constructor name='\U0001d49elass\U0001f600' type='p\U0001d52d.\U0001d49elass\U0001f600'
parameter name='arg0' type='p\U0001d52d.\U0001d540'
method name='\U0001d45a\u20ac' return='p\U0001d52d.\U0001d49elass\U0001f600[]'
parameter name='arg0' type='p\U0001d52d.\U0001d540'
)");
}

// An optimised file, which is never verified, whose names hold bytes that
// are no characters, while every descriptor keeps its form: the package and
// class name a control character, the zero character C0 80 and a stray
// continuation byte; the field name a lone leading surrogate, U+FFFF and a
// sequence that the terminating zero cuts short; the method name a lone
// trailing surrogate, a byte that begins nothing and a control character.
BuiltOptFile invalidNamesFile() {
    ImageBuilder b;
    ClassDef& c = b.addClass("Ldxg/CXXXX;", kAccPublic);
    c.instanceField("fXXXXXXX", "Ldxg/CXXXX;", kAccPublic);
    c.virtualMethod("mXXXXX", protoOf("(Ldxg/CXXXX;)Ldxg/CXXXX;"), kAccPublic, returnVoid());
    BuiltImage image = b.build();
    // Each patch lands past the string's one-byte length prefix.
    image.setU8(image.stringDataOffset("Ldxg/CXXXX;") + 1 + 2, 0x02);
    image.setBytes(image.stringDataOffset("Ldxg/CXXXX;") + 1 + 6, {0xc0, 0x80, 0x01, 0x80});
    image.setBytes(image.stringDataOffset("fXXXXXXX") + 1 + 1, {0xed, 0xa0, 0x80, 0xef, 0xbf, 0xbf, 0xe2});
    image.setBytes(image.stringDataOffset("mXXXXX") + 1 + 1, {0xed, 0xb0, 0x80, 0xf8, 0x1f});
    image.fixChecksum();
    return buildOptFile(image.bytes);
}

TEST_F(E2eTest, XmlOfNamesWithInvalidBytesStaysWellFormed) {
    const std::string path = put("inv.kiv", invalidNamesFile().bytes);
    // The plain layout keeps the bytes as they stand.
    ToolResult plain = runKivdump({path});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("      name          : 'f\xed\xa0\x80\xef\xbf\xbf\xe2'\n"), std::string::npos)
        << plain.out;

    expectXmlReadAs(path,
                    "<api>\n"
                    "<package name=\"d" FFFD "g\"\n"
                    ">\n" +
                        classHead("C" FFFD FFFD FFFD) +
                        fieldElement("f" FFFD FFFD FFFD, "d" FFFD "g.C" FFFD FFFD FFFD) +
                        methodHead("m" FFFD FFFD FFFD, "d" FFFD "g.C" FFFD FFFD FFFD) +
                        "<parameter name=\"arg0\" type=\"d" FFFD "g.C" FFFD FFFD FFFD "\">\n"
                        "</parameter>\n"
                        "</method>\n"
                        "</class>\n"
                        "</package>\n"
                        "</api>\n",
                    R"(api
package name='d\ufffdg'
class name='C\ufffd\ufffd\ufffd'
field name='f\ufffd\ufffd\ufffd' type='d\ufffdg.C\ufffd\ufffd\ufffd'
method name='m\ufffd\ufffd\ufffd' return='d\ufffdg.C\ufffd\ufffd\ufffd'
parameter name='arg0' type='d\ufffdg.C\ufffd\ufffd\ufffd'
)");
}

#undef FRAKTUR_P
#undef SCRIPT_C
#undef GRINNING
#undef DOUBLE_I
#undef ITALIC_F
#undef ITALIC_M
#undef FFFD

}  // namespace
