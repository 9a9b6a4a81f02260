#include "model/debug_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "model/reader_fixture.h"

namespace {

constexpr uint32_t kStatic = 0x8;

// What a replay handed on, one text per entry, as the printers take it.
struct Recorder {
    std::vector<std::string> entries;
    int stopAfter = -1;  // positions accepted before the taker asks to stop
    int positions = 0;

    bool position(uint32_t address, int32_t line) {
        entries.push_back("pos " + std::to_string(address) + " " + std::to_string(line));
        return ++positions == stopAfter;
    }
    void local(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
        const auto text = [](std::string_view t) { return t.data() != nullptr ? std::string(t) : "<none>"; };
        entries.push_back("local v" + std::to_string(reg) + " " + std::to_string(startAddress) + "-" +
                          std::to_string(endAddress) + " " + text(slot.name) + " " + text(slot.descriptor) + " '" +
                          std::string(slot.signature) + "'");
    }
};

// Replays the stream of one method of `image` into `r` and reports an
// invalid stream, as the printers do.
void replay(const KivImage* image, const CodeItem* code, uint32_t proto, uint32_t flags, Recorder& r,
            DebugInfoScratch* scratch = nullptr) {
    DebugInfoScratch own;
    ImageTexts texts;
    bindImageTexts(&texts, image);
    if (!replayDebugInfo(&texts, code, "LFoo;", proto, flags, r, scratch != nullptr ? scratch : &own))
        reportInvalidDebugInfo(&texts, "LFoo;", proto);
}

// An image with the strings and types the streams refer to.
struct DebugFixture : ::testing::Test {
    TinyImageSpec spec;
    uint32_t sA = spec.string("a");
    uint32_t sB = spec.string("b");
    uint32_t sX = spec.string("x");
    uint32_t sSig = spec.string("TT;");
    uint32_t tFoo = spec.type("LFoo;");
    uint32_t tI = spec.type("I");
    uint32_t tJ = spec.type("J");
    uint32_t pNone = spec.proto("V", {});
    uint32_t pI = spec.proto("V", {"I"});
    uint32_t pJI = spec.proto("V", {"J", "I"});
    uint32_t pDI = spec.proto("I", {"D", "I"});
    TinyImage img{spec};

    // Appends a stream and a code item pointing at it; returns the code item.
    const CodeItem* method(const ByteWriter& stream, uint16_t registersSize, uint16_t insSize,
                           uint32_t insnsSize = 20) {
        const uint32_t streamOff = img.append(stream.bytes);
        return img.codeItem(img.appendCodeItem(registersSize, insSize, streamOff, insnsSize));
    }

