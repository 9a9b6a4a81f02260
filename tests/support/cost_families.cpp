#include "support/cost_families.h"

#include <algorithm>
#include <stdexcept>

#include "support/opt_file_builder.h"
#include "support/run_tool.h"
#include "support/zip_helpers.h"

using namespace kiv::model;

using kivtest::BuiltImage;
using kivtest::Bytes;
using kivtest::ClassDef;
using kivtest::CodeDef;
using kivtest::DebugInfo;
using kivtest::ImageBuilder;
using kivtest::MapSection;
using kivtest::MethodRef;
using kivtest::appendUleb128;
using kivtest::protoOf;

namespace {

constexpr uint16_t kReturnVoid = 0x000e;

// A count of items or bytes derived from a size: at least one, and small
// enough that the image's offsets stay 32-bit.
uint32_t count32(uint64_t n) {
    return static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, UINT32_MAX / 4));
}

// The image with the items of its last data section (the one just before
// the map list, of type `type`) replaced by `items`, `count` of them, and
// the map list laid out again after them: offsets before the section stay
// as they are, the header's sizes and the checksum are set again.
BuiltImage withLastSection(BuiltImage image, uint16_t type, const Bytes& items, uint32_t count) {
    std::vector<MapSection>& records = image.sections;
    if (records.size() < 2 || records[records.size() - 2].type != type)
        throw std::logic_error("cost family: the section is not the last before the map list");
    MapSection& section = records[records.size() - 2];
    section.count = count;
    Bytes& bytes = image.bytes;
    bytes.resize(section.offset);
    bytes.insert(bytes.end(), items.begin(), items.end());
    kivtest::padTo(bytes, 4);
    const auto mapOff = static_cast<uint32_t>(bytes.size());
    records.back().offset = mapOff;
    bytes.resize(bytes.size() + 4 + 12 * records.size());
    image.setU32(mapOff, static_cast<uint32_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        const auto at = static_cast<uint32_t>(mapOff + 4 + 12 * i);
        image.setU16(at, records[i].type);
        image.setU32(at + 4, records[i].count);
        image.setU32(at + 8, records[i].offset);
    }
    const uint32_t fileSize = image.size();
    image.setU32(0x20, fileSize);
    image.setU32(0x34, mapOff);
    image.setU32(0x68, fileSize - image.u32(0x6c));
    image.fixChecksum();
    return image;
}

// A class data item of one list: `entries` copies of one entry after the
// first (whose index difference is the index itself, the others' 0).
Bytes repeatedEntries(uint32_t counts[4], uint32_t index, const Bytes& rest, uint32_t entries) {
    Bytes item;
    for (int i = 0; i < 4; ++i) appendUleb128(item, counts[i]);
    appendUleb128(item, index);
    item.insert(item.end(), rest.begin(), rest.end());
    for (uint32_t n = 1; n < entries; ++n) {
        item.push_back(0);
        item.insert(item.end(), rest.begin(), rest.end());
    }
    return item;
}

// A static method of no arguments whose code is one return-void.
CodeDef returnVoid(uint16_t registers = 0) {
    CodeDef code;
    code.registers = registers;
    code.insns = {kReturnVoid};
    return code;
}

const uint32_t kStaticFlags = kAccPublic | kAccStatic;

std::string numbered(const char* prefix, uint32_t n) {
    return prefix + std::to_string(n);
}

}  // namespace

// Entries and stream share the file half and half: the builder lays out
// the class data with one entry, which is then written again with all.
Bytes costSharedCodeItem(uint64_t size) {
    const uint32_t streamBytes = count32(size / 2);
    ImageBuilder builder;
    ClassDef& cls = builder.addClass("Lcost/SharedCode;");
    CodeDef code = returnVoid();
    code.debugInfo = DebugInfo{};
    code.debugInfo->rawOps(Bytes(streamBytes, kDbgSetPrologueEnd));
    cls.directMethod("run", protoOf("()V"), kStaticFlags, std::move(code));
    BuiltImage image = builder.build();

    const MethodRef run{"Lcost/SharedCode;", "run", protoOf("()V")};
    const uint32_t codeOff = image.codeItemOffset(run);
    Bytes rest;
    appendUleb128(rest, kStaticFlags);
    appendUleb128(rest, codeOff);
    const uint32_t entries = count32((size - std::min<uint64_t>(size, image.size())) / (1 + rest.size()));
    uint32_t counts[4] = {0, 0, entries, 0};
    const Bytes item = repeatedEntries(counts, image.methodIndex(run), rest, entries);
    return withLastSection(std::move(image), kMapClassData, item, 1).bytes;
}

