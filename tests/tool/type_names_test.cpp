/*
 * Pins how type descriptors and access flags turn into readable text, with tables of inputs and
 * exact results. The two descriptor functions append to a string of the caller, so expectAppended
 * starts from a prefix that must survive. The flag function fills a plain buffer and returns a
 * length, which flagsText makes into a string. A last test holds the appending functions to the
 * storage a reused string already has.
 */
#include "tool/type_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv::tool;

namespace {

struct TextCase {
    // May be null; both tables end with such a row, which must append nothing.
    const char* descriptor;
    const char* expected;
};

// The text appended after what a reused string already holds.
template <typename Append>
void expectAppended(const TextCase& c, Append append) {
    std::string out = "x:";
    append(&out, c.descriptor);
    // A null descriptor is swapped for "(null)" in the message, since it cannot be streamed as
    // text.
    EXPECT_EQ(out, std::string("x:") + c.expected) << "\"" << (c.descriptor ? c.descriptor : "(null)") << "\"";
}

// The flag words as written into reserved room.
std::string flagsText(uint32_t flags, AccessFlagKind kind) {
    char room[kAccessFlagsTextMax];
    // The length comes from the return value, so the text needs no terminating zero.
    return std::string(room, putAccessFlagsText(room, flags, kind));
}

TEST(ReadableTypeName, Table) {
    // Each leading '[' adds one "[]", but a final lone character is looked up as a type even if it
    // is a bracket: "[[" gives "UNKNOWN[]". A longer text that lacks the 'L' or the ';' keeps all
    // its characters, with '/' and '$' still turned into dots.
    const std::vector<TextCase> cases = {
        {"I", "int"},
        {"B", "byte"},
        {"C", "char"},
        {"D", "double"},
        {"F", "float"},
        {"J", "long"},
        {"S", "short"},
        {"Z", "boolean"},
        {"V", "void"},
        {"Q", "UNKNOWN"},
        {"L", "UNKNOWN"},
        {"[[I", "int[][]"},
        {"La/B$C;", "a.B.C"},
        {"[La/b/C;", "a.b.C[]"},
        {"[", "UNKNOWN"},
        {"[[", "UNKNOWN[]"},
        {"[L", "UNKNOWN[]"},
        {"L;", ""},
        {"[L;", "[]"},
        {"LFoo", "LFoo"},
        {"XY", "XY"},
        {"a/b$c", "a.b.c"},
        {"[a/b", "a.b[]"},
        {"", ""},
        {nullptr, ""},
    };
    for (const TextCase& c : cases) {
        expectAppended(c, appendReadableTypeName);
    }
}

TEST(SimpleClassName, Table) {
    // The rows fit one rule: start after the last '/', or after the first character if there is
    // none, and drop the final character whatever it is. So "LFoo" gives "Fo" and "a/b/c" gives
    // nothing.
    const std::vector<TextCase> cases = {
        {"La/b/Outer$Inner;", "Outer.Inner"},
        {"LTop;", "Top"},
        {"LTop$A$B;", "Top.A.B"},
        {"[La/b/C;", "C"},
        {"La/b/", ""},
        {"I", ""},
        {"LFoo", "Fo"},
        {"L$;", "."},
        {"a/b/c", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const TextCase& c : cases) {
        expectAppended(c, appendSimpleClassName);
    }
}

struct FlagsCase {
    uint32_t flags;
    AccessFlagKind kind;
    const char* expected;
};

TEST(AccessFlagsText, Table) {
    // Words follow bit order from bit 0 to bit 17. A set bit without a word for the kind prints
    // "?", while bits from 0x40000 up print nothing. For a class 0x20008 is bits 3 and 17, "STATIC
    // OPTIMIZED"; bit 17 on a method reads DECLARED_SYNCHRONIZED.
    const std::vector<FlagsCase> cases = {
        {0x11, ACCESS_FOR_CLASS, "PUBLIC FINAL"},
        {0x10001, ACCESS_FOR_METHOD, "PUBLIC CONSTRUCTOR"},
        {0x20, ACCESS_FOR_FIELD, "?"},
        {0x20008, ACCESS_FOR_CLASS, "STATIC OPTIMIZED"},
        {0x20000, ACCESS_FOR_METHOD, "DECLARED_SYNCHRONIZED"},
        {0x40, ACCESS_FOR_METHOD, "BRIDGE"},
        {0x40, ACCESS_FOR_FIELD, "VOLATILE"},
        {0x80, ACCESS_FOR_METHOD, "VARARGS"},
        {0x80, ACCESS_FOR_FIELD, "TRANSIENT"},
        {0x40000, ACCESS_FOR_CLASS, ""},
        {0x40000, ACCESS_FOR_METHOD, ""},
        {0x40000, ACCESS_FOR_FIELD, ""},
        {0xfffc0000u, ACCESS_FOR_METHOD, ""},
        {0, ACCESS_FOR_CLASS, ""},
        {0x80000001u, ACCESS_FOR_FIELD, "PUBLIC"},
        // Every word of each table, in bit order.
        {0x3ffff, ACCESS_FOR_CLASS,
         "PUBLIC PRIVATE PROTECTED STATIC FINAL ? ? ? ? INTERFACE ABSTRACT ? SYNTHETIC "
         "ANNOTATION ENUM ? VERIFIED OPTIMIZED"},
        {0xffffffffu, ACCESS_FOR_METHOD,
         "PUBLIC PRIVATE PROTECTED STATIC FINAL SYNCHRONIZED BRIDGE VARARGS NATIVE ? ABSTRACT "
         "STRICT SYNTHETIC ? ? MIRANDA CONSTRUCTOR DECLARED_SYNCHRONIZED"},
        {0x3ffff, ACCESS_FOR_FIELD,
         "PUBLIC PRIVATE PROTECTED STATIC FINAL ? VOLATILE TRANSIENT ? ? ? ? SYNTHETIC ? ENUM "
         "? ? ?"},
        // A kind outside the three has no words.
        {0x11, static_cast<AccessFlagKind>(7), "? ?"},
        {0x1, static_cast<AccessFlagKind>(-1), "?"},
    };
    for (const FlagsCase& c : cases) {
        EXPECT_EQ(flagsText(c.flags, c.kind), c.expected) << std::hex << c.flags << " kind " << c.kind;
    }
}

TEST(TypeNameTexts, AReusedStringKeepsItsStorage) {
    std::string line;
    line.reserve(512);
    // Taken after reserve(), which may move the storage. Each round needs 32 of the 512
    // characters, so a different address at the end means that a call replaced or regrew the
    // string.
    const char* storage = line.data();
    for (int i = 0; i < 100; ++i) {
        line.clear();
        appendReadableTypeName(&line, "[[Lkarn/lang/Object;");
        line += ' ';
        appendSimpleClassName(&line, "La/b/Outer$Inner;");
    }
    EXPECT_EQ(line.data(), storage);
    EXPECT_EQ(line.substr(line.size() - 32), "karn.lang.Object[][] Outer.Inner");
}

}  // namespace
