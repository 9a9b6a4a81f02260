#include "bytecode/decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bytecode/opcodes.h"
#include "support/byte_writer.h"
#include "support/log_capture.h"

using namespace kiv::platform;
using namespace kiv::bytecode;

namespace {

// No case may expect this value in a field, since a written field holding it would look like an
// untouched one.
constexpr uint32_t kSentinel = 0xa5a5a5a5u;
constexpr uint64_t kSentinelWide = 0xa5a5a5a5a5a5a5a5ull;

// A default record starts at zero, which some cases also expect as a decoded value (operandB of
// "if-eq -2"), so a skipped write would pass unnoticed there. With the sentinel it shows.
DecodedOp sentinelOp() {
    DecodedOp op;
    op.operandA = op.operandB = op.operandC = op.opcode = kSentinel;
    op.operandBWide = kSentinelWide;
    for (uint32_t& r : op.argRegs) r = kSentinel;
    return op;
}

// The code units as the file stores them, low byte first.
std::vector<uint8_t> fileBytes(const std::vector<uint16_t>& units) {
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) kivtest::appendU16(bytes, u);
    return bytes;
}

// The fields a decode is expected to write; unset ones must keep the sentinel.
struct Written {
    // The empty defaults let a case name just the fields it expects. An empty Written therefore
    // says that nothing but the opcode was stored.
    std::optional<uint32_t> a = {};
    std::optional<uint32_t> b = {};
    std::optional<uint32_t> c = {};
    std::optional<uint64_t> wide = {};
    // Checked slot by slot: "invoke-static count 2" sets slots 0 and 1, and the slots after them
    // must keep the sentinel.
    std::array<std::optional<uint32_t>, kMaxArgRegs> args = {};
};

// Gives the 32-bit pattern a sign-extended operand has in the unsigned fields: bits(-3) is
// 0xfffffffd.
uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

// One instruction and everything its decoding must produce, the log included.
struct DecodeCase {
    const char* label;
    // Compared with the table before decoding, so a case cannot exercise another format than the
    // one it names.
    int format;  // the format id the opcode of units[0] has
    // Their number is also the unit count passed to the decoder, so each case supplies no spare
    // units.
    std::vector<uint16_t> units;
    DecodeResult result;
    Written written;
    // Compared in full, level and text. Empty means that the decode must log nothing.
    std::vector<LogLine> log;
};