    std::vector<std::string> walk(const CodeItem* code, uint32_t proto, uint32_t flags,
                                  DebugInfoScratch* scratch = nullptr, int stopAfter = -1) {
        Recorder r;
        r.stopAfter = stopAfter;
        replay(&img.image, code, proto, flags, r, scratch);
        return r.entries;
    }
};

using DebugInfo = DebugFixture;
using Entries = std::vector<std::string>;

TEST_F(DebugInfo, NoStreamNoEntry) {
    const CodeItem* code = img.codeItem(img.appendCodeItem(3, 1, 0, 4));
    LogCapture log;
    EXPECT_EQ(walk(code, pI, 0), Entries{});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DebugInfo, ThisAndNamedParameterLiveToTheEnd) {
    ByteWriter s;
    s.uleb(1).uleb(1).uleb(sA + 1).u8(0x00);
    const CodeItem* code = method(s, 3, 2, 7);
    EXPECT_EQ(walk(code, pI, 0), (Entries{"local v1 0-7 this LFoo; ''", "local v2 0-7 a I ''"}));
}

TEST_F(DebugInfo, WideParameterTakesTwoRegisters) {
    ByteWriter s;
    s.uleb(1).uleb(2).uleb(0).uleb(sB + 1).u8(0x00);  // J unnamed, I named "b"
    const CodeItem* code = method(s, 3, 3, 5);
    EXPECT_EQ(walk(code, pJI, kStatic), Entries{"local v2 0-5 b I ''"});

    ByteWriter d;  // D takes two registers too
    d.uleb(1).uleb(2).uleb(sA + 1).uleb(sB + 1).u8(0x00);
    const CodeItem* wide = method(d, 4, 4, 5);
    EXPECT_EQ(walk(wide, pDI, 0),
              (Entries{"local v0 0-5 this LFoo; ''", "local v1 0-5 a D ''", "local v3 0-5 b I ''"}));
}

TEST_F(DebugInfo, SpecialOpcodeArithmetic) {
    struct Case {
        uint8_t opcode;
        const char* entry;
    };
    const Case cases[] = {
        {0x0a, "pos 0 6"}, {0x0e, "pos 0 10"}, {0x18, "pos 0 20"}, {0x19, "pos 1 6"}, {0xff, "pos 16 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        ByteWriter s;
        s.uleb(10).uleb(0).u8(c.opcode).u8(0x00);
        EXPECT_EQ(walk(method(s, 1, 0), pNone, kStatic), Entries{c.entry});
    }
}

TEST_F(DebugInfo, AddressAndLineOpcodes) {
    ByteWriter s;
    s.uleb(100).uleb(0);
    s.u8(0x01).uleb(3).u8(0x0e);             // address 3
    s.u8(0x02).sleb(-150).u8(0x0e);          // line -50
    s.u8(0x07).u8(0x08).u8(0x09).uleb(sX + 1).u8(0x0e);  // no effect; the reference is skipped
    s.u8(0x09).uleb(0xffffff).u8(0x0e);      // not resolved, so not out of range
    s.u8(0x01).uleb(0xfffffffe).u8(0x19);    // address wraps: 3 + 0xfffffffe + 1 = 2
    s.u8(0x02).sleb(0x7fffffff).u8(0x0e);    // line wraps
    s.u8(0x00);
    const CodeItem* code = method(s, 1, 0);
    LogCapture log;
    EXPECT_EQ(walk(code, pNone, kStatic),
              (Entries{"pos 3 100", "pos 3 -50", "pos 3 -50", "pos 3 -50", "pos 2 -54",
                       "pos 2 " + std::to_string(static_cast<int32_t>(0x7fffffffu + static_cast<uint32_t>(-54)))}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DebugInfo, LocalRanges) {
    ByteWriter s;
    s.uleb(1).uleb(0);
    s.u8(0x03).uleb(2).uleb(sA + 1).uleb(tI + 1);  // v2 a at 0
    s.u8(0x01).uleb(4);
    s.u8(0x03).uleb(2).uleb(sB + 1).uleb(tJ + 1);  // closes a at 4, b starts at 4
    s.u8(0x01).uleb(2);
    s.u8(0x05).uleb(2);                             // b ends at 6
    s.u8(0x05).uleb(2);                             // not live: nothing
    s.u8(0x05).uleb(0);                             // never held anything: nothing
    s.u8(0x01).uleb(3);
    s.u8(0x06).uleb(2);                             // b again from 9, nothing emitted
    s.u8(0x06).uleb(2);                             // already live: nothing
    s.u8(0x04).uleb(0x10000 + 1).uleb(sX + 1).uleb(tFoo + 1).uleb(sSig + 1);  // v1 (low 16 bits)
    s.u8(0x03).uleb(0).uleb(0).uleb(0);             // v0 without name and type
    s.u8(0x00);
    const CodeItem* code = method(s, 3, 0, 12);
    EXPECT_EQ(walk(code, pNone, kStatic),
              (Entries{"local v2 0-4 a I ''", "local v2 4-6 b J ''", "local v0 9-12 <none> <none> ''",
                       "local v1 9-12 x LFoo; 'TT;'", "local v2 9-12 b J ''"}));
}

TEST_F(DebugInfo, StartAddressIsKeptModulo2To16) {
    ByteWriter s;
    s.uleb(1).uleb(0).u8(0x01).uleb(0x10005).u8(0x03).uleb(0).uleb(sA + 1).uleb(tI + 1).u8(0x0e).u8(0x00);
    const CodeItem* code = method(s, 1, 0, 0x20000);
    EXPECT_EQ(walk(code, pNone, kStatic), (Entries{"pos 65541 1", "local v0 5-131072 a I ''"}));
}

TEST_F(DebugInfo, PositionTakerStopsTheReplay) {
    ByteWriter s;
    s.uleb(1).uleb(1).uleb(sA + 1).u8(0x0a).u8(0x0b).u8(0x06).uleb(0).u8(0x00);
    const CodeItem* code = method(s, 2, 2, 9);
    LogCapture log;
    // The invalid restart after the first position is never reached.
    EXPECT_EQ(walk(code, pI, 0, nullptr, 1),
              (Entries{"pos 0 -3", "local v0 0-9 this LFoo; ''", "local v1 0-9 a I ''"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DebugInfo, InvalidStreams) {
    struct Case {
        const char* what;
        ByteWriter stream;
        uint16_t registersSize;
        uint16_t insSize;
        uint32_t proto;
        uint32_t flags;
        const char* protoText;
    };
    auto stream = [](std::initializer_list<uint32_t> ulebs) {
        ByteWriter w;
        for (uint32_t v : ulebs) w.uleb(v);
        return w;
    };
    const uint32_t a = sA + 1;
    const uint32_t i = tI + 1;
    const Case cases[] = {
        {"more names than parameters", stream({1, 2, a, a, 0}), 3, 2, pI, 0, "(I)V"},
        {"this beyond the registers", stream({1, 0, 0}), 1, 2, pNone, 0, "()V"},
        {"argument beyond the registers", stream({1, 2, 0, a, 0}), 2, 2, pJI, kStatic, "(JI)V"},
        {"parameter name out of range", stream({1, 1, 9999, 0}), 1, 1, pI, kStatic, "(I)V"},
        {"start register equal to registersSize", stream({1, 0, 3, 2, a, i, 0}), 2, 0, pNone, kStatic, "()V"},
        {"extended start register too high", stream({1, 0, 4, 2, a, i, 0, 0}), 2, 0, pNone, kStatic, "()V"},
        {"end register too high", stream({1, 0, 5, 2, 0}), 2, 0, pNone, kStatic, "()V"},
        {"restart register too high", stream({1, 0, 6, 2, 0}), 2, 0, pNone, kStatic, "()V"},
        {"restart of a register never used", stream({1, 0, 6, 0, 0}), 2, 0, pNone, kStatic, "()V"},
        {"restart of a local without a name", stream({1, 0, 3, 0, 0, i, 5, 0, 6, 0, 0}), 1, 0, pNone, kStatic, "()V"},
        {"local name out of range", stream({1, 0, 3, 0, 500, i, 0}), 1, 0, pNone, kStatic, "()V"},
        {"local type out of range", stream({1, 0, 3, 0, a, 500, 0}), 1, 0, pNone, kStatic, "()V"},
        {"signature out of range", stream({1, 0, 4, 0, a, i, 0xfffffff0, 0}), 1, 0, pNone, kStatic, "()V"},
        {"prototype out of range", stream({1, 1, 0, 0}), 1, 1, 4242, kStatic, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CodeItem* code = method(c.stream, c.registersSize, c.insSize);
        LogCapture log;
        walk(code, c.proto, c.flags);
        EXPECT_EQ(log.texts(LOG_ERROR), std::vector<std::string>{
                                            std::string("Invalid debug info stream. class LFoo;; proto ") + c.protoText});
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST_F(DebugInfo, StreamsRunningOutOfTheImage) {
    struct Case {
        const char* what;
        std::vector<uint8_t> tail;  // the last bytes of the image
    };
    const Case cases[] = {
        {"no end opcode", {1, 0, 0x0e}},
        {"header cut short", {1}},
        {"operand cut short", {1, 0, 0x01, 0x80}},
        {"reference cut short", {1, 0, 0x03, 0x00, 0x81}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TinyImage image(spec);
        const uint32_t codeOff = image.appendCodeItem(1, 0, 0, 4);
        image.setU32(codeOff + 8, image.append(c.tail));
        Recorder r;
        LogCapture log;
        replay(&image.image, image.codeItem(codeOff), pNone, kStatic, r);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Invalid debug info stream. class LFoo;; proto ()V"});
    }
    for (uint32_t off : {0u, 0xfffffff0u}) {
        const uint32_t codeOff = img.appendCodeItem(1, 0, 0, 4);
        img.setU32(codeOff + 8, off != 0 ? off : img.image.imageLength);  // 0: just past the end
        LogCapture log;
        EXPECT_EQ(walk(img.codeItem(codeOff), pNone, kStatic), Entries{});
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST_F(DebugInfo, InvalidStreamKeepsWhatWasDeliveredAndEndsNothing) {
    ByteWriter s;
    s.uleb(1).uleb(0).u8(0x03).uleb(0).uleb(sA + 1).uleb(tI + 1).u8(0x0e);
    s.u8(0x03).uleb(0).uleb(sB + 1).uleb(tI + 1).u8(0x06).uleb(1).u8(0x00);  // v1 never held anything
    const CodeItem* code = method(s, 2, 0);
    LogCapture log;
    EXPECT_EQ(walk(code, pNone, kStatic), (Entries{"pos 0 1", "local v0 0-0 a I ''"}));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(DebugInfo, ScratchIsReusedAndLeftClear) {
    DebugInfoScratch scratch;
    // A method that claims 65535 registers and leaves locals live in two of them.
    ByteWriter big;
    big.uleb(1).uleb(0);
    big.u8(0x03).uleb(65000).uleb(sA + 1).uleb(tI + 1);
    big.u8(0x03).uleb(7).uleb(sB + 1).uleb(tI + 1);
    big.u8(0x05).uleb(7).u8(0x00);
    const CodeItem* bigCode = method(big, 65535, 0, 2);
    EXPECT_EQ(walk(bigCode, pNone, kStatic, &scratch),
              (Entries{"local v7 0-0 b I ''", "local v65000 0-2 a I ''"}));
    EXPECT_EQ(scratch.slots.size(), 65535u);
    EXPECT_TRUE(scratch.touched.empty());

    // In the next method register 7 holds nothing from the last walk: a restart is invalid.
    ByteWriter small;
    small.uleb(1).uleb(0).u8(0x06).uleb(7).u8(0x00);
    const CodeItem* smallCode = method(small, 10, 0);
    LogCapture log;
    EXPECT_EQ(walk(smallCode, pNone, kStatic, &scratch), Entries{});
    EXPECT_EQ(log.lines().size(), 1u);
    for (const LocalSlot& slot : scratch.slots) {
        ASSERT_EQ(slot.name.data(), nullptr);
        ASSERT_EQ(slot.live, 0);
        ASSERT_EQ(slot.touched, 0);
    }

    // Locals still live at the end come in register order, whatever order they started in.
    ByteWriter order;
    order.uleb(1).uleb(0);
    order.u8(0x03).uleb(4).uleb(sA + 1).uleb(tI + 1);
    order.u8(0x03).uleb(1).uleb(sB + 1).uleb(tI + 1).u8(0x00);
    EXPECT_EQ(walk(method(order, 5, 0, 3), pNone, kStatic, &scratch),
              (Entries{"local v1 0-3 b I ''", "local v4 0-3 a I ''"}));
}

}  // namespace
