// The file headers and chunk list (-f), the class-definition headers (-h)
// and the register maps (-m), end to end.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/opt_file_builder.h"
#include "tool/driver.h"
#include "tool/output_capture.h"
#include "tool/settings_for.h"

using namespace kiv::model;
using namespace kiv::tool;

namespace {

using namespace kivtest;

// Digits is a least width, not a limit: a value that needs more digits is printed in full, so
// hex(0xfffffff0, 6) gives fffffff0. The buffer holds any 32-bit value as long as digits stays
// below 16.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// The value is read as a signed 32-bit number, as the expected dumps show sizes and offsets:
// 0xfffffff0 becomes -16 and 0xffffffff becomes -1.
std::string dec(uint32_t value) {
    return std::to_string(static_cast<int32_t>(value));
}

// The line that the dump of an image begins with.
std::string opened(const std::string& path) {
    return fill("Opened '{path}', KIV version '035'\n", {{"path", path}});
}

// The lines that the handling of a file begins with.
std::string progress(const std::string& path) {
    return fill("Processing '{path}'...\n", {{"path", path}}) + opened(path);
}

// The class printer's text of a public class without members, superclass
// or source file.
std::string bareClassText(int index, const std::string& descriptor) {
    return fill(R"(Class #{index}            -
  Class descriptor  : '{descriptor}'
  Access flags      : 0x0001 (PUBLIC)
  Interfaces        -
  Static fields     -
  Instance fields   -
  Direct methods    -
  Virtual methods   -
  source_file_idx   : -1 (unknown)

)",
                {{"index", std::to_string(index)}, {"descriptor", descriptor}});
}

// The -f block of an optimised header, as kivHeaderBlock is of the inner one.
std::string optHeaderBlock(const OptimizedHeader& h, const TemplateValues& shown = {}) {
    return fillShown(R"(Optimized KIV file header:
magic               : 'kiw\n036\0'
kiv_offset          : {kiv_offset}
kiv_length          : {kiv_length}
deps_offset         : {deps_offset}
deps_length         : {deps_length}
opt_offset          : {opt_offset}
opt_length          : {opt_length}
flags               : {flags}
checksum            : {checksum}

)",
                     {{"kiv_offset", decimalAndHex(h.kivOffset)},
                      {"kiv_length", dec(h.kivLength)},
                      {"deps_offset", decimalAndHex(h.depsOffset)},
                      {"deps_length", dec(h.depsLength)},
                      {"opt_offset", decimalAndHex(h.optOffset)},
                      {"opt_length", dec(h.optLength)},
                      {"flags", hex(h.flags, 8)},
                      {"checksum", hex(h.checksum, 8)}},
                     shown);
}

// One class without members, superclass or source file, so that its class text is exactly
// bareClassText(0, "LSolo;").
BuiltImage soloImage() {
    ImageBuilder b;
    b.addClass("LSolo;");
    return b.build();
}

// ---- Plain images ----------------------------------------------------------

// The smallest image: header, one string, one type, one class definition,
// the string data at 0x98 (8 bytes: the length, "LSolo;", the zero) and the
// map list of six records at 0xa0, to 0xec.
TEST_F(E2eTest, FileHeaderOfAPlainImage) {
    BuiltImage image = soloImage();
    const std::string path = put("solo.kiv", image.bytes);
    ToolResult r = runKivdump({"-f", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fill(R"(Processing '{path}'...
Opened '{path}', KIV version '035'
KIV file header:
magic               : 'kiv\n035\0'
checksum            : {checksum}
signature           : 0000...0000
file_size           : 236
header_size         : 112
link_size           : 0
link_off            : 0 (0x000000)
string_ids_size     : 1
string_ids_off      : 112 (0x000070)
type_ids_size       : 1
type_ids_off        : 116 (0x000074)
field_ids_size      : 0
field_ids_off       : 0 (0x000000)
method_ids_size     : 0
method_ids_off      : 0 (0x000000)
class_defs_size     : 1
class_defs_off      : 120 (0x000078)
data_size           : 84
data_off            : 152 (0x000098)

{class LSolo;})",
                          {{"path", path},
                           {"checksum", hex(image.header()->checksum, 8)},
                           {"class LSolo;", bareClassText(0, "LSolo;")}}));
}

