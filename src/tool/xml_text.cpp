#include "tool/xml_text.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "model/mutf8.h"
#include "tool/output.h"

namespace kiv::tool {

using namespace kiv::model;

namespace {

// What a byte is where a character begins.
enum ByteKind : uint8_t {
    kPlain,     // an ASCII character that stands as it is
    kEnd,       // the terminating zero
    kEntity,    // & < > "
    kControl,   // an ASCII control that XML does not allow
    kLead2,     // C0-DF: two bytes
    kLead3,     // E0-EF: three bytes
    kLead4,     // F0-F4: four bytes (UTF-8, not modified UTF-8)
    kNoLead,    // 80-BF and F5-FF begin no sequence
};

constexpr std::array<ByteKind, 256> kByteKinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (int b = 0; b < 256; ++b) {
        ByteKind k = kPlain;
        if (b == 0) k = kEnd;
        else if (b == '&' || b == '<' || b == '>' || b == '"') k = kEntity;
        else if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') k = kControl;
        else if (b < 0x80) k = kPlain;
        else if (b < 0xc0) k = kNoLead;
        else if (b < 0xe0) k = kLead2;
        else if (b < 0xf0) k = kLead3;
        else if (b < 0xf5) k = kLead4;
        else k = kNoLead;
        kinds[b] = k;
    }
    return kinds;
}();

constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

bool isContinuation(uint8_t b) {
    return (b & 0xc0) == 0x80;
}

// How many of the `count` bytes from p are continuation bytes, counting up
// to the first that is not (the terminating zero is not one, so nothing
// past it is read).
int continuationRun(const uint8_t* p, int count) {
    int n = 0;
    while (n < count && isContinuation(p[n])) ++n;
    return n;
}

void outEntity(OutputWriter& out, uint8_t b) {
    switch (b) {
    case '&': out.add("&amp;"); break;
    case '<': out.add("&lt;"); break;
    case '>': out.add("&gt;"); break;
    default: out.add("&quot;"); break;
    }
}

// The length of the sequence at p when it stands as it is, or 0 when it is
// written as something else; then *taken is how many bytes that is for and
// *pairUnit the combined character of a surrogate pair (0 for U+FFFD).
int plainLength(const uint8_t* p, int* taken, uint32_t* pairUnit) {
    *pairUnit = 0;
    const Mutf8Char c = decodeMutf8Char(p);
    switch (c.status) {
    case Mutf8Status::kValid:
        *taken = c.size;
        if (c.size == 2) return c.unit != 0 ? 2 : 0;  // the zero character C0 80
        if (c.unit == 0xfffe || c.unit == 0xffff || isTrailSurrogate(c.unit)) return 0;
        if (!isLeadSurrogate(c.unit)) return 3;
        // A leading surrogate counts only with a trailing one.
        if (const Mutf8Char low = decodeMutf8Char(p + 3);
            low.status == Mutf8Status::kValid && isTrailSurrogate(low.unit)) {
            *pairUnit = 0x10000 + ((uint32_t{c.unit} - 0xd800) << 10) + (uint32_t{low.unit} - 0xdc00);
            *taken = 6;
        }
        return 0;
    case Mutf8Status::kOverlong:  // a longer form of ASCII or of a two-byte character
        *taken = c.size;
        return 0;
    case Mutf8Status::kBadContinuation:  // a sequence cut short
        *taken = c.faultAt;
        return 0;
    case Mutf8Status::kNoLead:
        if (kByteKinds[p[0]] == kLead4) {
            // The second byte keeps the character between U+10000 and U+10FFFF.
            const uint8_t low = p[0] == 0xf0 ? 0x90 : 0x80;
            const uint8_t high = p[0] == 0xf4 ? 0x8f : 0xbf;
            if (p[1] < low || p[1] > high) break;
            const int run = continuationRun(p + 2, 2);
            if (run == 2) return 4;
            *taken = 2 + run;
            return 0;
        }
        break;
    case Mutf8Status::kEnd:
    case Mutf8Status::kCutShort:
        break;
    }
    *taken = 1;
    return 0;
}

void outCharacter(OutputWriter& out, uint32_t c) {
    char* p = out.reserve(4);
    p[0] = static_cast<char>(0xf0 | (c >> 18));
    p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    p[3] = static_cast<char>(0x80 | (c & 0x3f));
    out.commit(p + 4);
}

}  // namespace

void outXmlValue(OutputWriter& out, const char* text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* run = p;  // where the bytes that stand as they are begin
    for (;;) {
        while (kByteKinds[*p] == kPlain) ++p;
        const ByteKind kind = kByteKinds[*p];
        if (kind == kEnd) break;
        int taken = 1;
        uint32_t pairUnit = 0;
        if (kind >= kLead2) {
            const int length = plainLength(p, &taken, &pairUnit);
            if (length != 0) {
                p += length;
                continue;
            }
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (kind == kEntity) {
            outEntity(out, *p);
        } else if (pairUnit != 0) {
            outCharacter(out, pairUnit);
        } else {
            out.add(kReplacement);
        }
        p += taken;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
}

}  // namespace kiv::tool
