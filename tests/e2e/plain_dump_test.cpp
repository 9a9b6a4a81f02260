// The plain dump of classes, members and code items.
#include <string>

#include "e2e_fixture.h"
#include "support/opt_file_builder.h"

using namespace kiv::model;

namespace {

using namespace kivtest;

// La/b/Foo; with a superclass, two interfaces, static and instance fields,
// direct and virtual methods with and without code, tries with typed and
// catch-all handlers (one shared by two tries), odd and even code sizes,
// positions and locals with and without signatures; LBare; with no
// superclass, no source file and no class data.
BuiltImage sampleClasses() {
    ImageBuilder b;
    ClassDef& foo = b.addClass("La/b/Foo;", kAccPublic);
    foo.superclass = "Lkarn/lang/Object;";
    foo.interfaces = {"La/b/I;", "La/b/J;"};
    foo.sourceFile = "Foo.karn";
    foo.staticField("S0", "Z", kAccPrivate);
    foo.staticField("S1", "I", kAccPublic);
    foo.instanceField("count", "J", kAccPrivate);

    CodeDef init;
    init.registers = 1;
    init.ins = 1;
    init.outs = 1;
    init.insns = {0x0000, 0x0000, 0x000e};
    init.tries = {{0, 2, 0}};
    init.handlers = {{{{"Lkarn/lang/Exception;", 2}}, 2}};
    DebugInfo initDebug;
    initDebug.lineStart = 10;
    initDebug.position(0, 10).position(2, 11);
    init.debugInfo = initDebug;
    foo.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, init);
    foo.directMethod("nat", protoOf("()V"), kAccPublic | kAccStatic | kAccNative);

    CodeDef run;
    run.registers = 5;
    run.ins = 3;
    run.insns = {0x0000, 0x0000, 0x0000, 0x000e};
    run.tries = {{0, 1, 0}, {1, 1, 0}, {2, 1, 1}};
    run.handlers = {{{{"La/b/E;", 3}}, {}}, {{}, 3}};
    DebugInfo runDebug;
    runDebug.lineStart = 20;
    runDebug.parameterNames = {"x", std::nullopt};
    runDebug.position(0, 20)
        .startLocalExtended(1, "list", "Lkarn/util/List;", "Lkarn/util/List<Lkarn/lang/String;>;")
        .position(2, 21)
        .endLocal(1)
        .startLocal(0, "tmp", "I")
        .position(3, 23);
    run.debugInfo = runDebug;
    foo.virtualMethod("run", protoOf("(ILkarn/lang/String;)V"), kAccPublic, run);

    ClassDef& bare = b.addClass("LBare;", 0);
    (void)bare;
    return b.build();
}

const char kFooHead[] =
    "Class #0            -\n"
    "  Class descriptor  : 'La/b/Foo;'\n"
    "  Access flags      : 0x0001 (PUBLIC)\n"
    "  Superclass        : 'Lkarn/lang/Object;'\n"
    "  Interfaces        -\n"
    "    #0              : 'La/b/I;'\n"
    "    #1              : 'La/b/J;'\n"
    "  Static fields     -\n";

// The fixture passes only kAccPrivate (0x2); the static bit (0x8) comes from adding the field
// through staticField, which gives 0x000a.
const char kS0[] =
    "    #0              : (in La/b/Foo;)\n"
    "      name          : 'S0'\n"
    "      type          : 'Z'\n"
    "      access        : 0x000a (PRIVATE STATIC)\n";

const char kS1[] =
    "    #1              : (in La/b/Foo;)\n"
    "      name          : 'S1'\n"
    "      type          : 'I'\n"
    "      access        : 0x0009 (PUBLIC STATIC)\n";

const char kCount[] =
    "    #0              : (in La/b/Foo;)\n"
    "      name          : 'count'\n"
    "      type          : 'J'\n"
    "      access        : 0x0002 (PRIVATE)\n";

const char kInit[] =
    "    #0              : (in La/b/Foo;)\n"
    "      name          : '<init>'\n"
    "      type          : '()V'\n"
    "      access        : 0x10001 (PUBLIC CONSTRUCTOR)\n"
    "      code          -\n"
    "      registers     : 1\n"
    "      ins           : 1\n"
    "      outs          : 1\n"
    "      insns size    : 3 16-bit code units\n"
    "      catches       : 1\n"
    "        0x0000 - 0x0002\n"
    "          Lkarn/lang/Exception; -> 0x0002\n"
    "          <any> -> 0x0002\n"
    "      positions     : \n"
    "        0x0000 line=10\n"
    "        0x0002 line=11\n"
    "      locals        : \n"
    "        0x0000 - 0x0003 reg=0 this La/b/Foo; \n";

const char kNat[] =
    "    #1              : (in La/b/Foo;)\n"
    "      name          : 'nat'\n"
    "      type          : '()V'\n"
    "      access        : 0x0109 (PUBLIC STATIC NATIVE)\n"
    "      code          : (none)\n";

