// The code-item check of pass 2, called directly over encoded items (six
// type ids, the item at 0x70 and so on a multiple of 4), and through whole
// images.
#include "item_check_cases.h"
#include "support/text_format.h"
#include "verify/code_item_checks.h"

using namespace kiv::model;
using namespace kiv::verify;

using namespace verifytest;

namespace {

// The 16-byte head (debugInfoOff 0) and `units` code units.
Bytes code(uint16_t registers, uint16_t ins, uint16_t outs, uint16_t tries, uint32_t insnsSize, uint32_t units) {
    // Four 16-bit and two 32-bit numbers make the 16 bytes. insnsSize and units are separate so
    // that a case can claim more code than the file holds.
    Bytes out = u16s({registers, ins, outs, tries}) + u32s({0, insnsSize});
    for (uint32_t i = 0; i < units; ++i) out.insert(out.end(), {0x0e, 0x00});
    return out;
}
// handlerOff counts bytes from the start of the handler list, whose count comes first, so after a
// one-byte count the first handler is at 1.
Bytes tryItem(uint32_t startAddr, uint16_t insnCount, uint16_t handlerOff) {
    return u32s({startAddr}) + u16s({insnCount, handlerOff});
}
// Needed after an odd number of code units: 16 + 3 * 2 = 22 bytes, and the tries start on a
// multiple of 4, at 24.
const Bytes kPadding = {0, 0};

// Three code units (so two bytes of padding before the tries), and `tries`
// try records before the handler list.
Bytes threeUnits(uint16_t tries) {
    return code(2, 1, 0, tries, 3, 3) + kPadding;
}
// A handler list of one handler: size 1, type 5, address 2 (3 bytes at 1).
const Bytes kOneHandler = ulebs({1}) + slebs({1}) + ulebs({5, 2});

uint32_t lengthOf(const Bytes& b) {
    return static_cast<uint32_t>(b.size());
}

TEST(VerifyCodeItem, HeadRegistersAndCodeUnits) {
    // The check asks for 20 bytes, 0x70..0x84, even of an item without code units. The four extra
    // bytes satisfy it, yet the length returned is that of the head.
    const Bytes noCode = code(0, 0, 0, 0, 0, 0) + Bytes(4, 0);
    // outsSize may exceed registersSize while it is no more than 5; from 6 on it is held to it.
    // The two bytes after the code must not count towards the length.
    const Bytes twoUnits = code(3, 3, 5, 0, 2, 2) + Bytes(2, 0);
    const Bytes manyOuts = code(6, 0, 6, 0, 2, 2);
    // The rows with a huge insnsSize turn on 32-bit arithmetic. Twice 2^31 or 2^32 - 1 does not
    // fit in 32 bits, and those rows expect no line. Twice 0x7ffffff8 is 0xfffffff0 and fits, but
    // added to the code's start, 0x80, it wraps to 0x70, so the range is reported with its end
    // below its start.
    expectChecks(validateCodeItem, {
        {"no code units: 16 bytes long, given 20 bytes of file", noCode, {}, 16},
        {"insSize equal to registersSize, outsSize 5 above it", twoUnits, {}, 20},
        {"outsSize 6 with registersSize 6", manyOuts, {}, 20},
        {"outsSize 5 with registersSize 0", code(0, 0, 5, 0, 2, 2), {}, 20},
        {"no code units and only the 16-byte head in the file", code(0, 0, 0, 0, 0, 0),
         {{W, "Bad offset range for item..item + 1: 0x70..0x84\n"}}},
        {"insSize above registersSize", code(2, 3, 0, 0, 2, 2), {{E, "insSize (3) > registersSize (2)\n"}}},
        {"outsSize 6 with registersSize 5", code(5, 0, 6, 0, 2, 2), {{E, "outsSize (6) > registersSize (5)\n"}}},
        {"insnsSize of 2^31", code(1, 0, 0, 0, 0x80000000u, 2), {}},
        {"insnsSize of 2^32 - 1", code(1, 0, 0, 0, 0xffffffffu, 2), {}},
        {"a code unit past the end of the file", code(1, 0, 0, 0, 3, 2),
         {{W, "Bad offset range for insns: 0x80..0x86\n"}}},
        {"insnsSize whose end wraps past 2^32", code(1, 0, 0, 0, 0x7ffffff8u, 2),
         {{W, "Bad offset range for insns: 0x80..0x70\n"}}},
    });
}

TEST(VerifyCodeItem, PaddingTriesAndHandlers) {
    // 24 bytes of head, code and padding, 8 of try and 4 of handler list make 36. The try ends
    // exactly at insnsSize, which is allowed.
    const Bytes good = threeUnits(1) + tryItem(0, 3, 1) + kOneHandler;
    const Bytes even = code(2, 1, 0, 1, 4, 4) + tryItem(1, 1, 1) + kOneHandler;
    const Bytes catchAllAlone = threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({0}) + ulebs({2});
    // A size of 0 or less means that a catch-all address follows the pairs, whose number is the
    // size negated: here type 0 at address 2, then the catch-all at address 1.
    const Bytes pairAndCatchAll = threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({-1}) + ulebs({0, 2, 1});
    // Handlers at 1 (3 bytes) and 4 (2 bytes); two tries share the second,
    // touching; the first is named by no try; the last ends at insnsSize.
    const Bytes shared = threeUnits(2) + tryItem(0, 1, 4) + tryItem(1, 2, 4) + ulebs({2}) + slebs({1}) +
                         ulebs({0, 0}) + slebs({0}) + ulebs({1});
    // Start and end are tested separately: a start of 2 is below insnsSize, and the end is 2 as
    // well. The same empty try at 3 is refused below.
    const Bytes emptyTry = threeUnits(1) + tryItem(2, 0, 1) + kOneHandler;
    // The handler list is read before the tries, so a missing try array shows up as a bad
    // handlers_size. Sizes of 0x10000 either way pass their own test and fail at the first type
    // index, where the file ends. A try must not start before the previous one ends: one over
    // units 0 and 1 followed by a start of 1 overlaps. Ends need more than 16 bits: 2 + 0xffff is
    // 0x10001. Some of the texts have no newline at their end and are expected that way.
    expectChecks(validateCodeItem, {
        {"one try and one handler after the padding", good, {}, lengthOf(good)},
        {"an even insnsSize: the tries follow the code", even, {}, lengthOf(even)},
        {"a catch-all alone", catchAllAlone, {}, lengthOf(catchAllAlone)},
        {"one pair and a catch-all", pairAndCatchAll, {}, lengthOf(pairAndCatchAll)},
        {"shared handlers, touching tries, the last ending at insnsSize", shared, {}, lengthOf(shared)},
        {"a try of no instructions", emptyTry, {}, lengthOf(emptyTry)},

        {"a non-zero padding unit", code(2, 1, 0, 1, 3, 3) + u16s({0x1234}) + tryItem(0, 1, 1) + kOneHandler,
         {{E, "Non-zero padding: 0x1234\n"}}},
        {"the padding past the end of the file", code(2, 1, 0, 1, 3, 3), {{E, "Bogus handlers_size\n"}}},
        {"a try array running past the end: the handler list is read first", threeUnits(4) + tryItem(0, 1, 1),
         {{E, "Bogus handlers_size\n"}}},
        {"a handlers_size with a fifth byte above 0x0f",
         threeUnits(1) + tryItem(0, 1, 1) + Bytes{0x81, 0x80, 0x80, 0x80, 0x10}, {{E, "Bogus handlers_size\n"}}},
        {"no handlers", threeUnits(1) + tryItem(0, 1, 1) + ulebs({0}), {{E, "Invalid handlers_size: 0\n"}}},
        {"0x10000 handlers", threeUnits(1) + tryItem(0, 1, 1) + ulebs({0x10000}),
         {{E, "Invalid handlers_size: 65536\n"}}},

        {"a handler cut before its size", threeUnits(1) + tryItem(0, 1, 1) + ulebs({2}) + slebs({0}) + ulebs({1}),
         {{E, "Bogus size\n"}}},
        {"size 0x10001", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({0x10001}),
         {{E, "Invalid size: 65537\n"}}},
        {"size -0x10001", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({-0x10001}),
         {{E, "Invalid size: -65537\n"}}},
        {"size 0x10000 passes its test", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({0x10000}),
         {{E, "Bogus type_idx"}}},
        {"size -0x10000 passes its test", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({-0x10000}),
         {{E, "Bogus type_idx"}}},
        {"a type index at the bound", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({1}) + ulebs({6, 0}),
         {{W, "Bad index: typeIdx(6) > state->pHeader->typeIdsSize(6)\n"}}},
        {"an address cut off", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({1}) + ulebs({5}),
         {{E, "Bogus addr"}}},
        {"an address equal to insnsSize", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({1}) + ulebs({5, 3}),
         {{E, "Invalid addr: 0x3"}}},
        {"a catch-all address cut off", threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({-1}) + ulebs({5, 2}),
         {{E, "Bogus catch_all_addr"}}},
        {"a catch-all address equal to insnsSize",
         threeUnits(1) + tryItem(0, 1, 1) + ulebs({1}) + slebs({0}) + ulebs({3}),
         {{E, "Invalid catch_all_addr: 0x3"}}},
        {"a handler that no try names is still examined",
         threeUnits(1) + tryItem(0, 1, 1) + ulebs({2}) + slebs({0}) + ulebs({0}) + slebs({1}) + ulebs({9, 0}),
         {{W, "Bad index: typeIdx(9) > state->pHeader->typeIdsSize(6)\n"}}},

        {"tries out of order", threeUnits(2) + tryItem(1, 1, 1) + tryItem(0, 1, 1) + kOneHandler,
         {{E, "Out-of-order try\n"}}},
        {"overlapping tries", threeUnits(2) + tryItem(0, 2, 1) + tryItem(1, 1, 1) + kOneHandler,
         {{E, "Out-of-order try\n"}}},
        {"a try starting at insnsSize", threeUnits(1) + tryItem(3, 0, 1) + kOneHandler,
         {{E, "Invalid start_addr: 0x3\n"}}},
        {"a start at insnsSize before a bogus handler offset", threeUnits(1) + tryItem(3, 0, 2) + kOneHandler,
         {{E, "Invalid start_addr: 0x3\n"}}},
        {"a handler offset inside a handler", threeUnits(1) + tryItem(0, 1, 2) + kOneHandler,
         {{E, "Bogus handler offset: 0x2\n"}}},
        {"a handler offset at the end of the list", threeUnits(1) + tryItem(0, 1, 4) + kOneHandler,
         {{E, "Bogus handler offset: 0x4\n"}}},
        {"a handler offset of 0, the list's count", threeUnits(1) + tryItem(0, 1, 0) + kOneHandler,
         {{E, "Bogus handler offset: 0x0\n"}}},
        {"a try ending past insnsSize", threeUnits(1) + tryItem(1, 3, 1) + kOneHandler,
         {{E, "Invalid insn_count: 0x3 (end addr 0x4)\n"}}},
        {"the largest insnCount", threeUnits(1) + tryItem(2, 0xffff, 1) + kOneHandler,
         {{E, "Invalid insn_count: 0xffff (end addr 0x10001)\n"}}},
    });
}

// The handler table is the state's, reused from item to item: a second item
// with fewer handlers is judged on its own.
TEST(VerifyCodeItem, HandlerTableReusedAcrossItems) {
    // Three catch-alls of two bytes each start at 1, 3 and 5, and the try names the second.
    const Bytes first = threeUnits(1) + tryItem(0, 1, 3) + ulebs({3}) + slebs({0}) + ulebs({0}) + slebs({0}) +
                        ulebs({1}) + slebs({0}) + ulebs({2});
    // first: 16 + 6 + 2 + 8 + 7 = 39 bytes; the next item starts at 0x98.
    const Bytes gap(0x98 - kItemAt - lengthOf(first), 0);
    // Offset 3 now falls inside the only handler, which fills bytes 1 to 3. It was good in first,
    // so an entry left in the table would let it through.
    const Bytes second = threeUnits(1) + tryItem(0, 1, 3) + kOneHandler;
    StateOver over(caseImage(first + gap + second, {}, kCheckSizes).bytes);
    LogCapture log;
    // The end returned is 0x70 + 39 = 0x97, without the gap byte that brings the next item to a
    // multiple of 4.
    EXPECT_EQ(validateCodeItem(&over.state, kItemAt), std::optional<uint64_t>{kItemAt + lengthOf(first)});
    EXPECT_EQ(validateCodeItem(&over.state, 0x98), std::nullopt);
    EXPECT_EQ(log.lines(), (Lines{{E, "Bogus handler offset: 0x3\n"}}));
    // The table keeps three entries after an item with one handler, so its size says nothing about
    // the current item's count.
    EXPECT_EQ(over.state.scratch.size(), 3u);
}

// The largest item of its kind: 65,535 tries over 65,535 handlers (each a
// catch-all at address 0, two bytes). Every try names one of the handlers
// that a 16-bit offset reaches. The benchmark measures its speed.
TEST(VerifyCodeItem, LargestTryAndHandlerCounts) {
    constexpr uint32_t kCount = 0xffff;
    Bytes item = code(1, 0, 0, static_cast<uint16_t>(kCount), kCount, kCount) + kPadding;
    const uint32_t first = 3;  // the length of handlersSize
    for (uint32_t i = 0; i < kCount; ++i) {
        // Handler h starts at 3 + 2 * h, so the last one within 16 bits is number 32766, at offset
        // 0xffff. The multiplier scatters the tries over these 32,767 handlers instead of taking
        // them in order: try 1 names handler 7919, try 5 names 39595 - 32767 = 6828.
        const uint32_t handler = (i * 7919) % ((0xffff - first) / 2 + 1);
        const Bytes t = tryItem(i, 1, static_cast<uint16_t>(first + 2 * handler));
        item.insert(item.end(), t.begin(), t.end());
    }
    kivtest::appendUleb128(item, kCount);
    // Size 0 and address 0 take one byte each, which gives the spacing of two used for the offsets
    // above.
    for (uint32_t i = 0; i < kCount; ++i) item.insert(item.end(), {0, 0});
    StateOver over(caseImage(item, {}, kCheckSizes).bytes);
    LogCapture log;
    EXPECT_EQ(validateCodeItem(&over.state, kItemAt), std::optional<uint64_t>{kItemAt + lengthOf(item)});
    EXPECT_EQ(log.lines(), Lines{});
}

TEST(VerifyCodeItem, ThroughWholeImages) {
    const kivtest::MethodRef run{"Lpkg/A;", "run", kivtest::protoOf("(IJ)V")};
    const auto image = [] {
        ImageBuilder b = memberBuilder();
        kivtest::CodeDef& c = *b.classes[0].virtualMethods[0].code;
        c.registers = 4;
        c.insns = {0x0000, 0x000e};
        c.handlers = {{{{"Lkarn/lang/Exception;", 1}}, std::nullopt}};
        c.tries = {{0, 1, 0}};
        return b.build();
    };
    const BuiltImage built = image();
    const uint32_t at = built.codeItemOffset(run);
    // The head, two code units, one try; then the list's count, the size
    // and the type index before the address.
    const uint32_t addrAt = at + 16 + 4 + 8 + 3;
    ASSERT_EQ(built.u8(addrAt), 1);
    // The image has two code items (<init> and run); the Trouble line counts
    // within their section.
    const uint32_t codeItems = [&] {
        for (const kivtest::MapSection& s : built.sections)
            if (s.type == kMapCodeItem) return s.offset;
        return 0u;
    }();
    expectCases(image, {
        {"tries and handlers as the builder lays them out", [](BuiltImage&) {}, {}, 0},
        {"a handler address at the end of the code", [&](BuiltImage& img) { img.setU8(addrAt, 2); },
         {{E, "Invalid addr: 0x2"},
          {E, textf("Trouble with item %d @ offset 0x%x\n", at == codeItems ? 0 : 1, at)},
          {E, "Swap of section type 2001 failed\n"},
          kFailed}},
    });
}

}  // namespace
