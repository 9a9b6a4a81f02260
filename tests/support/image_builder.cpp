// Layout of a plain image: interning, sorting, the data sections in map
// order, the id tables, the header and the checksum.
//
// The layout, each section 4-aligned:
//   header (headerSize, 0x70 unless asked), string_ids, type_ids, proto_ids, field_ids, method_ids,
//   class_defs, then the data area: string data, type lists, debug info,
//   code items, annotation items, annotation sets, annotation set ref lists,
//   annotation directories, encoded arrays, class data, and the map list last.
// Every data item only refers to items of earlier sections, so each item is
// written once, with its final offsets; the id tables and the header, which
// lie before the data, are filled in at the end.
#include <zlib.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "support/image_builder.h"

using namespace kiv::model;

namespace kivtest {

namespace {

constexpr uint32_t kEndianTag = 0x12345678;

// ---- Interning -------------------------------------------------------------

struct Pools {
    // Sets remove duplicates, but their order is not that of the image: assignIndices sorts again
    // by the format's rules.
    std::set<std::string> strings;
    std::set<std::string> types;
    std::set<Proto> protos;
    std::set<FieldRef> fields;
    std::set<MethodRef> methods;

    void string(const std::string& s) { strings.insert(s); }
    // An absent name enters nothing; the writers later store 0 or NO_INDEX in its place.
    void optionalString(const std::optional<std::string>& s) {
        if (s) string(*s);
    }
    // A type id stores the index of its descriptor, so the descriptor must be in the string table
    // as well.
    void type(const std::string& descriptor) {
        types.insert(descriptor);
        string(descriptor);
    }
    void proto(const Proto& p) {
        protos.insert(p);
        // The prototype table refers to the shorty as a string of its own, which otherwise no
        // caller would have entered.
        string(shortyOf(p));
        type(p.returnType);
        for (const std::string& t : p.parameters) type(t);
    }
    void field(const FieldRef& f) {
        fields.insert(f);
        type(f.classDescriptor);
        type(f.type);
        string(f.name);
    }
    void method(const MethodRef& m) {
        methods.insert(m);
        type(m.classDescriptor);
        proto(m.proto);
        string(m.name);
    }

    // Enters whatever an encoded value refers to, going down into arrays and nested annotations.
    // Numbers, booleans and null refer to nothing. A raw value is not looked into, so indexes
    // inside it are the caller's affair.
    void value(const EncodedValue& v) {
        switch (v.kind) {
        case EncodedValue::kString: string(v.text); break;
        case EncodedValue::kType: type(v.text); break;
        case EncodedValue::kField:
        case EncodedValue::kEnum: field(v.field); break;
        case EncodedValue::kMethod: method(v.method); break;
        case EncodedValue::kArray:
            for (const EncodedValue& e : v.values) value(e);
            break;
        case EncodedValue::kAnnotation: encodedAnnotation(v.text, v.elements); break;
        default: break;
        }
    }
    void encodedAnnotation(const std::string& annotationType,
                           const std::vector<AnnotationElement>& elements) {
        type(annotationType);
        for (const AnnotationElement& e : elements) {
            string(e.name);
            value(e.value);
        }
    }
    void annotations(const std::vector<Annotation>& set) {
        for (const Annotation& a : set) encodedAnnotation(a.type, a.elements);
    }

    void debugInfo(const DebugInfo& info) {
        // A raw item is written as it stands, so its other members are ignored here just as in
        // writeDebugInfo.
        if (info.rawItem) return;
        for (const auto& name : info.parameterNames) optionalString(name);
        for (const DebugInfo::Op& op : info.ops) {
            optionalString(op.name);
            if (op.type) type(*op.type);
            optionalString(op.signature);
        }
    }
    void code(const CodeDef& c) {
        for (const CatchHandler& h : c.handlers)
            for (const CatchClause& clause : h.catches) type(clause.type);
        if (c.debugInfo) debugInfo(*c.debugInfo);
        for (const InsnRef& ref : c.refs) {
            // The kinds must match those in resolvedInsns: one that is resolved there but not
            // entered here ends in mustFind's logic_error.
            switch (ref.kind) {
            case InsnRef::kString:
            case InsnRef::kStringJumbo: string(ref.text); break;
            case InsnRef::kType: type(ref.text); break;
            case InsnRef::kField: field(ref.field); break;
            case InsnRef::kMethod: method(ref.method); break;
            }
        }
    }
    // Walks the whole class, so that the later stages can look up its members, code, annotations
    // and static values without entering anything new.
    void classDef(const ClassDef& c) {
        type(c.descriptor);
        if (c.superclass) type(*c.superclass);
        for (const std::string& i : c.interfaces) type(i);
        optionalString(c.sourceFile);
        for (const auto* list : {&c.staticFields, &c.instanceFields}) {
            for (const FieldDef& f : *list) {
                // The reference is rebuilt from the class descriptor, as Layout::fieldIdx does, so
                // both give the same key.
                field({c.descriptor, f.name, f.type});
                annotations(f.annotations);
            }
        }
        for (const auto* list : {&c.directMethods, &c.virtualMethods}) {
            for (const MethodDef& m : *list) {
                method({c.descriptor, m.name, m.proto});
                if (m.code) code(*m.code);
                annotations(m.annotations);
                for (const auto& set : m.parameterAnnotations) annotations(set);
            }
        }
        for (const EncodedValue& v : c.staticValues) value(v);
        annotations(c.annotations);
    }
};

// ---- Writing ---------------------------------------------------------------

// One data section: items aligned one after the other; a record for the
// map list when it holds any.
struct Section {
    ByteWriter& out;
    uint16_t type;
    uint32_t alignment;
    uint32_t count = 0;
    uint32_t first = 0;

