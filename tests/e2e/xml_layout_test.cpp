// The xml layout: packages, classes, fields, constructors, methods and their
// parameters, the header blocks inside the frame, the elements that a bad
// method descriptor leaves open, escaped attribute values, and names beyond
// ASCII and with invalid bytes, as an XML parser reads them.
#include <cstdio>
#include <string>

#include "e2e_fixture.h"
#include "model/names.h"
#include "support/opt_file_builder.h"

using namespace kiv::model;

namespace {

using namespace kivtest;

// Builds a body of one code unit, which is why the plain listings show an insns size of 1. Methods
// that return a value, such as sfin and prot, use it too; the dumps only describe a body and do
// not match it to the return type. Each call returns a fresh CodeDef.
CodeDef returnVoid() {
    CodeDef code;
    code.insns = {0x000e};
    return code;
}

// Classes of the packages a, (q), a, b, a, a.b and the empty one, in that
// file order; q/Hidden is not public. La/A; holds every kind of member, with
// public, protected and filtered ones.
BuiltImage apiImage() {
    // Each ClassDef reference is used up before the next addClass, so nothing here depends on a
    // reference staying valid while the builder grows. Keep that order when adding members: put
    // them right after the class they belong to.
    ImageBuilder b;
    ClassDef& a = b.addClass("La/A;", kAccPublic);
    // A class prints an extends attribute, or a Superclass line in plain, only when this is set. B
    // and Top leave it unset, and both expected texts show them without one.
    a.superclass = "Lkarn/lang/Object;";
    a.interfaces = {"La/I;", "Lkarn/io/Serializable;"};
    // The xml text holds no trace of the source file. Only the plain listing prints it, as a
    // string index followed by the name, so the plain test looks the index up in the built image.
    a.sourceFile = "A.karn";
    // staticField adds the static bit itself: PUBLIC | FINAL is 0x0011 here, and the plain listing
    // shows 0x0019, with 0x0008 for STATIC. directMethod does not do this for nat and sfin, which
    // pass kAccStatic themselves.
    a.staticField("MAX", "I", kAccPublic | kAccFinal);
    a.staticField("secret", "Z", kAccPrivate);
    // The angle brackets serve two checks: the xml text must hold &lt;x&gt;, and the element must
    // remain a field although its name has the shape of a constructor name.
    a.instanceField("<x>", "Lkarn/util/List;", kAccPublic);
    // The filter asks whether the public or protected bit is set, not whether the private bit is
    // clear. With 0x0006 the field is therefore printed, and its visibility reads protected. The
    // type [J becomes long[].
    a.instanceField("both", "[J", kAccProtected | kAccPrivate);
    // With no access bits the field is package visible and is filtered out. It still uses up a
    // number, so the plain listing goes from instance field #1 to #3.
    a.instanceField("pkg", "I", 0);
    a.instanceField("t", "Lkarn/lang/String;", kAccPublic | kAccTransient);
    a.instanceField("v", "D", kAccProtected | kAccVolatile);
    // The class initialiser is neither public nor protected, so it is dropped like any other
    // filtered member. It holds direct method #0, and the plain listing starts at #1.
    a.directMethod("<clinit>", protoOf("()V"), kAccStatic | kAccConstructor, returnVoid());
    a.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, returnVoid());
    a.directMethod("<init>", protoOf("([[I[La/b/C;)V"), kAccProtected | kAccConstructor, returnVoid());
    a.directMethod("hid", protoOf("()V"), kAccPrivate, returnVoid());
    // No CodeDef is passed for a native method, so plain prints code as (none). The same goes for
    // abs, which is abstract, and for sync, which is native.
    a.directMethod("nat", protoOf("(Lkarn/lang/String;)V"), kAccPublic | kAccStatic | kAccNative);
    // A static method has no instance argument, so its single int gives 1 in. The constructor
    // without parameters also has 1, but there it is the instance.
    a.directMethod("sfin", protoOf("(I)J"), kAccPublic | kAccStatic | kAccFinal, returnVoid());
    a.virtualMethod("abs", protoOf("()I"), kAccPublic | kAccAbstract);
    // The declared-synchronized bit alone (0x20000) is enough for synchronized="true" in xml; sync
    // reaches the same value through the ordinary synchronized bit (0x0020). The 3 ins are the
    // instance plus two registers for the long.
    a.virtualMethod("dsync", protoOf("(J)V"), kAccPublic | kAccDeclaredSynchronized, returnVoid());
    a.virtualMethod("pack", protoOf("()V"), 0, returnVoid());
    a.virtualMethod("prot", protoOf("()Lkarn/lang/Object;"), kAccProtected | kAccFinal, returnVoid());
    a.virtualMethod("sync", protoOf("()V"), kAccPublic | kAccSynchronized | kAccNative);

