#include "model/debug_info_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/exact_bytes.h"
#include "model/reader_fixture.h"
#include "support/text_format.h"

using namespace kiv::model;

namespace {

const char* kindName(DebugOperand kind) {
    switch (kind) {
    case DebugOperand::kAddressDelta: return "address";
    case DebugOperand::kLineDelta: return "line";
    case DebugOperand::kRegister: return "register";
    case DebugOperand::kName: return "name";
    case DebugOperand::kType: return "type";
    case DebugOperand::kSignature: return "signature";
    case DebugOperand::kSourceFile: return "file";
    }
    return "?";
}

// Every operand and opcode that a walk hands on, one text each; it refuses
// the operand of value `refuse`, and stops after opcode `stopAt`.
struct Recorder {
    std::vector<std::string> taken;
    uint32_t refuse = 0xdead;
    int stopAt = -1;

    bool operand(uint8_t opcode, DebugOperand kind, uint32_t value) {
        taken.push_back(textf("%02x %s %x", opcode, kindName(kind), value));
        return value != refuse;
    }
    DebugStep opcode(uint8_t opcode) {
        taken.push_back(textf("%02x", opcode));
        return opcode == stopAt ? DebugStep::kStop : DebugStep::kGoOn;
    }
};

using Taken = std::vector<std::string>;

// The walk over the opcodes of a stream (the head left out) in both forms,
// from offset 1 of the bytes, one before them.
TEST(DebugInfoStream, EachOpcodeTakesTheOperandsOfItsForm) {
    struct Case {
        const char* what;
        ByteWriter opcodes;
        Taken taken;
        DebugWalkEnd end;
        uint8_t opcode;  // the one being read at the end
        uint64_t length = 0;  // the bytes walked, for kEnd
    };
    auto bytes = [](std::initializer_list<uint8_t> b) {
        ByteWriter w;
        return w.raw(b);
    };
    Case cases[] = {
        {"every opcode with operands, in stream order",
         ByteWriter()
             .u8(0x01).uleb(300)
             .u8(0x02).sleb(-2)
             .u8(0x03).uleb(7).uleb(1).uleb(2)
             .u8(0x04).uleb(0xffff).uleb(0).uleb(3).uleb(4)
             .u8(0x05).uleb(7)
             .u8(0x06).uleb(7)
             .u8(0x09).uleb(5)
             .u8(0x00),
         {"01 address 12c", "01", "02 line fffffffe", "02", "03 register 7", "03 name 1", "03 type 2", "03",
          "04 register ffff", "04 name 0", "04 type 3", "04 signature 4", "04", "05 register 7", "05",
          "06 register 7", "06", "09 file 5", "09"},
         DebugWalkEnd::kEnd, 0x00, 23},
        {"the marks and the special opcodes carry no operand", bytes({0x07, 0x08, 0x0a, 0x7f, 0xff, 0x00}),
         {"07", "08", "0a", "7f", "ff"}, DebugWalkEnd::kEnd, 0x00, 6},
        {"the end opcode at once", bytes({0x00, 0x0a}), {}, DebugWalkEnd::kEnd, 0x00, 1},
        {"no end opcode before the end of the range", bytes({0x0a, 0x07}), {"0a", "07"}, DebugWalkEnd::kNoOpcode,
         0x00},
        {"an operand cut by the end of the range", bytes({0x03, 0x01, 0x80}), {"03 register 1"},
         DebugWalkEnd::kNoOperand, 0x03},
        {"an operand refused: the next is not read", ByteWriter().u8(0x04).uleb(0xdead).u8(0x80),
         {"04 register dead"}, DebugWalkEnd::kRefused, 0x04},
    };
    for (Case& c : cases) {
        for (Leb128Form form : {Leb128Form::kStrict, Leb128Form::kLoose}) {
            SCOPED_TRACE(std::string(c.what) + (form == Leb128Form::kStrict ? ", strict" : ", loose"));
            std::vector<uint8_t> stream{0xee};
            stream.insert(stream.end(), c.opcodes.bytes.begin(), c.opcodes.bytes.end());
            const ExactBytes exact(stream);
            DebugInfoCursor cursor = DebugInfoCursor::at(exact.cursor(), 1, form);
            Recorder r;
            const DebugWalkResult result = walkDebugOpcodes(&cursor, r);
            EXPECT_EQ(r.taken, c.taken);
            EXPECT_EQ(result.end, c.end);
            EXPECT_EQ(result.opcode, c.opcode);
            if (c.end == DebugWalkEnd::kEnd) {
                EXPECT_EQ(cursor.offset(), 1 + c.length);
            }
        }
    }
}

TEST(DebugInfoStream, TheTakerStopsTheWalk) {
    const ExactBytes exact({0x0b, 0x01, 0x02, 0x0c, 0x00});
    DebugInfoCursor cursor = DebugInfoCursor::at(exact.cursor(), 0, Leb128Form::kLoose);
    Recorder r;
    r.stopAt = 0x01;
    const DebugWalkResult result = walkDebugOpcodes(&cursor, r);
    EXPECT_EQ(r.taken, (Taken{"0b", "01 address 2", "01"}));
    EXPECT_EQ(result.end, DebugWalkEnd::kStopped);
    EXPECT_EQ(result.opcode, 0x01);
    EXPECT_EQ(cursor.offset(), 3u);
}

// A fifth byte above 0x0f fails a number of the strict form only; in the
// loose form it is taken whole.
TEST(DebugInfoStream, TheFormDecidesTheFifthByte) {
    const ExactBytes exact({0xff, 0xff, 0xff, 0xff, 0x1f, 0x01, 0x80, 0x80, 0x80, 0x80, 0x7f, 0x00});
    DebugInfoCursor strict = DebugInfoCursor::at(exact.cursor(), 0, Leb128Form::kStrict);
    uint32_t value = 0;
    EXPECT_FALSE(strict.readLineStart(&value));
    EXPECT_EQ(strict.offset(), 0u);

    DebugInfoCursor loose = DebugInfoCursor::at(exact.cursor(), 0, Leb128Form::kLoose);
    ASSERT_TRUE(loose.readLineStart(&value));
    EXPECT_EQ(value, 0xffffffffu);
    Recorder r;
    EXPECT_EQ(walkDebugOpcodes(&loose, r).end, DebugWalkEnd::kEnd);
    EXPECT_EQ(r.taken, (Taken{"01 address f0000000", "01"}));

    DebugInfoCursor strictOps = DebugInfoCursor::at(exact.cursor(), 5, Leb128Form::kStrict);
    Recorder s;
    const DebugWalkResult result = walkDebugOpcodes(&strictOps, s);
    EXPECT_EQ(result.end, DebugWalkEnd::kNoOperand);
    EXPECT_EQ(s.taken, Taken{});
}

TEST(DebugInfoStream, TheHeadIsReadNumberByNumber) {
    ByteWriter w;
    w.uleb(100).uleb(2).uleb(0).uleb(300).u8(0x00);
    const ExactBytes exact(w.bytes);
    for (Leb128Form form : {Leb128Form::kStrict, Leb128Form::kLoose}) {
        DebugInfoCursor c = DebugInfoCursor::at(exact.cursor(), 0, form);
        uint32_t line = 0, count = 0, first = 1, second = 0;
        ASSERT_TRUE(c.readLineStart(&line) && c.readParametersSize(&count));
        ASSERT_TRUE(c.readParameterName(&first) && c.readParameterName(&second));
        EXPECT_EQ(line, 100u);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 300u);
        uint8_t opcode = 0xff;
        EXPECT_TRUE(c.readOpcode(&opcode));
        EXPECT_EQ(opcode, 0x00);
        EXPECT_FALSE(c.readOpcode(&opcode));
        EXPECT_FALSE(c.readParameterName(&first));
    }
}

}  // namespace