    // Call it immediately before writing an item: it pads, counts the item and returns its start.
    // The first position is taken after the padding, so with alignment 4 a section reached at
    // 0x1d5 is recorded at 0x1d8.
    uint32_t item() {
        out.padTo(alignment);
        if (count++ == 0) first = out.pos();
        return out.pos();
    }
    void finish(std::vector<MapSection>& records) const {
        // A section without items leaves no record. Sections are finished in the order they are
        // laid out, which keeps the records sorted by offset.
        if (count != 0) records.push_back({type, count, first});
    }
};

uint16_t narrowIndex(uint32_t idx) {
    // A plain cast would turn index 65536 into 0 and silently name another item.
    if (idx > 0xffff) throw std::length_error("index does not fit in 16 bits");
    return static_cast<uint16_t>(idx);
}

// Index lookups that must succeed: everything was interned before.
template <typename Map, typename Key>
uint32_t mustFind(const Map& map, const Key& key) {
    auto it = map.find(key);
    // Reaching this means that Pools missed a reference, so it is reported as a logic error of the
    // builder.
    if (it == map.end()) throw std::logic_error("builder: item was not interned");
    return it->second;
}

// ---- Encoded values --------------------------------------------------------

void valueHeader(ByteWriter& out, uint32_t valueType, uint32_t arg) { out.u8(arg << 5 | valueType); }

// The shortest run of low bytes that sign-extends back to the value.
uint32_t signedWidth(int64_t v, uint32_t maxWidth) {
    // With n bytes the range is -2^(8n-1) to 2^(8n-1) - 1: 127 and -128 take one byte, 128 takes
    // two because 0x80 alone would read back as -128. The largest width is returned without a
    // test.
    for (uint32_t n = 1; n < maxWidth; ++n) {
        const int64_t limit = int64_t{1} << (8 * n - 1);
        if (v >= -limit && v < limit) return n;
    }
    return maxWidth;
}

uint32_t unsignedWidth(uint64_t v, uint32_t maxWidth) {
    // Starts at 1, so 0 still takes a byte; 200 takes one byte and 256 takes two.
    uint32_t n = 1;
    while (n < maxWidth && (v >> (8 * n)) != 0) ++n;
    return n;
}

void sizedValue(ByteWriter& out, uint32_t valueType, uint64_t bits, uint32_t width) {
    valueHeader(out, valueType, width - 1);
    for (uint32_t i = 0; i < width; ++i) out.u8(static_cast<uint32_t>(bits >> (8 * i)));
}

// Floating-point values keep their high bytes: low zero bytes are dropped.
void rightSizedValue(ByteWriter& out, uint32_t valueType, uint64_t bits, uint32_t width) {
    uint32_t dropped = 0;
    while (dropped + 1 < width && ((bits >> (8 * dropped)) & 0xff) == 0) ++dropped;
    sizedValue(out, valueType, bits >> (8 * dropped), width - dropped);
}

void writeValue(ByteWriter& out, const EncodedValue& v, const BuiltImage& ix);

void writeEncodedAnnotation(ByteWriter& out, const std::string& type, const std::vector<AnnotationElement>& elements,
                            const BuiltImage& ix) {
    out.uleb(mustFind(ix.typeIds, type));
    std::vector<std::pair<uint32_t, const EncodedValue*>> sorted;
    for (const AnnotationElement& e : elements) sorted.push_back({mustFind(ix.stringIds, e.name), &e.value});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.uleb(static_cast<uint32_t>(sorted.size()));
    for (const auto& [name, value] : sorted) {
        out.uleb(name);
        writeValue(out, *value, ix);
    }
}

void writeValue(ByteWriter& out, const EncodedValue& v, const BuiltImage& ix) {
    const auto signedBits = static_cast<int64_t>(v.bits);
    switch (v.kind) {
    case EncodedValue::kByte: sizedValue(out, v.kind, v.bits, 1); break;
    case EncodedValue::kShort: sizedValue(out, v.kind, v.bits, signedWidth(signedBits, 2)); break;
    case EncodedValue::kInt: sizedValue(out, v.kind, v.bits, signedWidth(signedBits, 4)); break;
    case EncodedValue::kLong: sizedValue(out, v.kind, v.bits, signedWidth(signedBits, 8)); break;
    case EncodedValue::kChar: sizedValue(out, v.kind, v.bits, unsignedWidth(v.bits, 2)); break;
    case EncodedValue::kFloat: rightSizedValue(out, v.kind, v.bits, 4); break;
    case EncodedValue::kDouble: rightSizedValue(out, v.kind, v.bits, 8); break;
    case EncodedValue::kString:
    case EncodedValue::kType:
    case EncodedValue::kField:
    case EncodedValue::kEnum:
    case EncodedValue::kMethod: {
        const uint32_t idx = v.kind == EncodedValue::kString ? mustFind(ix.stringIds, v.text)
                             : v.kind == EncodedValue::kType ? mustFind(ix.typeIds, v.text)
                             : v.kind == EncodedValue::kMethod ? mustFind(ix.methodIds, v.method)
                                                               : mustFind(ix.fieldIds, v.field);
        sizedValue(out, v.kind, idx, unsignedWidth(idx, 4));
        break;
    }
    case EncodedValue::kArray:
        valueHeader(out, v.kind, 0);
        out.uleb(static_cast<uint32_t>(v.values.size()));
        for (const EncodedValue& e : v.values) writeValue(out, e, ix);
        break;
    case EncodedValue::kAnnotation:
        valueHeader(out, v.kind, 0);
        writeEncodedAnnotation(out, v.text, v.elements, ix);
        break;
    case EncodedValue::kNull: valueHeader(out, v.kind, 0); break;
    case EncodedValue::kBoolean: valueHeader(out, v.kind, v.bits != 0 ? 1 : 0); break;
    case EncodedValue::kRaw: out.append(v.raw); break;
    }
}

// ---- Debug info and code ---------------------------------------------------

uint32_t stringRefPlusOne(const std::optional<std::string>& s, const BuiltImage& ix) {
    // 0 is reserved for "no string", so string 0 is stored as 1; typeRefPlusOne shifts types in
    // the same way.
    return s ? mustFind(ix.stringIds, *s) + 1 : 0;
}

uint32_t typeRefPlusOne(const std::optional<std::string>& s, const BuiltImage& ix) {
    return s ? mustFind(ix.typeIds, *s) + 1 : 0;
}

void writeDebugInfo(ByteWriter& out, const DebugInfo& info, const BuiltImage& ix) {
    if (info.rawItem) {
        out.append(*info.rawItem);
        return;
    }
    out.uleb(info.lineStart);
    out.uleb(static_cast<uint32_t>(info.parameterNames.size()));
    for (const auto& name : info.parameterNames) out.uleb(stringRefPlusOne(name, ix));
    for (const DebugInfo::Op& op : info.ops) {
        if (op.isRaw) {
            out.append(op.raw);
            continue;
        }
        out.u8(op.opcode);
        switch (op.opcode) {
        case kDbgAdvancePc: out.uleb(op.number); break;
        case kDbgAdvanceLine: out.sleb(static_cast<int32_t>(op.number)); break;
        case kDbgStartLocal:
        case kDbgStartLocalExtended:
            out.uleb(op.number);
            out.uleb(stringRefPlusOne(op.name, ix));
            out.uleb(typeRefPlusOne(op.type, ix));
            if (op.opcode == kDbgStartLocalExtended) out.uleb(stringRefPlusOne(op.signature, ix));
            break;
        case kDbgEndLocal:
        case kDbgRestartLocal: out.uleb(op.number); break;
        case kDbgSetFile: out.uleb(stringRefPlusOne(op.name, ix)); break;
        default: break;
        }
    }
    out.u8(kDbgEndSequence);
}

// The argument words of a method: "this" unless static, two per long or double.
uint16_t argumentWords(const MethodDef& m) {
    uint32_t words = (m.accessFlags & kAccStatic) != 0 ? 0 : 1;
    // A static method with parameters (J, I) has 2 + 1 = 3 words, an instance method with the same
    // parameters has 4.
    for (const std::string& p : m.proto.parameters) words += (p == "J" || p == "D") ? 2 : 1;
    return static_cast<uint16_t>(words);
}

std::vector<uint16_t> resolvedInsns(const CodeDef& code, const BuiltImage& ix) {
    // Works on a copy: build() is const, and the caller's code keeps its placeholders, so it can
    // be built again with other indexes.
    std::vector<uint16_t> insns = code.insns;
    for (const InsnRef& ref : code.refs) {
        const bool jumbo = ref.kind == InsnRef::kStringJumbo;
        // The sum is taken in 64 bits so that a unit near 2^32 cannot wrap past the test. A jumbo
        // index covers two units, and both must exist.
        if (uint64_t{ref.unit} + (jumbo ? 2 : 1) > insns.size())
            throw std::out_of_range("index outside the code");
        uint32_t idx = 0;
        switch (ref.kind) {
        case InsnRef::kString:
        case InsnRef::kStringJumbo: idx = mustFind(ix.stringIds, ref.text); break;
        case InsnRef::kType: idx = mustFind(ix.typeIds, ref.text); break;
        case InsnRef::kField: idx = mustFind(ix.fieldIds, ref.field); break;
        case InsnRef::kMethod: idx = mustFind(ix.methodIds, ref.method); break;
        }
        if (jumbo) {
            // Low half first: index 0x12345 becomes the units 0x2345 and 0x0001.
            insns[ref.unit] = static_cast<uint16_t>(idx);
            insns[ref.unit + 1] = static_cast<uint16_t>(idx >> 16);
        } else {
            insns[ref.unit] = narrowIndex(idx);
        }
    }
    return insns;
}

void writeCodeItem(ByteWriter& out, const MethodDef& m, uint32_t debugInfoOff, const BuiltImage& ix) {
    const CodeDef& code = *m.code;
    const uint16_t ins = code.ins.value_or(argumentWords(m));
    const uint16_t registers = code.registers.value_or(ins);
    const std::vector<uint16_t> insns = resolvedInsns(code, ix);

    out.u16(registers);
    out.u16(ins);
    out.u16(code.outs);
    out.u16(static_cast<uint32_t>(code.tries.size()));
    out.u32(debugInfoOff);
    out.u32(static_cast<uint32_t>(insns.size()));
    for (uint16_t unit : insns) out.u16(unit);
    if (code.tries.empty()) return;
    if (insns.size() % 2 != 0) out.u16(0);

    Bytes handlerList;
    std::vector<uint32_t> handlerOffsets;
    appendUleb128(handlerList, static_cast<uint32_t>(code.handlers.size()));
    for (const CatchHandler& h : code.handlers) {
        handlerOffsets.push_back(static_cast<uint32_t>(handlerList.size()));
        const auto pairs = static_cast<int32_t>(h.catches.size());
        appendSleb128(handlerList, h.catchAll ? -pairs : pairs);
        for (const CatchClause& c : h.catches) {
            appendUleb128(handlerList, mustFind(ix.typeIds, c.type));
            appendUleb128(handlerList, c.address);
        }
        if (h.catchAll) appendUleb128(handlerList, *h.catchAll);
    }
    for (const TryBlock& t : code.tries) {
        if (t.handler >= handlerOffsets.size()) throw std::out_of_range("try names no handler");
        out.u32(t.startAddr);
        out.u16(t.insnCount);
        out.u16(handlerOffsets[t.handler]);
    }
    out.append(handlerList);
}

// ---- Sorting ---------------------------------------------------------------

void assignIndices(const Pools& pools, BuiltImage& image) {
    std::vector<std::string> strings(pools.strings.begin(), pools.strings.end());
    // The set was ordered by bytes, which can differ from the order by UTF-16 units. In modified
    // UTF-8 a zero character is 0xc0 0x80, behind "a" by bytes but before it by unit.
    std::sort(strings.begin(), strings.end(),
              [](const std::string& a, const std::string& b) { return compareUtf16Units(a, b) < 0; });
    for (uint32_t i = 0; i < strings.size(); ++i) image.stringIds.emplace(strings[i], i);

    std::vector<std::pair<uint32_t, std::string>> types;
    for (const std::string& t : pools.types) types.push_back({mustFind(image.stringIds, t), t});
    std::sort(types.begin(), types.end());
    for (uint32_t i = 0; i < types.size(); ++i) image.typeIds.emplace(types[i].second, i);

    auto typeIdx = [&](const std::string& t) { return mustFind(image.typeIds, t); };
    auto strIdx = [&](const std::string& s) { return mustFind(image.stringIds, s); };

    using ProtoKey = std::pair<uint32_t, std::vector<uint32_t>>;
    // Sorted by return type and then by the parameter indexes from left to right, a shorter list
    // first where it is a prefix: ()V comes before (I)V, and that before (IJ)V.
    std::vector<std::pair<ProtoKey, Proto>> protos;
    for (const Proto& p : pools.protos) {
        ProtoKey key{typeIdx(p.returnType), {}};
        for (const std::string& t : p.parameters) key.second.push_back(typeIdx(t));
        protos.push_back({std::move(key), p});
    }
    std::sort(protos.begin(), protos.end());
    for (uint32_t i = 0; i < protos.size(); ++i) image.protoIds.emplace(protos[i].second, i);

    using MemberKey = std::tuple<uint32_t, uint32_t, uint32_t>;
    // The key is class, then name, then type. It is unique for each reference, so the FieldRef
    // behind it does not decide the order.
    std::vector<std::pair<MemberKey, FieldRef>> fields;
    for (const FieldRef& f : pools.fields)
        fields.push_back({{typeIdx(f.classDescriptor), strIdx(f.name), typeIdx(f.type)}, f});
    std::sort(fields.begin(), fields.end());
    for (uint32_t i = 0; i < fields.size(); ++i) image.fieldIds.emplace(fields[i].second, i);

    std::vector<std::pair<MemberKey, MethodRef>> methods;
    for (const MethodRef& m : pools.methods)
        methods.push_back(
            {{typeIdx(m.classDescriptor), strIdx(m.name), mustFind(image.protoIds, m.proto)}, m});
    std::sort(methods.begin(), methods.end());
    for (uint32_t i = 0; i < methods.size(); ++i) image.methodIds.emplace(methods[i].second, i);
}

template <typename Map>
std::vector<const typename Map::key_type*> byIndex(const Map& map) {
    // Turns a map from item to index around. It relies on the indexes being 0 to size - 1 without
    // gaps or repeats, as assignIndices hands them out. The pointers lead to the map's own keys
    // and stay valid while the entries remain.
    std::vector<const typename Map::key_type*> order(map.size());
    for (const auto& [key, idx] : map) order[idx] = &key;
    return order;
}

// ---- The whole image -------------------------------------------------------

struct Layout {
    const ImageBuilder& builder;
    BuiltImage& image;
    ByteWriter out;
    std::vector<MapSection> records;
    // Keyed by address, so two equal annotations get two items. The builder's vectors must not
    // change while the image is laid out, or the addresses would no longer match.
    std::map<const Annotation*, uint32_t> annotationItems;
    std::map<const std::vector<Annotation>*, uint32_t> annotationSets;
    std::map<const MethodDef*, uint32_t> refLists;

