// The cross checks of the id sections in whole images: each image as the
// builder lays it out is accepted, and each case changes one thing in it
// (ids exchanged, copied over one another or aimed elsewhere) and names
// every line that the verifier logs for it.
#include "verify_fixture.h"

using namespace kiv::model;

using namespace verifytest;

namespace {

using kivtest::protoOf;

// The lines of an id item that pass 3 refuses, by its section and index.
Lines idRefused(const BuiltImage& img, uint16_t section, uint32_t index, const Lines& own) {
    // The offset in the expected line is computed from the reference image, not from the changed
    // one. That holds because the cases patch items in place and move no table.
    const HeaderItem* h = img.header();
    uint32_t tableOff = 0, itemSize = 0;
    // Each id table is a plain array, so an item's offset follows from its index and its size: the
    // prototype at index 3 starts 36 bytes after protoIdsOff, the field at index 3 starts 24 bytes
    // after fieldIdsOff.
    switch (section) {
    case kMapStringIds: tableOff = h->stringIdsOff, itemSize = 4; break;
    case kMapTypeIds: tableOff = h->typeIdsOff, itemSize = 4; break;
    case kMapProtoIds: tableOff = h->protoIdsOff, itemSize = 12; break;
    case kMapFieldIds: tableOff = h->fieldIdsOff, itemSize = 8; break;
    case kMapMethodIds: tableOff = h->methodIdsOff, itemSize = 8; break;
    // ADD_FAILURE marks the test as failed but does not leave the function. Both values stay 0
    // then, and the lines returned below name offset 0.
    default: ADD_FAILURE() << "no id section " << section;
    }
    // `own` holds just the text of the check that fails. The lines that follow from any refused id
    // item are added here, so a case need not spell them out.
    return crossRefused(own, index, tableOff + index * itemSize, section);
}

// Strings that sort next to each other by UTF-16 unit: "a" and the zero
// character (C0 80) before "a" and U+0001 (whose byte is smaller); "ab"
// before "abc"; a surrogate pair (U+10000) before U+FFFD (a smaller code
// point, but a larger unit).
const std::string kZero = "a\xc0\x80";
const std::string kOne = "a\x01";
// In UTF-16 U+10000 is the pair D800 DC00, and its first unit 0xD800 is below 0xFFFD. Compared by
// code point the order would be the reverse, 0x10000 being above 0xFFFD.
const std::string kPair = kivtest::mutf8FromUtf8("\U00010000");
const std::string kReplacement = kivtest::mutf8FromUtf8("\uFFFD");

ImageBuilder stringsBuilder() {
    ImageBuilder b;
    b.addClass("LA;");
    // These strings need no other use in the image. They stand in the table so that the cases can
    // exchange or copy neighbouring ids without any string data being moved.
    for (const std::string& s : {kZero, kOne, std::string("ab"), std::string("abc"), kPair, kReplacement})
        b.addString(s);
    b.addProto(protoOf("(I)V"));  // a type list
    return b;
}

// Each string is compared with the one before it, and the later of the two is refused. After "ab"
// and "abc" are exchanged, "abc" still follows its predecessor correctly, so the first failure is
// at ab + 1, where "ab" comes after "abc".
TEST(VerifyStringIds, OrderAndTargets) {
    const BuiltImage ref = stringsBuilder().build();
    const uint32_t zero = ref.stringIndex(kZero), ab = ref.stringIndex("ab"), pair = ref.stringIndex(kPair);
    // The cases exchange or overwrite an id and the one right after it, so each pair has to be
    // adjacent. A string sorted in between would change which index fails and which two texts are
    // logged. The asserts also show that the builder itself sorts by UTF-16 unit.
    ASSERT_EQ(ref.stringIndex(kOne), zero + 1);
    ASSERT_EQ(ref.stringIndex("abc"), ab + 1);
    ASSERT_EQ(ref.stringIndex(kReplacement), pair + 1);
    // This is the start of a real item, but one of another kind. The lookup therefore finds an
    // entry and objects to its type (1001 instead of 2002), whereas firstData + 1 below is the
    // start of no item and gives the other text, that nothing was found.
    const uint32_t typeList = ref.parametersOffset(protoOf("(I)V"));
    const uint32_t firstData = ref.stringDataOffsets[0];
    const auto refused = [&ref](uint32_t index, const Lines& own) { return idRefused(ref, kMapStringIds, index, own); };
    // The images under test are built afresh by the same builder, while the indices and offsets in
    // the cases come from `ref`. This works only as long as equal builders give equal layouts, so
    // a change to stringsBuilder must not depend on anything that varies between calls.
    expectCases([] { return stringsBuilder().build(); }, {
        {"as built: the zero character, a prefix, a surrogate pair first", [](BuiltImage&) {}, {}, 0},
        {"equal strings", [ab](BuiltImage& img) { img.copyIdItem(kMapStringIds, ab, ab + 1); },
         refused(ab + 1, {{E, "Out-of-order string_ids: 'ab' then 'ab'\n"}})},
        {"an extension before its prefix", [ab](BuiltImage& img) { img.swapIdItems(kMapStringIds, ab, ab + 1); },
         refused(ab + 1, {{E, "Out-of-order string_ids: 'abc' then 'ab'\n"}})},
        {"byte order instead of unit order", [zero](BuiltImage& img) { img.swapIdItems(kMapStringIds, zero, zero + 1); },
         refused(zero + 1, {{E, "Out-of-order string_ids: '" + kOne + "' then '" + kZero + "'\n"}})},
        {"code point order instead of unit order",
         [pair](BuiltImage& img) { img.swapIdItems(kMapStringIds, pair, pair + 1); },
         refused(pair + 1, {{E, "Out-of-order string_ids: '" + kReplacement + "' then '" + kPair + "'\n"}})},
        {"a string id aimed at a type list",
         [typeList](BuiltImage& img) { img.stringIdItem(0)->stringDataOffset = typeList; },
         refused(0, {{E, textf("Unexpected data map entry @ 0x%x: expected 2002, found 1001\n", typeList)}})},
        {"a string id aimed inside a string",
         [firstData](BuiltImage& img) { img.stringIdItem(0)->stringDataOffset = firstData + 1; },
         refused(0, {{E, textf("No data map entry found @ 0x%x; expected 2002\n", firstData + 1)}})},
    });
}

// Types with descriptors at the edges of the rules, and texts that a type
// id can be aimed at.
const std::string k255 = std::string(255, '[') + "I";
// One dimension more than k255, which the unchanged image carries as an accepted type. The two
// strings together pin the limit from both sides.
const std::string k256 = std::string(256, '[') + "I";

// The illegal texts are added as strings and not as types, so the image as built stays valid. A
// case then has to change just one descriptorIdx to make a type use one of them.
ImageBuilder typesBuilder() {
    ImageBuilder b;
    b.addClass("LA;");
    b.addType(k255);
    b.addType("[Lpkg/B$1;");
    b.addType("V");
    for (const char* text : {"", "Lfoo", "LA;x", "L;", "La//b;", "[V", "VV", "Q"}) b.addString(text);
    b.addString(k256);
    return b;
}

TEST(VerifyTypeIds, OrderAndDescriptors) {
    BuiltImage ref = typesBuilder().build();
    const auto refused = [&ref](uint32_t index, const Lines& own) { return idRefused(ref, kMapTypeIds, index, own); };
    // The order message prints the string indices of the descriptors, not the indices of the
    // types. After types 0 and 1 are exchanged, type 1 holds d0 and its predecessor d1, which
    // gives "d1 then d0"; after the copy both are d0.
    const uint32_t d0 = ref.typeIdItem(0)->descriptorIdx, d1 = ref.typeIdItem(1)->descriptorIdx;
    std::vector<ImageCase> cases = {
        {"as built: 255 dimensions, inner classes, void", [](BuiltImage&) {}, {}, 0},
        {"two types of one descriptor", [](BuiltImage& img) { img.copyIdItem(kMapTypeIds, 0, 1); },
         refused(1, {{E, textf("Out-of-order type_ids: 0x%x then 0x%x\n", d0, d0)}})},
        {"two types exchanged", [](BuiltImage& img) { img.swapIdItems(kMapTypeIds, 0, 1); },
         refused(1, {{E, textf("Out-of-order type_ids: 0x%x then 0x%x\n", d1, d0)}})},
    };
    // Each text as the descriptor of the last type: judged before the order.
    const uint32_t last = ref.header()->typeIdsSize - 1;
    // Some of these texts break the order as well: the empty string sorts first of all strings, so
    // its index is below that of the previous type's descriptor. The single expected line shows
    // that the descriptor check comes first and ends the item's checks.
    for (const std::string& text : {std::string(""), std::string("Lfoo"), std::string("LA;x"), std::string("L;"),
                                    std::string("La//b;"), std::string("[V"), std::string("VV"), std::string("Q"), k256}) {
        const uint32_t idx = ref.stringIndex(text);
        // `idx` and `last` are captured by value because the function runs in expectCases, after
        // this iteration's variables are gone.
        cases.push_back({"the illegal descriptor of one type",
                         [idx, last](BuiltImage& img) { img.typeIdItem(last)->descriptorIdx = idx; },
                         refused(last, {{E, "Invalid type descriptor: '" + text + "'\n"}})});
    }
    expectCases([] { return typesBuilder().build(); }, cases);
}

// Prototypes whose shorties the cases exchange for other texts, and
// prototypes in their order: by return type, then by parameter lists
// compared index by index, a proper prefix first.
ImageBuilder protosBuilder() {
    // Type indices follow the descriptors, where 'I' < 'L' < 'V' < '['. The prototypes therefore
    // end up as ()I, the one returning an object, ()V, (I)V, (IJ)V, (J)V and ([I)V, whatever order
    // they are added in.
    ImageBuilder b;
    b.addClass("LA;");
    for (const char* p : {"()I", "()V", "(I)V", "(IJ)V", "(J)V", "([I)V", "(Lkarn/lang/String;J)Lkarn/lang/Object;"})
        b.addProto(protoOf(p));
    // The cases also use "V", "VI" and "VL". Those are missing here because the prototypes ()V,
    // (I)V and ([I)V bring them along as their own shorties.
    for (const char* s : {"", "VII", "II", "LI", "VV", "VX", "VJ"}) b.addString(s);
    return b;
}

// The first letter of a shorty is matched with the return type and the following ones with the
// parameters in turn. For (I)V, "II" fails at the return type ('I' against 'V') and "VJ" at the
// parameter ('J' against 'I'), while "V" runs out before the parameter and "VII" has a letter left
// over.
TEST(VerifyProtoIds, Shorties) {
    const BuiltImage ref = protosBuilder().build();
    const uint32_t intParam = ref.protoIndex(protoOf("(I)V"));
    const uint32_t arrayParam = ref.protoIndex(protoOf("([I)V"));
    const auto refused = [&ref](uint32_t index, const Lines& own) { return idRefused(ref, kMapProtoIds, index, own); };
    // Just shortyIdx is changed; return type and parameters stay. As the order of prototypes
    // depends on those two and not on the shorty, no order failure can mix into these cases.
    const auto withShorty = [&ref](uint32_t proto, const char* shorty) {
        const uint32_t idx = ref.stringIndex(shorty);
        return [proto, idx](BuiltImage& img) { img.protoIdItem(proto)->shortyIdx = idx; };
    };
    const uint32_t someString = ref.stringDataOffsets[0];
    // The text for the empty shorty contains a zero character, so it is built with its length: 15
    // characters up to the opening quote, then the zero, the closing quote and the newline make
    // 18. Built from the bare literal, the string would stop at the zero.
    expectCases([] { return protosBuilder().build(); }, {
        {"as built: 'V' alone, 'L' for an array and for classes", [](BuiltImage&) {}, {}, 0},
        {"void as a parameter", withShorty(intParam, "VV"), refused(intParam, {{E, "Invalid use of void\n"}})},
        {"a primitive return type mismatched", withShorty(intParam, "II"),
         refused(intParam, {{E, "Shorty vs. primitive type mismatch: 'I', 'V'\n"}})},
        {"'L' for a void return type", withShorty(intParam, "LI"),
         refused(intParam, {{E, "Shorty vs. type mismatch: 'L', 'V'\n"}})},
        {"'L' for an int parameter", withShorty(intParam, "VL"),
         refused(intParam, {{E, "Shorty vs. type mismatch: 'L', 'I'\n"}})},
        {"one primitive for another", withShorty(intParam, "VJ"),
         refused(intParam, {{E, "Shorty vs. primitive type mismatch: 'J', 'I'\n"}})},
        {"'I' for an int array", withShorty(arrayParam, "VI"),
         refused(arrayParam, {{E, "Shorty vs. primitive type mismatch: 'I', '[I'\n"}})},
        {"a letter that stands for no type", withShorty(intParam, "VX"), refused(intParam, {{E, "Bogus shorty: 'X'\n"}})},
        {"an empty shorty: no return type", withShorty(intParam, ""),
         refused(intParam, {{E, std::string("Bogus shorty: '\0'\n", 18)}})},
        {"too short", withShorty(intParam, "V"), refused(intParam, {{E, "Shorty is too short\n"}})},
        {"too long", withShorty(intParam, "VII"), refused(intParam, {{E, "Shorty is too long\n"}})},
        {"parameters that are no type list, before an empty shorty",
         [&](BuiltImage& img) {
             // Both faults are put into one prototype to fix their order. If the shorty were
             // judged first, the logged line would be the one about the bogus shorty and not the
             // one about the data map entry.
             withShorty(intParam, "")(img);
             img.protoIdItem(intParam)->parametersOff = someString;
         },
         refused(intParam, {{E, textf("Unexpected data map entry @ 0x%x: expected 1001, found 2002\n", someString)}})},
    });
}

TEST(VerifyProtoIds, Order) {
    const BuiltImage ref = protosBuilder().build();
    const auto idx = [&ref](const char* p) { return ref.protoIndex(protoOf(p)); };
    // The prototype before ()V returns an object.
    const uint32_t none = idx("()V"), one = idx("(I)V"), two = idx("(IJ)V"), other = idx("(J)V");
    // The cases below exchange direct neighbours, so the five prototypes have to stand in one
    // unbroken run. Index none - 1 is needed for the case in which the return type falls.
    ASSERT_EQ(idx("(Lkarn/lang/String;J)Lkarn/lang/Object;"), none - 1);
    ASSERT_EQ(one, none + 1);
    ASSERT_EQ(two, one + 1);
    ASSERT_EQ(other, two + 1);
    const auto refused = [&ref](uint32_t index, const char* text) {
        return idRefused(ref, kMapProtoIds, index, {{E, text}});
    };
    // Whole items are exchanged, so each prototype keeps the shorty that fits it and nothing but
    // the order is wrong. The item at `a` still follows its predecessor correctly; the failure
    // shows at a + 1.
    const auto swapped = [](uint32_t a) { return [a](BuiltImage& img) { img.swapIdItems(kMapProtoIds, a, a + 1); }; };
    expectCases([] { return protosBuilder().build(); }, {
        {"return types falling", swapped(none - 1), refused(none, "Out-of-order proto_id return types\n")},
        {"no parameters after one", swapped(none), refused(one, "Out-of-order proto_id arguments\n")},
        {"a prefix after its extension", swapped(one), refused(two, "Out-of-order proto_id arguments\n")},
        {"the first differing parameter falling", swapped(two), refused(other, "Out-of-order proto_id arguments\n")},
        {"two equal prototypes without parameters", [=](BuiltImage& img) { img.copyIdItem(kMapProtoIds, none, one); },
         refused(one, "Out-of-order proto_id arguments\n")},
        {"two equal prototypes with parameters", [=](BuiltImage& img) { img.copyIdItem(kMapProtoIds, one, two); },
         refused(two, "Out-of-order proto_id arguments\n")},
    });
}

// One list of 40 ints that 64 prototypes share, each returning its own
// class (so that all have the shorty "L" and forty 'I'), one returning an
// int and one returning void with 40 longs: walked that often, the shared
// list is remembered after the first few prototypes, and the last ones are
// checked against what was proven of it.
constexpr uint32_t kSharedInts = 40, kSharers = 64;

// The zero padding makes the order of the descriptors the order of k: "C009" sorts before "C010",
// whereas unpadded "C10" would sort before "C9". The test relies on this to have the highest k at
// the last place among the sharers.
std::string sharerClass(uint32_t k) {
    return textf("Lr/C%03u;", k);
}

// Gives the return letter, `ints` times 'I' and the tail. With 39 ints and the tail "J" it has 41
// letters, the right length for 40 parameters, so the mismatch is found at the very last entry and
// not by the length.
std::string shorty(char first, uint32_t ints, const char* tail = "") {
    return first + std::string(ints, 'I') + tail;
}

ImageBuilder sharedListBuilder() {
    ImageBuilder b;
    b.addClass("LA;");
    const std::vector<std::string> ints(kSharedInts, "I");
    for (uint32_t k = 0; k < kSharers; ++k) b.addProto({sharerClass(k), ints});
    b.addProto({"I", ints});
    // As long as the shared list, so a prototype aimed at it fails by the letters and not by the
    // length.
    b.addProto({"V", std::vector<std::string>(kSharedInts, "J")});
    for (const std::string& text : {shorty('L', kSharedInts - 1, "J"), shorty('L', kSharedInts - 1, "L"),
                                    shorty('L', kSharedInts + 1), shorty('L', kSharedInts - 1)})
        b.addString(text);
    return b;
}

TEST(VerifyProtoIds, ShortiesOfASharedList) {
    const BuiltImage ref = sharedListBuilder().build();
    const uint32_t last = ref.protoIndex({sharerClass(kSharers - 1), std::vector<std::string>(kSharedInts, "I")});
    // The return type 'I' sorts before every class, so the prototype returning an int has index 0
    // and the 64 sharers have 1 to 64. That makes the last sharer's index equal to kSharers, and
    // puts all other users of the shared list before it.
    ASSERT_EQ(ref.protoIndex({"I", std::vector<std::string>(kSharedInts, "I")}), 0u);
    ASSERT_EQ(last, kSharers);
    const uint32_t longs = ref.parametersOffset({"V", std::vector<std::string>(kSharedInts, "J")});
    const auto refused = [&ref, last](const std::string& text) {
        return idRefused(ref, kMapProtoIds, last, {{E, text}});
    };
    const auto withShorty = [&ref, last](const std::string& text) {
        const uint32_t idx = ref.stringIndex(text);
        return [last, idx](BuiltImage& img) { img.protoIdItem(last)->shortyIdx = idx; };
    };
    const std::string lastClass = sharerClass(kSharers - 1);
    // What was proven of a list must cover neither more nor less than the list. The int
    // prototype's shorty fits the same 40 parameters but still has the wrong return letter for a
    // class, and a shorty that passed with the ints must fail with the longs. Changing the last
    // sharer's list breaks no order, since its neighbours have other return types.
    expectCases([] { return sharedListBuilder().build(); }, {
        {"as built: one list proven with two shorties", [](BuiltImage&) {}, {}, 0},
        {"the last entry mismatched", withShorty(shorty('L', kSharedInts - 1, "J")),
         refused("Shorty vs. primitive type mismatch: 'J', 'I'\n")},
        {"a reference letter for the last entry", withShorty(shorty('L', kSharedInts - 1, "L")),
         refused("Shorty vs. type mismatch: 'L', 'I'\n")},
        {"one letter too many", withShorty(shorty('L', kSharedInts + 1)), refused("Shorty is too long\n")},
        {"one letter too few", withShorty(shorty('L', kSharedInts - 1)), refused("Shorty is too short\n")},
        {"the shorty proven for the int return", withShorty(shorty('I', kSharedInts)),
         refused("Shorty vs. primitive type mismatch: 'I', '" + lastClass + "'\n")},
        {"the proven shorty with another list",
         [=](BuiltImage& img) { img.protoIdItem(last)->parametersOff = longs; },
         refused("Shorty vs. primitive type mismatch: 'I', 'J'\n")},
    });
}

// Lists that agree in their first 40 entries: 40 ints, the same and a long,
// the same and a short. Each of 64 class return types has the first two,
// the last also the third: enough pairs that pass 3 orders such lists by
// their ranks after the first few.
std::vector<std::string> ints40(const char* then = nullptr) {
    // Without `then` the list has 40 entries and is a proper prefix of the 41-entry lists; with
    // it, two such lists differ at entry 40, counted from 0.
    std::vector<std::string> list(kSharedInts, "I");
    if (then != nullptr) list.push_back(then);
    return list;
}

ImageBuilder sharedPrefixBuilder() {
    ImageBuilder b;
    b.addClass("LA;");
    for (uint32_t k = 0; k < kSharers; ++k) {
        b.addProto({sharerClass(k), ints40()});
        b.addProto({sharerClass(k), ints40("J")});
    }
    // The list ending in a short belongs to this one prototype, so a case can rewrite its entries
    // in place without touching another prototype. It sorts last because 'J' comes before 'S'
    // among the types.
    b.addProto({sharerClass(kSharers - 1), ints40("S")});
    return b;
}

TEST(VerifyProtoIds, OrderOfListsWithALongCommonPrefix) {
    const BuiltImage ref = sharedPrefixBuilder().build();
    const std::string last = sharerClass(kSharers - 1);
    const uint32_t ints = ref.protoIndex({last, ints40()});
    const uint32_t withLong = ref.protoIndex({last, ints40("J")});
    const uint32_t withShort = ref.protoIndex({last, ints40("S")});
    // The three prototypes of the last class have to be the final three of the table. By the time
    // they are compared, the pairs of the other 63 classes have been walked, which is what brings
    // the ranks into play.
    ASSERT_EQ(withLong, ints + 1);
    ASSERT_EQ(withShort, withLong + 1);
    ASSERT_EQ(withShort + 1, ref.header()->protoIdsSize);
    const uint32_t shortList = ref.parametersOffset({last, ints40("S")});
    const uint16_t longType = static_cast<uint16_t>(ref.typeIndex("J"));
    // This text needs no addString: it is the shorty of the prototypes that end in a long.
    const uint32_t longShorty = ref.stringIndex("L" + std::string(kSharedInts, 'I') + "J");
    const auto refused = [&ref](uint32_t index) {
        return idRefused(ref, kMapProtoIds, index, {{E, "Out-of-order proto_id arguments\n"}});
    };
    const auto swapped = [](uint32_t a) { return [a](BuiltImage& img) { img.swapIdItems(kMapProtoIds, a, a + 1); }; };
    expectCases([] { return sharedPrefixBuilder().build(); }, {
        {"as built: a proper prefix first, then the first difference rising", [](BuiltImage&) {}, {}, 0},
        {"an extension before its prefix", swapped(ints), refused(withLong)},
        {"the first difference falling", swapped(withLong), refused(withShort)},
        {"one list twice", [=](BuiltImage& img) { img.copyIdItem(kMapProtoIds, ints, withLong); }, refused(withLong)},
        {"equal lists at two offsets",
         [=](BuiltImage& img) {
             // A type list is a 4-byte count followed by 2-byte type indices, so entry 40 lies at
             // 4 + 2 * 40 = 84 bytes. Overwriting the short there with a long gives two lists of
             // equal content at different offsets, which must compare as equal although they are
             // separate items.
             img.setU16(shortList + 4 + 2 * kSharedInts, longType);
             // The shorty has to follow the changed list. With the old one the prototype would be
             // refused for 'S' against 'J' and the order would not be what is tested.
             img.protoIdItem(withShort)->shortyIdx = longShorty;
         },
         refused(withShort)},
    });
}

// Fields and methods of a class and of an array type, with names and types
// that the cases aim them at.
ImageBuilder membersBuilder() {
    // The four extra strings are names that no member uses as built. A field or method takes one
    // of them when a case changes its nameIdx.
    ImageBuilder b;
    b.addClass("LA;");
    b.addField({"LA;", "f", "I"});
    b.addField({"LA;", "f", "J"});
    b.addField({"LA;", "g", "I"});
    b.addMethod({"LA;", "<init>", protoOf("()V")});
    b.addMethod({"LA;", "m", protoOf("()V")});
    b.addMethod({"LA;", "m", protoOf("(I)V")});
    b.addMethod({"[I", "clone", protoOf("()Lkarn/lang/Object;")});
    for (const char* s : {"a b", "<init", "", "x>"}) b.addString(s);
    return b;
}

TEST(VerifyMemberIds, DescriptorsNamesAndOrder) {
    const BuiltImage ref = membersBuilder().build();
    const uint32_t fI = ref.fieldIndex({"LA;", "f", "I"}), fJ = ref.fieldIndex({"LA;", "f", "J"});
    const uint32_t init = ref.methodIndex({"LA;", "<init>", protoOf("()V")});
    const uint32_t m = ref.methodIndex({"LA;", "m", protoOf("()V")}), mI = ref.methodIndex({"LA;", "m", protoOf("(I)V")});
    // Members are ordered by class, then name, then type or prototype. The asserts make sure that
    // the exchanged neighbours differ in just the part a case is about: fI and fJ in type, fJ and
    // the field after it in name, m and mI in prototype, init and m in name.
    ASSERT_EQ(fJ, fI + 1);
    ASSERT_EQ(ref.fieldIndex({"LA;", "g", "I"}), fJ + 1);
    ASSERT_EQ(m, init + 1);
    ASSERT_EQ(mI, m + 1);
    // The class and type indices in field and method ids are 16 bits wide, hence the casts.
    const uint16_t arrayType = static_cast<uint16_t>(ref.typeIndex("[I"));
    const uint16_t intType = static_cast<uint16_t>(ref.typeIndex("I"));
    const uint16_t voidType = static_cast<uint16_t>(ref.typeIndex("V"));
    const auto fieldRefused = [&ref](uint32_t index, const std::string& text) {
        return idRefused(ref, kMapFieldIds, index, {{E, text}});
    };
    const auto methodRefused = [&ref](uint32_t index, const std::string& text) {
        return idRefused(ref, kMapMethodIds, index, {{E, text}});
    };
    const auto fieldNamed = [&ref](uint32_t field, const char* name) {
        const uint32_t s = ref.stringIndex(name);
        return [field, s](BuiltImage& img) { img.fieldIdItem(field)->nameIdx = s; };
    };
    // "<init" sorts before "<init>", so giving it to `m` also puts that method out of order after
    // `init`. The expected line speaks of the name alone, which shows that names are judged before
    // the order. The same goes for the method moved to class 'I', whose index is below that of
    // "LA;".
    const auto methodNamed = [&ref](uint32_t method, const char* name) {
        const uint32_t s = ref.stringIndex(name);
        return [method, s](BuiltImage& img) { img.methodIdItem(method)->nameIdx = s; };
    };
    // Copying one id over the next gives equal neighbours, and these are refused like falling
    // ones: the order has to rise strictly, which also rules out duplicates. The array type passes
    // as the class of "clone" in the image as built but is refused as the class of a field.
    expectCases([] { return membersBuilder().build(); }, {
        {"as built: a method of an array type, <init>", [](BuiltImage&) {}, {}, 0},
        {"a field of an array type", [=](BuiltImage& img) { img.fieldIdItem(fI)->classIdx = arrayType; },
         fieldRefused(fI, "Invalid descriptor for class_idx: '[I'\n")},
        {"a field of a primitive type's class", [=](BuiltImage& img) { img.fieldIdItem(fI)->classIdx = intType; },
         fieldRefused(fI, "Invalid descriptor for class_idx: 'I'\n")},
        {"a void field", [=](BuiltImage& img) { img.fieldIdItem(fI)->typeIdx = voidType; },
         fieldRefused(fI, "Invalid descriptor for type_idx: 'V'\n")},
        {"a field name with a blank", fieldNamed(fI, "a b"), fieldRefused(fI, "Invalid name: 'a b'\n")},
        {"an empty field name", fieldNamed(fI, ""), fieldRefused(fI, "Invalid name: ''\n")},
        {"fields of one class and name falling in type", [=](BuiltImage& img) { img.swapIdItems(kMapFieldIds, fI, fJ); },
         fieldRefused(fJ, "Out-of-order field_ids\n")},
        {"fields of one class falling in name", [=](BuiltImage& img) { img.swapIdItems(kMapFieldIds, fJ, fJ + 1); },
         fieldRefused(fJ + 1, "Out-of-order field_ids\n")},
        {"two equal field ids", [=](BuiltImage& img) { img.copyIdItem(kMapFieldIds, fI, fJ); },
         fieldRefused(fJ, "Out-of-order field_ids\n")},
        {"a method of a primitive type", [=](BuiltImage& img) { img.methodIdItem(m)->classIdx = intType; },
         methodRefused(m, "Invalid descriptor for class_idx: 'I'\n")},
        {"a method name of half an angle form", methodNamed(m, "<init"), methodRefused(m, "Invalid name: '<init'\n")},
        {"a method name ending in an angle", methodNamed(m, "x>"), methodRefused(m, "Invalid name: 'x>'\n")},
        {"methods of one class and name falling in prototype",
         [=](BuiltImage& img) { img.swapIdItems(kMapMethodIds, m, mI); }, methodRefused(mI, "Out-of-order method_ids\n")},
        {"methods of one class falling in name", [=](BuiltImage& img) { img.swapIdItems(kMapMethodIds, init, m); },
         methodRefused(m, "Out-of-order method_ids\n")},
        {"two equal method ids", [=](BuiltImage& img) { img.copyIdItem(kMapMethodIds, m, mI); },
         methodRefused(mI, "Out-of-order method_ids\n")},
    });
}

}  // namespace
