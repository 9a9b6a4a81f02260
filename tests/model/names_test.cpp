#include "model/names.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kiv::model;

namespace {

// A text whose terminating zero is the last readable byte: the page after
// it is inaccessible, so any read past the terminator faults.
class GuardedText {
public:
    // Maps two pages, closes the second and copies the text so that its zero is the last byte of
    // the first. With 4096-byte pages, a text of one byte starts at offset 4094 and its zero is at
    // 4095. The text and its zero must fit in one page.
    explicit GuardedText(const std::string& text) {
        pageSize_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* base = mmap(nullptr, 2 * pageSize_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null. Leaving before the assignment
        // keeps pBase_ null, so the destructor unmaps nothing.
        if (base == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        pBase_ = static_cast<char*>(base);
        EXPECT_EQ(mprotect(pBase_ + pageSize_, pageSize_, PROT_NONE), 0);
        pText_ = pBase_ + pageSize_ - (text.size() + 1);
        std::memcpy(pText_, text.c_str(), text.size() + 1);
    }
    ~GuardedText() {
        if (pBase_ != nullptr) munmap(pBase_, 2 * pageSize_);
    }
    // A copy would hold the same mapping and unmap it a second time.
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    const char* text() const { return pText_; }
    // Address of the terminating zero itself, not one past it.
    const char* end() const { return pBase_ + pageSize_ - 1; }

private:
    size_t pageSize_ = 0;
    char* pBase_ = nullptr;
    char* pText_ = nullptr;
};

// Modified UTF-8 of some characters used below.
const std::string kZero = "\xc0\x80";                        // U+0000
// Modified UTF-8 writes each half of the pair as its own three-byte sequence, U+D800 then U+DC00,
// where standard UTF-8 would use four bytes for the whole character.
const std::string kPairU10000 = "\xed\xa0\x80\xed\xb0\x80";  // U+10000 as two surrogates
const std::string kLeadSurrogate = "\xed\xa0\x80";           // U+D800
const std::string kTrailSurrogate = "\xed\xb0\x80";          // U+DC00
const std::string kUe000 = "\xee\x80\x80";
const std::string kUfffd = "\xef\xbf\xbd";

struct CompareCase {
    std::string a;
    std::string b;
    int32_t expected;
};

// The result is the difference of the first unequal units, or -1 or 1 when one text is a prefix of
// the other; that is why a text ending in U+0000 still sorts after the one without it. The
// malformed 0x81 0x81 decodes as (1 << 6) | 1 = 0x41, which equals A.
TEST(CompareMutf8ByUnit, OrdersByUnitsWithPrefixesFirst) {
    const std::vector<CompareCase> cases = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"abc", "abcd", -1},
        {"abcd", "abc", 1},
        {"abc", "abc", 0},
        {"xa", "xc", -2},
        {"xc", "xa", 2},
        // U+0000 is a character, not the end, and sorts before everything.
        {kZero, "A", -0x41},
        {kZero, "", 1},
        {"a" + kZero, "a", 1},
        // Units, not code points: a surrogate pair before U+E000..U+FFFF.
        {kPairU10000, kUfffd, 0xd800 - 0xfffd},
        {kPairU10000, kUe000, 0xd800 - 0xe000},
        {kUe000, kPairU10000, 0xe000 - 0xd800},
        {"\xdf\xbf", "\xe0\xa0\x80", -1},  // U+07FF before U+0800
        {"\xc3\xa9x", "\xc3\xa9y", -1},
        {kPairU10000, kPairU10000, 0},
        // The lead byte alone gives the length: 0x81 starts two bytes.
        {"\x81\x81", "A", 0},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(compareMutf8ByUnit(c.a.c_str(), c.b.c_str()), c.expected)
            << "a=\"" << c.a << "\" b=\"" << c.b << "\"";
    }
}

TEST(CompareMutf8ByUnit, SequencesCutShortByTheTerminatorStayInside) {
    for (const std::string& cut : {std::string("\xe0"), std::string("\xe0\xa0"),
                                   std::string("\xc3"), std::string("ab\xed\xa0")}) {
        // Both operands are guarded, since a read past the end could happen on either side.
        GuardedText a(cut);
        GuardedText b(cut);
        EXPECT_EQ(compareMutf8ByUnit(a.text(), b.text()), 0);
        // The missing bits count as zero, so the cut sequence sorts low.
        EXPECT_LT(compareMutf8ByUnit(a.text(), "\xef\xbf\xbf"), 0);
        EXPECT_GT(compareMutf8ByUnit("\xef\xbf\xbf", a.text()), 0);
    }
}

struct NameCase {
    std::string text;
    bool legal;
};

// Angle brackets are accepted only as a pair around the whole name, and nothing need stand between
// them. Any other name is a non-empty run of legal characters.
TEST(IsLegalMemberName, Table) {
    const std::vector<NameCase> cases = {
        {"a", true},
        {"$-_09AZaz", true},
        {"<init>", true},
        {"<clinit>", true},
        {"<>", true},
        {"<\xc2\xa1>", true},
        {"", false},
        {"<", false},
        {">", false},
        {"<a", false},
        {"a>", false},
        {"<a>b", false},
        {"<a>>", false},
        {"a<b", false},
        {"<a<b>", false},
        {"a b", false},
        {"a.b", false},
        {"a/b", false},
        {"a;b", false},
        {"a[b", false},
        {"a\x7f", false},
        {"\x01", false},
        // Non-ASCII ranges.
        {"\xc2\xa0", false},      // U+00A0
        {"\xc2\xa1", true},       // U+00A1
        {kZero, false},           // U+0000
        {"\xe2\x80\x80", false},  // U+2000
        {"\xe2\x80\x8f", false},  // U+200F
        {"\xe2\x80\x90", true},   // U+2010
        {"\xe2\x80\xa7", true},   // U+2027
        {"\xe2\x80\xa8", false},  // U+2028
        {"\xe2\x80\xaf", false},  // U+202F
        {"\xe2\x80\xb0", true},   // U+2030
        {"\xe3\x81\x82", true},   // U+3042
        {"\xef\xbf\xaf", true},   // U+FFEF
        {"\xef\xbf\xb0", false},  // U+FFF0
        {"\xef\xbf\xbf", false},  // U+FFFF
        // Surrogates only as pairs.
        {kPairU10000, true},
        {"a" + kPairU10000 + "b", true},
        {kTrailSurrogate, false},
        {kLeadSurrogate, false},
        {kLeadSurrogate + "a", false},
        {kLeadSurrogate + kLeadSurrogate, false},
        {kTrailSurrogate + kLeadSurrogate, false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(isLegalMemberName(c.text.c_str()), c.legal) << "\"" << c.text << "\"";
    }
    EXPECT_FALSE(isLegalMemberName(nullptr));
}

// The position moves on for illegal characters as well as legal ones. A surrogate pair counts as
// one character of six bytes, while a lone trail surrogate takes three. The x after each character
// shows that the step goes no further than it should.
TEST(CheckMemberNameCodePoint, StepsOverOneCharacter) {
    struct StepCase {
        std::string text;
        size_t step;
        bool legal;
    };
    const std::vector<StepCase> cases = {
        {"\xc2\xa1x", 2, true},
        {"\xe3\x81\x82x", 3, true},
        {kPairU10000 + "x", 6, true},
        {kLeadSurrogate + "xy", 4, false},  // the unit after the lead is passed over too
        {kTrailSurrogate + "x", 3, false},
    };
    for (const StepCase& c : cases) {
        const char* p = c.text.c_str();
        EXPECT_EQ(checkMemberNameCodePoint(&p), c.legal) << "\"" << c.text << "\"";
        EXPECT_EQ(p, c.text.c_str() + c.step) << "\"" << c.text << "\"";
    }
}

TEST(CheckMemberNameCodePoint, StopsAtTheTerminator) {
    // Cut sequences and a leading surrogate at the end of the text: illegal,
    // and the position never passes the terminating zero.
    for (const std::string& cut : {std::string("\xc3"), std::string("\xe3\x81"),
                                   kLeadSurrogate, kLeadSurrogate + "\xed\xb0"}) {
        GuardedText guarded(cut);
        const char* p = guarded.text();
        EXPECT_FALSE(checkMemberNameCodePoint(&p));
        // Landing exactly on the zero lets a caller's loop see the end of the text.
        EXPECT_EQ(p, guarded.end());
    }
}

TEST(NameRules, MalformedTextsAreReadOnlyUpToTheTerminator) {
    for (const std::string& cut : {std::string("a\xe0\xa0"), std::string("<a\xc3"),
                                   "a" + kLeadSurrogate, "a" + kLeadSurrogate + "\xed"}) {
        GuardedText guarded(cut);
        EXPECT_FALSE(isLegalMemberName(guarded.text()));
    }
    for (const std::string& cut : {std::string("L\xe2"), std::string("La/\xc3"),
                                   "La" + kLeadSurrogate, std::string("[[L")}) {
        GuardedText guarded(cut);
        EXPECT_FALSE(isLegalTypeDescriptor(guarded.text()));
    }
}

// One text with the expected answer of each of the four checks. In the table they nest: a class
// descriptor is also a reference, a reference is also a field type, and a field type is also a
// type. V is a type only.
struct DescriptorCase {
    std::string text;
    bool type;
    bool reference;
    bool klass;
    bool field;
};

TEST(DescriptorRules, Table) {
    const std::vector<DescriptorCase> cases = {
        {"I", true, false, false, true},
        {"V", true, false, false, false},
        {"[I", true, true, false, true},
        {"[[J", true, true, false, true},
        {"La;", true, true, true, true},
        {"Lkarn/lang/Object;", true, true, true, true},
        {"L$-_/Z9;", true, true, true, true},
        {"[[La/b;", true, true, false, true},
        {"L\xc2\xa1;", true, true, true, true},
        {"La/" + kPairU10000 + ";", true, true, true, true},
        {"", false, false, false, false},
        {"[", false, false, false, false},
        {"[[", false, false, false, false},
        {"[V", false, false, false, false},
        {"II", false, false, false, false},
        {"Ix", false, false, false, false},
        {"VV", false, false, false, false},
        {"Q", false, false, false, false},
        {"[Q", false, false, false, false},
        {"L", false, false, false, false},
        {"L;", false, false, false, false},
        {"La", false, false, false, false},
        {"La/b", false, false, false, false},
        {"L/a;", false, false, false, false},
        {"La//b;", false, false, false, false},
        {"La/;", false, false, false, false},
        {"La;x", false, false, false, false},
        {"La;;", false, false, false, false},
        {"La.b;", false, false, false, false},
        {"La b;", false, false, false, false},
        {"L<init>;", false, false, false, false},
        {"La[b;", false, false, false, false},
        {"L\xc2\xa0;", false, false, false, false},
        {"L" + kTrailSurrogate + ";", false, false, false, false},
        {"L" + kLeadSurrogate + ";", false, false, false, false},
        {std::string(255, '[') + "I", true, true, false, true},
        {std::string(255, '[') + "La;", true, true, false, true},
        {std::string(256, '[') + "I", false, false, false, false},
    };
    for (const DescriptorCase& c : cases) {
        const char* t = c.text.c_str();
        EXPECT_EQ(isLegalTypeDescriptor(t), c.type) << "\"" << c.text << "\"";
        EXPECT_EQ(isLegalReferenceDescriptor(t), c.reference) << "\"" << c.text << "\"";
        EXPECT_EQ(isLegalClassDescriptor(t), c.klass) << "\"" << c.text << "\"";
        EXPECT_EQ(isLegalFieldTypeDescriptor(t), c.field) << "\"" << c.text << "\"";
        // The same rules by kind, and what each adds to a legal type descriptor.
        const std::pair<DescriptorKind, bool> kinds[] = {{DescriptorKind::kAnyType, c.type},
                                                         {DescriptorKind::kReference, c.reference},
                                                         {DescriptorKind::kClass, c.klass},
                                                         {DescriptorKind::kFieldType, c.field}};
        for (const auto& [kind, legal] : kinds) {
            EXPECT_EQ(isLegalDescriptorOfKind(t, kind), legal) << "\"" << c.text << "\"";
            if (c.type) {
                EXPECT_EQ(isDescriptorOfKind(t, kind), legal) << "\"" << c.text << "\"";
            }
        }
    }
    EXPECT_FALSE(isLegalTypeDescriptor(nullptr));
    EXPECT_FALSE(isLegalReferenceDescriptor(nullptr));
    EXPECT_FALSE(isLegalClassDescriptor(nullptr));
    EXPECT_FALSE(isLegalFieldTypeDescriptor(nullptr));
}

// Tries each non-zero byte alone and behind one bracket; zero is left out because it would end the
// text. V is the ninth letter, legal by itself but not as an array element, so it is kept out of
// the string of primitives.
TEST(DescriptorRules, OnlyTheNineLettersStandAlone) {
    const std::string primitives = "BCDFIJSZ";
    for (int c = 1; c < 256; ++c) {
        const std::string letter(1, static_cast<char>(c));
        const bool primitive = primitives.find(letter) != std::string::npos;
        EXPECT_EQ(isLegalTypeDescriptor(letter.c_str()), primitive || c == 'V') << c;
        EXPECT_EQ(isLegalTypeDescriptor(("[" + letter).c_str()), primitive) << c;
    }
}

}  // namespace