// Methods and stream share the file half and half: every code item but
// the first is made to name the first one's stream.
Bytes costSharedDebugInfo(uint64_t size) {
    // A method takes its id (8 bytes), its name's id and data (about 12),
    // a code item (20) and its class data entry (5).
    const uint32_t methods = count32(size / 2 / 45);
    const uint32_t streamBytes = count32(size / 2);
    ImageBuilder builder;
    ClassDef& cls = builder.addClass("Lcost/SharedDebug;");
    for (uint32_t m = 0; m < methods; ++m) {
        CodeDef code = returnVoid();
        if (m == 0) {
            code.debugInfo = DebugInfo{};
            code.debugInfo->rawOps(Bytes(streamBytes, kDbgSetPrologueEnd));
        }
        cls.directMethod(numbered("m", m), protoOf("()V"), kStaticFlags, std::move(code));
    }
    BuiltImage image = builder.build();
    const auto ref = [](uint32_t m) { return MethodRef{"Lcost/SharedDebug;", numbered("m", m), protoOf("()V")}; };
    const uint32_t debugInfoOff = image.methodPlace(ref(0)).debugInfoOff;
    for (uint32_t m = 1; m < methods; ++m) image.setU32(image.codeItemOffset(ref(m)) + 8, debugInfoOff);
    image.fixChecksum();
    return image.bytes;
}

// Fields and definitions share the file half and half: every definition
// but the first is made to name the first one's class data, and every pool
// entry the first one's class map.
Bytes costOptSharedClassData(uint64_t size) {
    // A field takes its id (8), its name's id and data (about 12) and its
    // entry (2); a class definition 32 bytes and its pool offset 4.
    const uint32_t fields = count32(size / 2 / 22);
    const uint32_t definitions = count32(size / 2 / 36);
    ImageBuilder builder;
    for (uint32_t d = 0; d < definitions; ++d) builder.addClass("Lcost/Shared;").superclass = "Lkarn/lang/Object;";
    ClassDef& first = builder.classes.front();
    for (uint32_t f = 0; f < fields; ++f) first.instanceField(numbered("f", f), "I", kAccPrivate);
    BuiltImage image = builder.build();
    const uint32_t classDataOff = image.classDefs[0].classDataOff;
    for (uint32_t d = 1; d < definitions; ++d) image.setU32(image.classDefs[d].defOffset + 24, classDataOff);
    image.fixChecksum();

    std::vector<kivtest::ClassRegisterMaps> maps(definitions);
    for (uint32_t d = 1; d < definitions; ++d) maps[d].present = false;
    Bytes pool = kivtest::buildRegisterMapPool(maps);
    const Bytes shared(pool.begin() + 4, pool.begin() + 8);  // the first class's map offset
    for (uint32_t d = 1; d < definitions; ++d) std::copy(shared.begin(), shared.end(), pool.begin() + 4 + 4 * d);
    kivtest::OptFileContents contents;
    contents.chunks.push_back({kivtest::chunkTag("RMAP"), std::move(pool)});
    return kivtest::buildOptFile(image.bytes, contents).bytes;
}

// Fields and run share the file half and half: the run follows the map
// list, and the names' string ids are made to point at its start.
Bytes costOptUnterminatedStrings(uint64_t size) {
    // A field takes its id (8), its name's id and data (about 12) and its
    // entry (2).
    const uint32_t fields = count32(size / 2 / 22);
    const uint32_t runBytes = count32(size / 2);
    ImageBuilder builder;
    ClassDef& cls = builder.addClass("Lcost/Names;");
    for (uint32_t f = 0; f < fields; ++f) cls.instanceField(numbered("f", f), "I", kAccPublic);
    BuiltImage image = builder.build();
    const uint32_t runOff = image.size();
    image.bytes.resize(runOff + runBytes, 'x');
    std::fill(image.bytes.begin() + runOff, image.bytes.begin() + runOff + runBytes / 2, 0xff);
    image.setU32(0x20, image.size());
    const uint32_t stringIdsOff = image.u32(0x3c);
    for (uint32_t f = 0; f < fields; ++f) image.setU32(stringIdsOff + 4 * image.stringIndex(numbered("f", f)), runOff);
    image.fixChecksum();
    return kivtest::buildOptFile(image.bytes).bytes;
}

