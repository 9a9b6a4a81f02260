// make-fuzz-seeds OUT: writes the seed corpora of the fuzz targets, one
// directory per target under OUT, made by the test image builder, the
// optimised file builder and Python's zipfile:
//   verify/  valid plain images and optimised files
//   zip/     archives, stored and deflated, with and without "classes.kiv"
//   pipeline/ each image and file under a plain name and each archive under
//            an archive name, under every option set
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/pipeline_input.h"
#include "support/every_format_code.h"
#include "support/image_builder.h"
#include "support/opt_file_builder.h"
#include "support/run_tool.h"
#include "support/sample_image.h"
#include "support/zip_helpers.h"

using namespace kiv::model;

using namespace kivtest;

namespace {

constexpr const char* kObject = "Lkarn/lang/Object;";
constexpr const char* kLib = "La/Lib;";
constexpr const char* kIface = "Lother/Shape;";
constexpr const char* kRich = "Lpkg/Rich;";
constexpr const char* kInner = "Lpkg/Rich$Inner;";
constexpr const char* kMarker = "Lpkg/Marker;";

// One corpus file. The name becomes its file name, and pipelineInputs puts the option set's number
// before it.
struct Seed {
    std::string name;
    Bytes bytes;
};

// The class that the rich class extends and calls into. Its methods are native or abstract, so
// none needs code. Their names and prototypes are repeated in everyFormatMethod and addRich and
// have to change together with those.
void addLibrary(ImageBuilder& b) {
    ClassDef& lib = b.addClass(kLib, kAccPublic | kAccAbstract);
    lib.superclass = kObject;
    lib.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor | kAccNative);
    lib.directMethod("call0", protoOf("()V"), kAccPublic | kAccStatic | kAccNative);
    // One parameter of each primitive type. The long and the double take two registers each, so a
    // call passes 10 registers for 8 parameters.
    lib.directMethod("call1", protoOf("(ZBSCIJFD)Lkarn/lang/Object;"), kAccPublic | kAccStatic | kAccNative);
    lib.virtualMethod("area", protoOf("()I"), kAccPublic | kAccAbstract);
}

void addInterface(ImageBuilder& b) {
    ClassDef& shape = b.addClass(kIface, kAccPublic | kAccInterface | kAccAbstract);
    shape.superclass = kObject;
    shape.staticField("SIDES", "I", kAccPublic | kAccFinal);
    // Values pair with static fields by position, so this 4 is the value of SIDES.
    shape.staticValues = {EncodedValue::ofInt(4)};
    shape.virtualMethod("area", protoOf("()I"), kAccPublic | kAccAbstract);
    b.addClass(kMarker, kAccPublic | kAccInterface | kAccAbstract | kAccAnnotation).emptyClassData = true;
}

// Static fields named so that their order is the order of their values.
void addStaticValues(ClassDef& cls) {
    // The first entry has to stay the one of type B: the enum values here and in addRich's
    // annotation refer to field s00 with that type.
    const std::pair<const char*, EncodedValue> values[] = {
        {"B", EncodedValue::ofByte(-5)},
        {"S", EncodedValue::ofShort(-300)},
        {"C", EncodedValue::ofChar(0x263a)},
        {"I", EncodedValue::ofInt(-70000)},
        {"J", EncodedValue::ofLong(0x123456789abcLL)},
        {"F", EncodedValue::ofFloat(1.5f)},
        {"D", EncodedValue::ofDouble(-2.25)},
        {"Lkarn/lang/String;", EncodedValue::ofString("text \xe2\x98\xba")},
        {"Lkarn/lang/Class;", EncodedValue::ofType(kLib)},
        {"Lkarn/lang/reflect/Field;", EncodedValue::ofField({kRich, "count", "I"})},
        {"Lkarn/lang/reflect/Method;", EncodedValue::ofMethod({kLib, "call0", protoOf("()V")})},
        {"Lpkg/Rich;", EncodedValue::ofEnum({kRich, "s00", "B"})},
        {"[I", EncodedValue::ofArray({EncodedValue::ofInt(1), EncodedValue::ofInt(2)})},
        {"Lpkg/Marker;", EncodedValue::ofAnnotation(kMarker, {{"value", EncodedValue::ofBoolean(true)}})},
        {"Lkarn/lang/Object;", EncodedValue::ofNull()},
        {"Z", EncodedValue::ofBoolean(true)},
    };
    int i = 0;
    for (const auto& [type, value] : values) {
        // Two digits keep the names in numeric order: 9 gives s09 and 10 gives s10, where a bare
        // s10 would sort before s9. This holds for up to 20 values, as an index of 20 would give
        // s10 a second time.
        const std::string name = std::string(i < 10 ? "s0" : "s1") + std::to_string(i % 10);
        cls.staticField(name, type, i % 2 == 0 ? kAccPublic | kAccFinal : kAccPrivate);
        // Added in step with the field, so both lists keep the same length and order.
        cls.staticValues.push_back(value);
        ++i;
    }
}