    uint32_t stringIdx(const std::string& s) const { return mustFind(image.stringIds, s); }
    uint32_t typeIdx(const std::string& t) const { return mustFind(image.typeIds, t); }
    uint32_t fieldIdx(const ClassDef& c, const FieldDef& f) const {
        return mustFind(image.fieldIds, FieldRef{c.descriptor, f.name, f.type});
    }
    uint32_t methodIdx(const ClassDef& c, const MethodDef& m) const {
        return mustFind(image.methodIds, MethodRef{c.descriptor, m.name, m.proto});
    }

    template <typename Fn>
    void forEachMethod(Fn fn) const {
        // The debug, code and parameter annotation sections share this walk, so their items follow
        // the same order: class by class, direct methods before virtual ones.
        for (const ClassDef& c : builder.classes)
            for (const auto* list : {&c.directMethods, &c.virtualMethods})
                for (const MethodDef& m : *list) fn(c, m);
    }
    // Every non-empty annotation set of a class: its own, its fields', its
    // methods' and its parameters'.
    template <typename Fn>
    void forEachAnnotationSet(Fn fn) const {
        for (const ClassDef& c : builder.classes) {
            fn(c.annotations);
            for (const auto* list : {&c.staticFields, &c.instanceFields})
                for (const FieldDef& f : *list) fn(f.annotations);
            for (const auto* list : {&c.directMethods, &c.virtualMethods}) {
                for (const MethodDef& m : *list) {
                    fn(m.annotations);
                    for (const auto& set : m.parameterAnnotations) fn(set);
                }
            }
        }
    }
    static bool hasAnnotations(const ClassDef& c) {
        bool any = !c.annotations.empty();
        for (const auto* list : {&c.staticFields, &c.instanceFields})
            for (const FieldDef& f : *list) any = any || !f.annotations.empty();
        // A list of parameter sets counts even when each set in it is empty, because
        // annotationSections writes a reference list for it and the directory must name that list.
        for (const auto* list : {&c.directMethods, &c.virtualMethods})
            for (const MethodDef& m : *list)
                any = any || !m.annotations.empty() || !m.parameterAnnotations.empty();
        return any;
    }