const std::vector<DecodeCase>& decodeCases() {
    static const std::vector<DecodeCase> cases = {
        {"unassigned opcode 0x3e", FMT_NONE, {0x123e}, DECODE_UNKNOWN_FORMAT, {},
         {{LOG_WARN, "Can't decode unexpected format 0 (op=62)\n"}}},
        {"nop, packed-switch ident", FMT_OPCODE_ONLY, {0x0100}, DECODE_OK, {.a = 1}, {}},
        {"move", FMT_NIBBLE_REGS, {0xba01}, DECODE_OK, {.a = 0xa, .b = 0xb}, {}},
        {"const/4 -1", FMT_NIBBLE_REG_LIT4, {0xf112}, DECODE_OK, {.a = 1, .b = bits(-1)}, {}},
        {"const/4 7", FMT_NIBBLE_REG_LIT4, {0x7312}, DECODE_OK, {.a = 3, .b = 7}, {}},
        {"move-result v255", FMT_BYTE_REG, {0xff0a}, DECODE_OK, {.a = 0xff}, {}},
        {"goto -128", FMT_BRANCH8, {0x8028}, DECODE_OK, {.a = bits(-128)}, {}},
        {"goto +127", FMT_BRANCH8, {0x7f28}, DECODE_OK, {.a = 127}, {}},
        {"^throw-verification-error", FMT_VERIFY_ERROR, {0x03ed, 0x1234}, DECODE_OK, {.a = 3, .b = 0x1234}, {}},
        {"goto/16 -32768", FMT_BRANCH16, {0x0029, 0x8000}, DECODE_OK, {.a = bits(-32768)}, {}},
        {"move/from16 keeps u1 unsigned", FMT_BYTE_REG_REG16, {0x0502, 0xfffe}, DECODE_OK,
         {.a = 5, .b = 0xfffe}, {}},
        {"if-eqz -3", FMT_REG_BRANCH16, {0x0738, 0xfffd}, DECODE_OK, {.a = 7, .b = bits(-3)}, {}},
        {"const/16 -1", FMT_REG_LIT16, {0x0113, 0xffff}, DECODE_OK, {.a = 1, .b = bits(-1)}, {}},
        {"const/high16 stores u1 unshifted", FMT_REG_LIT16_HIGH, {0x0215, 0x8000}, DECODE_OK,
         {.a = 2, .b = 0x8000}, {}},
        {"const-string", FMT_REG_INDEX16, {0x031a, 0xabcd}, DECODE_OK, {.a = 3, .b = 0xabcd}, {}},
        {"add-int", FMT_BYTE_REGS3, {0x0190, 0xfe02}, DECODE_OK, {.a = 1, .b = 2, .c = 0xfe}, {}},
        {"add-int/lit8 -2", FMT_BYTE_REGS_LIT8, {0x01d8, 0xfe02}, DECODE_OK, {.a = 1, .b = 2, .c = bits(-2)}, {}},
        {"if-eq -2", FMT_NIBBLE_REGS_BRANCH16, {0x0232, 0xfffe}, DECODE_OK, {.a = 2, .b = 0, .c = bits(-2)}, {}},
        {"rsub-int", FMT_NIBBLE_REGS_LIT16, {0x21d1, 0x8001}, DECODE_OK,
         {.a = 1, .b = 2, .c = bits(-32767)}, {}},
        {"iget keeps u1 unsigned", FMT_NIBBLE_REGS_INDEX16, {0x2152, 0xfffe}, DECODE_OK,
         {.a = 1, .b = 2, .c = 0xfffe}, {}},
        {"+iget-quick", FMT_NIBBLE_REGS_FIELD_OFFSET, {0x43f2, 0x0010}, DECODE_OK, {.a = 3, .b = 4, .c = 0x10}, {}},
        {"move/16", FMT_REG16_PAIR, {0x0003, 0x1234, 0xfedc}, DECODE_OK, {.a = 0x1234, .b = 0xfedc}, {}},
        {"goto/32 -2", FMT_BRANCH32, {0x002a, 0xfffe, 0xffff}, DECODE_OK, {.a = bits(-2)}, {}},
        {"fill-array-data, u1 low", FMT_REG_PAYLOAD32, {0x0426, 0x5678, 0x8234}, DECODE_OK,
         {.a = 4, .b = 0x82345678}, {}},
        {"const 1.0f", FMT_REG_LIT32, {0x0514, 0x0000, 0x3f80}, DECODE_OK, {.a = 5, .b = 0x3f800000}, {}},
        {"const-string/jumbo", FMT_REG_STRING32, {0x061b, 0x0001, 0x0002}, DECODE_OK, {.a = 6, .b = 0x00020001}, {}},
        {"invoke-virtual count 5", FMT_REG_LIST_INDEX16, {0x526e, 0x0007, 0x4310}, DECODE_OK,
         {.a = 5, .b = 7, .c = 0, .args = {0u, 1u, 3u, 4u, 2u}}, {}},
        {"invoke-static count 2", FMT_REG_LIST_INDEX16, {0x2f71, 0x0009, 0xff54}, DECODE_OK,
         {.a = 2, .b = 9, .c = 4, .args = {4u, 5u}}, {}},
        {"invoke-virtual count 0", FMT_REG_LIST_INDEX16, {0x0f6e, 0x0003, 0xffff}, DECODE_OK, {.a = 0, .b = 3}, {}},
        {"invoke-virtual count 6", FMT_REG_LIST_INDEX16, {0x606e, 0x0003, 0x4321}, DECODE_BAD_ARG_COUNT,
         {.a = 6, .b = 3}, {{LOG_WARN, "Invalid arg count in 35c/35ms (6)\n"}}},
        {"+invoke-virtual-quick count 3", FMT_REG_LIST_VTABLE, {0x30f8, 0x0010, 0x0321}, DECODE_OK,
         {.a = 3, .b = 0x10, .c = 1, .args = {1u, 2u, 3u}}, {}},
        {"+invoke-super-quick count 15", FMT_REG_LIST_VTABLE, {0xf0fa, 0x0011, 0x4321}, DECODE_BAD_ARG_COUNT,
         {.a = 15, .b = 0x11}, {{LOG_WARN, "Invalid arg count in 35c/35ms (15)\n"}}},
        {"invoke-virtual/range", FMT_REG_RANGE_INDEX16, {0x0374, 0x0011, 0x0005}, DECODE_OK,
         {.a = 3, .b = 0x11, .c = 5}, {}},
        {"+invoke-virtual-quick/range", FMT_REG_RANGE_VTABLE, {0x02f9, 0x0022, 0xffff}, DECODE_OK,
         {.a = 2, .b = 0x22, .c = 0xffff}, {}},
        {"+execute-inline count 4, bits 8-11 unread", FMT_REG_LIST_INLINE, {0x4fee, 0x0002, 0x4321}, DECODE_OK,
         {.a = 4, .b = 2, .c = 1, .args = {1u, 2u, 3u, 4u}}, {}},
        {"+execute-inline count 5", FMT_REG_LIST_INLINE, {0x5fee, 0x0002, 0x4321}, DECODE_BAD_ARG_COUNT,
         {.a = 5, .b = 2}, {{LOG_WARN, "Invalid arg count in 3inline (5)\n"}}},
        {"+execute-inline/range", FMT_REG_RANGE_INLINE, {0x05ef, 0x0003, 0x0010}, DECODE_OK,
         {.a = 5, .b = 3, .c = 0x10}, {}},
        {"const-wide, u1 lowest", FMT_REG_LIT64, {0x0718, 0x1111, 0x2222, 0x3333, 0x8444}, DECODE_OK,
         {.a = 7, .wide = 0x8444333322221111ull}, {}},
    };
    return cases;
}

