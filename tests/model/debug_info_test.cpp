#include "model/debug_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/folded_debug_info.h"
#include "model/reader_fixture.h"
#include "support/log_capture.h"

using namespace kiv::platform;
using namespace kiv::model;

namespace {

using kivtest::protoOf;

// Without this flag the first argument register belongs to "this", and the declared parameters
// start one register later.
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
    static kivtest::ImageBuilder tables() {
        kivtest::ImageBuilder b;
        for (const char* text : {"a", "b", "x", "TT;"}) b.addString(text);
        b.addType("LFoo;");
        for (const char* descriptor : {"()V", "(I)V", "(JI)V", "(DI)I", "(II)V"}) b.addProto(protoOf(descriptor));
        return b;
    }
    TinyImage img{tables()};
    const kivtest::BuiltImage& built = img.built;
    uint32_t sA = built.stringIndex("a");
    uint32_t sB = built.stringIndex("b");
    uint32_t sX = built.stringIndex("x");
    uint32_t sSig = built.stringIndex("TT;");
    uint32_t tFoo = built.typeIndex("LFoo;");
    uint32_t tI = built.typeIndex("I");
    uint32_t tJ = built.typeIndex("J");
    uint32_t pNone = built.protoIndex(protoOf("()V"));
    uint32_t pI = built.protoIndex(protoOf("(I)V"));
    uint32_t pJI = built.protoIndex(protoOf("(JI)V"));
    uint32_t pDI = built.protoIndex(protoOf("(DI)I"));
    uint32_t pII = built.protoIndex(protoOf("(II)V"));