    void stringData() {
        Section s{out, kMapStringData, 1};
        // Walks in index order, so that entry i of stringDataOffsets belongs to string i. The
        // string id table is later copied straight from it.
        for (const std::string* text : byIndex(image.stringIds)) {
            image.stringDataOffsets.push_back(s.item());
            // The prefix counts UTF-16 units while the bytes are copied as they are, so the two
            // differ for text beyond ASCII: a two-byte character counts as one.
            out.uleb(utf16Length(*text));
            out.append(*text);
            out.u8(0);
        }
        s.finish(records);
    }

    void typeListSection() {
        Section s{out, kMapTypeList, 4};
        auto list = [&](const std::vector<std::string>& types) {
            // An empty list gets no item and is later referred to by offset 0. Equal lists share
            // one item, even between a prototype's parameters and a class's interfaces.
            if (types.empty() || image.typeLists.contains(types)) return;
            image.typeLists[types] = s.item();
            out.u32(static_cast<uint32_t>(types.size()));
            for (const std::string& t : types) out.u16(narrowIndex(typeIdx(t)));
        };
        for (const Proto* p : byIndex(image.protoIds)) list(p->parameters);
        for (const ClassDef& c : builder.classes) list(c.interfaces);
        s.finish(records);
    }

    void debugInfoAndCode() {
        Section debug{out, kMapDebugInfo, 1};
        forEachMethod([&](const ClassDef& c, const MethodDef& m) {
            if (!m.code || !m.code->debugInfo) return;
            // The offset goes to the method's place, from which the second pass below puts it into
            // the code item.
            image.methods[{c.descriptor, m.name, m.proto}].debugInfoOff = debug.item();
            writeDebugInfo(out, *m.code->debugInfo, image);
        });
        debug.finish(records);

        // Begins after the debug items are complete: a section's items must lie together, so the
        // two kinds cannot alternate method by method.
        Section code{out, kMapCodeItem, 4};
        forEachMethod([&](const ClassDef& c, const MethodDef& m) {
            if (!m.code) return;
            // Creates the place if the method had no debug info in the first pass.
            BuiltImage::MethodPlace& place = image.methods[{c.descriptor, m.name, m.proto}];
            place.codeOff = code.item();
            writeCodeItem(out, m, place.debugInfoOff, image);
        });
        code.finish(records);
    }

