#include "tool/xml_text.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "tool/output.h"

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

const char* entityOf(uint8_t b) {
    switch (b) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return "&quot;";
    }
}

// The length of the sequence at p when it stands as it is, or 0 when it is
// written as something else; then *taken is how many bytes that is for and
// *pairUnit the combined character of a surrogate pair (0 for U+FFFD).
int plainLength(const uint8_t* p, int* taken, uint32_t* pairUnit) {
    *pairUnit = 0;
    switch (kByteKinds[p[0]]) {
    case kLead2: {
        if (!isContinuation(p[1])) break;
        const uint32_t unit = (uint32_t{p[0] & 0x1fu} << 6) | (p[1] & 0x3fu);
        if (unit >= 0x80) return 2;
        *taken = 2;  // the zero character C0 80, or a longer form of ASCII
        return 0;
    }
    case kLead3: {
        const int run = continuationRun(p + 1, 2);
        if (run < 2) {
            *taken = 1 + run;
            return 0;
        }
        const uint32_t unit = (uint32_t{p[0] & 0x0fu} << 12) | (uint32_t{p[1] & 0x3fu} << 6) | (p[2] & 0x3fu);
        *taken = 3;
        if (unit < 0x800 || unit == 0xfffe || unit == 0xffff || (unit >= 0xdc00 && unit <= 0xdfff)) return 0;
        if (unit < 0xd800 || unit > 0xdbff) return 3;
        // A leading surrogate counts only with a trailing one (ED B0-BF xx).
        if (p[3] == 0xed && p[4] >= 0xb0 && p[4] <= 0xbf && isContinuation(p[5])) {
            const uint32_t low = 0xdc00 | (uint32_t{p[4] & 0x0fu} << 6) | (p[5] & 0x3fu);
            *pairUnit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            *taken = 6;
        }
        return 0;
    }
    case kLead4: {
        // The second byte keeps the character between U+10000 and U+10FFFF.
        const uint8_t low = p[0] == 0xf0 ? 0x90 : 0x80;
        const uint8_t high = p[0] == 0xf4 ? 0x8f : 0xbf;
        if (p[1] < low || p[1] > high) break;
        const int run = continuationRun(p + 2, 2);
        if (run == 2) return 4;
        *taken = 2 + run;
        return 0;
    }
    default: break;
    }
    *taken = 1;
    return 0;
}

void outCharacter(OutputSink out, uint32_t c) {
    const char bytes[4] = {
        static_cast<char>(0xf0 | (c >> 18)),
        static_cast<char>(0x80 | ((c >> 12) & 0x3f)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3f)),
        static_cast<char>(0x80 | (c & 0x3f)),
    };
    outWrite(out, bytes, sizeof bytes);
}

}  // namespace

void outXmlValue(OutputSink out, const char* text) {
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
        outWrite(out, reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (kind == kEntity) {
            outText(out, entityOf(*p));
        } else if (pairUnit != 0) {
            outCharacter(out, pairUnit);
        } else {
            outWrite(out, kReplacement, sizeof kReplacement - 1);
        }
        p += taken;
        run = p;
    }
    outWrite(out, reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
}

void outXmlAttribute(OutputSink out, const char* prefix, const char* value, const char* suffix) {
    outText(out, prefix);
    outXmlValue(out, value);
    outText(out, suffix);
}
