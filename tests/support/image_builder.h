// Test image builder: assembles valid plain KIV images in memory.
//
// A test describes what the image holds (classes with their members, code,
// debug info, annotations, static values; extra strings, types, prototypes,
// fields and methods) and build() lays out an image that is valid in every
// respect: strings sorted by UTF-16 code units, every id table in its order
// with indices remapped, data sections aligned and zero-padded in map order,
// the map list last, sizes and the checksum set. Everything that an item
// names by string, type, prototype, field or method is interned on the way,
// so a test only spells out the texts.
//
// The built image tells where things landed, so a test can then break
// exactly one thing: patch a header field, a map record (by section type),
// an id item (by index) or any byte, u16 or u32, and choose with
// fixChecksum() whether the checksum is made right again.
//
// The builder lays out every record by its own byte offsets and shares no
// code with the reader under test but zlib's adler32; the project's record
// types appear only in the patch accessors (header(), mapRecord(), the id
// items), for tests to read or patch fields by name.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/kiv_format.h"
#include "support/byte_writer.h"

namespace kivtest {

// Access flags and map list codes are the format's own (model/kiv_format.h).

// ---- Text helpers ----------------------------------------------------------

// Standard UTF-8 to the image's modified UTF-8: U+0000 becomes C0 80 and a
// character above U+FFFF becomes a surrogate pair of two 3-byte sequences.
std::string mutf8FromUtf8(std::string_view utf8);
// The number of UTF-16 code units of a modified UTF-8 text.
uint32_t utf16Length(std::string_view mutf8);
// Order of two modified UTF-8 texts by UTF-16 code units, a proper prefix
// first: negative, 0 or positive.
int compareUtf16Units(std::string_view a, std::string_view b);

// ---- References ------------------------------------------------------------

struct Proto {
    std::string returnType{};
    std::vector<std::string> parameters{};
    auto operator<=>(const Proto&) const = default;
};
// A prototype from a method descriptor such as "(ILkarn/lang/String;)V".
Proto protoOf(std::string_view methodDescriptor);
// The short form: one letter for the return type and one per parameter.
std::string shortyOf(const Proto& proto);

struct FieldRef {
    std::string classDescriptor{};
    std::string name{};
    std::string type{};
    auto operator<=>(const FieldRef&) const = default;
};

struct MethodRef {
    std::string classDescriptor{};
    std::string name{};
    Proto proto{};
    auto operator<=>(const MethodRef&) const = default;
};

// ---- Encoded values and annotations ---------------------------------------

struct AnnotationElement;

// One encoded value. Numbers are written in their shortest form; references
// are resolved to indices at build time.
struct EncodedValue {
    enum Kind : uint8_t {
        kByte = 0x00, kShort = 0x02, kChar = 0x03, kInt = 0x04, kLong = 0x06,
        kFloat = 0x10, kDouble = 0x11, kString = 0x17, kType = 0x18, kField = 0x19,
        kMethod = 0x1a, kEnum = 0x1b, kArray = 0x1c, kAnnotation = 0x1d, kNull = 0x1e,
        kBoolean = 0x1f,
        kRaw = 0xff,  // `raw` written as it stands, header byte included
    };
    Kind kind = kNull;
    uint64_t bits = 0;                          // numbers (two's complement or IEEE bits), booleans
    std::string text{};                         // string text; type or annotation descriptor
    FieldRef field{};                           // field, enum
    MethodRef method{};                         // method
    std::vector<EncodedValue> values{};         // array
    std::vector<AnnotationElement> elements;    // annotation
    Bytes raw{};                                // raw