    void annotationSections() {
        Section items{out, kMapAnnotationItem, 1};
        forEachAnnotationSet([&](const std::vector<Annotation>& set) {
            for (const Annotation& a : set) {
                annotationItems[&a] = items.item();
                out.u8(a.visibility);
                writeEncodedAnnotation(out, a.type, a.elements, image);
            }
        });
        items.finish(records);

        Section sets{out, kMapAnnotationSet, 4};
        forEachAnnotationSet([&](const std::vector<Annotation>& set) {
            // Empty sets reach this callback too. They get no item, so annotationSets has no entry
            // for them and later lookups must test for emptiness first.
            if (set.empty()) return;
            // Entries are ordered by type index, not in the order the items were written.
            std::vector<std::pair<uint32_t, uint32_t>> entries;  // type index, item offset
            for (const Annotation& a : set) entries.push_back({typeIdx(a.type), annotationItems.at(&a)});
            std::sort(entries.begin(), entries.end());
            annotationSets[&set] = sets.item();
            out.u32(static_cast<uint32_t>(entries.size()));
            for (const auto& e : entries) out.u32(e.second);
        });
        sets.finish(records);

        Section lists{out, kMapAnnotationSetRefList, 4};
        forEachMethod([&](const ClassDef&, const MethodDef& m) {
            if (m.parameterAnnotations.empty()) return;
            refLists[&m] = lists.item();
            out.u32(static_cast<uint32_t>(m.parameterAnnotations.size()));
            // One word per parameter set, 0 for an empty one, so that the position still tells
            // which parameter is meant.
            for (const auto& set : m.parameterAnnotations) out.u32(set.empty() ? 0 : annotationSets.at(&set));
        });
        lists.finish(records);

        Section dirs{out, kMapAnnotationsDirectory, 4};
        for (size_t i = 0; i < builder.classes.size(); ++i) {
            const ClassDef& c = builder.classes[i];
            if (!hasAnnotations(c)) continue;
            using Entries = std::vector<std::pair<uint32_t, uint32_t>>;  // index, offset
            // The entries are gathered first because the directory's head gives the three counts
            // before any entry.
            Entries fieldEntries, methodEntries, parameterEntries;
            for (const auto* list : {&c.staticFields, &c.instanceFields})
                for (const FieldDef& f : *list)
                    if (!f.annotations.empty())
                        fieldEntries.push_back({fieldIdx(c, f), annotationSets.at(&f.annotations)});
            for (const auto* list : {&c.directMethods, &c.virtualMethods}) {
                for (const MethodDef& m : *list) {
                    if (!m.annotations.empty())
                        methodEntries.push_back({methodIdx(c, m), annotationSets.at(&m.annotations)});
                    if (!m.parameterAnnotations.empty())
                        parameterEntries.push_back({methodIdx(c, m), refLists.at(&m)});
                }
            }
            // Class definitions keep the order of builder.classes, so the same i addresses both.
            image.classDefs[i].annotationsOff = dirs.item();
            out.u32(c.annotations.empty() ? 0 : annotationSets.at(&c.annotations));
            const auto entryLists = {&fieldEntries, &methodEntries, &parameterEntries};
            for (Entries* e : entryLists) out.u32(static_cast<uint32_t>(e->size()));
            for (Entries* e : entryLists) {
                // Static and instance fields are merged into one table, as are direct and virtual
                // methods, so sorting by index is needed across both lists.
                std::sort(e->begin(), e->end());
                for (const auto& [idx, offset] : *e) {
                    out.u32(idx);
                    out.u32(offset);
                }
            }
        }
        dirs.finish(records);
    }

    void encodedArrays() {
        Section s{out, kMapEncodedArray, 1};
        for (size_t i = 0; i < builder.classes.size(); ++i) {
            const ClassDef& c = builder.classes[i];
            if (c.staticValues.empty()) continue;
            image.classDefs[i].staticValuesOff = s.item();
            // The array is written without a value header, unlike an array nested in another
            // value, which gets one in writeValue.
            out.uleb(static_cast<uint32_t>(c.staticValues.size()));
            for (const EncodedValue& v : c.staticValues) writeValue(out, v, image);
        }
        s.finish(records);
    }

    void classData() {
        Section s{out, kMapClassData, 1};
        for (size_t i = 0; i < builder.classes.size(); ++i) {
            const ClassDef& c = builder.classes[i];
            const bool empty = c.staticFields.empty() && c.instanceFields.empty() &&
                               c.directMethods.empty() && c.virtualMethods.empty();
            // A class without members normally keeps offset 0. With emptyClassData it gets an item
            // of four zero counts instead.
            if (empty && !c.emptyClassData) continue;
            image.classDefs[i].classDataOff = s.item();
            for (const auto* list : {&c.staticFields, &c.instanceFields})
                out.uleb(static_cast<uint32_t>(list->size()));
            for (const auto* list : {&c.directMethods, &c.virtualMethods})
                out.uleb(static_cast<uint32_t>(list->size()));
            for (const auto* list : {&c.staticFields, &c.instanceFields}) {
                std::vector<std::pair<uint32_t, uint32_t>> entries;  // index, flags
                for (const FieldDef& f : *list) entries.push_back({fieldIdx(c, f), f.accessFlags});
                // Indexes are stored as differences, which are unsigned and therefore need
                // ascending order. Fields 5, 7 and 12 are written as 5, 2 and 5, and each list
                // starts again from 0.
                std::sort(entries.begin(), entries.end());
                uint32_t previous = 0;
                for (const auto& [idx, flags] : entries) {
                    out.uleb(idx - previous);
                    out.uleb(flags);
                    previous = idx;
                }
            }
            for (const auto* list : {&c.directMethods, &c.virtualMethods}) {
                // index, flags, code, the method
                std::vector<std::tuple<uint32_t, uint32_t, uint32_t, MethodRef>> entries;
                for (const MethodDef& m : *list) {
                    MethodRef ref{c.descriptor, m.name, m.proto};
                    // The code item's offset was recorded by debugInfoAndCode, which therefore has
                    // to run earlier. A method without code stores 0.
                    const uint32_t code = m.code ? image.codeItemOffset(ref) : 0;
                    entries.push_back({methodIdx(c, m), m.accessFlags, code, std::move(ref)});
                }
                std::sort(entries.begin(), entries.end());
                uint32_t previous = 0;
                for (const auto& [idx, flags, code, ref] : entries) {
                    out.uleb(idx - previous);
                    out.uleb(flags);
                    BuiltImage::MethodPlace& place = image.methods[ref];
                    // Remembers where the code offset stands and how many bytes it took, so that
                    // setCodeOff can replace it without moving what follows.
                    place.codeOffField = out.pos();
                    out.uleb(code);
                    place.codeOffFieldSize = out.pos() - place.codeOffField;
                    previous = idx;
                }
            }
        }
        s.finish(records);
    }