    // The filter works on the class first: the public field F does not bring Hidden back. Since
    // the skipped class opens no package element either, the element of package a stays open and B
    // lands in the same one as A.
    b.addClass("Lq/Hidden;", 0).staticField("F", "I", kAccPublic);
    b.addClass("La/B;", kAccPublic | kAccAbstract);
    // The first printed class of another package closes the element of a and opens one for b.
    // INST, whose type is the class itself, checks that a type is written with its package (b.C)
    // while the class element has the bare name C.
    ClassDef& c = b.addClass("Lb/C;", kAccPublic | kAccStatic | kAccFinal);
    c.superclass = "La/A;";
    c.staticField("INST", "Lb/C;", kAccPublic | kAccFinal);
    // Package elements follow runs of classes in file order and are not merged by name. Coming
    // back to a after b therefore opens a second element named a.
    ClassDef& d = b.addClass("La/D;", kAccPublic);
    // The superclass is defined after this class. Its name is printed from the descriptor, where
    // both '/' and '$' turn into '.', giving a.b.Outer.Inner.
    d.superclass = "La/b/Outer$Inner;";
    d.interfaces = {"La/I;"};
    // The last '/' divides package from class, so the package is a.b and the class name keeps both
    // parts of the nested name as Outer.Inner. The constructor element takes that same name, and
    // its type adds the package.
    ClassDef& inner = b.addClass("La/b/Outer$Inner;", kAccPublic | kAccStatic);
    inner.superclass = "Lkarn/lang/Object;";
    inner.directMethod("<init>", protoOf("(La/b/Outer;)V"), kAccPublic | kAccConstructor, returnVoid());
    // A descriptor without '/' has no package part. The dump still opens a package element, with
    // an empty name, rather than putting the class directly into the frame.
    b.addClass("LTop;", kAccPublic)
        .directMethod("main", protoOf("([Lkarn/lang/String;)V"), kAccPublic | kAccStatic, returnVoid());
    return b.build();
}

// Matched byte for byte, so the order counts: inside a class come the interfaces, then static
// before instance fields, then direct before virtual methods. A start tag spreads its attributes
// over lines and ends with '>' on a line of its own, while implements and parameter tags fit on
// one line. When apiImage changes, this text, the plain listing and the name list of the parser
// test must change with it.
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

