#include "tool/type_names.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/memory.h"

namespace kiv::tool {

using namespace kiv::platform;

namespace {

constexpr int kAccessFlagKindCount = 3;
constexpr int kAccessFlagWordCount = 18;  // bits 0 to 17 have words

// The word of each flag bit per kind; "?" where the kind has none.
constexpr std::string_view gAccessFlagWords[kAccessFlagKindCount][kAccessFlagWordCount] = {
    {
        // class
        "PUBLIC", "PRIVATE", "PROTECTED", "STATIC", "FINAL", "?", "?", "?", "?",
        "INTERFACE", "ABSTRACT", "?", "SYNTHETIC", "ANNOTATION", "ENUM", "?",
        "VERIFIED", "OPTIMIZED",
    },
    {
        // method
        "PUBLIC", "PRIVATE", "PROTECTED", "STATIC", "FINAL", "SYNCHRONIZED", "BRIDGE",
        "VARARGS", "NATIVE", "?", "ABSTRACT", "STRICT", "SYNTHETIC", "?", "?", "MIRANDA",
        "CONSTRUCTOR", "DECLARED_SYNCHRONIZED",
    },
    {
        // field
        "PUBLIC", "PRIVATE", "PROTECTED", "STATIC", "FINAL", "?", "VOLATILE", "TRANSIENT",
        "?", "?", "?", "?", "SYNTHETIC", "?", "ENUM", "?", "?", "?",
    },
};

static_assert(
    [] {
        size_t longest = 0;
        for (const auto& words : gAccessFlagWords) {
            size_t length = kAccessFlagWordCount - 1;
            for (std::string_view word : words) length += word.size();
            if (length > longest) longest = length;
        }
        return longest;
    }() == kAccessFlagsTextMax,
    "kAccessFlagsTextMax is the longest access-flag text");

// Each text is made in two steps: its exact length, then a writer that
// fills that many bytes.
template <typename Writer>
void appendText(std::string* out, size_t length, const Writer& write) {
    const size_t start = out->size();
    growFor("type name", start + length, [&] { out->resize(start + length); });
    write(out->data() + start);
}

// A string_view must not be built from a null pointer.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Copies text with '/' and '$' (or only '$') turned into '.'.
char* copyDotted(char* out, std::string_view text, bool slashes) {
    for (char c : text) *out++ = (c == '$' || (slashes && c == '/')) ? '.' : c;
    return out;
}

std::string_view primitiveName(char letter) {
    switch (letter) {
        case 'B': return "byte";
        case 'C': return "char";
        case 'D': return "double";
        case 'F': return "float";
        case 'I': return "int";
        case 'J': return "long";
        case 'S': return "short";
        case 'V': return "void";
        case 'Z': return "boolean";
        default: return "UNKNOWN";
    }
}

// A descriptor taken apart: the base text (before the dots) and the array
// depth. A '[' counts only while a character follows it.
struct TypeNameParts {
    // Points into the descriptor or at a literal, so it is good only while the descriptor lives.
    std::string_view base;
    size_t depth;

    // Swapping '/' and '$' for '.' keeps the size, so only the "[]" pairs add to it.
    size_t length() const { return base.size() + 2 * depth; }
    void write(char* out) const {
        out = copyDotted(out, base, true);
        for (size_t i = 0; i < depth; ++i) {
            *out++ = '[';
            *out++ = ']';
        }
    }
};

// "[[Lx/Y;" gives base "x/Y" and depth 2, written as "x.Y[][]" in 3 + 2 * 2 = 7 bytes. Empty text
// passes every test and comes back as an empty base.
TypeNameParts splitTypeName(const char* descriptor) {
    std::string_view text(orEmpty(descriptor));
    size_t depth = 0;
    // The last character is never stripped, so "[[" ends as "[" with depth 1 and reads
    // "UNKNOWN[]".
    while (text.size() > 1 && text[0] == '[') {
        text.remove_prefix(1);
        ++depth;
    }
    if (text.size() == 1) return {primitiveName(text[0]), depth};
    if (text.size() >= 2 && text.front() == 'L' && text.back() == ';') {
        return {text.substr(1, text.size() - 2), depth};
    }
    return {text, depth};
}

std::string_view simpleClassPart(const char* descriptor) {
    std::string_view text(orEmpty(descriptor));
    size_t slash = text.rfind('/');
    std::string_view tail;
    if (slash != std::string_view::npos) {
        tail = text.substr(slash + 1);
    } else if (!text.empty()) {
        // "LFoo;" becomes "Foo;" here and "Foo" below.
        tail = text.substr(1);
    }
    // remove_suffix on an empty view is undefined, and the tail is empty for text such as "I" or
    // "a/".
    if (!tail.empty()) tail.remove_suffix(1);
    return tail;
}

std::string_view flagWord(AccessFlagKind kind, int bit) {
    // Guards the table against a kind out of range; bit is not checked and must be 0 to 17.
    if (kind < 0 || kind >= kAccessFlagKindCount) return "?";
    return gAccessFlagWords[kind][bit];
}

}  // namespace

void appendReadableTypeName(std::string* out, const char* descriptor) {
    TypeNameParts parts = splitTypeName(descriptor);
    appendText(out, parts.length(), [&](char* p) { parts.write(p); });
}

void appendSimpleClassName(std::string* out, const char* descriptor) {
    std::string_view part = simpleClassPart(descriptor);
    appendText(out, part.size(), [&](char* p) { copyDotted(p, part, false); });
}

char* putAccessFlagsText(char* out, uint32_t flags, AccessFlagKind kind) {
    bool first = true;
    for (uint32_t bits = flags & ((1u << kAccessFlagWordCount) - 1); bits != 0; bits &= bits - 1) {
        if (!first) *out++ = ' ';
        first = false;
        std::string_view word = flagWord(kind, std::countr_zero(bits));
        std::memcpy(out, word.data(), word.size());
        out += word.size();
    }
    return out;
}

}  // namespace kiv::tool
