// Texts of the image longer than the room in which the printers build a
// line come out whole, in member heads, local variables, catch handlers
// and the listing, as short ones do.
#include <string>

#include "e2e_fixture.h"

namespace {

using namespace kivtest;

TEST_F(E2eTest, TextsLongerThanALinesRoomComeOutWhole) {
    const std::string longClass = "Lpkg/" + std::string(6000, 'C') + ";";
    const std::string longName = std::string(7000, 'n');
    const std::string longType = "L" + std::string(5000, 't') + ";";
    ImageBuilder b;
    ClassDef& c = b.addClass(longClass);
    c.staticField(longName, longType, kAccPublic);
    CodeDef code;
    code.registers = 1;
    code.insns = {0x0000, 0x000e};
    code.tries = {{0, 1, 0}};
    code.handlers = {{{{longType, 1}}, {}}};
    DebugInfo debug;
    debug.startLocalExtended(0, longName, longType, longClass).position(1, 2);
    code.debugInfo = debug;
    c.directMethod("m", protoOf("()V"), kAccPublic | kAccStatic, code);
    const BuiltImage image = b.build();

    const ToolResult r = runKivdump({"-d", put("long.kiv", image.bytes)});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string field = "    #0              : (in " + longClass + ")\n      name          : '" + longName +
                              "'\n      type          : '" + longType + "'\n      access        : 0x0009 (PUBLIC STATIC)\n";
    EXPECT_NE(r.out.find(field), std::string::npos);
    EXPECT_NE(r.out.find("          " + longType + " -> 0x0001\n"), std::string::npos);
    EXPECT_NE(r.out.find("        0x0000 - 0x0002 reg=0 " + longName + " " + longType + " " + longClass + "\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("] pkg." + std::string(6000, 'C') + ".m:()V\n"), std::string::npos);
}

}  // namespace