    static EncodedValue ofByte(int8_t v);
    static EncodedValue ofShort(int16_t v);
    static EncodedValue ofChar(uint16_t v);
    static EncodedValue ofInt(int32_t v);
    static EncodedValue ofLong(int64_t v);
    static EncodedValue ofFloat(float v);
    static EncodedValue ofDouble(double v);
    static EncodedValue ofString(std::string text);
    static EncodedValue ofType(std::string descriptor);
    static EncodedValue ofField(FieldRef field);
    static EncodedValue ofEnum(FieldRef field);
    static EncodedValue ofMethod(MethodRef method);
    static EncodedValue ofArray(std::vector<EncodedValue> values);
    static EncodedValue ofAnnotation(std::string type, std::vector<AnnotationElement> elements);
    static EncodedValue ofNull();
    static EncodedValue ofBoolean(bool v);
    static EncodedValue ofRaw(Bytes bytes);
};

// Elements are written in string-index order of their names.
struct AnnotationElement {
    std::string name{};
    EncodedValue value{};
};

inline constexpr uint8_t kVisibilityBuild = 0;
inline constexpr uint8_t kVisibilityRuntime = 1;
inline constexpr uint8_t kVisibilitySystem = 2;

struct Annotation {
    uint8_t visibility = kVisibilityRuntime;
    std::string type{};
    std::vector<AnnotationElement> elements{};
};

// ---- Debug info ------------------------------------------------------------

// A debug-info stream, either built from the opcode helpers (the end opcode
// is added by the builder) or given whole as raw bytes.
struct DebugInfo {
    struct Op {
        uint8_t opcode = 0;
        uint32_t number = 0;  // address or line delta, or register
        std::optional<std::string> name{}, type{}, signature{};
        Bytes raw{};  // written as it stands when `isRaw`
        bool isRaw = false;
    };

    uint32_t lineStart = 1;
    std::vector<std::optional<std::string>> parameterNames{};  // none: no name
    std::vector<Op> ops{};
    std::optional<Bytes> rawItem{};

    static DebugInfo raw(Bytes item);

    DebugInfo& advancePc(uint32_t delta);
    DebugInfo& advanceLine(int32_t delta);
    DebugInfo& startLocal(uint32_t reg, std::optional<std::string> name, std::optional<std::string> type);
    DebugInfo& startLocalExtended(uint32_t reg, std::optional<std::string> name,
                                  std::optional<std::string> type, std::optional<std::string> signature);
    DebugInfo& endLocal(uint32_t reg);
    DebugInfo& restartLocal(uint32_t reg);
    DebugInfo& prologueEnd();
    DebugInfo& epilogueBegin();
    DebugInfo& setFile(std::optional<std::string> name);
    // A position entry at an absolute address and line: one special opcode,
    // preceded by address or line advances where the step is too large for it.
    DebugInfo& position(uint32_t address, int32_t line);
    DebugInfo& rawOps(Bytes bytes);

    // The address and line (relative to lineStart) the stream has reached.
    uint32_t address = 0;
    int32_t lineOffset = 0;
};

// ---- Code ------------------------------------------------------------------

struct CatchClause {
    std::string type{};
    uint32_t address{};
};

// Typed clauses, then an optional catch-all address.
struct CatchHandler {
    std::vector<CatchClause> catches{};
    std::optional<uint32_t> catchAll{};
};

struct TryBlock {
    uint32_t startAddr{};
    uint16_t insnCount{};
    uint32_t handler{};  // index into CodeDef::handlers; tries may share one
};

// An index that build() writes into the code units: at `unit` (one unit, or
// two for a jumbo string index).
struct InsnRef {
    enum Kind { kString, kStringJumbo, kType, kField, kMethod };
    uint32_t unit{};
    Kind kind{};
    std::string text{};  // string text or type descriptor
    FieldRef field{};
    MethodRef method{};
};

struct CodeDef {
    std::optional<uint16_t> registers{};  // default: the ins count
    std::optional<uint16_t> ins{};      // default: the argument words (this + parameters)
    uint16_t outs = 0;
    std::vector<uint16_t> insns{};
    std::vector<TryBlock> tries{};
    std::vector<CatchHandler> handlers{};
    std::optional<DebugInfo> debugInfo{};
    std::vector<InsnRef> refs{};