// The builder's class data of one field is written again with as many
// entries as the size leaves room for.
Bytes costRepeatedField(uint64_t size) {
    ImageBuilder builder;
    builder.addClass("Lcost/Fields;").instanceField("value", "I", kAccPublic);
    BuiltImage image = builder.build();
    const uint32_t fieldIdx = image.fieldIndex({"Lcost/Fields;", "value", "I"});
    const uint32_t entries = count32((size - std::min<uint64_t>(size, image.size())) / 2);
    uint32_t counts[4] = {0, entries, 0, 0};
    const Bytes item = repeatedEntries(counts, fieldIdx, {kAccPublic}, entries);
    return withLastSection(std::move(image), kMapClassData, item, 1).bytes;
}

// The builder's encoded array section of one item is written again as
// one-byte items.
Bytes costOneByteItems(uint64_t size) {
    ImageBuilder builder;
    builder.addClass("Lcost/Arrays;").staticValues = {kivtest::EncodedValue::ofNull()};
    BuiltImage image = builder.build();
    const uint32_t items = count32(size - std::min<uint64_t>(size, image.size()));
    return withLastSection(std::move(image), kMapEncodedArray, Bytes(items, 0), items).bytes;
}

// The static values are written raw: one array holding the nested ones.
Bytes costNestedArray(uint64_t size) {
    const uint32_t levels = count32(size / 2);
    Bytes nested;
    nested.reserve(2 * size_t{levels});
    for (uint32_t l = 1; l < levels; ++l) nested.insert(nested.end(), {kivtest::EncodedValue::kArray, 1});
    nested.insert(nested.end(), {kivtest::EncodedValue::kArray, 0});
    ImageBuilder builder;
    builder.addClass("Lcost/Nested;").staticValues = {kivtest::EncodedValue::ofRaw(std::move(nested))};
    return builder.build().bytes;
}

// The stream is written raw, with the indices of its texts taken from a
// first build of the same texts.
Bytes costRestartedLocal(uint64_t size) {
    ImageBuilder builder;
    builder.addString("x");
    builder.addType("I");
    ClassDef& cls = builder.addClass("Lcost/Locals;");
    CodeDef code = returnVoid(1);
    code.debugInfo = DebugInfo{};
    cls.directMethod("run", protoOf("()V"), kStaticFlags, code);
    // The same texts in both builds, so the indices the first gives are
    // those of the second.
    const BuiltImage indices = builder.build();
    Bytes start = {kDbgStartLocal, 0};
    appendUleb128(start, indices.stringIndex("x") + 1);
    appendUleb128(start, indices.typeIndex("I") + 1);
    const uint32_t starts = count32(size / start.size());
    Bytes ops;
    ops.reserve(start.size() * starts);
    for (uint32_t n = 0; n < starts; ++n) ops.insert(ops.end(), start.begin(), start.end());
    cls.directMethods.front().code->debugInfo->rawOps(std::move(ops));
    return builder.build().bytes;
}