// Takes the instructions from everyFormatCode and hangs tries, handlers and debug info on them.
// The addresses below are written out by hand, so a change to the layout of that code means going
// through them again.
CodeDef everyFormatMethod() {
    // The methods that the invoke instructions name; addLibrary declares all three with these
    // prototypes.
    const std::vector<MethodRef> callees = {
        {kLib, "call0", protoOf("()V")},
        {kLib, "call1", protoOf("(ZBSCIJFD)Lkarn/lang/Object;")},
        {kLib, "<init>", protoOf("()V")},
    };
    CodeDef code = everyFormatCode(kRich, callees, {kRich, "count", "I"}, {kRich, "name", "Lkarn/lang/String;"},
                                   "every", 3)
                       .code;
    // Tries, handlers and debug entries at instruction starts of that code.
    code.handlers = {{.catches = {{"Lkarn/lang/Exception;", 0x15}, {"Lkarn/io/IOException;", 0x17}}},
                     {.catchAll = 0x6a}};
    // The ranges are in ascending order and do not overlap. The second covers 0x15 to 0x19 and the
    // third starts right after it at 0x1a; both share the catch-all handler, while the first uses
    // the two typed catches.
    code.tries = {{.startAddr = 0, .insnCount = 0x0b, .handler = 0},
                  {.startAddr = 0x15, .insnCount = 5, .handler = 1},
                  {.startAddr = 0x1a, .insnCount = 4, .handler = 1}};
    // One name for each parameter of the method, which addRich declares as (ILkarn/lang/String;)V;
    // the second is left unnamed.
    code.debugInfo = DebugInfo{.lineStart = 10, .parameterNames = {"count", std::nullopt}};
    // Addresses only rise, from 0 to 0x6a, while lines also fall: 12 is followed by 11, and 300
    // less 290 gives 10 before the last entry goes to 2. Register 3 is ended before it is
    // restarted, and the source file is set and then cleared again.
    code.debugInfo->prologueEnd()
        .position(0, 10)
        .startLocal(3, "i", "I")
        .startLocalExtended(4, "list", "Lkarn/util/List;", "Lkarn/util/List<Lkarn/lang/String;>;")
        .position(7, 12)
        .endLocal(3)
        .position(9, 11)
        .restartLocal(3)
        .setFile("Other.karn")
        .position(0x15, 300)
        .advanceLine(-290)
        .setFile(std::nullopt)
        .epilogueBegin()
        .position(0x6a, 2);
    return code;
}