// LSolo; has no class data and no superclass; La/Pair; extends it and has
// a static field, a native direct method and two abstract virtual ones.
// The type indices: I 0, LSolo; 1, La/Pair; 2, V 3.
TEST_F(E2eTest, ClassDefinitionHeaders) {
    ImageBuilder b;
    b.addClass("LSolo;");
    ClassDef& pair = b.addClass("La/Pair;", kAccPublic | kAccAbstract);
    pair.superclass = "LSolo;";
    pair.staticField("count", "I", kAccPublic);
    pair.directMethod("make", protoOf("()V"), kAccPublic | kAccStatic | kAccNative);
    pair.virtualMethod("first", protoOf("()I"), kAccPublic | kAccAbstract);
    pair.virtualMethod("second", protoOf("()I"), kAccPublic | kAccAbstract);
    BuiltImage image = b.build();
    ASSERT_EQ(image.typeIndex("LSolo;"), 1u);
    ASSERT_EQ(image.typeIndex("La/Pair;"), 2u);
    const uint32_t pairData = image.classPlace("La/Pair;").classDataOff;
    ASSERT_NE(pairData, 0u);

    const std::string path = put("pair.kiv", image.bytes);
    ToolResult r = runKivdump({"-h", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fill(R"(Processing '{path}'...
Opened '{path}', KIV version '035'
Class #0 header:
class_idx           : 1
access_flags        : 1 (0x0001)
superclass_idx      : -1
interfaces_off      : 0 (0x000000)
source_file_idx     : -1
annotations_off     : 0 (0x000000)
class_data_off      : 0 (0x000000)
static_fields_size  : 0
instance_fields_size: 0
direct_methods_size : 0
virtual_methods_size: 0

{class LSolo;}Class #1 header:
class_idx           : 2
access_flags        : 1025 (0x0401)
superclass_idx      : 1
interfaces_off      : 0 (0x000000)
source_file_idx     : -1
annotations_off     : 0 (0x000000)
class_data_off      : {class_data_off}
static_fields_size  : 1
instance_fields_size: 0
direct_methods_size : 1
virtual_methods_size: 2

Class #1            -
  Class descriptor  : 'La/Pair;'
  Access flags      : 0x0401 (PUBLIC ABSTRACT)
  Superclass        : 'LSolo;'
  Interfaces        -
  Static fields     -
    #0              : (in La/Pair;)
      name          : 'count'
      type          : 'I'
      access        : 0x0009 (PUBLIC STATIC)
  Instance fields   -
  Direct methods    -
    #0              : (in La/Pair;)
      name          : 'make'
      type          : '()V'
      access        : 0x0109 (PUBLIC STATIC NATIVE)
      code          : (none)
  Virtual methods   -
    #0              : (in La/Pair;)
      name          : 'first'
      type          : '()I'
      access        : 0x0401 (PUBLIC ABSTRACT)
      code          : (none)
    #1              : (in La/Pair;)
      name          : 'second'
      type          : '()I'
      access        : 0x0401 (PUBLIC ABSTRACT)
      code          : (none)
  source_file_idx   : -1 (unknown)

)",
                          {{"path", path},
                           {"class LSolo;", bareClassText(0, "LSolo;")},
                           {"class_data_off", decimalAndHex(pairData)}}));
}

