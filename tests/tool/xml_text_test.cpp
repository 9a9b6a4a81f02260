/*
 * Checks how arbitrary bytes are written as XML attribute values, first against exact outputs and
 * then against a general rule. The table fixes the replacement and escaping of chosen sequences.
 * The other two tests feed many byte strings to expectWellFormed, which writes each one and passes
 * the output to wellFormedFault, a decoder of its own that shares nothing with the writer's. Those
 * two would accept output that is well formed but wrong, so exact content rests on the table.
 */
#include "tool/xml_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "output_capture.h"

using namespace kiv::tool;

namespace {

// A macro and not a constant, so that it joins the string literals beside it.
#define R "\xef\xbf\xbd"  // U+FFFD

struct ValueCase {
    const char* label;
    // A std::string, because some rows carry bytes after an embedded zero; those rows give their
    // length explicitly.
    std::string text;  // the bytes up to the first zero are the value
    std::string expected;
};

// The text in a heap block of exactly its size and one terminating zero,
// so that a read past its end is caught under the address sanitizer.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

TEST(XmlValue, Table) {
    // A surrogate pair in two three-byte forms becomes one character: ed a0 bd is D83D and ed b8
    // 80 is DE00, together U+1F600, written f0 9f 98 80. A lone surrogate, an overlong two- or
    // three-byte form or a sequence cut short gives one replacement, but a four-byte form out of
    // range gives one per byte. Some literals are split before a letter, as in "\xbd" "b", because
    // the hex escape would otherwise take in the 'b'.
    const std::vector<ValueCase> cases = {
        {"ascii", "karn.lang.Object$1", "karn.lang.Object$1"},
        {"empty", "", ""},
        {"tab, newline, return and delete stand", "a\tb\nc\rd\x7f", "a\tb\nc\rd\x7f"},
        {"two-byte forms", "\xc3\xa9t\xc3\xa9 \xc2\x80 \xdf\xbf", "\xc3\xa9t\xc3\xa9 \xc2\x80 \xdf\xbf"},
        {"three-byte forms", "\xe2\x82\xac \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd",
         "\xe2\x82\xac \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd"},
        {"surrogate pair", "x\xed\xa0\xbd\xed\xb8\x80y", "x\xf0\x9f\x98\x80y"},
        {"first and last pair", "\xed\xa0\x80\xed\xb0\x80\xed\xaf\xbf\xed\xbf\xbf",
         "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"lone high surrogate", "a\xed\xa0\xbd" "b", "a" R "b"},
        {"lone high surrogate at the end", "a\xed\xa0\xbd", "a" R},
        {"high surrogate before a pair", "\xed\xa0\xbd\xed\xa0\xbd\xed\xb8\x80", R "\xf0\x9f\x98\x80"},
        {"lone low surrogate", "a\xed\xb8\x80" "b", "a" R "b"},
        {"low surrogate before a high one", "\xed\xb8\x80\xed\xa0\xbd", R R},
        {"two-byte zero", "a\xc0\x80" "b", "a" R "b"},
        {"longer forms than needed", "\xc1\xbf \xe0\x9f\xbf \xe0\x80\x80", R " " R " " R},
        {"control characters", "\x01\x08\x0b\x0c\x0e\x1f", R R R R R R},
        {"U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", R R},
        {"bytes that begin no sequence", "\x80\xbf\xf5\xff", R R R R},
        {"four-byte UTF-8 stands", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {"four-byte forms out of range", "\xf0\x8f\xbf\xbf\xf4\x90\x80\x80", R R R R R R R R},
        {"two-byte sequence cut short", "a\xc3", "a" R},
        {"three-byte sequence cut short", "\xe2\x82|\xe2", R "|" R},
        {"four-byte sequence cut short", "\xf0\x9f\x98", R},
        {"pair cut short", "\xed\xa0\xbd\xed\xb8", R R},
        {"sequence cut short by other text", "\xe2\x82z\xc3z", R "z" R "z"},
        {"nothing past the terminating zero", std::string("a\xc3\0\xa9", 4), "a" R},
        {"nothing past the terminating zero, three bytes", std::string("\xe2\0\x82\xac", 4), R},
        {"nothing past the terminating zero, pair", std::string("\xed\xa0\xbd\0\xed\xb8\x80", 7), R},
        {"escaped characters", "a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e"},
        {"escaped next to replaced", "&\xc0\x80<\xed\xb8\x80\"", "&amp;" R "&lt;" R "&quot;"},
    };
    for (const ValueCase& c : cases) {
        const std::unique_ptr<char[]> text = exactCopy(c.text);
        OutputCapture capture;
        // The text around the value passes through unescaped, so its own quotes appear as they are
        // in the expected output.
        outXmlAttribute(*capture.sink(), " name=\"", text.get(), "\"\n");
        EXPECT_EQ(capture.out(), " name=\"" + c.expected + "\"\n") << c.label;
    }
}

#undef R

// Why `s` is not well-formed attribute content in UTF-8 (empty when it is):
// every character one XML allows, in its shortest form, no '<' or '"', and
// every '&' one of the four entities.
std::string wellFormedFault(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        // Zero marks a byte that cannot lead: 0x80 to 0xbf only continue a sequence, 0xc0 and 0xc1
        // could only begin longer forms than needed, and 0xf5 upwards would exceed U+10FFFF.
        const size_t length = b < 0x80 ? 1 : b >= 0xc2 && b < 0xe0 ? 2 : b >= 0xe0 && b < 0xf0 ? 3
                            : b >= 0xf0 && b < 0xf5 ? 4 : 0;
        if (length == 0 || i + length > s.size()) return "bad lead byte at " + std::to_string(i);
        // The shift leaves the payload bits of the lead byte: masks 0x1f, 0x0f and 0x07 for
        // lengths 2, 3 and 4. For ef bf bd, c goes 0xf, 0x3ff, 0xfffd.
        uint32_t c = length == 1 ? b : b & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(s[i + k]);
            if ((next & 0xc0) != 0x80) return "bad continuation at " + std::to_string(i + k);
            c = (c << 6) | (next & 0x3f);
        }
        // The smallest character that needs each length, indexed by that length. For example, e0
        // 9f bf decodes to 0x7ff, below 0x800, so two bytes would have done.
        static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kShortest[length]) return "longer form at " + std::to_string(i);
        const bool allowed = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
                             (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
        if (!allowed) return "character not allowed at " + std::to_string(i);
        // A bare '>' passes here, as XML allows it; that the writer escapes it is checked by the
        // table.
        if (c == '<' || c == '"') return "markup character at " + std::to_string(i);
        if (c == '&') {
            const std::string_view rest = s.substr(i);
            bool entity = false;
            for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;"}) entity = entity || rest.starts_with(e);
            if (!entity) return "bare '&' at " + std::to_string(i);
        }
        // After an entity this steps over the '&' alone; the rest of it, such as "amp;", is then
        // read as ordinary characters.
        i += length;
    }
    return "";
}

// Writes each text as one value (into one stream, so that thousands cost
// little) and fails at the first whose output is not well formed.
void expectWellFormed(const std::vector<std::string>& texts) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&buffer, &length);
    ASSERT_NE(stream, nullptr);
    std::string fault, bytes;
    auto out = std::make_unique<OutputWriter>(stream);
    for (const std::string& t : texts) {
        const size_t start = length;
        const std::unique_ptr<char[]> text = exactCopy(t);
        outXmlValue(*out, text.get());
        // A memory stream brings buffer and length up to date only on a flush or close, and buffer
        // may move as it grows. The view of the new text must therefore be formed after this call,
        // from the length noted before the write.
        out->finish();
        fault = wellFormedFault(std::string_view(buffer + start, length - start));
        if (!fault.empty()) {
            // Kept as decimal numbers, since the failing bytes may not be printable.
            for (char ch : t) bytes += std::to_string(static_cast<uint8_t>(ch)) + " ";
            break;
        }
    }
    // The writer goes before the stream it writes to, and the buffer is freed last because closing
    // the stream still updates it. The fault is a string of its own and outlives the buffer.
    out.reset();
    std::fclose(stream);
    std::free(buffer);
    EXPECT_EQ(fault, "") << "in the value of the bytes " << bytes;
}