void addRich(ImageBuilder& b) {
    ClassDef& rich = b.addClass(kRich, kAccPublic | kAccFinal);
    rich.superclass = kLib;
    rich.interfaces = {kIface, "Lkarn/io/Serializable;"};
    rich.sourceFile = "Rich.karn";
    rich.annotations = {{.visibility = kVisibilityRuntime,
                         .type = kMarker,
                         .elements = {{"value", EncodedValue::ofEnum({kRich, "s00", "B"})},
                                      {"id", EncodedValue::ofInt(7)}}},
                        {.visibility = kVisibilitySystem,
                         .type = "Lkarn/meta/Signature;",
                         .elements = {{"value", EncodedValue::ofArray({EncodedValue::ofString("<T:"),
                                                                       EncodedValue::ofString(">")})}}}};
    addStaticValues(rich);
    rich.instanceFields.push_back(
        {.name = "count", .type = "I", .accessFlags = kAccProtected, .annotations = {{.type = kMarker}}});
    rich.instanceField("name", "Lkarn/lang/String;", kAccPrivate).instanceField("table", "[[J", kAccPublic);

    CodeDef init;
    // The invoke passes one register, the object itself.
    init.outs = 1;
    init.insns = {0x1070, 0x0000, 0x0000, 0x000e};  // invoke-direct {v0}, La/Lib;.<init>:()V; return-void
    // Code unit 1 is left zero above and stands for the method index, which this reference
    // supplies. Unit 0 holds the opcode and argument count, unit 2 the argument registers.
    init.methodAt(1, {kLib, "<init>", protoOf("()V")});
    rich.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, init);
    rich.directMethod("every", protoOf("(ILkarn/lang/String;)V"), kAccPublic | kAccStatic, everyFormatMethod());
    // Appended as a whole because it carries parameter annotations: an empty list for the long,
    // one marker for the string.
    rich.directMethods.push_back({.name = "hidden",
                                  .proto = protoOf("(JLkarn/lang/String;)V"),
                                  .accessFlags = kAccPrivate | kAccNative,
                                  .parameterAnnotations = {{}, {{.type = kMarker}}}});

    CodeDef area;
    // v0 takes the result and v1 holds the object, as arguments arrive in the highest registers.
    area.registers = 2;
    area.insns = {0x1052, 0x0000, 0x00b2, 0x000f};  // iget v0, v1, count; mul-int/2addr v0, v0; return v0
    area.fieldAt(1, {kRich, "count", "I"});
    area.debugInfo = DebugInfo{.lineStart = 40};
    // The iget fills units 0 and 1, the multiplication unit 2 and the return unit 3. The local
    // result therefore starts at address 3, once v0 holds the product.
    area.debugInfo->position(0, 40).advancePc(3).startLocal(0, "result", "I").position(3, 41);
    rich.virtualMethods.push_back(
        {.name = "area", .proto = protoOf("()I"), .accessFlags = kAccPublic, .code = area,
         .annotations = {{.visibility = kVisibilityBuild, .type = kMarker}}});
    rich.virtualMethod("sum", protoOf("([I)J"), kAccProtected | kAccVarargs | kAccAbstract);

    ClassDef& inner = b.addClass(kInner, kAccPrivate | kAccStatic);
    inner.superclass = kObject;
    inner.emptyClassData = true;
}

// Every class, interface and annotation kind, every instruction format,
// static values of every type, annotations, tries and debug info.
ImageBuilder richBuilder() {
    // Called anew for the image and for its register maps, which are matched by position. Each
    // call has to add the same classes and methods in the same order, or the maps would belong to
    // other methods.
    ImageBuilder b;
    addInterface(b);
    addLibrary(b);
    addRich(b);
    return b;
}

BuiltImage richImage() {
    return richBuilder().build();
}

// The least an image holds: one class without members.
BuiltImage tinyImage() {
    ImageBuilder b;
    b.addClass("LTiny;").emptyClassData = true;
    return b.build();
}

// Register maps for every method of the rich image, of each format in turn.
Bytes richRegisterMaps() {
    const ImageBuilder b = richBuilder();
    std::vector<ClassRegisterMaps> classes;
    int turn = 0;
    for (const ClassDef& cls : b.classes) {
        ClassRegisterMaps maps;
        // A class marked as having no class data has no methods to map, so its entry is marked
        // absent but keeps its place in the list.
        maps.present = !cls.emptyClassData;
        const size_t methods = cls.directMethods.size() + cls.virtualMethods.size();
        // The turn runs on from class to class instead of starting again, so classes with few
        // methods still take part in the rotation. With the ten methods of the rich classes it
        // goes from 0 to 9, and each of the four cases comes up at least twice.
        for (size_t i = 0; i < methods; ++i, ++turn) {
            kivtest::MethodRegisterMap map;
            switch (turn % 4) {
            case 0:
                // Each entry is an address with its register bits, and regWidth is the number of
                // bytes of bits: two here.
                map = {.format = kRegisterMapCompact8, .regWidth = 2, .entries = {{0, {0x01, 0x80}}, {3, {0xff, 0x00}}}};
                break;
            case 1:
                // Both addresses are above 0xff, so they need the 16-bit form.
                map = {.format = kRegisterMapCompact16, .regWidth = 1, .entries = {{0x0102, {0x05}}, {0x0300, {0x0a}}}};
                break;
            case 2:
                // The entries are given as ready compressed bytes, so their count has to be stated
                // separately.
                map = {.format = kRegisterMapDifferential, .regWidth = 3, .entryCount = 2, .compressed = {0x85, 0x11, 0x22}};
                break;
            default:
                map = {.format = kRegisterMapNone};
                break;
            }
            maps.methods.push_back(map);
        }
        classes.push_back(maps);
    }
    return buildRegisterMapPool(classes);
}

std::vector<Seed> plainImages() {
    return {{"sample.kiv", buildSampleImage().bytes}, {"rich.kiv", richImage().bytes}, {"tiny.kiv", tinyImage().bytes}};
}

