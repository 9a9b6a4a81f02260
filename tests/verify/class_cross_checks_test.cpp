// The cross checks of class definitions, class data, annotation sets, ref
// lists and directories in whole images: each image as the builder lays it
// out is accepted, and each case changes one thing in it and names every
// line that the verifier logs for it.
#include "item_check_cases.h"

using namespace kiv::model;

using namespace verifytest;

namespace {

using kivtest::CodeDef;
using kivtest::DebugInfo;
using kivtest::MethodRef;
using kivtest::protoOf;

// The body is one instruction. Debug info is optional, and the cases need both kinds of method:
// LA;'s direct methods carry it, `run` does not.
CodeDef returnVoid(bool withDebugInfo) {
    CodeDef code{.insns = {0x000e}};
    if (withDebugInfo) {
        // The debug info has to exist before a position can be added through it.
        code.debugInfo = DebugInfo{};
        code.debugInfo->position(0, 1);
    }
    return code;
}

// These references find the methods in a built image by class, name and prototype, so they must
// stay in step with the members that classesBuilder adds.
const MethodRef kInit{"LA;", "<init>", protoOf("()V")};
const MethodRef kHelper{"LA;", "helper", protoOf("()V")};
const MethodRef kRun{"LA;", "run", protoOf("()V")};

// LA; with a superclass, four interfaces, static values, fields, direct
// methods with debug info, a virtual method with code and a native one; LB;
// with one of its interfaces; the interface LI; without a superclass; LE;
// with class data of four empty lists.
ImageBuilder classesBuilder() {
    ImageBuilder b;
    kivtest::ClassDef& a = b.addClass("LA;");
    a.superclass = "Lkarn/lang/Object;";
    a.interfaces = {"LI;", "LJ;", "LK;", "LL;"};
    a.staticField("s", "I").instanceField("t", "I");
    a.staticValues = {kivtest::EncodedValue::ofInt(1)};
    a.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, returnVoid(true));
    a.directMethod("helper", protoOf("()V"), kAccPrivate, returnVoid(true));
    a.virtualMethod("run", protoOf("()V"), kAccPublic, returnVoid(false));
    a.virtualMethod("nat", protoOf("()V"), kAccPublic | kAccNative);
    kivtest::ClassDef& bee = b.addClass("LB;");
    bee.superclass = "LA;";
    bee.interfaces = {"LI;"};
    bee.instanceField("x", "I");
    b.addClass("LI;", kAccPublic | kAccInterface | kAccAbstract);
    b.addClass("LE;").emptyClassData = true;
    b.addType("[LA;");
    return b;
}

