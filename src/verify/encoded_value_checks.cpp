// Pass 2 over annotation items and encoded array items: the whole nested
// structure of their encoded values walked, every string, type, field and
// method index held against its table's size, numeric payloads stepped over
// unread (the structure is judged, not the numbers).
//
// Nesting: an array or annotation inside a value is opened as a level of a
// stack on the heap and its values are walked by one loop, so a file that
// nests as deeply as its data section allows cannot exhaust the call stack.
// When a value fails, its own text comes first, then one "Bogus
// encoded_array value\n" for every array still open around it, innermost
// first; an open annotation adds nothing.
//
// The stack keeps only what resuming a level needs, so that it stays well
// below the bytes that the nesting takes in the file. The values of a level
// are walked in order, and once its last value is begun the level is done
// with: an annotation needs nothing more, an array only to be counted among
// the open arrays until that value ends. So a level is kept only while it
// has values left after the one being walked; the arrays whose last value
// is being walked are a count, kept with the level they lie in. The
// innermost kept level is held unpacked by the walk; the ones around it are
// packed on VerifyState's openValues, each as a few LEB128-like groups read
// back from the end: its values left and flags, then the arrays done with
// between it and the level around it, then an annotation's last element
// name (each part only when it is not 0 or none). The stack is empty
// between values and keeps its capacity from one item to the next.
#include "verify/encoded_value_checks.h"

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

#include "platform/log.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

// What follows the header byte of a value.
enum class Payload : uint8_t {
    kRefused,     // no such value type
    kNumber,      // value_arg + 1 bytes, stepped over unread
    kIndex,       // an index of value_arg + 1 bytes into a table
    kArray,       // an encoded_array
    kAnnotation,  // an encoded_annotation
    kNothing,     // null, boolean: the header byte is the whole value
};

struct ValueTypeRule {
    Payload payload = Payload::kRefused;
    uint8_t maxArg = 0;               // the largest value_arg allowed
    const char* argText = nullptr;    // logged, with " 0x%x\n", for a larger one
    uint8_t boundField = 0;           // kIndex: the table size's offset in HeaderItem
    const char* boundLabel = nullptr;  // kIndex
};

constexpr const char* kStringIdsBound = "state->pHeader->stringIdsSize";
constexpr const char* kTypeIdsBound = "state->pHeader->typeIdsSize";
constexpr const char* kFieldIdsBound = "state->pHeader->fieldIdsSize";
constexpr const char* kMethodIdsBound = "state->pHeader->methodIdsSize";

// The rules by value_type; every type not named is refused.
constexpr std::array<ValueTypeRule, kValueTypeMask + 1> makeValueTypeRules() {
    std::array<ValueTypeRule, kValueTypeMask + 1> rules{};
    const auto number = [&rules](uint8_t type, uint8_t maxArg, const char* text) {
        rules[type] = {Payload::kNumber, maxArg, text};
    };
    const auto index = [&rules](uint8_t type, const char* text, size_t boundField, const char* boundLabel) {
        rules[type] = {Payload::kIndex, 3, text, static_cast<uint8_t>(boundField), boundLabel};
    };
    number(kValueByte, 0, "Bogus byte size");
    number(kValueShort, 1, "Bogus char/short size");
    number(kValueChar, 1, "Bogus char/short size");
    number(kValueInt, 3, "Bogus int/float size");
    number(kValueFloat, 3, "Bogus int/float size");
    number(kValueLong, 7, nullptr);
    number(kValueDouble, 7, nullptr);
    index(kValueString, "Bogus string size", offsetof(HeaderItem, stringIdsSize), kStringIdsBound);
    index(kValueType, "Bogus type size", offsetof(HeaderItem, typeIdsSize), kTypeIdsBound);
    index(kValueField, "Bogus field/enum size", offsetof(HeaderItem, fieldIdsSize), kFieldIdsBound);
    index(kValueEnum, "Bogus field/enum size", offsetof(HeaderItem, fieldIdsSize), kFieldIdsBound);
    index(kValueMethod, "Bogus method size", offsetof(HeaderItem, methodIdsSize), kMethodIdsBound);
    rules[kValueArray] = {Payload::kArray, 0, "Bogus array value_arg"};
    rules[kValueAnnotation] = {Payload::kAnnotation, 0, "Bogus annotation value_arg"};
    rules[kValueNull] = {Payload::kNothing, 0, "Bogus null value_arg"};
    rules[kValueBoolean] = {Payload::kNothing, 1, "Bogus boolean value_arg"};
    return rules;
}