// Each stream is laid out by the builder for its first method; the second
// method's code item, built without one, is made to name it.
Bytes costManyRegisterStreams(uint64_t size) {
    // Registers from 128 on, each end taking its opcode and a two-byte number.
    constexpr uint32_t kFirstRegister = 128;
    constexpr uint32_t kEnds = 2000;
    // A stream's two methods take about 90 bytes besides it.
    const uint32_t streams = count32(size / (3 * kEnds + 90));
    Bytes ops;
    for (uint32_t reg = kFirstRegister; reg < kFirstRegister + kEnds; ++reg) {
        ops.push_back(kDbgEndLocal);
        appendUleb128(ops, reg);
    }
    ImageBuilder builder;
    ClassDef& cls = builder.addClass("Lcost/Registers;");
    for (uint32_t s = 0; s < streams; ++s) {
        CodeDef named = returnVoid(kFirstRegister + kEnds);
        named.debugInfo = DebugInfo{};
        named.debugInfo->rawOps(ops);
        cls.directMethod(numbered("a", s), protoOf("()V"), kStaticFlags, std::move(named));
        cls.directMethod(numbered("b", s), protoOf("()V"), kStaticFlags, returnVoid(kFirstRegister + kEnds));
    }
    BuiltImage image = builder.build();
    const auto ref = [](const char* prefix, uint32_t s) {
        return MethodRef{"Lcost/Registers;", numbered(prefix, s), protoOf("()V")};
    };
    for (uint32_t s = 0; s < streams; ++s)
        image.setU32(image.codeItemOffset(ref("b", s)) + 8, image.methodPlace(ref("a", s)).debugInfoOff);
    image.fixChecksum();
    return image.bytes;
}

// Each list is its number's three digits of base 100 after 16 times the
// first type.
Bytes costManyLongLists(uint64_t size) {
    constexpr uint32_t kTypes = 100;
    // A prototype's id (12 bytes) and its list (44).
    const uint32_t lists = static_cast<uint32_t>(std::clamp<uint64_t>(size / 56, 1, kTypes * kTypes * kTypes));
    std::vector<std::string> types;
    for (uint32_t t = 0; t < kTypes; ++t) types.push_back(numbered("Lcost/T", 100 + t) + ";");
    ImageBuilder builder;
    builder.addClass("Lcost/Lists;");
    for (uint32_t n = 0; n < lists; ++n) {
        std::vector<std::string> parameters(16, types[0]);
        for (uint32_t digit = kTypes * kTypes; digit != 0; digit /= kTypes) parameters.push_back(types[n / digit % kTypes]);
        builder.addProto({"V", std::move(parameters)});
    }
    return builder.build().bytes;
}

// The descriptor is (parameters) x (type length) bytes, from an image of
// about (3 x parameters) + (type length) bytes. The parameter list is built
// of a short type and then made to name the long one, which keeps the
// builder's own records small.
Bytes costHugeDescriptor(uint64_t size) {
    const uint32_t parameters = count32(size / 7);
    const uint32_t typeLength = count32(std::max<uint64_t>(size, 3 * uint64_t{parameters} + 1200) -
                                        3 * uint64_t{parameters} - 1000);
    const std::string wide = "Lcost/" + std::string(std::max<uint32_t>(typeLength, 8) - 7, 'W') + ";";
    const kivtest::Proto proto{"V", std::vector<std::string>(parameters, "Lcost/T;")};
    ImageBuilder builder;
    builder.addType(wide);
    builder.addClass("Lcost/Wide;").directMethod("wide", proto, kStaticFlags | kAccNative);
    BuiltImage image = builder.build();
    // The list built of the short type, made to name the long one.
    const uint32_t list = image.parametersOffset(proto);
    const uint32_t wideIdx = image.typeIndex(wide);
    for (uint32_t p = 0; p < parameters; ++p) image.setU16(list + 4 + 2 * p, static_cast<uint16_t>(wideIdx));
    image.fixChecksum();
    return image.bytes;
}

// The builder sorts the two strings; their ids are then exchanged.
Bytes costLongStringsOutOfOrder(uint64_t size) {
    const size_t length = count32(size / 2 > 64 ? size / 2 - 64 : 1);
    const std::string first = "long a" + std::string(length, 'a');
    const std::string second = "long b" + std::string(length, 'b');
    ImageBuilder builder;
    builder.addClass("Lcost/Order;");
    builder.addString(first);
    builder.addString(second);
    BuiltImage image = builder.build();
    image.swapIdItems(kMapStringIds, image.stringIndex(first), image.stringIndex(second));
    image.fixChecksum();
    return image.bytes;
}