TEST(VerifyClassDefs, ClassesOffsetsSuperclassesAndInterfaces) {
    // Offsets and indices are read from this image and then written into others that the same
    // builder makes, so the cases hold only while equal builders give equal layouts.
    const BuiltImage ref = classesBuilder().build();
    const BuiltImage::ClassPlace a = ref.classPlace("LA;");
    // The expected lines name an item by its index, so the positions of LA; and LB; are pinned
    // before 0 and 1 are used for them.
    ASSERT_EQ(ref.classDefIndex("LA;"), 0u);
    ASSERT_EQ(ref.classDefIndex("LB;"), 1u);
    const uint32_t bDef = ref.classPlace("LB;").defOffset;
    const auto refused = [a](const Lines& own) { return crossRefused(own, 0, a.defOffset, kMapClassDefs); };
    // A code item and a string serve as wrong targets: each offset starts a real item, only of
    // another type, so the type is what fails.
    const uint32_t code = ref.codeItemOffset(kInit);
    const uint32_t someString = ref.stringDataOffsets[0];
    const uint16_t arrayType = static_cast<uint16_t>(ref.typeIndex("[LA;"));
    const auto type = [&ref](const char* descriptor) { return static_cast<uint16_t>(ref.typeIndex(descriptor)); };
    const uint16_t i = type("LI;"), j = type("LJ;"), l = type("LL;");
    // A type list is a 4-byte count followed by 2-byte entries, so entry 3 lies at interfacesOff +
    // 10. A shorter argument leaves the later entries as built: {i, arrayType} keeps LK; and LL;
    // behind it.
    const auto interfaces = [a](std::vector<uint16_t> list) {
        return [a, list](BuiltImage& img) {
            for (uint32_t k = 0; k < list.size(); ++k) img.setU16(a.interfacesOff + 4 + 2 * k, list[k]);
        };
    };
    const auto def = [](BuiltImage& img) { return img.classDefItem(0); };
    // An offset is looked up among the starts of the items in the data map. One that starts an
    // item of another type gives "expected 2000, found 2001"; one that starts none, such as
    // classDataOff + 1, gives "No data map entry found". Among the interfaces {i, j, j, i} entry 2
    // is the first to repeat an earlier one, so LJ; is named, although entry 3 repeats entry 0.
    expectCases([] { return classesBuilder().build(); }, {
        {"as built: two classes with one interface, one without a superclass, empty class data",
         [](BuiltImage&) {}, {}, 0},
        {"an array type defined as a class", [=](BuiltImage& img) { def(img)->classIdx = arrayType; },
         refused({{E, "Invalid class: '[LA;'\n"}})},
        {"class data aimed at a code item", [=](BuiltImage& img) { def(img)->classDataOff = code; },
         refused({{E, textf("Unexpected data map entry @ 0x%x: expected 2000, found 2001\n", code)}})},
        {"interfaces aimed at a string", [=](BuiltImage& img) { def(img)->interfacesOff = someString; },
         refused({{E, textf("Unexpected data map entry @ 0x%x: expected 1001, found 2002\n", someString)}})},
        {"annotations aimed inside class data", [=](BuiltImage& img) { def(img)->annotationsOff = a.classDataOff + 1; },
         refused({{E, textf("No data map entry found @ 0x%x; expected 2006\n", a.classDataOff + 1)}})},
        {"static values aimed at class data", [=](BuiltImage& img) { def(img)->staticValuesOff = a.classDataOff; },
         refused({{E, textf("Unexpected data map entry @ 0x%x: expected 2005, found 2000\n", a.classDataOff)}})},
        {"interfaces and class data both wrong: the interfaces first",
         [=](BuiltImage& img) {
             // Either change alone is refused with a line of its own in the cases above. Here only
             // the line for the interfaces is expected, so the check ends at its first failure.
             def(img)->interfacesOff = someString;
             def(img)->classDataOff = code;
         },
         refused({{E, textf("Unexpected data map entry @ 0x%x: expected 1001, found 2002\n", someString)}})},
        {"an array superclass", [=](BuiltImage& img) { def(img)->superclassIdx = arrayType; },
         refused({{E, "Invalid superclass: '[LA;'\n"}})},
        {"an array interface", interfaces({i, arrayType}), refused({{E, "Invalid interface: '[LA;'\n"}})},
        {"the first repeat is named, not the first entry repeated", interfaces({i, j, j, i}),
         refused({{E, "Duplicate interface: 'LJ;'\n"}})},
        {"an array interface after a repeat: every entry judged before the repeats", interfaces({i, i, arrayType, l}),
         refused({{E, "Invalid interface: '[LA;'\n"}})},
        {"class data whose first member is of another class",
         [=](BuiltImage& img) { img.classDefItem(1)->classDataOff = a.classDataOff; },
         crossRefused({{E, "Invalid class_data_item\n"}}, 1, bDef, kMapClassDefs)},
    });
}

// Four other classes stand between the two definitions of LA;, so comparing neighbours would not
// find the repeat. The later definition, index 5, is the one refused.
TEST(VerifyClassDefs, DuplicateClassesFarApart) {
    ImageBuilder b;
    for (const char* c : {"LA;", "LB;", "LC;", "LD;", "LE;", "LA;"}) b.addClass(c);
    const BuiltImage img = b.build();
    const Outcome out = verify(img.bytes);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.lines, crossRefused({{E, "Duplicate class definition: 'LA;'\n"}}, 5, img.classDefs[5].defOffset,
                                      kMapClassDefs));
}