    uint32_t mapList() {
        out.padTo(4);
        const uint32_t mapOff = out.pos();
        // The map list's own record is added before the count is written, so it is counted and
        // comes last.
        records.push_back({kMapMapList, 1, mapOff});
        out.u32(static_cast<uint32_t>(records.size()));
        for (const MapSection& r : records) {
            // Each record takes 2 + 2 + 4 + 4 = 12 bytes, the step that mapRecordOffset uses to
            // walk them.
            out.u16(r.type);
            out.u16(0);
            out.u32(r.count);
            out.u32(r.offset);
        }
        return mapOff;
    }
};

// An id table: its place in the header and the map list.
struct IdTable {
    uint16_t type;
    uint32_t headerField;  // offset of the size field; the offset field follows
    uint32_t itemSize;
    uint32_t count;
    // Stays 0 for an empty table, and goes into the header as such.
    uint32_t offset = 0;
};

// The format's rules for the members of a class, the verifier's among
// them: a slip in a test's image fails here, loudly and with the member
// named, rather than as a refused image.
void requireSoundMembers(const ClassDef& c) {
    // Throws, so the first broken rule ends the build. The message names the class, the member and
    // the rule.
    const auto refuse = [&c](const std::string& member, const char* rule) {
        throw std::invalid_argument("builder: " + c.descriptor + " " + member + ": " + rule);
    };
    for (const auto* list : {&c.staticFields, &c.instanceFields}) {
        // The list is recognised by its address, which lets one loop check both lists against
        // opposite rules.
        const bool isStatic = list == &c.staticFields;
        for (const FieldDef& f : *list) {
            if (((f.accessFlags & kAccStatic) != 0) != isStatic)
                refuse(f.name, isStatic ? "a static field needs STATIC" : "an instance field cannot be STATIC");
            if ((f.accessFlags & ~kAccFieldMask) != 0) refuse(f.name, "a flag that no field can have");
        }
    }
    for (const auto* list : {&c.directMethods, &c.virtualMethods}) {
        const bool isDirect = list == &c.directMethods;
        for (const MethodDef& m : *list) {
            const uint32_t flags = m.accessFlags;
            // The flags must agree with the list: any of the three bits belongs in directMethods,
            // none of them in virtualMethods.
            if (((flags & kAccDirectMethodMask) != 0) != isDirect)
                refuse(m.name, isDirect ? "a direct method needs PRIVATE, STATIC or CONSTRUCTOR"
                                        : "a virtual method cannot be PRIVATE, STATIC or CONSTRUCTOR");
            if ((flags & ~kAccMethodMask) != 0) refuse(m.name, "a flag that no method can have");
            if ((flags & kAccSynchronized) != 0 && (flags & kAccNative) == 0)
                refuse(m.name, "SYNCHRONIZED only on a NATIVE method");
            // Equal truth values are the two bad pairings: code together with a NATIVE or ABSTRACT
            // flag, or neither of them.
            if (m.code.has_value() == ((flags & kAccNoCodeMask) != 0))
                refuse(m.name, m.code ? "a NATIVE or ABSTRACT method has no code"
                                      : "a method that is neither NATIVE nor ABSTRACT needs code");
        }
    }
}

}  // namespace

BuiltImage ImageBuilder::build() const {
    if (!lenientMembers)
        for (const ClassDef& c : classes) requireSoundMembers(c);
    Pools pools;
    for (const std::string& s : strings) pools.string(s);
    for (const std::string& t : types) pools.type(t);
    for (const Proto& p : protos) pools.proto(p);
    for (const FieldRef& f : fields) pools.field(f);
    for (const MethodRef& m : methods) pools.method(m);
    for (const ClassDef& c : classes) pools.classDef(c);

    BuiltImage image;
    assignIndices(pools, image);
    image.classDefs.resize(classes.size());
    for (uint32_t i = 0; i < classes.size(); ++i) image.classDefIds.emplace(classes[i].descriptor, i);

    IdTable tables[] = {
        {kMapStringIds, 0x38, 4, static_cast<uint32_t>(image.stringIds.size())},
        {kMapTypeIds, 0x40, 4, static_cast<uint32_t>(image.typeIds.size())},
        {kMapProtoIds, 0x48, 12, static_cast<uint32_t>(image.protoIds.size())},
        {kMapFieldIds, 0x50, 8, static_cast<uint32_t>(image.fieldIds.size())},
        {kMapMethodIds, 0x58, 8, static_cast<uint32_t>(image.methodIds.size())},
        {kMapClassDefs, 0x60, 32, static_cast<uint32_t>(classes.size())},
    };

    if (headerSize < kHeaderItemSize || headerSize % 4 != 0) throw std::invalid_argument("header size");
    Layout layout{*this, image, {}, {}, {}, {}, {}};
    Bytes& bytes = layout.out.bytes;
    bytes.assign(headerSize, 0);
    layout.records.push_back({kMapHeader, 1, 0});
    for (IdTable& t : tables) {
        if (t.count == 0) continue;
        t.offset = layout.out.pos();
        layout.records.push_back({t.type, t.count, t.offset});
        bytes.resize(bytes.size() + size_t{t.itemSize} * t.count, 0);
    }

    const uint32_t dataOff = layout.out.pos();
    layout.stringData();
    layout.typeListSection();
    layout.debugInfoAndCode();
    layout.annotationSections();
    layout.encodedArrays();
    layout.classData();
    const uint32_t mapOff = layout.mapList();
    image.sections = layout.records;
    const uint32_t fileSize = layout.out.pos();

    // Id tables.
    uint32_t pos = tables[0].offset;
    for (uint32_t dataOffset : image.stringDataOffsets) {
        putU32(bytes, pos, dataOffset);
        pos += 4;
    }
    pos = tables[1].offset;
    for (const std::string* t : byIndex(image.typeIds)) {
        putU32(bytes, pos, layout.stringIdx(*t));
        pos += 4;
    }
    pos = tables[2].offset;
    for (const Proto* p : byIndex(image.protoIds)) {
        putU32(bytes, pos, layout.stringIdx(shortyOf(*p)));
        putU32(bytes, pos + 4, layout.typeIdx(p->returnType));
        putU32(bytes, pos + 8, p->parameters.empty() ? 0 : image.typeLists.at(p->parameters));
        pos += 12;
    }
    pos = tables[3].offset;
    for (const FieldRef* f : byIndex(image.fieldIds)) {
        putU16(bytes, pos, narrowIndex(layout.typeIdx(f->classDescriptor)));
        putU16(bytes, pos + 2, narrowIndex(layout.typeIdx(f->type)));
        putU32(bytes, pos + 4, layout.stringIdx(f->name));
        pos += 8;
    }
    pos = tables[4].offset;
    for (const MethodRef* m : byIndex(image.methodIds)) {
        putU16(bytes, pos, narrowIndex(layout.typeIdx(m->classDescriptor)));
        putU16(bytes, pos + 2, narrowIndex(mustFind(image.protoIds, m->proto)));
        putU32(bytes, pos + 4, layout.stringIdx(m->name));
        pos += 8;
    }
    pos = tables[5].offset;
    for (uint32_t i = 0; i < classes.size(); ++i, pos += 32) {
        const ClassDef& c = classes[i];
        BuiltImage::ClassPlace& place = image.classDefs[i];
        place.defOffset = pos;
        if (!c.interfaces.empty()) place.interfacesOff = image.typeLists.at(c.interfaces);
        putU32(bytes, pos, layout.typeIdx(c.descriptor));
        putU32(bytes, pos + 4, c.accessFlags);
        putU32(bytes, pos + 8, c.superclass ? layout.typeIdx(*c.superclass) : NO_INDEX);
        putU32(bytes, pos + 12, place.interfacesOff);
        putU32(bytes, pos + 16, c.sourceFile ? layout.stringIdx(*c.sourceFile) : NO_INDEX);
        putU32(bytes, pos + 20, place.annotationsOff);
        putU32(bytes, pos + 24, place.classDataOff);
        putU32(bytes, pos + 28, place.staticValuesOff);
    }

    // Header.
    static constexpr char kMagic[8] = {'k', 'i', 'v', '\n', '0', '3', '5', '\0'};
    std::copy(std::begin(kMagic), std::end(kMagic), bytes.begin());
    putU32(bytes, 0x20, fileSize);
    putU32(bytes, 0x24, headerSize);
    putU32(bytes, 0x28, kEndianTag);
    putU32(bytes, 0x2c, 0);  // no link data
    putU32(bytes, 0x30, 0);
    putU32(bytes, 0x34, mapOff);
    for (const IdTable& t : tables) {
        putU32(bytes, t.headerField, t.count);
        putU32(bytes, t.headerField + 4, t.offset);
    }
    putU32(bytes, 0x68, fileSize - dataOff);
    putU32(bytes, 0x6c, dataOff);
    image.bytes = std::move(bytes);
    image.fixChecksum();
    return image;
}

// ---- The built image -------------------------------------------------------

namespace {

uint32_t adlerOf(const uint8_t* p, size_t size) {
    // The inner call returns Adler-32's starting value, 1, which is also the result for an empty
    // range.
    return static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), p, static_cast<uInt>(size)));
}