std::vector<Seed> optimisedFiles() {
    OptFileContents contents;
    // The register maps are made for the rich image, so these contents go with opt-rich.kiv alone.
    // The last chunk has three bytes, a length that is no multiple of four.
    contents.chunks = {{chunkTag("CLKP"), {1, 0, 0, 0, 2, 0, 0, 0}},
                       {chunkTag("RMAP"), richRegisterMaps()},
                       {chunkTag("XTRA"), {9, 9, 9}}};
    // archives takes the rich file by its index 1, so the order of the two matters.
    return {{"opt-sample.kiv", buildOptFile(buildSampleImage().bytes).bytes},
            {"opt-rich.kiv", buildOptFile(richImage().bytes, contents).bytes}};
}

// Has Python write each archive into the scratch directory and reads it back at once, so the seeds
// no longer depend on that directory when this returns.
std::vector<Seed> archives(const std::string& scratch) {
    const Bytes sample = buildSampleImage().bytes;
    const Bytes rich = richImage().bytes;
    const Bytes optRich = optimisedFiles()[1].bytes;
    const std::string manifest = "Manifest-Version: 1.0\nCreated-By: make-fuzz-seeds\n";
    struct Archive {
        const char* name;
        std::vector<ZipMember> members;
        ZipBuildOptions options;
    };
    // Between them the archives hold the member stored, deflated among other members, as an
    // optimised file, under another name, and not at all.
    const std::vector<Archive> made = {
        {"stored.zup", {{"classes.kiv", sample, false}}, {}},
        {"deflated.jar",
         {{"res/notes.txt", Bytes(manifest.begin(), manifest.end()), true},
          {"classes.kiv", rich, true},
          {"res/raw/noise.bin", noiseBytes(64), false}},
         {}},
        {"descriptors.zip", {{"classes.kiv", optRich, true}}, {{'s', 'e', 'e', 'd'}, true}},
        {"no-member.zip", {{"other.kiv", sample, false}}, {}},
        {"empty.zip", {}, {}},
    };
    std::vector<Seed> out;
    for (const Archive& a : made) {
        const std::string path = scratch + "/" + a.name;
        makeZipWithPython(path, a.members, a.options);
        out.push_back({a.name, readFile(path)});
    }
    return out;
}

// The images under their plain names and the archives under archive names,
// each under every option set.
std::vector<Seed> pipelineInputs(const std::vector<Seed>& images, const std::vector<Seed>& archived) {
    std::vector<Seed> out;
    for (int set = 0; set < kPipelineOptionSets; ++set) {
        for (bool archiveName : {false, true}) {
            for (const Seed& s : archiveName ? archived : images) {
                // Option set 2 under an archive name gives 2 + 6 = 8, which the target reads back
                // as 8 % 6 = 2 and 8 / 6 = 1. With false as the last argument, every seed has its
                // sizes and checksums repaired first.
                Bytes input{pipelineSelector(set, archiveName, false)};
                input.insert(input.end(), s.bytes.begin(), s.bytes.end());
                // Images and archives share one directory here, so their names must differ from
                // each other. The set's number keeps the copies of one seed apart, as in
                // 2-stored.zup.
                out.push_back({std::to_string(set) + "-" + s.name, std::move(input)});
            }
        }
    }
    return out;
}

void writeCorpus(const std::string& dir, const std::vector<Seed>& seeds) {
    // The result is not looked at, so a directory from an earlier run is used again, and files in
    // it under other names stay.
    mkdir(dir.c_str(), 0755);
    for (const Seed& s : seeds) writeFile(dir + "/" + s.name, s.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds OUT\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::string scratch = makeTempDir();
    try {
        // Has to come before the corpora, since mkdir makes one level at a time; the parent of OUT
        // must exist already.
        mkdir(out.c_str(), 0755);
        std::vector<Seed> images = plainImages();
        // The optimised files join the plain images, so both the verify and the pipeline corpus
        // get them.
        for (Seed& s : optimisedFiles()) images.push_back(std::move(s));
        const std::vector<Seed> archived = archives(scratch);
        writeCorpus(out + "/verify", images);
        writeCorpus(out + "/zip", archived);
        writeCorpus(out + "/pipeline", pipelineInputs(images, archived));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-fuzz-seeds: %s\n", e.what());
        // The scratch directory goes on this path too, while corpora already written stay under
        // OUT.
        removeTree(scratch);
        return 1;
    }
    removeTree(scratch);
    return 0;
}