// An image that is not wrapped as an optimised file has no chunk list and so no map pool. That is
// no error: the status is 0, the notice goes to standard output, and no class text follows.
TEST_F(E2eTest, RegisterMapsOfAPlainImage) {
    const std::string path = put("solo.kiv", soloImage().bytes);
    ToolResult r = runKivdump({"-m", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, progress(path) + "No register maps found\n");
}

// ---- An optimised file with register maps ----------------------------------

// La/Zero; and La/Tail; have no members; La/Maps; has the native direct
// methods d0, d1, d2 and the abstract virtual methods v0, v1, v2.
BuiltImage mapsImage() {
    ImageBuilder b;
    b.addClass("La/Zero;");
    // The reference is used only before the next addClass call, so nothing here depends on it
    // staying valid after another class is added.
    ClassDef& maps = b.addClass("La/Maps;", kAccPublic | kAccAbstract);
    // The numbered names make the order of the methods in the class data visible in the dump. The
    // pool stores its maps in that same order, direct methods first, with no names of its own.
    for (const char* name : {"d0", "d1", "d2"}) {
        maps.directMethod(name, protoOf("()V"), kAccPublic | kAccStatic | kAccNative);
    }
    for (const char* name : {"v0", "v1", "v2"}) maps.virtualMethod(name, protoOf("()V"), kAccPublic | kAccAbstract);
    b.addClass("La/Tail;");
    return b.build();
}

// For formats without entries the defaults do: kRegisterMapNone and unknown formats take a single
// format byte in the pool, as the offsets of d0 and d2 in mapsPool() show.
kivtest::MethodRegisterMap regMap(uint8_t format, uint8_t regWidth = 0, std::vector<RegisterMapEntry> entries = {}) {
    kivtest::MethodRegisterMap m;
    m.format = format;
    m.regWidth = regWidth;
    m.entries = std::move(entries);
    return m;
}

// The length must be at least 1, since the first byte is overwritten after the fill. Its top bit
// decides the address width that the dump assumes: with 10 entries of 3 register bytes, 0x85 gives
// two-byte addresses and 10 * (2 + 3) = 50 bytes, 0x05 gives one-byte addresses and 10 * (1 + 3) =
// 40. The filler 0x11 does not show in the output.
kivtest::MethodRegisterMap diffMap(uint8_t regWidth, uint16_t entryCount, uint8_t firstByte, size_t length) {
    kivtest::MethodRegisterMap m = regMap(kRegisterMapDifferential, regWidth);
    m.entryCount = entryCount;
    m.compressed.assign(length, 0x11);
    m.compressed[0] = firstByte;
    return m;
}

// Pool layout: the count and three offsets (16 bytes); La/Maps;'s class
// map at 16 with its maps from 20: d0 20, d1 21, d2 31, v0 32, v1 42, v2 67;
// La/Tail;'s class map at 92; 96 bytes in all.
Bytes mapsPool() {
    std::vector<ClassRegisterMaps> classes(3);
    // A class that is not present gets the offset 0 in the table, and the dump then prints its
    // name line and no methods.
    classes[0].present = false;
    // Five is wrong on purpose, as six maps follow: it brings out the discrepancy note, and the
    // expected text shows that the walk still goes by the 3 + 3 methods of the class data.
    classes[1].methodCount = 5;
    // The maps have no length of their own in the table, so each start follows from the sizes
    // before it. The second takes 4 bytes of head and 2 * (1 + 2) of entries, 10 in all, which
    // moves d2 from 21 to 31. A differential map takes 4 bytes of head, one length byte and 20 of
    // data, hence 25.
    classes[1].methods = {
        regMap(kRegisterMapNone),
        regMap(kRegisterMapCompact8, 2, {{0x00, {0x01, 0x02}}, {0x1a, {0x03, 0x04}}}),
        regMap(7),
        regMap(kRegisterMapCompact16, 1, {{0x1234, {0x05}}, {0x0005, {0x06}}}),
        diffMap(3, 10, 0x85, 20),
        diffMap(3, 10, 0x05, 20),
    };
    return buildRegisterMapPool(classes);
}

const char kMapsClassText[] = R"(Class #1            -
  Class descriptor  : 'La/Maps;'
  Access flags      : 0x0401 (PUBLIC ABSTRACT)
  Interfaces        -
  Static fields     -
  Instance fields   -
  Direct methods    -
    #0              : (in La/Maps;)
      name          : 'd0'
      type          : '()V'
      access        : 0x0109 (PUBLIC STATIC NATIVE)
      code          : (none)
    #1              : (in La/Maps;)
      name          : 'd1'
      type          : '()V'
      access        : 0x0109 (PUBLIC STATIC NATIVE)
      code          : (none)
    #2              : (in La/Maps;)
      name          : 'd2'
      type          : '()V'
      access        : 0x0109 (PUBLIC STATIC NATIVE)
      code          : (none)
  Virtual methods   -
    #0              : (in La/Maps;)
      name          : 'v0'
      type          : '()V'
      access        : 0x0401 (PUBLIC ABSTRACT)
      code          : (none)
    #1              : (in La/Maps;)
      name          : 'v1'
      type          : '()V'
      access        : 0x0401 (PUBLIC ABSTRACT)
      code          : (none)
    #2              : (in La/Maps;)
      name          : 'v2'
      type          : '()V'
      access        : 0x0401 (PUBLIC ABSTRACT)
      code          : (none)
  source_file_idx   : -1 (unknown)

)";