// The whole of stdout is compared, so the Processing and Opened lines that a default plain run
// prints would fail the test if they appeared in front of the frame.
TEST_F(E2eTest, XmlLayoutOfPackagesClassesAndMembers) {
    ToolResult r = runKivdump({"-l", "xml", put("api.kiv", apiImage().bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kApiXml);
}

// The same image in the plain layout: no frame, no progress lines, and the
// filter of -l xml, so that q/Hidden (#1) and the private and package
// members print nothing and leave gaps in the numbers. {blank} is the blank
// that ends the positions and locals headings.
TEST_F(E2eTest, XmlThenPlainKeepsThePublicFilterWithoutTheXmlFrame) {
    // The image is kept in a variable because the expected text needs the index of the string
    // A.karn, which depends on how the builder laid out the string table.
    const BuiltImage image = apiImage();
    // The later -l decides the layout, but what the earlier xml switched on stays in force: the
    // public filter and the silence about progress. Swapping the two options would test something
    // else.
    ToolResult r = runKivdump({"-l", "xml", "-l", "plain", put("api.kiv", image.bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The numbers are positions in the image, not counters of printed items: classes run #0, #2,
    // #3, and direct methods of A run #1, #2, #4, #5. In the last line of class A only the name in
    // braces is replaced, by its string index; the one in parentheses is literal text.
    EXPECT_EQ(r.out, fill(R"(Class #0            -
  Class descriptor  : 'La/A;'
  Access flags      : 0x0001 (PUBLIC)
  Superclass        : 'Lkarn/lang/Object;'
  Interfaces        -
    #0              : 'La/I;'
    #1              : 'Lkarn/io/Serializable;'
  Static fields     -
    #0              : (in La/A;)
      name          : 'MAX'
      type          : 'I'
      access        : 0x0019 (PUBLIC STATIC FINAL)
  Instance fields   -
    #0              : (in La/A;)
      name          : '<x>'
      type          : 'Lkarn/util/List;'
      access        : 0x0001 (PUBLIC)
    #1              : (in La/A;)
      name          : 'both'
      type          : '[J'
      access        : 0x0006 (PRIVATE PROTECTED)
    #3              : (in La/A;)
      name          : 't'
      type          : 'Lkarn/lang/String;'
      access        : 0x0081 (PUBLIC TRANSIENT)
    #4              : (in La/A;)
      name          : 'v'
      type          : 'D'
      access        : 0x0044 (PROTECTED VOLATILE)
  Direct methods    -
    #1              : (in La/A;)
      name          : '<init>'
      type          : '()V'
      access        : 0x10001 (PUBLIC CONSTRUCTOR)
      code          -
      registers     : 1
      ins           : 1
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
    #2              : (in La/A;)
      name          : '<init>'
      type          : '([[I[La/b/C;)V'
      access        : 0x10004 (PROTECTED CONSTRUCTOR)
      code          -
      registers     : 3
      ins           : 3
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
    #4              : (in La/A;)
      name          : 'nat'
      type          : '(Lkarn/lang/String;)V'
      access        : 0x0109 (PUBLIC STATIC NATIVE)
      code          : (none)
    #5              : (in La/A;)
      name          : 'sfin'
      type          : '(I)J'
      access        : 0x0019 (PUBLIC STATIC FINAL)
      code          -
      registers     : 1
      ins           : 1
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
  Virtual methods   -
    #0              : (in La/A;)
      name          : 'abs'
      type          : '()I'
      access        : 0x0401 (PUBLIC ABSTRACT)
      code          : (none)
    #1              : (in La/A;)
      name          : 'dsync'
      type          : '(J)V'
      access        : 0x20001 (PUBLIC DECLARED_SYNCHRONIZED)
      code          -
      registers     : 3
      ins           : 3
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
    #3              : (in La/A;)
      name          : 'prot'
      type          : '()Lkarn/lang/Object;'
      access        : 0x0014 (PROTECTED FINAL)
      code          -
      registers     : 1
      ins           : 1
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
    #4              : (in La/A;)
      name          : 'sync'
      type          : '()V'
      access        : 0x0121 (PUBLIC SYNCHRONIZED NATIVE)
      code          : (none)
  source_file_idx   : {A.karn} (A.karn)

Class #2            -
  Class descriptor  : 'La/B;'
  Access flags      : 0x0401 (PUBLIC ABSTRACT)
  Interfaces        -
  Static fields     -
  Instance fields   -
  Direct methods    -
  Virtual methods   -
  source_file_idx   : -1 (unknown)

Class #3            -
  Class descriptor  : 'Lb/C;'
  Access flags      : 0x0019 (PUBLIC STATIC FINAL)
  Superclass        : 'La/A;'
  Interfaces        -
  Static fields     -
    #0              : (in Lb/C;)
      name          : 'INST'
      type          : 'Lb/C;'
      access        : 0x0019 (PUBLIC STATIC FINAL)
  Instance fields   -
  Direct methods    -
  Virtual methods   -
  source_file_idx   : -1 (unknown)

Class #4            -
  Class descriptor  : 'La/D;'
  Access flags      : 0x0001 (PUBLIC)
  Superclass        : 'La/b/Outer$Inner;'
  Interfaces        -
    #0              : 'La/I;'
  Static fields     -
  Instance fields   -
  Direct methods    -
  Virtual methods   -
  source_file_idx   : -1 (unknown)

Class #5            -
  Class descriptor  : 'La/b/Outer$Inner;'
  Access flags      : 0x0009 (PUBLIC STATIC)
  Superclass        : 'Lkarn/lang/Object;'
  Interfaces        -
  Static fields     -
  Instance fields   -
  Direct methods    -
    #0              : (in La/b/Outer$Inner;)
      name          : '<init>'
      type          : '(La/b/Outer;)V'
      access        : 0x10001 (PUBLIC CONSTRUCTOR)
      code          -
      registers     : 2
      ins           : 2
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
  Virtual methods   -
  source_file_idx   : -1 (unknown)

Class #6            -
  Class descriptor  : 'LTop;'
  Access flags      : 0x0001 (PUBLIC)
  Interfaces        -
  Static fields     -
  Instance fields   -
  Direct methods    -
    #0              : (in LTop;)
      name          : 'main'
      type          : '([Lkarn/lang/String;)V'
      access        : 0x0009 (PUBLIC STATIC)
      code          -
      registers     : 1
      ins           : 1
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
  Virtual methods   -
  source_file_idx   : -1 (unknown)

)",
                          {{"blank", " "}, {"A.karn", std::to_string(image.stringIndex("A.karn"))}}));
}

// ---- Header blocks inside the xml frame -----------------------------------

// A public class with an interface and a field, then a class that is not
// public and has no class data.
BuiltImage headerImage() {
    // Leaves out methods and a source file, so the header block of A shows zero method counts and
    // -1 for the source file. The interface and the field are there to give A real interfaces and
    // class data offsets, where Hidden shows 0 for both.
    ImageBuilder b;
    ClassDef& a = b.addClass("La/A;", kAccPublic);
    a.superclass = "Lkarn/lang/Object;";
    a.interfaces = {"La/I;"};
    a.staticField("F", "I", kAccPublic);
    b.addClass("Lq/Hidden;", 0);
    return b.build();
}

// Begins with the package start tag but stops after the class end tag. Both header tests rely on
// this: one places the block of class #1 before the package closes, the other appends the closing
// tag itself.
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

// The filtered class gets its header block too, inside the open package.
TEST_F(E2eTest, XmlWithClassHeadersPutsEachBlockBeforeItsClass) {
    // The place of La/A; is held by reference and read for the offsets in the expected text, so
    // the image must live until the end of the test. The offsets come from the builder's layout
    // and are not written as fixed numbers.
    BuiltImage image = headerImage();
    const BuiltImage::ClassPlace& a = image.classPlace("La/A;");
    ToolResult r = runKivdump({"-l", "xml", "-h", put("h.kiv", image.bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The block of class #0 comes after the frame opens but before the package tag, since the
    // package is opened only when its first class is printed. The text for {class A} ends with a
    // newline, so the next block follows it directly. Type indices and offsets are filled in;
    // counts and missing values, -1 for an index and 0 for an offset, are literal.
    EXPECT_EQ(r.out, fill(R"(<api>
Class #0 header:
class_idx           : {La/A;}
access_flags        : 1 (0x0001)
superclass_idx      : {Lkarn/lang/Object;}
interfaces_off      : {interfaces_off}
source_file_idx     : -1
annotations_off     : 0 (0x000000)
class_data_off      : {class_data_off}
static_fields_size  : 1
instance_fields_size: 0
direct_methods_size : 0
virtual_methods_size: 0

{class A}Class #1 header:
class_idx           : {Lq/Hidden;}
access_flags        : 0 (0x0000)
superclass_idx      : -1
interfaces_off      : 0 (0x000000)
source_file_idx     : -1
annotations_off     : 0 (0x000000)
class_data_off      : 0 (0x000000)
static_fields_size  : 0
instance_fields_size: 0
direct_methods_size : 0
virtual_methods_size: 0

</package>
</api>
)",
                          {{"La/A;", std::to_string(image.typeIndex("La/A;"))},
                           {"Lkarn/lang/Object;", std::to_string(image.typeIndex("Lkarn/lang/Object;"))},
                           {"interfaces_off", decimalAndHex(a.interfacesOff)},
                           {"class_data_off", decimalAndHex(a.classDataOff)},
                           {"class A", kHeaderImageClassA},
                           {"Lq/Hidden;", std::to_string(image.typeIndex("Lq/Hidden;"))}}));
}

// With -f the header block stands outside the frame, in front of the api tag, whereas the class
// blocks of -h stand inside it. Hidden leaves nothing in this output, because -f prints no block
// for a class. The expected block is made from the header of the same image that is dumped.
TEST_F(E2eTest, XmlWithFileHeaderPrintsTheHeaderBeforeTheFrame) {
    BuiltImage image = headerImage();
    ToolResult r = runKivdump({"-l", "xml", "-f", put("f.kiv", image.bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kivHeaderBlock(*image.header()) + "<api>\n" + kHeaderImageClassA + "</package>\n</api>\n");
}

// ---- Bad method descriptors ----------------------------------------------

// An optimised file, which is never verified, whose methods have descriptors
// that no valid image holds: a V parameter, a '[' before ')', a class type
// without ';', and prototypes outside the table. Then, while package e is
// open, a class of package f whose class data is unreadable, one of package
// f whose name lost its ';', and one more of package e.
BuiltOptFile badDescriptorFile() {
    // The builder first lays out an ordinary image, and bytes are then overwritten in place. The
    // overwriting keeps all lengths and offsets, so the damage stays confined to the chosen names,
    // the class data offset and the two prototype indices.
    ImageBuilder b;
    ClassDef& e = b.addClass("Le/Err;", kAccPublic);
    // A constructor is included besides badProto because the two fail at different points: a
    // constructor element has no return attribute, so its start tag can be finished before the
    // descriptor is needed.
    e.directMethod("<init>", protoOf("(I)V"), kAccPublic | kAccConstructor, returnVoid());
    // An array of void is refused after the '[' has been consumed, so the message quotes the rest
    // of the signature as V)V.
    e.virtualMethod("arrV", Proto{"V", {"[V"}}, kAccPublic, returnVoid());
    e.virtualMethod("badProto", protoOf("()V"), kAccPublic, returnVoid());
    // The good int comes first, which shows that parameters before the bad one are still printed.
    // The lone '[' then finds ')' where an element type should be, and the message quotes )V.
    e.virtualMethod("brk", Proto{"V", {"I", "["}}, kAccPublic, returnVoid());
    e.virtualMethod("noSemi", protoOf("(Lz/Y;)V"), kAccPublic, returnVoid());
    // Here a ';' does follow the broken class type, but only in the return type behind the ')'. A
    // search that ignored the ')' would take the text up to that ';' as one parameter and report
    // nothing.
    e.virtualMethod("noSemi2", protoOf("(Lz/Y;)Lq/R;"), kAccPublic, returnVoid());
    // A sound method between bad ones shows that no error state carries over: it gets its start
    // tag and its end tag as usual.
    e.virtualMethod("ok", protoOf("()V"), kAccPublic, returnVoid());
    // The int is printed as arg0, then V is refused and the list is given up. The long behind it
    // is not printed, and it shows up only in the quoted rest VJ)V.
    e.virtualMethod("vparam", Proto{"V", {"I", "V", "J"}}, kAccPublic, returnVoid());
    b.addClass("Le/Next;", kAccPublic);
    // The field is needed so that the class has class data at all; the offset to it is replaced
    // further down. As third class in the file it is the #2 of the trouble message.
    b.addClass("Lf/Bad;", kAccPublic).staticField("F", "I", kAccPublic);
    b.addClass("Lf/Mal;", kAccPublic);
    b.addClass("Le/After;", kAccPublic);
    BuiltImage image = b.build();

    // Lz/Y; and Lf/Mal; lose their ';'.
    image.setU8(image.stringDataOffset("Lz/Y;") + 1 + 4, 'x');
    // The offset skips the one-byte length prefix, then counts from the L: in Lf/Mal; the ';' is
    // character 6, just as it is character 4 in Lz/Y;. The string of Lz/Y; serves both noSemi and
    // noSemi2, so one overwritten byte breaks both methods.
    image.setU8(image.stringDataOffset("Lf/Mal;") + 1 + 6, 'x');
    // Six 4-byte values precede the class data offset in a class definition, in the order that the
    // -h block shows, hence 24. The new value points far past the end of this small file.
    image.setU32(image.classPlace("Lf/Bad;").defOffset + 24, 0xfffffff0);  // classDataOff
    // Two prototype indices beyond the table.
    for (const MethodRef& m : {MethodRef{"Le/Err;", "<init>", protoOf("(I)V")},
                               MethodRef{"Le/Err;", "badProto", protoOf("()V")}}) {
        // An entry of the method table takes 8 bytes and begins with the 16-bit class index, so
        // the prototype index sits at byte 2. For method 3, as an example, the write goes to 8 * 3
        // + 2 = 26 bytes into the table.
        image.setU16(image.header()->methodIdsOff + 8 * image.methodIndex(m) + 2, 0xffff);
    }
    // Runs after the last overwritten byte and before the image is wrapped. A change added below
    // this call would leave a checksum that no longer matches the bytes.
    image.fixChecksum();
    return buildOptFile(image.bytes);
}

// Everything a method element prints before its parameters.
std::string methodHead(const char* name, const char* returnType) {
    // Fits only public methods without further flags, since the other attributes are fixed to
    // false. The text ends with a newline after '>', so a parameter, an end tag or the next start
    // tag can follow it directly in a template.
    return fill(R"(<method name="{name}"
 return="{return}"
 abstract="false"
 native="false"
 synchronized="false"
 static="false"
 final="false"
 visibility="public"
>
)",
                {{"name", name}, {"return", returnType}});
}

// The start tag of a public class without superclass or other flags.
std::string classHead(const char* name) {
    // Has no extends line, so it suits only classes built without a superclass. The caller adds
    // the end tag, as a class may have members in between.
    return fill(R"(<class name="{name}"
 abstract="false"
 static="false"
 final="false"
 visibility="public"
>
)",
                {{"name", name}});
}

// Each element that a message ends stays open, without its closing tag; the
// two classes of f open no package element, so After stands in the one of e.
TEST_F(E2eTest, XmlDumpGoesOnPastBadDescriptorsClassDataAndClassNames) {
    // Status 0 is expected although eight messages go to stderr and one to stdout: damage inside
    // single classes and methods does not count as a failed run.
    ToolResult r = runKivdump({"-l", "xml", put("bad.kiv", badDescriptorFile().bytes)});
    EXPECT_EQ(r.status, 0);
    // badProto breaks off after its name because the return attribute comes from the unreadable
    // descriptor, and the next method begins right there. The other bad methods have a full start
    // tag, since their return type after ')' can still be read, and stop in the parameters. The
    // class end tag of Err is printed regardless. Bad has no element, only the trouble line, which
    // goes to stdout. Mal has one, with the first and last character of its descriptor taken off.
    EXPECT_EQ(r.out, fill(R"(<api>
<package name="e"
>
{class Err}<constructor name="Err"
 type="e.Err"
 static="false"
 final="false"
 visibility="public"
>
{method arrV}<method name="badProto"
{method brk}<parameter name="arg0" type="int">
</parameter>
{method noSemi}{method noSemi2}{method ok}</method>
{method vparam}<parameter name="arg0" type="int">
</parameter>
</class>
{class Next}</class>
Trouble reading class data (#2)
{class Mal}</class>
{class After}</class>
</package>
</api>
)",
                          {{"class Err", classHead("Err")},
                           {"method arrV", methodHead("arrV", "void")},
                           {"method brk", methodHead("brk", "void")},
                           {"method noSemi", methodHead("noSemi", "void")},
                           {"method noSemi2", methodHead("noSemi2", "q.R")},
                           {"method ok", methodHead("ok", "void")},
                           {"method vparam", methodHead("vparam", "void")},
                           {"class Next", classHead("Next")},
                           {"class Mal", classHead("Mal")},
                           {"class After", classHead("After")}}));
    // The messages stand in the order of the members, the constructor first and Mal last. Each
    // signature message quotes what was left to read when the parser gave up, not the whole
    // descriptor. Bad has no line here, as its message belongs to stdout.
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

// Covers the malformed name when no package is open yet, where the case in bad.kiv has one to fall
// into. No package start tag is printed, so there must be no end tag either when the frame closes.
TEST_F(E2eTest, MalformedFirstClassStandsDirectlyInsideTheFrame) {
    ImageBuilder b;
    b.addClass("LTop;", kAccPublic);
    BuiltImage image = b.build();
    // One byte for the length prefix, then character 4 of LTop; is the ';'. With it gone the
    // descriptor counts as malformed, yet the class element still says Top, because the last
    // character is dropped whatever it is.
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
    // Special characters are spread so that the tested attributes all get some: the package and
    // class names, extends, implements, field and constructor names, types, the return type and a
    // parameter type. No byte is overwritten after the build, so the checksum needs no second
    // pass.
    ImageBuilder b;
    ClassDef& q = b.addClass("Lx&y/Q\"R;", kAccPublic);
    q.superclass = "Lx&y/Base<T>;";
    q.interfaces = {"Lx/I\"f;"};
    q.instanceField("say\"hi\"", "Lx&y/Q\"R;", kAccPublic);
    q.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, returnVoid());
    // The return type combines an array mark with an escaped name: the expected text is
    // x&amp;y.Q&quot;R[], so the brackets come after the escaped element type.
    q.virtualMethod("a&b", protoOf("(Lx&y/Base<T>;)[Lx&y/Q\"R;"), kAccPublic, returnVoid());
    BuiltImage image = b.build();
    return buildOptFile(image.bytes);
}

TEST_F(E2eTest, XmlAttributeValuesAreEscaped) {
    ToolResult r = runKivdump({"-l", "xml", put("esc.kiv", escapeFile().bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Escaping goes together with the change from '/' to '.': Lx&y/Base<T>; becomes
    // x&amp;y.Base&lt;T&gt;. Each special character is replaced once; a second pass would turn
    // &amp; into &amp;amp; and fail here.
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

// Starts the interpreter just to import the module, so a missing program and a missing module both
// come out as a status other than 0. The answer is not stored, and each call runs a new process.
bool havePythonXml() {
    return runProgram({KIV_PYTHON3, "-c", "import xml.etree.ElementTree"}).status == 0;
}

// Dumps the image at `kivPath` with -l xml, keeps the output next to it and
// runs the Python script on that file: the script's result.
ToolResult parseXmlDump(const std::string& kivPath, const char* script) {
    // The dump is checked with EXPECT because the ASSERT macros of GoogleTest need a function that
    // returns void. After a failed dump the script therefore still runs, on whatever output there
    // was.
    ToolResult dump = runKivdump({"-l", "xml", kivPath});
    EXPECT_EQ(dump.status, 0) << kivPath;
    const std::string xmlPath = kivPath + ".xml";
    // The output is copied as bytes, so the parser sees exactly what the tool wrote, including
    // bytes outside ASCII.
    writeFile(xmlPath, std::vector<unsigned char>(dump.out.begin(), dump.out.end()));
    // With -c the script text takes the place of a file, and the path after it reaches the script
    // as sys.argv[1].
    return runProgram({KIV_PYTHON3, "-c", script, xmlPath});
}

// The exact comparisons pin down the bytes; this test asks an independent reader whether they are
// well formed and decode to the names that went in. The dump of bad.kiv cannot be a case, because
// its elements without end tags would stop the parser.
TEST_F(E2eTest, AnXmlParserReadsTheOutput) {
    if (!havePythonXml()) GTEST_SKIP() << "python3 with xml.etree is not available";
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* names;
    };
    // Names are listed in document order, after decoding: &lt;x&gt; is back to <x>. The api line
    // and the unnamed package end with a blank, since the script prints an empty string where the
    // name is missing or empty.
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
        // Output that is not well formed makes Python end with a traceback, so stderr and the
        // status show that failure before the list is compared. The file name tells which case it
        // was.
        EXPECT_EQ(parsed.err, "") << c.file;
        EXPECT_EQ(parsed.status, 0) << c.file;
        EXPECT_EQ(parsed.out, c.names) << c.file;
    }
}

// ---- Names beyond ASCII ---------------------------------------------------

// Characters above U+FFFF, in UTF-8 as the xml output holds them.
#define FRAKTUR_P "\xf0\x9d\x94\xad"   // U+1D52D
// These are macros and not constants so that they can stand next to other string literals and be
// joined with them. A hex escape also ends where its literal ends, so a following letter cannot be
// taken for a further digit.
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
    // The conversion matters for the characters above U+FFFF. U+1D49E, for instance, is the four
    // bytes F0 9D 92 9E in UTF-8 but is stored as the surrogates D835 and DC9E, three bytes each.
    // The xml output has to join the halves again.
    const std::string cls = mutf8FromUtf8("Lp" FRAKTUR_P "/" SCRIPT_C "lass" GRINNING ";");
    const std::string iface = mutf8FromUtf8("Lp" FRAKTUR_P "/" DOUBLE_I ";");
    ImageBuilder b;
    ClassDef& c = b.addClass(cls, kAccPublic);
    c.superclass = "Lkarn/lang/Object;";
    c.interfaces = {iface};
    // Pairs a character above U+FFFF with one below it (U+00E9), so that joining surrogates is
    // checked right next to a character that must pass unchanged. The method name does the same
    // with U+20AC, which takes three bytes.
    c.instanceField(mutf8FromUtf8(ITALIC_F "\xc3\xa9"), cls, kAccPublic);
    c.directMethod("<init>", protoOf("(" + iface + ")V"), kAccPublic | kAccConstructor, returnVoid());
    const std::string methodName = mutf8FromUtf8(ITALIC_M "\xe2\x82\xac");
    c.virtualMethod(methodName, protoOf("(" + iface + ")[" + cls), kAccPublic | kAccNative);
    // The names keep the rules of valid images.
    EXPECT_TRUE(isLegalClassDescriptor(cls.c_str()) && isLegalClassDescriptor(iface.c_str()));
    // This image goes to the tool as a plain image and not as an optimised file, so its names have
    // to be legal. If the rules for names change, these checks point at the cause instead of
    // leaving only a failed dump.
    EXPECT_TRUE(isLegalMemberName(c.instanceFields[0].name.c_str()) && isLegalMemberName(methodName.c_str()));
    return b.build();
}

// The -l xml output of the file at `path` is `xml`, and the parser, reading
// it, lists its elements as `attributes` (as kListAttributes prints them).
void expectXmlReadAs(const std::string& path, const std::string& xml, const char* attributes) {
    // The exact comparison comes first, so it counts even where Python is missing. The skip
    // returns from this helper only, not from the calling test, so a caller should make this its
    // last step. Parsing runs the tool a second time on the same file.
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
    // The placeholders stand for whole UTF-8 characters of four bytes, or two and three for the
    // accented e and the euro sign. Surrogate halves written one by one would give six bytes and
    // fail the comparison.
    const std::string xml = fill(R"(<api>
<package name="p{fraktur p}"
>
<class name="{script C}lass{grinning}"
 extends="karn.lang.Object"
 abstract="false"
 static="false"
 final="false"
 visibility="public"
>
<implements name="p{fraktur p}.{double-struck I}">
</implements>
<field name="{italic f}{e acute}"
 type="p{fraktur p}.{script C}lass{grinning}"
 transient="false"
 volatile="false"
 static="false"
 final="false"
 visibility="public"
>
</field>
<constructor name="{script C}lass{grinning}"
 type="p{fraktur p}.{script C}lass{grinning}"
 static="false"
 final="false"
 visibility="public"
>
<parameter name="arg0" type="p{fraktur p}.{double-struck I}">
</parameter>
</constructor>
<method name="{italic m}{euro}"
 return="p{fraktur p}.{script C}lass{grinning}[]"
 abstract="false"
 native="true"
 synchronized="false"
 static="false"
 final="false"
 visibility="public"
>
<parameter name="arg0" type="p{fraktur p}.{double-struck I}">
</parameter>
</method>
</class>
</package>
</api>
)",
                                 {{"fraktur p", FRAKTUR_P},
                                  {"script C", SCRIPT_C},
                                  {"grinning", GRINNING},
                                  {"double-struck I", DOUBLE_I},
                                  {"italic f", ITALIC_F},
                                  {"e acute", "\xc3\xa9"},
                                  {"italic m", ITALIC_M},
                                  {"euro", "\xe2\x82\xac"}});
    expectXmlReadAs(put("sup.kiv", supplementaryImage().bytes), xml, R"(api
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
    // The runs of X reserve room: each overwritten stretch has the length of the bytes it
    // replaces, so the strings, their terminators and the offsets behind them stay in place. The
    // offsets are looked up by the names as they were built, also after a string has been changed.
    ImageBuilder b;
    ClassDef& c = b.addClass("Ldxg/CXXXX;", kAccPublic);
    c.instanceField("fXXXXXXX", "Ldxg/CXXXX;", kAccPublic);
    c.virtualMethod("mXXXXX", protoOf("(Ldxg/CXXXX;)Ldxg/CXXXX;"), kAccPublic, returnVoid());
    BuiltImage image = b.build();
    // Each patch lands past the string's one-byte length prefix.
    image.setU8(image.stringDataOffset("Ldxg/CXXXX;") + 1 + 2, 0x02);
    // Fills the four X of the class name. They count as three faults, C0 80 together, then 01,
    // then 80, so the xml shows three replacement characters. C0 80 holds the zero character
    // without a real zero byte, which would end the string.
    image.setBytes(image.stringDataOffset("Ldxg/CXXXX;") + 1 + 6, {0xc0, 0x80, 0x01, 0x80});
    // Seven bytes for seven X, read as ED A0 80, EF BF BF and E2. The last one announces a
    // sequence of three bytes, but the string ends after it, so a reader must check for the
    // terminator before it takes further bytes.
    image.setBytes(image.stringDataOffset("fXXXXXXX") + 1 + 1, {0xed, 0xa0, 0x80, 0xef, 0xbf, 0xbf, 0xe2});
    // Five bytes for five X: ED B0 80 is one three-byte sequence, F8 and 1F are one fault each.
    // Again three replacement characters are expected, one per fault and not one per byte.
    image.setBytes(image.stringDataOffset("mXXXXX") + 1 + 1, {0xed, 0xb0, 0x80, 0xf8, 0x1f});
    image.fixChecksum();
    return buildOptFile(image.bytes);
}

// The plain layout prints the names' bytes as they stand; the xml layout
// puts U+FFFD in the place of each byte or sequence that is no character.
TEST_F(E2eTest, XmlOfNamesWithInvalidBytesStaysWellFormed) {
    // The path is kept because the plain output quotes it in its first two lines, and because the
    // same file is dumped again as xml.
    const std::string path = put("inv.kiv", invalidNamesFile().bytes);
    // The escape \x02 ends before the g, which is no hex digit. No zero byte occurs in the text,
    // so building the string from a literal keeps all of it.
    const std::string cls = "Ld\x02g/C\xc0\x80\x01\x80;";
    // Run without -l to show that plain is the default layout, with its progress lines. The
    // damaged bytes must come through unchanged here, which also proves that the file really holds
    // them.
    ToolResult plain = runKivdump({path});
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 0);
    // {blank} is the blank that ends the positions and locals headings.
    EXPECT_EQ(plain.out, fill(R"(Processing '{path}'...
Opened '{path}', KIV version '035'
Class #0            -
  Class descriptor  : '{class}'
  Access flags      : 0x0001 (PUBLIC)
  Interfaces        -
  Static fields     -
  Instance fields   -
    #0              : (in {class})
      name          : '{field}'
      type          : '{class}'
      access        : 0x0001 (PUBLIC)
  Direct methods    -
  Virtual methods   -
    #0              : (in {class})
      name          : '{method}'
      type          : '({class}){class}'
      access        : 0x0001 (PUBLIC)
      code          -
      registers     : 2
      ins           : 2
      outs          : 0
      insns size    : 1 16-bit code units
      catches       : (none)
      positions     :{blank}
      locals        :{blank}
  source_file_idx   : -1 (unknown)

)",
                              {{"path", path},
                               {"blank", " "},
                               {"class", cls},
                               {"field", "f\xed\xa0\x80\xef\xbf\xbf\xe2"},
                               {"method", "m\xed\xb0\x80\xf8\x1f"}}));

    // The same class name appears in the class element, the field type, the return type and the
    // parameter type, and has to be repaired alike in each. Only the faulty bytes are replaced: d,
    // g, C, f and m around them survive.
    const std::string xml = fill(R"(<api>
<package name="d{FFFD}g"
>
<class name="C{FFFD}{FFFD}{FFFD}"
 abstract="false"
 static="false"
 final="false"
 visibility="public"
>
<field name="f{FFFD}{FFFD}{FFFD}"
 type="d{FFFD}g.C{FFFD}{FFFD}{FFFD}"
 transient="false"
 volatile="false"
 static="false"
 final="false"
 visibility="public"
>
</field>
<method name="m{FFFD}{FFFD}{FFFD}"
 return="d{FFFD}g.C{FFFD}{FFFD}{FFFD}"
 abstract="false"
 native="false"
 synchronized="false"
 static="false"
 final="false"
 visibility="public"
>
<parameter name="arg0" type="d{FFFD}g.C{FFFD}{FFFD}{FFFD}">
</parameter>
</method>
</class>
</package>
</api>
)",
                                 {{"FFFD", FFFD}});
    expectXmlReadAs(path, xml, R"(api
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