    // Appends a stream and a code item pointing at it; returns the code item.
    const CodeItem* method(const ByteWriter& stream, uint16_t registersSize, uint16_t insSize,
                           uint32_t insnsSize = 20) {
        // The stream goes in first because the code item stores its offset. insnsSize matters to
        // the results: it is the end address given to locals still live when the walk ends.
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
    // The header is the first line, the number of parameter names and the names, each stored as
    // index + 1 so that 0 can mean none. Arguments fill the last registers: with 3 registers and 2
    // arguments they start at 3 - 2 = 1, so "this" is v1 and the int v2.
    s.uleb(1).uleb(1).uleb(sA + 1).u8(0x00);
    const CodeItem* code = method(s, 3, 2, 7);
    EXPECT_EQ(walk(code, pI, 0), (Entries{"local v1 0-7 this LFoo; ''", "local v2 0-7 a I ''"}));
}

TEST_F(DebugInfo, WideParameterTakesTwoRegisters) {
    ByteWriter s;
    // The unnamed long produces no entry, yet it still takes v0 and v1 and so moves the int to v2.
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
    // 0x0e adds nothing to address or line, so it reports the state just as the opcodes before it
    // left it.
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
    // Starting a local in a register that is still live ends the old one first, which delivers "a"
    // for 0-4.
    s.u8(0x03).uleb(2).uleb(sB + 1).uleb(tJ + 1);  // closes a at 4, b starts at 4
    s.u8(0x01).uleb(2);
    s.u8(0x05).uleb(2);                             // b ends at 6
    s.u8(0x05).uleb(2);                             // not live: nothing
    s.u8(0x05).uleb(0);                             // never held anything: nothing
    s.u8(0x01).uleb(3);
    // An ended local keeps its name and type in the slot, and the restart takes both from there.
    // It only sets a new start, 9.
    s.u8(0x06).uleb(2);                             // b again from 9, nothing emitted
    s.u8(0x06).uleb(2);                             // already live: nothing
    s.u8(0x04).uleb(0x10000 + 1).uleb(sX + 1).uleb(tFoo + 1).uleb(sSig + 1);  // v1 (low 16 bits)
    s.u8(0x03).uleb(0).uleb(0).uleb(0);             // v0 without name and type
    s.u8(0x00);
    const CodeItem* code = method(s, 3, 0, 12);
    // The first two entries are delivered during the walk, when their ranges close. The other
    // three are still live at the end and come by register, although v2 went live before v1 and
    // v0.
    EXPECT_EQ(walk(code, pNone, kStatic),
              (Entries{"local v2 0-4 a I ''", "local v2 4-6 b J ''", "local v0 9-12 <none> <none> ''",
                       "local v1 9-12 x LFoo; 'TT;'", "local v2 9-12 b J ''"}));
}

TEST_F(DebugInfo, StartAddressIsKeptModulo2To16) {
    ByteWriter s;
    // A position carries the full address 0x10005 = 65541, while the start of a local has only 16
    // bits: 0x10005 modulo 0x10000 = 5. The end, 0x20000 = 131072, is not shortened.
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
    // Values below 0x80 take one ULEB128 byte equal to themselves, so one list can mix header,
    // opcodes and operands.
    auto stream = [](std::initializer_list<uint32_t> ulebs) {
        ByteWriter w;
        for (uint32_t v : ulebs) w.uleb(v);
        return w;
    };
    const uint32_t a = sA + 1;
    const uint32_t i = tI + 1;
    // With 2 registers only v0 and v1 exist, so operand 2 is the first to be refused. For "this"
    // with 1 register and 2 arguments, the first argument register would be 1 - 2 = -1. In (JI)V
    // the long fills both registers and leaves none for the int. A restart needs a name in the
    // slot, so a local started without one cannot be restarted. The last case has no readable
    // prototype, so its message ends after "proto ".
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
        // Counting all lines as well shows that nothing was logged at another level beside the one
        // error.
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
        TinyImage image{tables()};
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
    // The second start closes "a" at once, and its empty range 0-0 is still delivered. The restart
    // of v1 then fails, and "b", live at that moment, gets no entry: an invalid stream ends
    // without closing its locals.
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
    // v7 was closed during the walk and v65000 only at its end. The slots stay allocated for the
    // next walk, but none may keep a trace of this one.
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
    // The walk just before this failed, so the loop also shows that the error path clears the
    // slots.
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

// ---- The folded form: each method's replay as the direct one ----------------

std::string textOf(std::string_view t) {
    return t.data() != nullptr ? std::string(t) : "<none>";
}
std::string localText(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
    return "v" + std::to_string(reg) + " " + std::to_string(startAddress) + "-" + std::to_string(endAddress) + " " +
           textOf(slot.name) + " " + textOf(slot.descriptor) + " '" + std::string(slot.signature) + "'";
}

// What one replay handed on: the positions and the locals, each in order.
struct Replayed {
    std::vector<std::string> positions;
    std::vector<std::string> locals;
    bool valid = false;

    bool operator==(const Replayed&) const = default;
};
void PrintTo(const Replayed& r, std::ostream* os) {
    *os << (r.valid ? "valid" : "invalid") << " positions " << testing::PrintToString(r.positions) << " locals "
        << testing::PrintToString(r.locals);
}

// The taker of the direct replay.
struct DirectRecorder {
    Replayed& r;
    bool position(uint32_t address, int32_t line) {
        r.positions.push_back(std::to_string(address) + " " + std::to_string(line));
        return false;
    }
    void local(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
        r.locals.push_back(localText(reg, startAddress, endAddress, slot));
    }
};

// The taker of the folded replay: positions, then their end, then locals.
struct FoldedRecorder {
    Replayed& r;
    bool positionsEnded = false;
    bool validAtPositionsEnd = false;
    void position(uint32_t address, int32_t line) {
        EXPECT_FALSE(positionsEnded);
        r.positions.push_back(std::to_string(address) + " " + std::to_string(line));
    }
    void positionsDone(bool valid) {
        positionsEnded = true;
        validAtPositionsEnd = valid;
    }
    void local(uint16_t reg, uint16_t startAddress, uint32_t endAddress, const LocalSlot& slot) {
        EXPECT_TRUE(positionsEnded);
        r.locals.push_back(localText(reg, startAddress, endAddress, slot));
    }
};

// The method a replay is made for.
struct Method {
    uint16_t registersSize;
    uint16_t insSize;
    uint32_t insnsSize;
    uint32_t proto;
    uint32_t flags;
};

void expectScratchClear(const DebugInfoScratch& scratch) {
    EXPECT_TRUE(scratch.touched.empty());
    for (const LocalSlot& slot : scratch.slots) {
        ASSERT_EQ(slot.name.data(), nullptr);
        ASSERT_EQ(slot.live, 0);
        ASSERT_EQ(slot.touched, 0);
        ASSERT_EQ(slot.startResolved, 0);
    }
}

// The bytes a replay of a method walks at most in the folded form's runs.
uint64_t runBytes(const FoldedDebugInfo& folded) {
    uint64_t bytes = 0;
    for (const FoldedPositionRun& run : folded.positionRuns) bytes += run.end - run.begin;
    for (const FoldedLocalRun& run : folded.localRuns) bytes += run.end - run.begin;
    return bytes;
}

// Replays of one stream for many methods, folded and direct.
struct FoldedFixture : DebugFixture {
    ImageTexts texts;
    DebugInfoScratch scratch;

    // Appends the streams, and for each a code item per method; then
    // binds the texts. Returns the code items' offsets, by stream.
    std::vector<std::vector<uint32_t>> place(const std::vector<ByteWriter>& streams,
                                             const std::vector<Method>& methods) {
        std::vector<std::vector<uint32_t>> codes;
        for (const ByteWriter& stream : streams) {
            const uint32_t streamOff = img.append(stream.bytes);
            codes.emplace_back();
            for (const Method& m : methods)
                codes.back().push_back(img.appendCodeItem(m.registersSize, m.insSize, streamOff, m.insnsSize));
        }
        bindImageTexts(&texts, &img.image);
        return codes;
    }

    Replayed direct(uint32_t codeOff, const Method& m) {
        Replayed r;
        DirectRecorder recorder{r};
        r.valid = replayDebugInfo(&texts, img.codeItem(codeOff), "LFoo;", m.proto, m.flags, recorder, &scratch);
        return r;
    }
    Replayed folded(const FoldedDebugInfo& form, uint32_t codeOff, const Method& m) {
        Replayed r;
        FoldedRecorder taker{r};
        r.valid = replayFoldedDebugInfo(&texts, form, img.codeItem(codeOff), "LFoo;", m.proto, m.flags, taker,
                                        &scratch);
        EXPECT_TRUE(taker.positionsEnded);
        EXPECT_EQ(taker.validAtPositionsEnd, r.valid);
        return r;
    }
    FoldedDebugInfo fold(uint32_t codeOff) {
        FoldedDebugInfo form;
        foldDebugInfo(&texts, img.codeItem(codeOff)->debugInfoOff, &form);
        return form;
    }

    // Every method's folded replay hands on what its direct replay does.
    void expectSameForEach(const ByteWriter& stream, const std::vector<Method>& methods) {
        const std::vector<uint32_t> codes = place({stream}, methods).front();
        const FoldedDebugInfo form = fold(codes.front());
        for (size_t m = 0; m < methods.size(); ++m) {
            SCOPED_TRACE("method " + std::to_string(m));
            EXPECT_EQ(folded(form, codes[m], methods[m]), direct(codes[m], methods[m]));
        }
        expectScratchClear(scratch);
    }
};

using FoldedDebugInfoTest = FoldedFixture;

// Silent opcodes: a run of n bytes that hands nothing on.
ByteWriter& silence(ByteWriter& w, size_t n) {
    for (size_t i = 0; i < n; ++i) w.u8(i % 2 == 0 ? 0x07 : 0x08);
    return w;
}

TEST_F(FoldedDebugInfoTest, SilentStreamFoldsToNothing) {
    // The families' stream: one long run of opcodes that emit nothing, in
    // methods with and without "this" and named parameters.
    ByteWriter s;
    s.uleb(7).uleb(1).uleb(sA + 1);
    silence(s, 5000).u8(0x00);
    const std::vector<Method> methods = {
        {3, 2, 9, pI, 0}, {1, 1, 4, pI, kStatic}, {1, 1, 4, pNone, kStatic}, {2, 0, 4, pNone, 0},
        {0, 0, 1, pNone, kStatic}};
    expectSameForEach(s, methods);
    const FoldedDebugInfo form = fold(place({s}, {methods.front()}).front().front());
    EXPECT_TRUE(form.headReadable);
    EXPECT_EQ(form.faultOff, kNoFault);
    EXPECT_EQ(runBytes(form), 0u);
    EXPECT_TRUE(form.firstStarts.empty() && form.firstEnds.empty() && form.firstRestarts.empty() &&
                form.registerRises.empty());
}

TEST_F(FoldedDebugInfoTest, InvalidStreamCutAtEachRegistersSize) {
    // Register operations on rising registers, far apart, with positions
    // between them: the register count decides where the replay stops.
    ByteWriter s;
    s.uleb(1).uleb(0);
    for (uint32_t reg = 0; reg < 6; ++reg) {
        s.u8(0x0e + reg);
        silence(s, 100);
        s.u8(0x03).uleb(reg).uleb(sA + 1).uleb(tI + 1);
        silence(s, 100);
        s.u8(0x05).uleb(reg);  // ends it again: one local each
        silence(s, 100);
        s.u8(0x05).uleb(reg);  // dead: nothing
        silence(s, 100);
    }
    s.u8(0x19).u8(0x00);
    std::vector<Method> methods;
    for (uint16_t size = 0; size <= 7; ++size) methods.push_back({size, 0, 10, pNone, kStatic});
    expectSameForEach(s, methods);
}

TEST_F(FoldedDebugInfoTest, StaticAndInstanceMethodsOnOneStream) {
    // Register 1 is "this" of an instance method with registersSize 2 and
    // insSize 1; a static method holds nothing there. The stream ends it
    // far from anything else, restarts it, and then starts another local
    // in it, each alone in its stretch.
    ByteWriter s;
    s.uleb(3).uleb(0);
    silence(s, 80).u8(0x05).uleb(1);  // ends "this" at 0
    silence(s, 80).u8(0x01).uleb(4).u8(0x06).uleb(1);  // "this" again from 4: invalid where nothing holds it
    silence(s, 80).u8(0x01).uleb(2).u8(0x03).uleb(1).uleb(sB + 1).uleb(tJ + 1);  // closes it at 6
    silence(s, 80).u8(0x0f).u8(0x00);
    expectSameForEach(s, {{2, 1, 8, pNone, 0}, {2, 1, 8, pNone, kStatic}, {2, 2, 8, pI, 0}, {2, 0, 8, pNone, 0}});

    // A first start of "this" far from anything closes it there; in a
    // static method it only starts.
    ByteWriter t;
    t.uleb(3).uleb(1).uleb(sA + 1);
    silence(t, 90).u8(0x01).uleb(3).u8(0x04).uleb(0).uleb(sB + 1).uleb(tFoo + 1).uleb(sSig + 1);
    silence(t, 90).u8(0x01).uleb(3).u8(0x04).uleb(1).uleb(sB + 1).uleb(tFoo + 1).uleb(0);
    silence(t, 90).u8(0x00);
    expectSameForEach(t, {{2, 2, 9, pI, 0}, {2, 1, 9, pI, kStatic}, {2, 1, 9, pI, 0}, {1, 1, 9, pI, kStatic}});
}

TEST_F(FoldedDebugInfoTest, RestartAndEndOnDeadRegisters) {
    struct Case {
        const char* what;
        ByteWriter stream;
    };
    auto stream = [&](const std::function<void(ByteWriter&)>& body) {
        ByteWriter w;
        w.uleb(1).uleb(2).uleb(sA + 1).uleb(0);  // a named first parameter, an unnamed second
        body(w);
        w.u8(0x00);
        return w;
    };
    const Case cases[] = {
        {"ends of registers never used, far apart",
         stream([&](ByteWriter& w) {
             for (uint32_t reg = 0; reg < 4; ++reg) silence(w, 70).u8(0x05).uleb(reg);
         })},
        {"end after end, restart after restart",
         stream([&](ByteWriter& w) {
             silence(w, 70).u8(0x05).uleb(2).u8(0x05).uleb(2);
             silence(w, 70).u8(0x06).uleb(2).u8(0x06).uleb(2);
             silence(w, 70).u8(0x05).uleb(2);
         })},
        {"a named parameter restarted and ended again and again, far apart",
         stream([&](ByteWriter& w) {
             for (int n = 0; n < 3; ++n) {
                 silence(w, 70).u8(0x01).uleb(1).u8(0x06).uleb(2);
                 silence(w, 70).u8(0x01).uleb(1).u8(0x05).uleb(2);
             }
             silence(w, 70).u8(0x06).uleb(2);
         })},
        {"restart of the unnamed parameter", stream([&](ByteWriter& w) { silence(w, 70).u8(0x0a).u8(0x06).uleb(3); })},
        {"restart of a local without a name",
         stream([&](ByteWriter& w) {
             w.u8(0x03).uleb(0).uleb(0).uleb(tI + 1);
             silence(w, 70).u8(0x05).uleb(0).u8(0x0b);
             silence(w, 70).u8(0x06).uleb(0).u8(0x0c);
         })},
        {"start and end of a register not yet used, far from the rest",
         stream([&](ByteWriter& w) {
             silence(w, 70).u8(0x03).uleb(1).uleb(sB + 1).uleb(tI + 1);
             silence(w, 70).u8(0x01).uleb(5).u8(0x06).uleb(1);  // live: nothing
             silence(w, 70).u8(0x01).uleb(5).u8(0x05).uleb(1);
             silence(w, 70).u8(0x01).uleb(5).u8(0x06).uleb(1);
             silence(w, 70).u8(0x03).uleb(0).uleb(sA + 1).uleb(0);  // a first start, live to the end
         })},
        {"reference out of range after positions",
         stream([&](ByteWriter& w) {
             w.u8(0x03).uleb(2).uleb(sB + 1).uleb(tI + 1).u8(0x0a);
             silence(w, 70).u8(0x0b).u8(0x03).uleb(2).uleb(999).uleb(0).u8(0x0c);
         })},
    };
    // The named parameter lands in register 2, the unnamed in 3 (or "this"
    // in 1 and the parameters in 2 and 3, or registers too few for them).
    const std::vector<Method> methods = {{4, 2, 12, pII, kStatic}, {4, 3, 12, pII, 0}, {3, 2, 12, pII, kStatic},
                                         {4, 0, 12, pII, kStatic}, {2, 2, 12, pII, kStatic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameForEach(c.stream, methods);
    }
}

TEST_F(FoldedDebugInfoTest, ReplayWalksLittleMoreThanItHandsOn) {
    // A local and a position a stretch, each stretch padded with long
    // silence: what a replay walks is the runs, a bounded number of bytes
    // per entry, however long the silence.
    ByteWriter s;
    s.uleb(1).uleb(0);
    constexpr uint32_t kStretches = 50;
    for (uint32_t n = 0; n < kStretches; ++n) {
        silence(s, 1000).u8(0x03).uleb(n % 3).uleb(sA + 1).uleb(tI + 1);
        silence(s, 1000).u8(0x0e);
        silence(s, 1000).u8(0x05).uleb(n % 3);
    }
    s.u8(0x00);
    const std::vector<uint32_t> codes = place({s}, {{3, 0, 5, pNone, kStatic}}).front();
    const FoldedDebugInfo form = fold(codes.front());
    EXPECT_EQ(folded(form, codes.front(), {3, 0, 5, pNone, kStatic}), direct(codes.front(), {3, 0, 5, pNone, kStatic}));
    // 50 positions and 50 locals from a stream of 150 kB.
    EXPECT_LE(runBytes(form), 2 * kStretches * 8);
    EXPECT_LE(form.positionRuns.size() + form.localRuns.size() + form.firstStarts.size(), 3 * kStretches);
}

// The bytes that a folded form holds.
size_t heldBytes(const FoldedDebugInfo& f) {
    return f.positionRuns.capacity() * sizeof(FoldedPositionRun) + f.localRuns.capacity() * sizeof(FoldedLocalRun) +
           f.firstStarts.bytes.capacity() + f.firstEnds.bytes.capacity() + f.firstRestarts.bytes.capacity() +
           f.registerRises.bytes.capacity() + f.addressMarks.bytes.capacity() +
           f.markAddresses.capacity() * sizeof(uint32_t);
}

TEST_F(FoldedDebugInfoTest, RegisterRecordsTakeAboutTheirOperationsBytes) {
    // Ends and starts on registers rising from 128 (numbers of two bytes),
    // now and then a local ended and restarted, a position and an address
    // step, in stretches apart, and near the end a restart of a register
    // unused before: the register counts of the methods cut it at every kind of
    // operation, their parameters land on registers that it ends, starts
    // or restarts, and the fold holds fewer bytes than the stream.
    std::mt19937 random(11);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    ByteWriter s;
    s.uleb(2).uleb(1).uleb(sA + 1);
    constexpr uint32_t kFirst = 128;
    constexpr uint32_t kLast = 1400;
    for (uint32_t reg = kFirst; reg < kLast; ++reg) {
        switch (pick(16)) {
        case 0: silence(s, 70); break;
        case 1: s.u8(static_cast<uint8_t>(0x0a + pick(246))); break;
        case 2: s.u8(0x01).uleb(pick(9)); break;
        case 3: s.u8(0x03).uleb(reg).uleb(sB + 1).uleb(tI + 1).u8(0x05).uleb(reg).u8(0x06).uleb(reg); break;
        default: break;
        }
        if (reg == kLast - 50) s.u8(0x06).uleb(reg);  // invalid unless the method started it
        if (pick(2) == 0) {
            s.u8(0x05).uleb(reg);
        } else {
            s.u8(0x03).uleb(reg).uleb(sB + 1).uleb(tI + 1);
        }
    }
    s.u8(0x0b).u8(0x00);
    std::vector<Method> methods;
    for (uint32_t n = 0; n < 30; ++n) {
        const auto registersSize = static_cast<uint16_t>(kFirst - 2 + pick(kLast - kFirst + 4));
        methods.push_back({registersSize, static_cast<uint16_t>(1 + pick(2)), 90, pI, pick(2) == 0 ? kStatic : 0});
    }
    methods.push_back({static_cast<uint16_t>(kLast), 50, 90, pI, kStatic});  // its parameter restarted: valid
    expectSameForEach(s, methods);
    const FoldedDebugInfo form = fold(place({s}, {methods.front()}).front().front());
    EXPECT_GT(form.firstStarts.size() + form.firstEnds.size(), (kLast - kFirst) / 2);
    EXPECT_LE(heldBytes(form), s.bytes.size());
}

// Streams made at random from the opcodes that matter here, each replayed
// for many methods: the folded replay hands on what the direct one does.
TEST_F(FoldedDebugInfoTest, RandomStreamsMatchTheDirectReplay) {
    std::mt19937 random(2024);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<ByteWriter> streams;
    for (int n = 0; n < 300; ++n) {
        ByteWriter w;
        w.uleb(pick(5)).uleb(pick(4));
        const uint32_t parameters = static_cast<uint32_t>(w.bytes.back());
        for (uint32_t p = 0; p < parameters; ++p) w.uleb(pick(3) == 0 ? 0 : sA + 1 + pick(2));
        const uint32_t ops = 5 + pick(40);
        const uint32_t registers = 2 + pick(4);
        const auto name = [&] { return pick(8) == 0 ? 0 : sA + 1 + pick(3); };
        const auto type = [&] { return pick(8) == 0 ? 0 : tI + 1 + pick(3); };
        for (uint32_t o = 0; o < ops; ++o) {
            switch (pick(12)) {
            case 0: silence(w, pick(3) == 0 ? 60 + pick(100) : pick(8)); break;
            case 1: w.u8(0x01).uleb(pick(20)); break;
            case 2: w.u8(0x02).sleb(static_cast<int32_t>(pick(20)) - 10); break;
            case 3: w.u8(0x09).uleb(pick(3)); break;
            case 4:
            case 5: w.u8(static_cast<uint8_t>(0x0a + pick(246))); break;
            case 6: w.u8(0x03).uleb(pick(registers)).uleb(name()).uleb(type()); break;
            case 7: w.u8(0x04).uleb(pick(registers)).uleb(name()).uleb(type()).uleb(pick(2) * (sSig + 1)); break;
            case 8:
            case 9: w.u8(0x05).uleb(pick(registers)); break;
            case 10:
                if (pick(2) == 0) w.u8(0x06).uleb(pick(registers));
                break;
            case 11:
                // now and then a name outside the string table: a fault
                if (pick(10) == 0) w.u8(0x03).uleb(pick(registers)).uleb(pick(2) == 0 ? 77 : 1).uleb(tI + 1);
                break;
            }
        }
        w.u8(0x00);
        streams.push_back(std::move(w));
    }
    std::vector<Method> methods;
    const uint32_t protos[] = {pNone, pI, pJI, pII};
    for (int m = 0; m < 24; ++m) {
        // Mostly registers enough for every stream, now and then too few.
        const auto registersSize = static_cast<uint16_t>(pick(3) == 0 ? pick(9) : 6 + pick(3));
        methods.push_back({registersSize, static_cast<uint16_t>(pick(5)), pick(30), protos[pick(4)],
                           pick(2) == 0 ? kStatic : 0});
    }
    const std::vector<std::vector<uint32_t>> codes = place(streams, methods);
    for (size_t n = 0; n < streams.size(); ++n) {
        const FoldedDebugInfo form = fold(codes[n].front());
        for (size_t m = 0; m < methods.size(); ++m) {
            SCOPED_TRACE("stream " + std::to_string(n) + ", method " + std::to_string(m));
            ASSERT_EQ(folded(form, codes[n][m], methods[m]), direct(codes[n][m], methods[m]));
        }
    }
    expectScratchClear(scratch);
}

TEST_F(FoldedDebugInfoTest, StreamsRunningOutOfTheImage) {
    // The stream is the image's last bytes: every replay meets the end of
    // the image where the direct one does.
    const std::vector<std::vector<uint8_t>> tails = {
        {1, 0, 0x03, 0x00, 0x01, 0x01, 0x0e},                    // no end opcode
        {1, 0, 0x03, 0x00, 0x01, 0x01, 0x0e, 0x03, 0x00, 0x81},  // a name cut short after a live local
        {1, 2, 0x01},                                            // the head cut short
    };
    for (const std::vector<uint8_t>& tail : tails) {
        TinyImage image{tables()};
        const uint32_t codeOff = image.appendCodeItem(2, 0, 0, 4);
        image.setU32(codeOff + 8, image.append(tail));
        ImageTexts own;
        bindImageTexts(&own, &image.image);
        FoldedDebugInfo form;
        foldDebugInfo(&own, image.codeItem(codeOff)->debugInfoOff, &form);
        Replayed viaDirect;
        DirectRecorder direct{viaDirect};
        viaDirect.valid = replayDebugInfo(&own, image.codeItem(codeOff), "LFoo;", pNone, kStatic, direct, &scratch);
        Replayed viaFolded;
        FoldedRecorder taker{viaFolded};
        viaFolded.valid =
            replayFoldedDebugInfo(&own, form, image.codeItem(codeOff), "LFoo;", pNone, kStatic, taker, &scratch);
        EXPECT_FALSE(viaDirect.valid);
        EXPECT_EQ(viaFolded, viaDirect);
    }
    expectScratchClear(scratch);
}

}  // namespace