constexpr std::array<ValueTypeRule, kValueTypeMask + 1> kValueTypeRules = makeValueTypeRules();

// Every value_arg (0 to 7) that a rule without a text allows.
static_assert(kValueTypeRules[kValueLong].maxArg == 0xff >> kValueArgShift &&
              kValueTypeRules[kValueDouble].maxArg == 0xff >> kValueArgShift);

// The range test of n bytes at a position that a payload stepped over unread
// may have put beyond the end of the image, even beyond 2^32: such a
// position is tested (and shown) as 0xffffffff, whose end wraps below it.
bool bytesInFile(const VerifyState* state, uint64_t at, uint32_t n, const char* label) {
    constexpr uint64_t kLast = std::numeric_limits<uint32_t>::max();
    const auto start = static_cast<uint32_t>(at > kLast ? kLast : at);
    return checkRangeInFile(state, start, start + n, label);  // the end modulo 2^32
}

// An open array or annotation with values left after the one being walked.
struct OpenLevel {
    uint32_t left = 0;          // values or elements still to walk
    uint32_t prevNameIdx = 0;   // an annotation's last element name, once it has one
    bool isAnnotation = false;  // else an array
    bool hasPrevName = false;
    // The arrays around this level, inside the level kept around it, whose
    // last value holds this level.
    uint64_t arraysDoneWith = 0;
};

// The open levels of one walk.
struct Nesting {
    std::vector<uint8_t>* packed = nullptr;  // the kept levels around `top`
    size_t kept = 0;                         // kept levels, `top` among them
    OpenLevel top;
    // The arrays inside `top` (or inside no kept level) whose last value
    // holds the value being walked: they end with it.
    uint64_t doneWith = 0;
    // Every array open around the value being walked.
    uint64_t openArrays = 0;
};

// A number pushed as groups of 7 bits, the lowest first, every group but
// the first flagged, so that it is read back from the end.
void pushGroups(std::vector<uint8_t>* packed, uint64_t value) {
    const size_t first = packed->size();
    do {
        packed->push_back(static_cast<uint8_t>(0x80 | (value & 0x7f)));
        value >>= 7;
    } while (value != 0);
    (*packed)[first] &= 0x7f;
}

uint64_t popGroups(std::vector<uint8_t>* packed) {
    uint64_t value = 0;
    uint8_t group = 0;
    do {
        group = packed->back();
        packed->pop_back();
        value = value << 7 | (group & 0x7f);
    } while ((group & 0x80) != 0);
    return value;
}

constexpr uint64_t kAnnotationFlag = 1;
constexpr uint64_t kPrevNameFlag = 2;
constexpr uint64_t kDoneWithFlag = 4;
constexpr unsigned kFlagBits = 3;

// The top level packed onto the stack, its room grown as a vector grows.
void pack(Nesting* nest) {
    const OpenLevel& level = nest->top;
    const uint64_t head = uint64_t{level.left} << kFlagBits | (level.arraysDoneWith != 0 ? kDoneWithFlag : 0) |
                          (level.hasPrevName ? kPrevNameFlag : 0) | (level.isAnnotation ? kAnnotationFlag : 0);
    const size_t room = 2 * nest->packed->size() + 16;
    growForVerifier("encoded value nesting", static_cast<uint32_t>(nest->kept), room, [&] {
        if (level.hasPrevName) pushGroups(nest->packed, level.prevNameIdx);
        if (level.arraysDoneWith != 0) pushGroups(nest->packed, level.arraysDoneWith);
        pushGroups(nest->packed, head);
    });
}

