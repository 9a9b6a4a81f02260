// Texts of the image longer than the room in which the printers build a
// line come out whole, in member heads, local variables, catch handlers
// and the listing, as short ones do.
#include <string>

#include "e2e_fixture.h"

using namespace kiv::model;

namespace {

using namespace kivtest;

TEST_F(E2eTest, TextsLongerThanALinesRoomComeOutWhole) {
    const std::string longPackage = std::string(6000, 'C');
    const std::string longClass = "Lpkg/" + longPackage + ";";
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
    const uint32_t codeOff = image.codeItemOffset({longClass, "m", protoOf("()V")});

    const std::string path = put("long.kiv", image.bytes);
    const ToolResult r = runKivdump({"-d", path});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // {blank} is the blank that ends the positions and locals headings.
    EXPECT_EQ(r.out, fill(R"(Processing '{path}'...
Opened '{path}', KIV version '035'
Class #0            -
  Class descriptor  : '{class}'
  Access flags      : 0x0001 (PUBLIC)
  Interfaces        -
  Static fields     -
    #0              : (in {class})
      name          : '{name}'
      type          : '{type}'
      access        : 0x0009 (PUBLIC STATIC)
  Instance fields   -
  Direct methods    -
    #0              : (in {class})
      name          : 'm'
      type          : '()V'
      access        : 0x0009 (PUBLIC STATIC)
      code          -
      registers     : 1
      ins           : 0
      outs          : 0
      insns size    : 2 16-bit code units
{code}:                                        |[{code}] pkg.{package}.m:()V
{insn 0}: 0000                                   |0000: nop // spacer
{insn 1}: 0e00                                   |0001: return-void
      catches       : 1
        0x0000 - 0x0001
          {type} -> 0x0001
      positions     :{blank}
        0x0001 line=2
      locals        :{blank}
        0x0000 - 0x0002 reg=0 {name} {type} {class}

  Virtual methods   -
  source_file_idx   : -1 (unknown)

)",
                          {{"path", path},
                           {"blank", " "},
                           {"class", longClass},
                           {"package", longPackage},
                           {"name", longName},
                           {"type", longType},
                           {"code", textf("%06x", codeOff)},
                           {"insn 0", textf("%06x", codeOff + 16)},
                           {"insn 1", textf("%06x", codeOff + 18)}}));
}

}  // namespace