// Every text of one and two bytes: whatever the bytes, the value is well
// formed.
TEST(XmlValue, EveryShortTextIsWellFormed) {
    std::vector<std::string> texts;
    // Both loops start at 1, as a zero would end the value early. That makes 255 + 255 * 255 =
    // 65280 texts.
    for (int a = 1; a < 256; ++a) {
        texts.emplace_back(1, static_cast<char>(a));
        for (int b = 1; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    expectWellFormed(texts);
}

// Longer texts drawn from the bytes where the forms begin and end.
TEST(XmlValue, MixedTextsAreWellFormed) {
    // Neighbouring values straddle the limits for a second byte: 0x8f and 0x90 after f0 and f4,
    // 0x9f and 0xa0 after e0 and ed, and 0xaf and 0xb0 between high and low surrogates. Zero is
    // left out because it would end the text.
    const uint8_t alphabet[] = {'a',  '&',  '"',  '<',  0x01, 0x09, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                0xaf, 0xb0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xee, 0xef, 0xf0,
                                0xf4, 0xf5, 0xff};
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 random(16);
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
    // Up to 12 bytes, enough for two whole surrogate pairs or several broken sequences in a row.
    std::uniform_int_distribution<size_t> length(1, 12);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        std::string t(length(random), ' ');
        for (char& ch : t) ch = static_cast<char>(alphabet[pick(random)]);
        texts.push_back(t);
    }
    expectWellFormed(texts);
}

}  // namespace