OpenLevel unpack(Nesting* nest) {
    OpenLevel level;
    const uint64_t head = popGroups(nest->packed);
    level.left = static_cast<uint32_t>(head >> kFlagBits);
    level.isAnnotation = (head & kAnnotationFlag) != 0;
    level.hasPrevName = (head & kPrevNameFlag) != 0;
    if ((head & kDoneWithFlag) != 0) level.arraysDoneWith = popGroups(nest->packed);
    if (level.hasPrevName) level.prevNameIdx = static_cast<uint32_t>(popGroups(nest->packed));
    return level;
}

// Opens a level of `size` values inside the value being walked; an empty
// one is complete at once.
void openLevel(Nesting* nest, uint32_t size, bool isAnnotation) {
    if (size == 0) return;
    if (nest->kept > 0) pack(nest);
    nest->top = OpenLevel{size, 0, isAnnotation, false, nest->doneWith};
    nest->doneWith = 0;
    ++nest->kept;
    if (!isAnnotation) ++nest->openArrays;
}

// The top level's next value is begun: when it is the last, the level is
// done with, and the level around it becomes the top.
void beginValue(Nesting* nest) {
    OpenLevel& top = nest->top;
    if (top.left != 0) return;
    nest->doneWith = top.arraysDoneWith + (top.isAnnotation ? 0 : 1);
    if (--nest->kept > 0) nest->top = unpack(nest);
}

// An encoded_array's size: the array is open with that many values to walk.
bool openArray(Nesting* nest, ByteCursor* cursor) {
    uint32_t size = 0;
    if (!cursor->readUleb128(&size)) {
        KLOGE("Bogus encoded_array size\n");
        return false;
    }
    openLevel(nest, size, false);
    return true;
}

// An encoded_annotation's type_idx and size: the annotation is open with that
// many elements to walk.
bool openAnnotation(const VerifyState* state, Nesting* nest, ByteCursor* cursor) {
    uint32_t typeIdx = 0;
    if (!cursor->readUleb128(&typeIdx)) {
        KLOGE("Bogus encoded_annotation type_idx\n");
        return false;
    }
    if (!requireIndexBelow(typeIdx, state->pHeader->typeIdsSize, "idx", kTypeIdsBound)) return false;
    uint32_t size = 0;
    if (!cursor->readUleb128(&size)) {
        KLOGE("Bogus encoded_annotation size\n");
        return false;
    }
    openLevel(nest, size, true);
    return true;
}

// The name_idx of an annotation's next element: below stringIdsSize and
// above the previous element's.
bool readElementName(const VerifyState* state, ByteCursor* cursor, OpenLevel* annotation) {
    uint32_t nameIdx = 0;
    if (!cursor->readUleb128(&nameIdx)) {
        KLOGE("Bogus encoded_annotation name_idx\n");
        return false;
    }
    if (!requireIndexBelow(nameIdx, state->pHeader->stringIdsSize, "idx", kStringIdsBound)) return false;
    if (annotation->hasPrevName && annotation->prevNameIdx >= nameIdx) {
        KLOGE("Out-of-order encoded_annotation name_idx: 0x%x then 0x%x\n", annotation->prevNameIdx, nameIdx);
        return false;
    }
    annotation->prevNameIdx = nameIdx;
    annotation->hasPrevName = true;
    return true;
}