// One list of 48 interfaces that 128 classes share, and a prototype whose
// parameters are those interfaces with the last one named twice: walked
// that often, the shared list is remembered after the first classes, and
// the last ones are checked against what was proven of it.
constexpr uint32_t kSharedInterfaces = 48, kClassesSharing = 128;

// Padded to three digits so that the descriptors sort in the order of k: K009 comes before K010,
// as K9 would not.
std::string sharingClass(uint32_t k) {
    return textf("Lc/K%03u;", k);
}

// Every call returns an equal list, I00 to I47. The test relies on the builder storing equal lists
// once, and asserts that it did.
std::vector<std::string> sharedInterfaces() {
    std::vector<std::string> list;
    for (uint32_t k = 0; k < kSharedInterfaces; ++k) list.push_back(textf("Li/I%02u;", k));
    return list;
}

// A prototype's parameters are stored as the same kind of type list as interfaces, so a class can
// be aimed at them. This one has 49 entries, with I47 at both 47 and 48.
kivtest::Proto repeatingProto() {
    kivtest::Proto p{"V", sharedInterfaces()};
    p.parameters.push_back(p.parameters.back());
    return p;
}

ImageBuilder sharedInterfacesBuilder() {
    ImageBuilder b;
    for (uint32_t k = 0; k < kClassesSharing; ++k) b.addClass(sharingClass(k)).interfaces = sharedInterfaces();
    // Nothing calls a method of this prototype; it puts the list with the repeat into the image.
    b.addProto(repeatingProto());
    b.addType("[LA;");
    return b;
}

TEST(VerifyClassDefs, InterfacesOfASharedList) {
    const BuiltImage ref = sharedInterfacesBuilder().build();
    const uint32_t list = ref.classPlace(sharingClass(0)).interfacesOff;
    // The first and last class must point at one list, or the cases below would not exercise
    // sharing at all.
    ASSERT_EQ(ref.classPlace(sharingClass(kClassesSharing - 1)).interfacesOff, list);
    const uint32_t repeating = ref.parametersOffset(repeatingProto());
    const uint16_t arrayType = static_cast<uint16_t>(ref.typeIndex("[LA;"));
    // Li/I05; keeps its own place in the list and is written a second time over entry 30, which
    // makes the repeat.
    const uint16_t fifth = static_cast<uint16_t>(ref.typeIndex(textf("Li/I%02u;", 5)));
    // Expected lines for class k, whose index and offset both appear in the arguments; k runs in
    // the order in which the classes were added.
    const auto refusedAt = [&ref](uint32_t k, const std::string& text) {
        return crossRefused({{E, text}}, k, ref.classDefs[k].defOffset, kMapClassDefs);
    };
    const uint32_t last = kClassesSharing - 1;
    // A fault in the shared list concerns all 128 classes, yet only class 0 is named, since
    // verification stops there. In the last case 127 classes pass with the shared list before
    // class 127 points elsewhere; what was learned of the shared list must not be taken for this
    // one, whose repeat is I47.
    expectCases([] { return sharedInterfacesBuilder().build(); }, {
        {"as built", [](BuiltImage&) {}, {}, 0},
        {"a repeat in the shared list: the first class fails",
         [=](BuiltImage& img) { img.setU16(list + 4 + 2 * 30, fifth); },
         refusedAt(0, "Duplicate interface: 'Li/I05;'\n")},
        {"an array in the shared list: the first class fails",
         [=](BuiltImage& img) { img.setU16(list + 4 + 2 * 40, arrayType); },
         refusedAt(0, "Invalid interface: '[LA;'\n")},
        {"the last class aimed at another list with a repeat",
         [=](BuiltImage& img) { img.classDefItem(last)->interfacesOff = repeating; },
         refusedAt(last, textf("Duplicate interface: 'Li/I%02u;'\n", kSharedInterfaces - 1))},
    });
}