template <typename Map, typename Key>
uint32_t indexOr(const Map& map, const Key& key) {
    auto it = map.find(key);
    // For questions from tests, where a missing item is a normal answer, unlike in mustFind.
    return it == map.end() ? NO_INDEX : it->second;
}

}  // namespace

void BuiltImage::fixChecksum() {
    const uint32_t fileSize = u32(0x20);
    // The sum covers what the header's file size claims, limited to the bytes that exist, so an
    // edited size cannot lead past the vector. It starts at 12, behind the eight magic bytes and
    // the sum itself. Call it again after an edit if the image should carry a matching sum.
    const size_t end = std::min<size_t>(fileSize, bytes.size());
    setU32(0x08, end > 12 ? adlerOf(bytes.data() + 12, end - 12) : adlerOf(nullptr, 0));
}

const MapSection* BuiltImage::section(uint16_t type) const {
    for (const MapSection& s : sections)
        if (s.type == type) return &s;
    // A section that received no items has no record and gives null.
    return nullptr;
}

uint32_t BuiltImage::mapRecordOffset(uint16_t type) const {
    // Walks the records in the image's bytes, not `sections`, so edits count: a record beyond a
    // lowered count is no longer found. Record i stands at mapOff + 4 + 12 * i, behind the
    // four-byte count.
    const uint32_t mapOff = u32(0x34);
    const uint32_t count = u32(mapOff);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = mapOff + 4 + 12 * i;
        if (u16(at) == type) return at;
    }
    throw std::out_of_range("no map record of that type");
}

MapItem* BuiltImage::mapRecord(uint16_t type) {
    // Points into the image, so assignments through it change the bytes. It is valid until the
    // vector's storage moves.
    return reinterpret_cast<MapItem*>(bytes.data() + mapRecordOffset(type));
}

// Changes the count word alone; the records and `sections` stay as they were.
void BuiltImage::setMapCount(uint32_t count) { setU32(header()->mapOff, count); }