const char kRun[] =
    "    #0              : (in La/b/Foo;)\n"
    "      name          : 'run'\n"
    "      type          : '(ILkarn/lang/String;)V'\n"
    "      access        : 0x0001 (PUBLIC)\n"
    "      code          -\n"
    "      registers     : 5\n"
    "      ins           : 3\n"
    "      outs          : 0\n"
    "      insns size    : 4 16-bit code units\n"
    "      catches       : 3\n"
    "        0x0000 - 0x0001\n"
    "          La/b/E; -> 0x0003\n"
    "        0x0001 - 0x0002\n"
    "          La/b/E; -> 0x0003\n"
    "        0x0002 - 0x0003\n"
    "          <any> -> 0x0003\n"
    "      positions     : \n"
    "        0x0000 line=20\n"
    "        0x0002 line=21\n"
    "        0x0003 line=23\n"
    "      locals        : \n"
    "        0x0000 - 0x0002 reg=1 list Lkarn/util/List; Lkarn/util/List<Lkarn/lang/String;>;\n"
    "        0x0002 - 0x0004 reg=0 tmp I \n"
    "        0x0000 - 0x0004 reg=2 this La/b/Foo; \n"
    "        0x0000 - 0x0004 reg=3 x I \n";

// The headings of sections are expected even when nothing stands under them.
const char kBare[] =
    "Class #1            -\n"
    "  Class descriptor  : 'LBare;'\n"
    "  Access flags      : 0x0000 ()\n"
    "  Interfaces        -\n"
    "  Static fields     -\n"
    "  Instance fields   -\n"
    "  Direct methods    -\n"
    "  Virtual methods   -\n"
    "  source_file_idx   : -1 (unknown)\n"
    "\n";

std::string sourceLine(const BuiltImage& image) {
    return "  source_file_idx   : " + std::to_string(image.stringIndex("Foo.karn")) + " (Foo.karn)\n\n";
}

// Compares the whole output, so a missing, extra or reordered line fails too. The path is kept in
// a variable because the two progress lines repeat it.
TEST_F(E2eTest, PlainDumpOfClassesMembersAndCode) {
    BuiltImage image = sampleClasses();
    std::string path = put("classes.kiv", image.bytes);
    ToolResult r = runKivdump({path});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processing '" + path + "'...\n" + "Opened '" + path + "', KIV version '035'\n" + kFooHead +
                         kS0 + kS1 + "  Instance fields   -\n" + kCount + "  Direct methods    -\n" + kInit + kNat +
                         "  Virtual methods   -\n" + kRun + sourceLine(image) + kBare);
}

TEST_F(E2eTest, PublicApiFilterInThePlainLayoutLeavesGapsInTheNumbers) {
    // -l xml then -l plain: the plain layout with the public filter and no
    // progress lines; LBare; is not public and prints nothing.
    BuiltImage image = sampleClasses();
    // The private S0 and count drop out while their section headings stay, and S1 keeps its number
    // #1 although no #0 comes before it.
    ToolResult r = runKivdump({"-l", "xml", "-l", "plain", put("classes.kiv", image.bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The std::string conversion is needed because two char arrays can't be joined with +.
    EXPECT_EQ(r.out, std::string(kFooHead) + kS1 + "  Instance fields   -\n" + "  Direct methods    -\n" + kInit +
                         kNat + "  Virtual methods   -\n" + kRun + sourceLine(image));
}

// The exact comparison also shows that with -c neither the "Opened" line nor any class follows the
// checksum result.
TEST_F(E2eTest, ChecksumOnly) {
    std::string path = put("classes.kiv", sampleClasses().bytes);
    ToolResult r = runKivdump({"-c", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Processing '" + path + "'...\nChecksum verified\n");
}

TEST_F(E2eTest, DisassemblyAddsAnEmptyLineAfterEveryMethod) {
    ImageBuilder b;
    // The class takes the default access flags, which print as PUBLIC; it has to be public to get
    // through the filter that -l xml leaves on.
    b.addClass("LA;").directMethod("abs", protoOf("()V"), kAccPublic | kAccStatic | kAccAbstract);
    ToolResult r = runKivdump({"-d", "-l", "xml", "-l", "plain", put("a.kiv", b.build().bytes)});
    EXPECT_EQ(r.err, "");
    // The method has no code to disassemble, yet an empty line is expected after its "(none)" row,
    // before the virtual methods heading.
    EXPECT_EQ(r.out,
              "Class #0            -\n"
              "  Class descriptor  : 'LA;'\n"
              "  Access flags      : 0x0001 (PUBLIC)\n"
              "  Interfaces        -\n"
              "  Static fields     -\n"
              "  Instance fields   -\n"
              "  Direct methods    -\n"
              "    #0              : (in LA;)\n"
              "      name          : 'abs'\n"
              "      type          : '()V'\n"
              "      access        : 0x0409 (PUBLIC STATIC ABSTRACT)\n"
              "      code          : (none)\n"
              "\n"
              "  Virtual methods   -\n"
              "  source_file_idx   : -1 (unknown)\n"
              "\n");
}

}  // namespace