class MapsFileTest : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        image_ = mapsImage();
        OptFileContents contents;
        // The pool is the second chunk, which is why its payload is looked up with index 1 below.
        // A chunk added in front of it would need that index changed.
        contents.chunks = {{chunkTag("CLKP"), {1, 2, 3, 4, 5, 6, 7, 8}},
                           {chunkTag("RMAP"), mapsPool()},
                           {chunkTag("XTRA"), {9, 9, 9, 9, 9}}};
        contents.flags = 0x00c0ffee;
        file_ = buildOptFile(image_.bytes, contents);
        // Must be set before at() or mapsText() is used, as both add pool offsets to it.
        pool_ = file_.payloadOffset(1);
        path_ = put("maps.kiv", file_.bytes);
    }

    // The -m text of the pool; {+n} is the file offset of pool offset n, as
    // eight hex digits.
    std::string mapsText() const {
        TemplateValues at{{"pool", hex(pool_, 7)}};
        for (uint32_t offset : {0, 16, 20, 21, 31, 32, 42, 67, 92}) {
            at["+" + std::to_string(offset)] = hex(pool_ + offset, 8);
        }
        return fill(R"(RMAP begins at offset 0x{pool}
Maps for 3 classes
   0: +0 (0x{+0}) La/Zero;
   1: +16 (0x{+16}) La/Maps;
NOTE: method count discrepancy (5 != 3 + 3)
    direct methods: 3
      #0: 0x{+20} d0
        (no map)
      #1: 0x{+21} d1
           0: 01 02
          1a: 03 04
      #2: 0x{+31} d2
        (unknown format 7!)
    virtual methods: 3
      #0: 0x{+32} v0
        1234: 05
           5: 06
      #1: 0x{+42} v1
        (differential compression 54 -> 25 [50 -> 20])
      #2: 0x{+67} v2
        (differential compression 44 -> 25 [40 -> 20])
   2: +92 (0x{+92}) La/Tail;
    direct methods: 0
    virtual methods: 0
)",
                    at);
    }

    static constexpr char kUnknownChunkLog[] = "I/karnisvm: Unknown chunk 0x58545241 (XTRA), size=5 in opt data area\n";

    BuiltImage image_;
    BuiltOptFile file_;
    uint32_t pool_ = 0;
    std::string path_;
};