namespace {

// Writes the archive: "classes.kiv" with the image first, then `count` - 1
// empty entries named as `kind` says ("same": "classes.kiv" again; "hash":
// 32-byte names of "Aa" and "BB" pairs, which share one hash).
constexpr const char* kZipScript = R"PY(
import itertools, sys, warnings, zipfile
warnings.filterwarnings('ignore')
out, image, kind, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def names():
    if kind == 'same':
        return itertools.repeat('classes.kiv')
    return (''.join(p) for p in itertools.product(('Aa', 'BB'), repeat=16))
with open(image, 'rb') as f:
    data = f.read()
when = (2020, 1, 1, 0, 0, 0)
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('classes.kiv', date_time=when), data)
    for name, _ in zip(names(), range(count - 1)):
        z.writestr(zipfile.ZipInfo(name, date_time=when), b'')
)PY";

Bytes zipOfEntries(const char* kind, uint32_t count) {
    ImageBuilder builder;
    builder.addClass("Lcost/Small;").superclass = "Lkarn/lang/Object;";
    const std::string dir = makeTempDir();
    writeFile(dir + "/classes.kiv", builder.build().bytes);
    std::string output;
    const int status = runCommand({"python3", "-c", kZipScript, dir + "/out.zip", dir + "/classes.kiv", kind,
                                   std::to_string(count)},
                                  "", &output);
    Bytes zip = status == 0 ? readFile(dir + "/out.zip") : Bytes();
    removeTree(dir);
    if (status != 0) throw std::runtime_error("zipfile failed: " + output);
    return zip;
}

constexpr uint64_t kMaxZipEntries = 65535;

}  // namespace

Bytes costZipSameNames(uint64_t size) {
    // An entry: a local header (30) and a central one (46), each with its
    // name (11).
    return zipOfEntries("same", static_cast<uint32_t>(std::clamp<uint64_t>(size / 98, 2, kMaxZipEntries)));
}

Bytes costZipSameHash(uint64_t size) {
    // An entry: the two headers, each with its name (32).
    return zipOfEntries("hash", static_cast<uint32_t>(std::clamp<uint64_t>(size / 140, 2, kMaxZipEntries)));
}

const std::vector<CostFamily>& costFamilies() {
    using Modes = std::vector<std::vector<std::string>>;
    const Modes every = {{}, {"-d"}, {"-f", "-h"}, {"-l", "xml"}, {"-c"}, {"-m"}};
    static const std::vector<CostFamily> families = {
        {"shared-code-item", "a", "cost.kiv", costSharedCodeItem, {{}, {"-d"}, {"-f", "-h"}}, true, 0, false},
        {"shared-debug-info", "b", "cost.kiv", costSharedDebugInfo, {{}}, true, 0, false},
        {"opt-shared-class-data", "c", "cost.kiv", costOptSharedClassData, {{"-m"}, {"-l", "xml"}, {"-h", "-l", "xml"}},
         true, 0, false},
        {"opt-unterminated-strings", "d", "cost.kiv", costOptUnterminatedStrings, {{}}, true, 0, false},
        {"zip-same-names", "e", "cost.zip", costZipSameNames, {{"-c"}}, true, 0, false},
        {"zip-same-hash", "e", "cost.zip", costZipSameHash, {{"-c"}}, true, 0, false},
        {"repeated-field", "f", "cost.kiv", costRepeatedField, {{"-c"}, {}}, true, 0, false},
        {"one-byte-items", "g", "cost.kiv", costOneByteItems, every, true, 0, false},
        {"nested-array", "h", "cost.kiv", costNestedArray, every, true, 0, false},
        {"restarted-local", "i", "cost.kiv", costRestartedLocal, {{}, {"-d"}}, true, 0, false},
        {"many-register-streams", "l", "cost.kiv", costManyRegisterStreams, {{}, {"-d"}}, true, 0, false},
        {"many-long-lists", "m", "cost.kiv", costManyLongLists, {{"-c"}}, true, 0, false},
        {"huge-descriptor", "j", "cost.kiv", costHugeDescriptor, {{}}, true, kHugeDescriptorSize, true},
        {"long-strings-out-of-order", "k", "cost.kiv", costLongStringsOutOfOrder, {{"-c"}}, false, 0, false},
    };
    return families;
}