// The n bytes (1 to 4) at the cursor as an unsigned little-endian number, the
// cursor moved past them; none when they do not all lie inside the image
// (after the range text with "data..data + size"; the cursor stays).
std::optional<uint32_t> readSizedLittleEndian(const VerifyState* state, ByteCursor* cursor, uint32_t n) {
    if (!bytesInFile(state, cursor->offset, n, "data..data + size")) return std::nullopt;
    const uint8_t* bytes = nullptr;
    if (!cursor->readBytes(n, &bytes)) return std::nullopt;
    uint32_t value = 0;
    for (uint32_t i = n; i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
}

// One value from its header byte. A scalar is walked whole; an array or an
// annotation is only opened, its values left to the loop of walkNested.
bool stepValue(const VerifyState* state, Nesting* nest, ByteCursor* cursor) {
    if (!bytesInFile(state, cursor->offset, 1, "data..data + 1")) return false;
    uint8_t header = 0;
    if (!cursor->readU8(&header)) return false;
    const uint8_t valueType = header & kValueTypeMask;
    const auto valueArg = static_cast<uint8_t>(header >> kValueArgShift);
    const ValueTypeRule& rule = kValueTypeRules[valueType];
    if (rule.payload == Payload::kRefused) {
        KLOGE("Bogus value_type 0x%x\n", valueType);
        return false;
    }
    if (valueArg > rule.maxArg) {
        KLOGE("%s 0x%x\n", rule.argText, valueArg);
        return false;
    }
    switch (rule.payload) {
    case Payload::kNumber: cursor->skipUnread(valueArg + 1u); return true;
    case Payload::kIndex: {
        const std::optional<uint32_t> idx = readSizedLittleEndian(state, cursor, valueArg + 1u);
        if (!idx) return false;
        const uint32_t bound = loadU32(reinterpret_cast<const uint8_t*>(state->pHeader) + rule.boundField);
        return requireIndexBelow(*idx, bound, "idx", rule.boundLabel);
    }
    case Payload::kArray: return openArray(nest, cursor);
    case Payload::kAnnotation: return openAnnotation(state, nest, cursor);
    case Payload::kNothing: return true;
    case Payload::kRefused: break;
    }
    return false;
}

enum class Walk : uint8_t { kAnnotation, kArray };

// Walks one annotation or array from `start` with every value nested
// in it, on the heap stack of open levels.
std::optional<uint64_t> walkNested(VerifyState* state, uint64_t start, Walk what) {
    Nesting nest;
    nest.packed = &state->openValues;
    const size_t base = state->openValues.size();
    ByteCursor cursor = fileCursor(state, start);
    bool ok = what == Walk::kAnnotation ? openAnnotation(state, &nest, &cursor) : openArray(&nest, &cursor);
    while (ok && nest.kept > 0) {
        --nest.top.left;
        if (nest.top.isAnnotation && !readElementName(state, &cursor, &nest.top)) {
            ok = false;
            break;
        }
        beginValue(&nest);
        ok = stepValue(state, &nest, &cursor);  // may open another level
        if (ok) {
            // A scalar, or an empty level, is complete: so is every array
            // whose last value it was.
            nest.openArrays -= nest.doneWith;
            nest.doneWith = 0;
        }
    }
    if (!ok) {
        for (uint64_t i = nest.openArrays; i > 0; --i) KLOGE("Bogus encoded_array value\n");
        state->openValues.resize(base);
        return std::nullopt;
    }
    return cursor.offset;
}

}  // namespace

std::optional<uint64_t> walkEncodedAnnotation(VerifyState* state, uint64_t annotation) {
    return walkNested(state, annotation, Walk::kAnnotation);
}

std::optional<uint64_t> walkEncodedArray(VerifyState* state, uint64_t array) {
    return walkNested(state, array, Walk::kArray);
}

std::optional<uint64_t> itemCheckAnnotation(VerifyState* state, uint32_t item) {
    if (!checkRangeInFile(state, item, item + 1, "data..data + 1")) return std::nullopt;
    uint8_t visibility = 0;
    if (!fileCursor(state, item).readU8(&visibility)) return std::nullopt;
    if (visibility > kMaxAnnotationVisibility) {
        KLOGE("Bogus annotation visibility: 0x%x\n", visibility);
        return std::nullopt;
    }
    return walkEncodedAnnotation(state, uint64_t{item} + 1);
}

std::optional<uint64_t> itemCheckArrayItem(VerifyState* state, uint32_t item) {
    return walkEncodedArray(state, item);
}

}  // namespace kiv::verify