// The optimised header's layout is the builder's: the image at 40, four
// bytes of dependencies; the flags are the ones set above.
TEST_F(MapsFileTest, FileHeadersAndChunkList) {
    ASSERT_EQ(file_.size() - file_.u32(0x18), file_.u32(0x1c));
    ToolResult r = runKivdump({"-f", path_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kUnknownChunkLog);
    EXPECT_EQ(r.out, progress(path_) +
                         optHeaderBlock(*file_.header(),
                                        {{"kiv_offset", "40 (0x000028)"}, {"deps_length", "4"}, {"flags", "00c0ffee"}}) +
                         kivHeaderBlock(*file_.innerHeader()) + R"(OPT section contents:
Chunk 434c4b50 (CLKP) - class lookup hash table (8 bytes)
Chunk 524d4150 (RMAP) - register maps (96 bytes)
Chunk 58545241 (XTRA) - (unknown chunk type) (5 bytes)

)" + bareClassText(0, "La/Zero;") + kMapsClassText + bareClassText(2, "La/Tail;"));
}

// With -m the maps take the place of the class dump: after the two progress lines only the map
// text is expected.
TEST_F(MapsFileTest, RegisterMaps) {
    ToolResult r = runKivdump({"-m", path_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kUnknownChunkLog);
    EXPECT_EQ(r.out, progress(path_) + mapsText());
}

// Neither the progress lines nor an api element surround the maps here, though the plain -m dump
// has the former. The log on standard error stays the same.
TEST_F(MapsFileTest, RegisterMapsInTheXmlLayoutHaveNoFrame) {
    ToolResult r = runKivdump({"-m", "-l", "xml", path_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kUnknownChunkLog);
    EXPECT_EQ(r.out, mapsText());
}

// ---- Damaged pools and headers ---------------------------------------------

// Runs the dump twice: through the binary, and in this process over an
// exact-size heap copy of the file, so that the sanitizer build sees any
// read beyond the file's last byte.
void expectDump(const std::string& path, const Bytes& bytes, const std::vector<std::string>& options,
                       const std::string& out, const std::string& err) {
    std::vector<std::string> args = options;
    args.push_back(path);
    ToolResult r = runKivdump(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, progress(path) + out);
    EXPECT_EQ(r.err, err);

    const DumpSettings settings = settingsFor(options);
    const int flags = settings.tolerateBadChecksum ? kParseVerifyChecksum | kParseContinueOnError
                                                   : kParseVerifyChecksum;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    OutputCapture capture;
    DumpContext ctx(settings, capture.sink());
    const std::optional<KivImage> image = parseKivImage(copy.get(), static_cast<uint32_t>(bytes.size()), flags);
    if (image) printKivContents(&ctx, path.c_str(), &*image);
    EXPECT_TRUE(image);
    EXPECT_EQ(capture.out(), opened(path) + out);
    EXPECT_EQ(capture.err(), err);
}

// A class map head: its method count and a zero u16.
Bytes classMapHead(uint16_t methodCount) {
    return ByteWriter().u16(methodCount).u16(0).bytes;
}

// Count 3, offsets {0, 16, 0}: only La/Maps; has maps, at 16, where its
// class map head follows the count and the three class offsets.
ByteWriter mapsOnlyPool() {
    ByteWriter w;
    w.u32(3).u32(0).u32(16).u32(0);
    return w;
}

// One damaged pool with what the dump must print for it. The expected text is a function because
// file offsets are known only once the test has built the file and can supply at(). An empty patch
// means the image of mapsImage() is used as it is.
struct PoolCase {
    const char* name;
    Bytes pool;
    std::function<void(BuiltImage&)> patch;  // applied to the inner image
    // The text after the "RMAP begins" line, with @ standing for the
    // file offsets that at() gives (see the lines of each case).
    std::function<std::string(const std::function<std::string(uint32_t)>&)> out;
    std::string err;
};

// Found by googletest through the type's namespace. It makes a failure show the case's name
// instead of the raw bytes of the struct.
void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<PoolCase> poolCases() {
    using At = std::function<std::string(uint32_t)>;
    const std::string tailAt0 = "   2: +0 (0x";
    std::vector<PoolCase> cases;
    cases.push_back({"PoolTooShort", {0x01, 0x00}, {}, [](const At&) { return std::string(); },
                     "Trouble reading register map pool\n"});
    cases.push_back({"ClassCountBeyondDefinitions", ByteWriter().u32(4).u32(0).u32(0).u32(0).u32(0).bytes, {},
                     [](const At& at) {
                         return "Maps for 4 classes\n"
                                "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                                "   1: +0 (0x" + at(0) + ") La/Maps;\n" +
                                "   2: +0 (0x" + at(0) + ") La/Tail;\n";
                     },
                     "Trouble reading register maps of class #3\n"});
    cases.push_back({"OffsetTableCut", ByteWriter().u32(3).u32(0).bytes, {},
                     [](const At& at) { return "Maps for 3 classes\n   0: +0 (0x" + at(0) + ") La/Zero;\n"; },
                     "Trouble reading register maps of class #1\n"});
    cases.push_back({"HugeClassCount", ByteWriter().u32(0x7fffffff).u32(0).u32(0).bytes, {},
                     [](const At& at) {
                         return "Maps for 2147483647 classes\n"
                                "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                                "   1: +0 (0x" + at(0) + ") La/Maps;\n";
                     },
                     "Trouble reading register maps of class #2\n"});
    cases.push_back({"NegativeClassCount", ByteWriter().u32(0x80000000).u32(0).bytes, {},
                     [](const At&) { return std::string("Maps for -2147483648 classes\n"); }, ""});
    cases.push_back({"ClassMapsBeyondThePool",
                     ByteWriter().u32(3).u32(0xfffffffc).u32(0x7ffffff0).u32(16).append(classMapHead(0)).bytes, {},
                     [](const At& at) {
                         return "Maps for 3 classes\n"
                                "   0: +-4 (0x" + at(0xfffffffc) + ") La/Zero;\n" +
                                "   1: +2147483632 (0x" + at(0x7ffffff0) + ") La/Maps;\n" +
                                "   2: +16 (0x" + at(16) + ") La/Tail;\n" +
                                "    direct methods: 0\n"
                                "    virtual methods: 0\n";
                     },
                     "Trouble reading register maps of class #0\nTrouble reading register maps of class #1\n"});
    cases.push_back({"ClassMapHeadCut", ByteWriter().u32(3).u32(0).u32(0).u32(16).u16(0).bytes, {},
                     [](const At& at) {
                         return "Maps for 3 classes\n"
                                "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                                "   1: +0 (0x" + at(0) + ") La/Maps;\n" +
                                "   2: +16 (0x" + at(16) + ") La/Tail;\n";
                     },
                     "Trouble reading register maps of class #2\n"});

    // Maps of La/Maps; that run past the pool's end: the method heading is
    // printed once its format byte is there, the map lines only when all
    // of the map is; the walk goes on with the next class.
    auto cut = [](const char* name, std::initializer_list<uint8_t> firstMap, bool heading) {
        PoolCase c{name, mapsOnlyPool().append(classMapHead(6)).raw(firstMap).bytes, {}, {},
                   "Trouble reading register maps of class #1\n"};
        c.out = [heading](const At& at) {
            return "Maps for 3 classes\n"
                   "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                   "   1: +16 (0x" + at(16) + ") La/Maps;\n" +
                   "    direct methods: 3\n" + (heading ? "      #0: 0x" + at(20) + " d0\n" : std::string()) +
                   "   2: +0 (0x" + at(0) + ") La/Tail;\n";
        };
        return c;
    };
    cases.push_back(cut("NoFormatByte", {}, false));
    cases.push_back(cut("CompactEntriesCut", {2, 2, 2, 0, 0x00, 0x01, 0x02, 0x03}, true));
    cases.push_back(cut("CompactHeadCut", {3, 1}, true));
    cases.push_back(cut("CompressedLengthUnfinished", {4, 1, 1, 0, 0x80, 0x80}, true));
    cases.push_back(cut("CompressedDataBeyondThePool", {4, 1, 1, 0, 10, 1, 2, 3}, true));
    {
        PoolCase c = cut("SecondMapCut", {1, 2, 1, 1, 0}, true);
        c.out = [](const At& at) {
            return "Maps for 3 classes\n"
                   "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                   "   1: +16 (0x" + at(16) + ") La/Maps;\n" +
                   "    direct methods: 3\n"
                   "      #0: 0x" + at(20) + " d0\n" +
                   "        (no map)\n"
                   "      #1: 0x" + at(21) + " d1\n" +
                   "   2: +0 (0x" + at(0) + ") La/Tail;\n";
        };
        cases.push_back(c);
    }

    // Empty compressed data: the address width comes from the byte after the
    // map (here an unknown format 0x85), and at the pool's end there is none.
    cases.push_back({"EmptyCompressedData",
                     mapsOnlyPool().append(classMapHead(6)).raw({4, 2, 3, 0, 0, 0x85, 1, 1, 1, 4, 2, 3, 0, 0}).bytes,
                     {},
                     [](const At& at) {
                         return "Maps for 3 classes\n"
                                "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                                "   1: +16 (0x" + at(16) + ") La/Maps;\n" +
                                "    direct methods: 3\n"
                                "      #0: 0x" + at(20) + " d0\n" +
                                "        (differential compression 16 -> 5 [12 -> 0])\n"
                                "      #1: 0x" + at(25) + " d1\n" +
                                "        (unknown format 133!)\n"
                                "      #2: 0x" + at(26) + " d2\n" +
                                "        (no map)\n"
                                "    virtual methods: 3\n"
                                "      #0: 0x" + at(27) + " v0\n" +
                                "        (no map)\n"
                                "      #1: 0x" + at(28) + " v1\n" +
                                "        (no map)\n"
                                "      #2: 0x" + at(29) + " v2\n" +
                                "        (differential compression 13 -> 5 [9 -> 0])\n"
                                "   2: +0 (0x" + at(0) + ") La/Tail;\n";
                     },
                     ""});

    // Names the image does not give: the class's type index and d1's name
    // index point outside their tables.
    cases.push_back({"NamesOutsideTheTables", mapsOnlyPool().append(classMapHead(6)).raw({1, 1, 1, 1, 1, 1}).bytes,
                     [](BuiltImage& image) {
                         image.setU32(image.classPlace("La/Maps;").defOffset, 0xffff);
                         const uint32_t d1 = image.methodIndex({"La/Maps;", "d1", protoOf("()V")});
                         image.setU32(image.header()->methodIdsOff + 8 * d1 + 4, 0xffff0000);
                     },
                     [](const At& at) {
                         std::string text = "Maps for 3 classes\n"
                                            "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                                            "   1: +16 (0x" + at(16) + ") <invalid>\n" +
                                            "    direct methods: 3\n";
                         const char* names[] = {"d0", "<invalid>", "d2", "v0", "v1", "v2"};
                         for (uint32_t k = 0; k < 6; ++k) {
                             if (k == 3) text += "    virtual methods: 3\n";
                             text += "      #" + std::to_string(k % 3) + ": 0x" + at(20 + k) + " " + names[k] +
                                     "\n        (no map)\n";
                         }
                         return text + "   2: +0 (0x" + at(0) + ") La/Tail;\n";
                     },
                     ""});
    cases.push_back({"ClassDataOutsideTheImage", mapsOnlyPool().append(classMapHead(6)).raw({1, 1, 1, 1, 1, 1}).bytes,
                     [](BuiltImage& image) { image.setU32(image.classPlace("La/Maps;").defOffset + 24, 0xfffffff0); },
                     [](const At& at) {
                         return "Maps for 3 classes\n"
                                "   0: +0 (0x" + at(0) + ") La/Zero;\n" +
                                "   1: +16 (0x" + at(16) + ") La/Maps;\n" +
                                "   2: +0 (0x" + at(0) + ") La/Tail;\n";
                     },
                     "Trouble reading class data\n"});
    return cases;
}

// Takes its directory handling from E2eTest and its cases from poolCases().
class DamagedPools : public E2eTest, public testing::WithParamInterface<PoolCase> {};

TEST_P(DamagedPools, EndCleanlyWithANotice) {
    const PoolCase& c = GetParam();
    BuiltImage image = mapsImage();
    // Most cases leave the function empty, and calling an empty std::function would throw.
    if (c.patch) {
        c.patch(image);
        // The patch changed bytes that the image's checksum covers, so it is computed anew before
        // the image is wrapped.
        image.fixChecksum();
    }
    OptFileContents contents;
    // The pool is the only chunk, so its payload has index 0.
    contents.chunks = {{chunkTag("RMAP"), c.pool}};
    BuiltOptFile file = buildOptFile(image.bytes, contents);
    const uint32_t pool = file.payloadOffset(0);
    // The padding after the pool reads as maps, format bytes and addresses
    // of its own should anything read beyond the pool.
    for (uint32_t o = pool + static_cast<uint32_t>(c.pool.size()); o < file.endChunkOffset; ++o) file.setU8(o, 0xff);
    // Has to come after the padding is filled. The dump runs without -i, so a wrong checksum would
    // make the parse fail before the pool is looked at.
    file.fixChecksums();
    // The sum wraps in 32 bits, which the cases with offsets such as 0xfffffffc rely on.
    auto at = [pool](uint32_t offset) { return hex(pool + offset, 8); };
    expectDump(put("pool.kiv", file.bytes), file.bytes, {"-m"},
               "RMAP begins at offset 0x" + hex(pool, 7) + "\n" + c.out(at), c.err);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedPools, testing::ValuesIn(poolCases()),
                         [](const testing::TestParamInfo<PoolCase>& p) { return std::string(p.param.name); });

// Optimised headers whose numbers lead nowhere: printed as they are, never
// followed.
TEST_F(E2eTest, DamagedOptimisedHeadersPrintTheirNumbers) {
    BuiltImage image = soloImage();
    {
        SCOPED_TRACE("first chunk word zero");
        OptFileContents contents;
        contents.chunks = {{0, {}}};
        BuiltOptFile file = buildOptFile(image.bytes, contents);
        expectDump(put("old.kiv", file.bytes), file.bytes, {"-f"},
                   optHeaderBlock(*file.header()) + kivHeaderBlock(*image.header()) +
                       "OPT section contents:\n"
                       "(1.0 format, only class lookup table is present)\n"
                       "\n" +
                       bareClassText(0, "LSolo;"),
                   std::string("I/karnisvm: Unknown chunk 0x00000000 (\0\0\0\0), size=0 in opt data area\n", 69));
    }
    {
        SCOPED_TRACE("outer offsets and lengths beyond the file");
        BuiltOptFile file = buildOptFile(image.bytes);
        file.setU32(0x10, 0xfffffff0);  // depsOffset
        file.setU32(0x1c, 0x7fffffff);  // optLength
        file.setU32(0x20, 0xffffffff);  // flags
        const uint64_t end = uint64_t{file.u32(0x18)} + 0x7fffffff;
        char log[128];
        std::snprintf(log, sizeof log,
                      "E/karnisvm: ERROR: bad opt checksum range (0xfffffff0 - 0x%llx, file length %u)\n",
                      static_cast<unsigned long long>(end), file.size());
        expectDump(put("bogus.kiv", file.bytes), file.bytes, {"-f", "-i"},
                   optHeaderBlock(*file.header(), {{"deps_offset", "-16 (0xfffffff0)"},
                                                   {"opt_length", "2147483647"},
                                                   {"flags", "ffffffff"}}) +
                       kivHeaderBlock(*image.header()) +
                       "OPT section contents:\n"
                       "\n" +
                       bareClassText(0, "LSolo;"),
                   log);
    }
    {
        SCOPED_TRACE("inner offsets and sizes beyond the image");
        BuiltImage inner = soloImage();
        HeaderItem* h = inner.header();
        h->linkSize = 0xffffffff;
        h->linkOff = 0xfffffff0;
        h->fieldIdsSize = 0x10000000;
        h->fieldIdsOff = 0xffffff00;
        h->methodIdsOff = 0x80000000;
        h->dataSize = 0xffffffff;
        h->dataOff = 0x1234567;
        inner.fixChecksum();
        BuiltOptFile file = buildOptFile(inner.bytes);
        expectDump(put("inner.kiv", file.bytes), file.bytes, {"-f"},
                   optHeaderBlock(*file.header()) +
                       kivHeaderBlock(*inner.header(), {{"link_size", "-1"},
                                                        {"link_off", "-16 (0xfffffff0)"},
                                                        {"field_ids_size", "268435456"},
                                                        {"field_ids_off", "-256 (0xffffff00)"},
                                                        {"method_ids_off", "-2147483648 (0x80000000)"},
                                                        {"data_size", "-1"},
                                                        {"data_off", "19088743 (0x1234567)"}}) +
                       "OPT section contents:\n"
                       "\n" +
                       bareClassText(0, "LSolo;"),
                   "");
    }
    {
        SCOPED_TRACE("class data beyond the image");
        BuiltImage inner = soloImage();
        inner.setU32(inner.classPlace("LSolo;").defOffset + 24, 0xfffffff0);
        inner.fixChecksum();
        BuiltOptFile file = buildOptFile(inner.bytes);
        expectDump(put("data.kiv", file.bytes), file.bytes, {"-h"}, "Trouble reading class data (#0)\n",
                   "Trouble reading class data\n");
    }
}

}  // namespace