TEST(VerifyClassData, MembersCodeAndDebugInfo) {
    const BuiltImage ref = classesBuilder().build();
    const uint32_t data = ref.classPlace("LA;").classDataOff;
    // LA;'s class data is the first of its section, which is why `refused` names item 0.
    ASSERT_EQ(ref.section(kMapClassData)->offset, data);
    const auto refused = [data](const Lines& own) { return crossRefused(own, 0, data, kMapClassData); };
    const uint32_t initDebug = ref.methodPlace(kInit).debugInfoOff;
    const uint32_t runCode = ref.codeItemOffset(kRun);
    const uint32_t someString = ref.stringDataOffsets[0];
    // `t` comes after the static field `s`, so it is a later member. With LB; as its class the
    // field ids read LA;.s, LB;.t, LB;.x, still ascending by class and name, so ownership is the
    // only thing wrong.
    const uint32_t fieldT = ref.fieldIndex({"LA;", "t", "I"});
    const uint16_t classB = static_cast<uint16_t>(ref.typeIndex("LB;"));
    const auto debugInfoOf = [&ref](const MethodRef& m, uint32_t off) {
        // The debug-info offset lies 8 bytes into a code item. The place is worked out from `ref`
        // now and captured by value, as the returned function runs later on another image.
        const uint32_t at = ref.codeItemOffset(m) + 8;
        return [at, off](BuiltImage& img) { img.setU32(at, off); };
    };
    // The first member decides whether class data belongs to its definition, and its failure is
    // reported there, as an invalid class_data_item in the test of class definitions. A later
    // foreign member fails the class data item itself, with no line before the general ones. A
    // debug-info offset of 0 means none and is accepted, unlike 0xfffffff0, which is looked up and
    // not found.
    expectCases([] { return classesBuilder().build(); }, {
        {"a later member of another class: no text of its own",
         [=](BuiltImage& img) { img.fieldIdItem(fieldT)->classIdx = classB; }, refused({})},
        {"code aimed at a debug-info item", [=](BuiltImage& img) { img.setCodeOff(kRun, initDebug); },
         refused({{E, textf("Unexpected data map entry @ 0x%x: expected 2001, found 2003\n", initDebug)}})},
        {"code aimed inside a code item", [=](BuiltImage& img) { img.setCodeOff(kRun, runCode + 2); },
         refused({{E, textf("No data map entry found @ 0x%x; expected 2001\n", runCode + 2)}})},
        {"debug info past the image", debugInfoOf(kInit, 0xfffffff0u),
         refused({{E, "No data map entry found @ 0xfffffff0; expected 2003\n"}})},
        {"debug info aimed at a string", debugInfoOf(kInit, someString),
         refused({{E, textf("Unexpected data map entry @ 0x%x: expected 2003, found 2002\n", someString)}})},
        {"no debug info", debugInfoOf(kInit, 0), {}, 0},
        {"each list from its last entry to its first",
         [=](BuiltImage& img) {
             // Two different bad offsets, so that the logged one tells which method was met first:
             // 0xffffffe0 belongs to `helper`, the later of the two direct methods.
             debugInfoOf(kInit, 0xfffffff0u)(img);
             debugInfoOf(kHelper, 0xffffffe0u)(img);
         },
         refused({{E, "No data map entry found @ 0xffffffe0; expected 2003\n"}})},
    });
}