    CodeDef& stringAt(uint32_t unit, std::string text);
    CodeDef& jumboStringAt(uint32_t unit, std::string text);
    CodeDef& typeAt(uint32_t unit, std::string descriptor);
    CodeDef& fieldAt(uint32_t unit, FieldRef field);
    CodeDef& methodAt(uint32_t unit, MethodRef method);
};

// ---- Classes ---------------------------------------------------------------

struct FieldDef {
    std::string name{};
    std::string type{};
    uint32_t accessFlags = 0;
    std::vector<Annotation> annotations{};
};

struct MethodDef {
    std::string name{};
    Proto proto{};
    uint32_t accessFlags = 0;
    std::optional<CodeDef> code{};  // exactly when neither native nor abstract
    std::vector<Annotation> annotations{};
    std::vector<std::vector<Annotation>> parameterAnnotations{};  // per parameter
};

// The members of each list are written in index order (the format's delta
// coding); register maps follow that order.
struct ClassDef {
    std::string descriptor{};
    uint32_t accessFlags = kiv::model::kAccPublic;
    std::optional<std::string> superclass{};
    std::vector<std::string> interfaces{};
    std::optional<std::string> sourceFile{};
    std::vector<FieldDef> staticFields{};
    std::vector<FieldDef> instanceFields{};
    std::vector<MethodDef> directMethods{};
    std::vector<MethodDef> virtualMethods{};
    std::vector<EncodedValue> staticValues{};  // empty: no encoded array
    std::vector<Annotation> annotations{};     // the class's own
    bool emptyClassData = false;               // write class data even with no members

    // Shorthands; staticField adds kAccStatic.
    ClassDef& staticField(std::string name, std::string type, uint32_t flags = 0);
    ClassDef& instanceField(std::string name, std::string type, uint32_t flags = 0);
    ClassDef& directMethod(std::string name, Proto proto, uint32_t flags, std::optional<CodeDef> code = {});
    ClassDef& virtualMethod(std::string name, Proto proto, uint32_t flags, std::optional<CodeDef> code = {});
};

// ---- Built bytes -----------------------------------------------------------

// Bytes with bounded reads and patches (a patch outside throws).
struct FileBytes {
    Bytes bytes;

    const uint8_t* data() const { return bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    uint8_t u8(uint32_t offset) const;
    uint16_t u16(uint32_t offset) const;
    uint32_t u32(uint32_t offset) const;
    void setU8(uint32_t offset, uint8_t value);
    void setU16(uint32_t offset, uint16_t value);
    void setU32(uint32_t offset, uint32_t value);
    void setBytes(uint32_t offset, const Bytes& value);
};

struct MapSection {
    uint16_t type;
    uint32_t count;
    uint32_t offset;
};

struct BuiltImage : FileBytes {
    // The header in place, for reading or patching a field.
    kiv::model::HeaderItem* header() { return reinterpret_cast<kiv::model::HeaderItem*>(bytes.data()); }
    const kiv::model::HeaderItem* header() const {
        return reinterpret_cast<const kiv::model::HeaderItem*>(bytes.data());
    }
    // Recomputes the checksum over bytes [12, fileSize), bounded by the bytes there are.
    void fixChecksum();

    // The map list's records, in file order.
    std::vector<MapSection> sections;
    const MapSection* section(uint16_t type) const;

    // Records in place, for patching a field by name; a record that the
    // image does not hold throws. The pointers last until the bytes grow.
    // The map list's record of a section type, and the list's count.
    kiv::model::MapItem* mapRecord(uint16_t type);
    uint32_t mapRecordOffset(uint16_t type) const;  // where that record lies
    void setMapCount(uint32_t count);
    // Id items by index, in their tables at the header's offsets.
    kiv::model::StringIdItem* stringIdItem(uint32_t idx);
    kiv::model::TypeIdItem* typeIdItem(uint32_t idx);
    kiv::model::ProtoIdItem* protoIdItem(uint32_t idx);
    kiv::model::FieldIdItem* fieldIdItem(uint32_t idx);
    kiv::model::MethodIdItem* methodIdItem(uint32_t idx);
    kiv::model::ClassDefItem* classDefItem(uint32_t idx);
    // Two items of an id section (by its map type) exchanged, or one
    // written over another; an index the table lacks throws.
    void swapIdItems(uint16_t section, uint32_t a, uint32_t b);
    void copyIdItem(uint16_t section, uint32_t from, uint32_t to);