// The opcode is a separate argument because it is written even when the decode is then refused. A
// caller that expects no write at all passes the sentinel for it.
void expectWritten(const DecodedOp& op, uint32_t opcode, const Written& w) {
    EXPECT_EQ(op.opcode, opcode);
    EXPECT_EQ(op.operandA, w.a.value_or(kSentinel));
    EXPECT_EQ(op.operandB, w.b.value_or(kSentinel));
    EXPECT_EQ(op.operandC, w.c.value_or(kSentinel));
    EXPECT_EQ(op.operandBWide, w.wide.value_or(kSentinelWide));
    for (int i = 0; i < kMaxArgRegs; i++) EXPECT_EQ(op.argRegs[i], w.args[i].value_or(kSentinel)) << "argRegs " << i;
}

TEST(Decoder, EveryFormatWritesItsFieldsOnly) {
    std::set<int> formatsSeen;
    for (const DecodeCase& tc : decodeCases()) {
        SCOPED_TRACE(tc.label);
        const uint32_t opcode = tc.units[0] & 0xff;
        ASSERT_EQ(kInsnFormatTable[opcode], tc.format);
        formatsSeen.insert(tc.format);
        const std::vector<uint8_t> bytes = fileBytes(tc.units);
        DecodedOp op = sentinelOp();
        LogCapture capture;
        EXPECT_EQ(unpackInsn(bytes.data(), tc.units.size(), &op), tc.result);
        expectWritten(op, opcode, tc.written);
        EXPECT_EQ(capture.lines(), tc.log);
    }
    for (int id = 0; id < kInsnFormatCount; id++) {
        if (id == FMT_RESERVED_26 || id == FMT_RESERVED_29) continue;  // no opcode has them
        EXPECT_TRUE(formatsSeen.count(id)) << "no case for format id " << id;
    }
}

// Every opcode, given one unit fewer than its format has, is refused without
// a read past the units (the buffers are exactly as long as the count, so a
// sanitizer build sees any over-read) and without writing beyond `opcode`;
// given exactly its units it is decoded.
TEST(Decoder, NeverReadsPastTheUnitsItIsGiven) {
    LogCapture quiet;
    for (int opcode = 0; opcode < 256; opcode++) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << opcode);
        const int units = insnFormatUnits(kInsnFormatTable[opcode]);
        if (units == 0) continue;
        const uint16_t u0 = static_cast<uint16_t>(0x4200 | opcode);  // a count of 4
        for (int given = 1; given <= units; given++) {
            std::vector<uint16_t> codeUnits(static_cast<size_t>(given), 0xffff);
            codeUnits[0] = u0;
            const std::vector<uint8_t> bytes = fileBytes(codeUnits);
            auto exact = std::make_unique<uint8_t[]>(bytes.size());
            memcpy(exact.get(), bytes.data(), bytes.size());
            DecodedOp op = sentinelOp();
            const DecodeResult result = unpackInsn(exact.get(), static_cast<size_t>(given), &op);
            if (given < units) {
                EXPECT_EQ(result, DECODE_TRUNCATED) << given << " units";
                expectWritten(op, static_cast<uint32_t>(opcode), {});
            } else {
                EXPECT_EQ(result, DECODE_OK);
            }
        }
    }
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(Decoder, NoUnitsMeansNothingReadOrWritten) {
    DecodedOp op = sentinelOp();
    EXPECT_EQ(unpackInsn(nullptr, 0, &op), DECODE_TRUNCATED);
    expectWritten(op, kSentinel, {});
}

TEST(Decoder, ReadsUnitsAtAnOddAddress) {
    const std::vector<uint8_t> bytes = fileBytes({0x0918, 0x0123, 0x4567, 0x89ab, 0xcdef});
    std::vector<uint8_t> buffer(bytes.size() + 1);
    memcpy(buffer.data() + 1, bytes.data(), bytes.size());
    DecodedOp op;
    EXPECT_EQ(unpackInsn(buffer.data() + 1, 5, &op), DECODE_OK);
    EXPECT_EQ(op.opcode, 0x18u);
    EXPECT_EQ(op.operandA, 9u);
    EXPECT_EQ(op.operandBWide, 0xcdef89ab45670123ull);
}

// One record serves a whole method: a later instruction overwrites only its
// own fields, and a fresh record starts all zero.
TEST(Decoder, RecordIsReusedAcrossInstructions) {
    DecodedOp op;
    EXPECT_EQ(op.operandA | op.operandB | op.operandC | op.opcode, 0u);
    const std::vector<uint8_t> invoke = fileBytes({0x3070, 0x0004, 0x0765});
    ASSERT_EQ(unpackInsn(invoke.data(), 3, &op), DECODE_OK);
    const std::vector<uint8_t> ret = fileBytes({0x010f});
    ASSERT_EQ(unpackInsn(ret.data(), 1, &op), DECODE_OK);
    EXPECT_EQ(op.opcode, 0x0fu);
    EXPECT_EQ(op.operandA, 1u);
    EXPECT_EQ(op.operandB, 4u);
    EXPECT_EQ(op.operandC, 5u);
    EXPECT_EQ(op.argRegs[2], 7u);
}

}  // namespace