// Within a list the last failing entry decides: a member of another class
// after a code offset that names no code item fails without the data map's
// text.
TEST(VerifyClassData, TheLastFailingEntryOfAListDecides) {
    const MethodRef first{"LA;", "first", protoOf("()V")};
    const MethodRef second{"LA;", "second", protoOf("()V")};
    const auto builder = [] {
        ImageBuilder b;
        kivtest::ClassDef& a = b.addClass("LA;");
        a.virtualMethod("first", protoOf("()V"), kAccPublic, returnVoid(false));
        a.virtualMethod("second", protoOf("()V"), kAccPublic, returnVoid(false));
        b.addClass("LB;").instanceField("x", "I");
        return b.build();
    };
    const BuiltImage ref = builder();
    const uint32_t data = ref.classPlace("LA;").classDataOff;
    const uint32_t firstCode = ref.codeItemOffset(first);
    const uint16_t classB = static_cast<uint16_t>(ref.typeIndex("LB;"));
    const uint32_t secondIdx = ref.methodIndex(second);
    expectCases(builder, {
        {"a bad code offset, then a member of another class",
         [=](BuiltImage& img) {
             img.setCodeOff(first, firstCode + 2);
             img.methodIdItem(secondIdx)->classIdx = classB;
         },
         crossRefused({}, 0, data, kMapClassData)},
        {"the bad code offset alone",
         [=](BuiltImage& img) { img.setCodeOff(first, firstCode + 2); },
         crossRefused({{E, textf("No data map entry found @ 0x%x; expected 2001\n", firstCode + 2)}}, 0, data,
                      kMapClassData)},
    });
}

// The annotated class, with a third annotation of its own, and a second
// class whose members the cases name in the first one's directory.
ImageBuilder annotatedPairBuilder() {
    ImageBuilder b = annotatedBuilder();
    // Brings the class's own set to three entries, enough to leave a gap between two others.
    b.classes.front().annotations.push_back({kivtest::kVisibilityRuntime, "Lpkg/Third;", {}});
    kivtest::ClassDef& other = b.addClass("Lpkg/B;");
    // One field and one method of another class, whose indices the cases write into the directory
    // of Lpkg/A;.
    other.staticField("z", "I");
    other.directMethod("m", protoOf("()V"), kAccStatic, returnVoid(false));
    return b;
}