namespace {

// The header field of an id section's size (its offset field follows), and
// the size of its items.
std::pair<uint32_t, uint32_t> idTableOf(uint16_t section) {
    switch (section) {
    case kMapStringIds: return {0x38, 4};
    case kMapTypeIds: return {0x40, 4};
    case kMapProtoIds: return {0x48, 12};
    case kMapFieldIds: return {0x50, 8};
    case kMapMethodIds: return {0x58, 8};
    case kMapClassDefs: return {0x60, 32};
    default: throw std::invalid_argument("no id section of that type");
    }
}

uint8_t* idItemBytes(BuiltImage& image, uint16_t section, uint32_t idx) {
    const auto [sizeField, itemSize] = idTableOf(section);
    if (idx >= image.u32(sizeField)) throw std::out_of_range("no such id item");
    // The table's offset is read from the image and may have been edited, so the sum is taken in
    // 64 bits: 0xfffffff8 + 8 would be 0 in 32 bits and pass the test below.
    const uint64_t at = uint64_t{image.u32(sizeField + 4)} + uint64_t{idx} * itemSize;
    if (at + itemSize > image.bytes.size()) throw std::out_of_range("id item outside the image");
    return image.bytes.data() + at;
}

}  // namespace

void BuiltImage::swapIdItems(uint16_t section, uint32_t a, uint32_t b) {
    // Only the bytes of the two items change places. The maps from names to indexes still answer
    // as built, so stringIndex and its siblings give the old positions.
    std::swap_ranges(idItemBytes(*this, section, a), idItemBytes(*this, section, a) + idTableOf(section).second,
                     idItemBytes(*this, section, b));
}

void BuiltImage::copyIdItem(uint16_t section, uint32_t from, uint32_t to) {
    const uint8_t* source = idItemBytes(*this, section, from);
    // The target's old contents are lost and the table then holds the same item twice; the lookup
    // maps are not updated.
    std::copy(source, source + idTableOf(section).second, idItemBytes(*this, section, to));
}

void BuiltImage::setCodeOff(const MethodRef& method, uint32_t codeOff) {
    const MethodPlace& place = methodPlace(method);
    const uint32_t size = place.codeOffFieldSize;
    // A width of 0 means that no offset was written for the method. Two bytes hold up to 0x3fff.
    // Five bytes hold any 32-bit value, and that case skips the shift, which would be 35 bits on a
    // 32-bit operand.
    if (size == 0 || (size < 5 && (codeOff >> (7 * size)) != 0)) throw std::out_of_range("code_off does not fit");
    for (uint32_t i = 0; i < size; ++i) {
        const auto low = static_cast<uint8_t>((codeOff >> (7 * i)) & 0x7f);
        // The number is stretched to the old width by keeping the continuation bit on every byte
        // but the last: 5 in a two-byte field becomes 0x85 0x00. Nothing behind the field moves.
        setU8(place.codeOffField + i, i + 1 < size ? static_cast<uint8_t>(low | 0x80) : low);
    }
}

namespace {

template <typename Item>
Item* idItem(BuiltImage& image, uint16_t section, uint32_t idx) {
    // The items lie at arbitrary addresses in a byte vector, so a type that needs alignment must
    // not be laid over them.
    static_assert(alignof(Item) == 1);
    return reinterpret_cast<Item*>(idItemBytes(image, section, idx));
}

}  // namespace

// These accessors give a typed view of the image's own bytes. A bad index throws in idItemBytes,
// and the view must be fetched again once the bytes have moved.
StringIdItem* BuiltImage::stringIdItem(uint32_t idx) { return idItem<StringIdItem>(*this, kMapStringIds, idx); }
TypeIdItem* BuiltImage::typeIdItem(uint32_t idx) { return idItem<TypeIdItem>(*this, kMapTypeIds, idx); }
ProtoIdItem* BuiltImage::protoIdItem(uint32_t idx) { return idItem<ProtoIdItem>(*this, kMapProtoIds, idx); }
FieldIdItem* BuiltImage::fieldIdItem(uint32_t idx) { return idItem<FieldIdItem>(*this, kMapFieldIds, idx); }
MethodIdItem* BuiltImage::methodIdItem(uint32_t idx) { return idItem<MethodIdItem>(*this, kMapMethodIds, idx); }
ClassDefItem* BuiltImage::classDefItem(uint32_t idx) { return idItem<ClassDefItem>(*this, kMapClassDefs, idx); }

// The lookups by name give NO_INDEX when the item is not in the image; the places and offsets
// further down throw instead.
uint32_t BuiltImage::stringIndex(std::string_view mutf8) const { return indexOr(stringIds, mutf8); }
uint32_t BuiltImage::typeIndex(std::string_view descriptor) const { return indexOr(typeIds, descriptor); }
uint32_t BuiltImage::protoIndex(const Proto& proto) const { return indexOr(protoIds, proto); }
uint32_t BuiltImage::fieldIndex(const FieldRef& field) const { return indexOr(fieldIds, field); }
uint32_t BuiltImage::methodIndex(const MethodRef& method) const { return indexOr(methodIds, method); }

uint32_t BuiltImage::classDefIndex(std::string_view descriptor) const {
    return indexOr(classDefIds, descriptor);
}

const BuiltImage::ClassPlace& BuiltImage::classPlace(std::string_view descriptor) const {
    auto it = classDefIds.find(descriptor);
    // A place has no value that could mean "missing", since an offset of 0 already says that the
    // class lacks that item.
    if (it == classDefIds.end()) throw std::out_of_range("no such class");
    return classDefs[it->second];
}

const BuiltImage::MethodPlace& BuiltImage::methodPlace(const MethodRef& method) const {
    auto it = methods.find(method);
    if (it == methods.end()) throw std::out_of_range("no such method");
    return it->second;
}

uint32_t BuiltImage::stringDataOffset(std::string_view mutf8) const {
    const uint32_t idx = stringIndex(mutf8);
    if (idx == NO_INDEX) throw std::out_of_range("no such string");
    // Both use the index given at build time, so the offset is right even after the string ids
    // were swapped.
    return stringDataOffsets[idx];
}

uint32_t BuiltImage::parametersOffset(const Proto& proto) const {
    if (protoIndex(proto) == NO_INDEX) throw std::out_of_range("no such prototype");
    auto it = typeLists.find(proto.parameters);
    // An unknown prototype has thrown above, so 0 here means a known one without parameters.
    return it == typeLists.end() ? 0 : it->second;
}

}  // namespace kivtest