    // Indices after sorting; NO_INDEX when the image has no such item.
    uint32_t stringIndex(std::string_view mutf8) const;
    uint32_t typeIndex(std::string_view descriptor) const;
    uint32_t protoIndex(const Proto& proto) const;
    uint32_t fieldIndex(const FieldRef& field) const;
    uint32_t methodIndex(const MethodRef& method) const;
    uint32_t classDefIndex(std::string_view descriptor) const;

    // Where things landed (0 where the image has none). An unknown class,
    // method, string or prototype throws.
    struct ClassPlace {
        uint32_t defOffset = 0, interfacesOff = 0, annotationsOff = 0, classDataOff = 0, staticValuesOff = 0;
    };
    struct MethodPlace {
        uint32_t codeOff = 0, debugInfoOff = 0;
        // Where the code_off number of its class data entry lies, and its bytes.
        uint32_t codeOffField = 0, codeOffFieldSize = 0;
    };
    const ClassPlace& classPlace(std::string_view descriptor) const;  // its first definition
    const MethodPlace& methodPlace(const MethodRef& method) const;
    uint32_t codeItemOffset(const MethodRef& method) const { return methodPlace(method).codeOff; }
    // The code_off of a method's class data entry rewritten in place, in as
    // many bytes as it took (a longer encoding with continuation bytes where
    // the value is short); a value that needs more bytes throws.
    void setCodeOff(const MethodRef& method, uint32_t codeOff);
    uint32_t stringDataOffset(std::string_view mutf8) const;
    uint32_t parametersOffset(const Proto& proto) const;

    std::map<std::string, uint32_t, std::less<>> stringIds, typeIds;
    std::map<Proto, uint32_t> protoIds;
    std::map<FieldRef, uint32_t> fieldIds;
    std::map<MethodRef, uint32_t> methodIds;
    std::map<std::string, uint32_t, std::less<>> classDefIds;  // the first definition of each class
    std::vector<ClassPlace> classDefs;                         // by class def index
    std::map<MethodRef, MethodPlace> methods;
    std::vector<uint32_t> stringDataOffsets;                   // by string index
    std::map<std::vector<std::string>, uint32_t> typeLists;    // by their descriptors
};

// ---- The builder -----------------------------------------------------------

struct ImageBuilder {
    // Items the image holds besides those its classes name.
    void addString(std::string mutf8) { strings.push_back(std::move(mutf8)); }
    void addType(std::string descriptor) { types.push_back(std::move(descriptor)); }
    void addProto(Proto proto) { protos.push_back(std::move(proto)); }
    void addField(FieldRef field) { fields.push_back(std::move(field)); }
    void addMethod(MethodRef method) { methods.push_back(std::move(method)); }
    // A class definition, in file order; the reference stays valid.
    ClassDef& addClass(std::string descriptor, uint32_t accessFlags = kiv::model::kAccPublic);

    BuiltImage build() const;

    // The header's headerSize; the bytes from 0x70 up to it are zero and the
    // id tables follow them.
    uint32_t headerSize = kiv::model::kHeaderItemSize;

    // Members are held to the format's rules: each list by its flags (static
    // fields STATIC, direct methods PRIVATE, STATIC or CONSTRUCTOR), no flag
    // outside the field or method flags, SYNCHRONIZED only with NATIVE, and
    // code exactly when a method is neither NATIVE nor ABSTRACT. build()
    // throws std::invalid_argument, naming the member, for one that breaks
    // them, unless a test that breaks one on purpose sets this.
    bool lenientMembers = false;

    std::vector<std::string> strings;
    std::vector<std::string> types;
    std::vector<Proto> protos;
    std::vector<FieldRef> fields;
    std::vector<MethodRef> methods;
    std::deque<ClassDef> classes;
};

}  // namespace kivtest