TEST(VerifyAnnotations, DirectoriesSetsAndRefLists) {
    const BuiltImage ref = annotatedPairBuilder().build();
    const uint32_t dir = ref.classPlace("Lpkg/A;").annotationsOff;
    // The directory, and below the class's set, must be the first of their sections, as the
    // expected lines name them as item 0.
    ASSERT_EQ(ref.section(kMapAnnotationsDirectory)->offset, dir);
    // One field entry at dir + 16, two method entries, one parameter entry.
    ASSERT_EQ(ref.u32(dir + 4), 1u);
    // The counts fix where the cases write. After the 16-byte head come entries of 8 bytes, an
    // index and then an offset: the field at 16, the methods at 24 and 32, the parameter at 40.
    // The offsets are thus at 20, 28, 36 and 44, and another count would shift those behind it.
    ASSERT_EQ(ref.u32(dir + 8), 2u);
    ASSERT_EQ(ref.u32(dir + 12), 1u);
    const uint32_t classSet = ref.u32(dir);
    ASSERT_EQ(ref.section(kMapAnnotationSet)->offset, classSet);
    ASSERT_EQ(ref.u32(classSet), 3u);
    // The set that the directory's field entry points at: a real set, used as a wrong target where
    // an annotation is expected.
    const uint32_t fieldSet = ref.u32(dir + 20);
    const uint32_t firstItem = ref.section(kMapAnnotationItem)->offset;
    const uint32_t refList = ref.section(kMapAnnotationSetRefList)->offset;
    const uint32_t otherField = ref.fieldIndex({"Lpkg/B;", "z", "I"});
    const uint32_t otherMethod = ref.methodIndex({"Lpkg/B;", "m", protoOf("()V")});
    // The type of the set's first annotation. Sets are ordered by type index, and Lpkg/Other;
    // comes before Lpkg/Tag;.
    const uint32_t firstType = ref.typeIndex("Lpkg/Other;");
    ASSERT_LT(firstType, ref.typeIndex("Lpkg/Tag;"));
    const auto dirRefused = [dir](const Lines& own) { return crossRefused(own, 0, dir, kMapAnnotationsDirectory); };
    const auto setRefused = [classSet](const Lines& own) { return crossRefused(own, 0, classSet, kMapAnnotationSet); };
    const auto at = [](uint32_t offset, uint32_t value) {
        return [offset, value](BuiltImage& img) { img.setU32(offset, value); };
    };
    // The arguments number the original entries from 1, and 0 writes an empty entry. The count
    // stays 3, so (1, 0, 3) is a set with a gap in it, not a shorter one.
    const auto classSetEntries = [classSet](uint32_t first, uint32_t second, uint32_t third) {
        return [=](BuiltImage& img) {
            // All three are read before the first write, so each argument means the entry as
            // built, whatever has been overwritten since.
            const uint32_t e[] = {img.u32(classSet + 4), img.u32(classSet + 8), img.u32(classSet + 12)};
            const auto pick = [&e](uint32_t k) { return k == 0 ? 0 : e[k - 1]; };  // 0: none, else entry k
            img.setU32(classSet + 4, pick(first));
            img.setU32(classSet + 8, pick(second));
            img.setU32(classSet + 12, pick(third));
        };
    };
    // What an offset of 0 means depends on its place: the class's own set may be missing, and
    // entries of 0 in a ref list or a set are passed over, but a field entry must have a set.
    // Types in a set must strictly rise, so (1, 1, 3) is refused; so is (1, 0, 1), as the third
    // entry is compared with the first across the gap. As in class data, a foreign first entry is
    // reported at the class definition and a foreign later one at the directory.
    expectCases([] { return annotatedPairBuilder().build(); }, {
        {"as built: a ref list entry of 0, sets of one entry", [](BuiltImage&) {}, {}, 0},
        {"no set of the class's own", at(dir, 0), {}, 0},
        {"a field entry of offset 0", at(dir + 20, 0), dirRefused({{E, "No data map entry found @ 0x0; expected 1003\n"}})},
        {"a method entry aimed at an annotation", at(dir + 28, firstItem),
         dirRefused({{E, textf("Unexpected data map entry @ 0x%x: expected 1003, found 2004\n", firstItem)}})},
        {"a parameter entry aimed at a set", at(dir + 44, classSet),
         dirRefused({{E, textf("Unexpected data map entry @ 0x%x: expected 1002, found 1003\n", classSet)}})},
        {"the class's set aimed at a ref list", at(dir, refList),
         dirRefused({{E, textf("Unexpected data map entry @ 0x%x: expected 1003, found 1002\n", refList)}})},
        {"the first entry of another class: the class definition fails", at(dir + 16, otherField),
         crossRefused({{E, "Invalid annotations_directory_item\n"}}, 0, ref.classPlace("Lpkg/A;").defOffset,
                      kMapClassDefs)},
        {"a later entry of another class: no text of its own", at(dir + 32, otherMethod), dirRefused({})},
        {"two annotations of one type", classSetEntries(1, 1, 3),
         setRefused({{E, textf("Out-of-order entry types: 0x%x then 0x%x\n", firstType, firstType)}})},
        {"an entry of 0 between two", classSetEntries(1, 0, 3), {}, 0},
        {"an entry of 0 left out of the order: the next compared with the one before it", classSetEntries(1, 0, 1),
         setRefused({{E, textf("Out-of-order entry types: 0x%x then 0x%x\n", firstType, firstType)}})},
        {"a set entry aimed at a set", at(classSet + 4, fieldSet),
         setRefused({{E, textf("Unexpected data map entry @ 0x%x: expected 2004, found 1003\n", fieldSet)}})},
        {"a ref list entry aimed at an annotation", at(refList + 4, firstItem),
         crossRefused({{E, textf("Unexpected data map entry @ 0x%x: expected 1003, found 2004\n", firstItem)}}, 0,
                      refList, kMapAnnotationSetRefList)},
    });
}

}  // namespace
