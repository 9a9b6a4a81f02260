#include "io/zip_archive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/zip_helpers.h"

using namespace kiv::io;

namespace {

using ZipArchiveTest = TempDirTest;

// Goes from the handle back to its slot, so a lookup that lands on the wrong slot shows up as a
// different name. A failed lookup gives "<invalid>" and not a crash. The length comes from the
// slot, so the name need not end in a zero byte.
std::string nameOf(const ZipDirectory& dir, ZipEntry entry) {
    long index;
    if (!zipEntryIsValid(&dir, entry, &index)) return "<invalid>";
    const ZipNameSlot& slot = dir.pSlots[index];
    return std::string(reinterpret_cast<const char*>(slot.pName), slot.nameLength);
}

void expectShut(const ZipDirectory& dir) {
    EXPECT_EQ(dir.fd.get(), -1);
    EXPECT_EQ(dir.directoryOffset, -1);
    EXPECT_EQ(dir.entryCount, -1);
    EXPECT_EQ(dir.slotCount, -1);
    EXPECT_EQ(dir.pSlots.get(), nullptr);
    EXPECT_EQ(dir.directoryMapping.mapped(), nullptr);
    EXPECT_EQ(dir.directoryMapping.mappedLength(), 0u);
}

TEST_F(ZipArchiveTest, IndexesEveryMemberAndFindsNamesByExactBytes) {
    std::vector<std::string> names{"res/strings.txt", "classes.kiv", "res/layout/main.xml", "classes.kiv.bak",
                                   "res/sign.txt"};
    std::vector<ZipMember> members;
    for (const std::string& n : names) members.push_back({n, textBytes(100 + n.size()), true});
    makeZipWithPython(path("app.zup"), members);

    ZipDirectory dir;
    ASSERT_EQ(zipOpenPath(path("app.zup").c_str(), &dir), 0);
    EXPECT_EQ(dir.entryCount, 5);
    EXPECT_EQ(dir.slotCount, 8);
    for (const std::string& n : names) EXPECT_EQ(nameOf(dir, zipLookupName(&dir, n.c_str())), n);
    for (const char* absent : {"Classes.kiv", "classes", "classes.kiv ", "res\\layout\\main.xml", "", "missing"})
        EXPECT_EQ(zipLookupName(&dir, absent), nullptr) << absent;
    zipShutArchive(&dir);
    expectShut(dir);
    zipShutArchive(&dir);
    expectShut(dir);
}

TEST_F(ZipArchiveTest, TableSizeFollowsEntryCount) {
    for (auto [count, slots] : {std::pair{1, 2}, {3, 8}, {12, 32}}) {
        std::vector<ZipMember> members;
        for (int i = 0; i < count; ++i) members.push_back({"m" + std::to_string(i), textBytes(10)});
        std::string zip = path("t" + std::to_string(count) + ".zip");
        makeZipWithPython(zip, members);
        ZipDirectory dir;
        ASSERT_EQ(zipOpenPath(zip.c_str(), &dir), 0);
        EXPECT_EQ(dir.slotCount, slots) << count;
        for (const ZipMember& m : members) EXPECT_EQ(nameOf(dir, zipLookupName(&dir, m.name.c_str())), m.name);
        zipShutArchive(&dir);
    }
}

TEST_F(ZipArchiveTest, DuplicateNamesFindTheEarlierEntry) {
    // The different lengths, 11 and 22, tell the two entries apart once the lookup has returned
    // one of them.
    makeZipWithPython(path("dup.zip"), {{"classes.kiv", textBytes(11)}, {"classes.kiv", textBytes(22)}});
    ZipDirectory dir;
    ASSERT_EQ(zipOpenPath(path("dup.zip").c_str(), &dir), 0);
    long index;
    ASSERT_TRUE(zipEntryIsValid(&dir, zipLookupName(&dir, "classes.kiv"), &index));
    EXPECT_EQ(zipReadU32(zipCentralHeader(&dir, index) + kCentralUncompLen), 11u);
    zipShutArchive(&dir);
}

TEST_F(ZipArchiveTest, LongestCommentAndTrailingEndRecordInIt) {
    // The longest comment still leaves the end record inside the searched tail.
    makeZipWithPython(path("long.zip"), {{"classes.kiv", textBytes(50)}}, {Bytes(65535, 'c'), false});
    ZipDirectory dir;
    ASSERT_EQ(zipOpenPath(path("long.zip").c_str(), &dir), 0);
    EXPECT_NE(zipLookupName(&dir, "classes.kiv"), nullptr);
    zipShutArchive(&dir);

    // A second end record at the very end of the file (inside the comment) wins.
    Bytes fake(22, 0);
    // With the signature set and the rest zero, these 22 bytes are a complete end record that
    // states no entries. A search from the end of the file meets it before the real one, hence the
    // complaint about an empty archive.
    putU32(fake, 0, 0x06054b50);
    makeZipWithPython(path("two.zip"), {{"classes.kiv", textBytes(50)}}, {fake, false});
    LogCapture log;
    EXPECT_EQ(zipOpenPath(path("two.zip").c_str(), &dir), -1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Zip: empty archive?\n"});
    expectShut(dir);
}

// A two-member archive broken in one field, and the log lines it must give.
struct BrokenArchiveCase {
    const char* what;
    // Changes the bytes in place and returns the log lines to expect, worked out from the changed
    // values. The path is passed in because one of the messages names the file.
    std::function<std::vector<std::string>(Bytes& zip, const std::string& path)> patch;
};

TEST_F(ZipArchiveTest, MalformedArchivesAreRefusedAndLeftShut) {
    const BrokenArchiveCase cases[] = {
        {"21 bytes",
         [](Bytes& zip, const std::string&) {
             // An end record takes 22 bytes, so a file of 21 cannot hold one; it is refused
             // without a log line.
             zip.assign(21, 0);
             return std::vector<std::string>{};
         }},
        {"only an empty end record",
         [](Bytes& zip, const std::string&) {
             zip.assign(22, 0);
             putU32(zip, 0, 0x06054b50);
             return std::vector<std::string>{"Zip: empty archive?\n"};
         }},
        {"no end record",
         [](Bytes& zip, const std::string& p) {
             // The farthest an end record can start from the end of the file is 22 + 65535 = 65557
             // bytes. 70000 bytes of noise are more than that, so the search runs over its full
             // range and still finds nothing.
             zip = noiseBytes(70000);
             return std::vector<std::string>{"Zip: EOCD not found, " + p + " is not zip\n"};
         }},
        {"end record out of reach",
         [](Bytes& zip, const std::string& p) {
             // The record with the longest comment, then one byte more.
             size_t eocd = eocdOffset(zip);
             putU16(zip, eocd + 20, 65535);
             // The record now starts 22 + 65535 + 1 = 65558 bytes before the end of the file, one
             // more than the search covers.
             zip.resize(eocd + 22 + 65535 + 1, 'x');
             return std::vector<std::string>{"Zip: EOCD not found, " + p + " is not zip\n"};
         }},
        {"directory overlapping the end record",
         [](Bytes& zip, const std::string&) {
             size_t eocd = eocdOffset(zip);
             // The directory ends exactly where the end record starts, so one byte more is the
             // smallest overlap.
             uint32_t size = getU32(zip, eocd + kEocdDirSize) + 1;
             putU32(zip, eocd + kEocdDirSize, size);
             return std::vector<std::string>{"Zip: bad offsets (dir " + std::to_string(getU32(zip, eocd + 16)) +
                                             ", size " + std::to_string(size) + ", eocd " + std::to_string(eocd) +
                                             ")\n"};
         }},
        {"directory offset with its top bit set",
         [](Bytes& zip, const std::string&) {
             size_t eocd = eocdOffset(zip);
             // Added to the size in 32 bits, this offset would wrap round to size - 1 and seem to
             // fit before the end record. The message must also print it as an unsigned number.
             putU32(zip, eocd + kEocdDirOffset, 0xFFFFFFFF);
             return std::vector<std::string>{"Zip: bad offsets (dir 4294967295, size " +
                                             std::to_string(getU32(zip, eocd + kEocdDirSize)) + ", eocd " +
                                             std::to_string(eocd) + ")\n"};
         }},
        {"more entries than headers",
         [](Bytes& zip, const std::string&) {
             // There are two headers, numbered 0 and 1, so the walk fails when it looks for number
             // 2.
             putU16(zip, eocdOffset(zip) + kEocdEntries, 3);
             return std::vector<std::string>{"Zip: ran off the end (at 2)\n"};
         }},
        {"second central signature",
         [](Bytes& zip, const std::string&) {
             zip[centralHeaderOffset(zip, "classes.kiv")] = 'Q';
             return std::vector<std::string>{"Zip: missed a central dir sig (at 1)\n"};
         }},
        {"local header offset at the directory",
         [](Bytes& zip, const std::string&) {
             // A local header has to lie before the directory, so the directory's own offset is
             // the first value that is too large.
             uint32_t dirOffset = getU32(zip, eocdOffset(zip) + kEocdDirOffset);
             putU32(zip, centralHeaderOffset(zip, "lib/a.so") + kCentralLocalOffset, dirOffset);
             return std::vector<std::string>{"Zip: bad LFH offset " + std::to_string(dirOffset) + " at entry 0\n"};
         }},
        {"name running past the directory",
         [](Bytes& zip, const std::string&) {
             size_t eocd = eocdOffset(zip);
             size_t second = centralHeaderOffset(zip, "classes.kiv");
             putU16(zip, second + kCentralNameLen, 1011);
             // A central header is 46 fixed bytes and then the name. Without extra fields the
             // second header starts at 46 + 8 = 54, so the next would start at 54 + 46 + 1011 =
             // 1111, in a directory of only 111 bytes.
             size_t next = second - getU32(zip, eocd + kEocdDirOffset) + 46 + 1011;
             return std::vector<std::string>{"Zip: bad CD advance (" + std::to_string(next) + " vs " +
                                             std::to_string(getU32(zip, eocd + kEocdDirSize)) + ") at entry 1\n"};
         }},
    };
    makeZipWithPython(path("base.zip"), {{"lib/a.so", textBytes(300)}, {"classes.kiv", textBytes(500)}});
    const Bytes base = readFile(path("base.zip"));
    for (const BrokenArchiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = path("broken.zip");
        // Each case patches a fresh copy, so no damage carries over to the next.
        Bytes zip = base;
        std::vector<std::string> expected = c.patch(zip, p);
        writeFile(p, zip);
        LogCapture log;
        ZipDirectory dir;
        EXPECT_EQ(zipOpenPath(p.c_str(), &dir), -1);
        EXPECT_EQ(log.texts(), expected);
        expectShut(dir);
        // Callers may shut a directory whose open failed, so this has to be accepted as well.
        zipShutArchive(&dir);
    }
}

TEST_F(ZipArchiveTest, DirectoryEndingAtAPageBoundaryIsNotReadPast) {
    // Size the member so that the end record (and so the mapped directory's
    // end) falls on a page boundary, then claim one entry more.
    auto build = [&](size_t size) {
        makeZipWithPython(path("page.zip"), {{"classes.kiv", noiseBytes(size)}});
        return readFile(path("page.zip"));
    };
    Bytes zip = build(5000);
    size_t eocd = eocdOffset(zip);
    // The member is stored, so each byte added moves the end record by one. If it first starts at
    // 5098, then 5098 % 4096 = 1002, and 3094 more bytes bring it to 8192. The outer remainder
    // adds nothing when it is aligned already.
    zip = build(5000 + (4096 - eocd % 4096) % 4096);
    eocd = eocdOffset(zip);
    ASSERT_EQ(eocd % 4096, 0u);
    // Looking for the second header's signature without a bounds check would read from the page
    // after the directory, which need not be mapped.
    putU16(zip, eocd + kEocdEntries, 2);
    writeFile(path("page.zip"), zip);

    LogCapture log;
    ZipDirectory dir;
    EXPECT_EQ(zipOpenPath(path("page.zip").c_str(), &dir), -1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Zip: ran off the end (at 1)\n"});
}

TEST_F(ZipArchiveTest, UnopenablePathGivesTheErrorNumberAndHoldsNothing) {
    LogCapture log;
    ZipDirectory dir;
    EXPECT_EQ(zipOpenPath(path("missing.zip").c_str(), &dir), ENOENT);
    EXPECT_EQ(dir.fd.get(), -1);
    EXPECT_EQ(dir.pSlots.get(), nullptr);
    zipShutArchive(&dir);
    zipShutArchive(&dir);
    expectShut(dir);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ZipArchiveTest, Zip64ArchivesAreToldApartAndTrueCountsAreRead) {
    // More than 65,535 entries: Python's zipfile writes a zip64 end record
    // and its locator, and leaves 0xFFFF in the classic record's count.
    std::vector<ZipMember> members;
    for (int i = 0; i < 70000; ++i) members.push_back({"res/m" + std::to_string(i), {}});
    makeZipWithPython(path("many.zip"), members);
    const Bytes many = readFile(path("many.zip"));
    ASSERT_EQ(getU16(many, eocdOffset(many) + kEocdEntries), 0xFFFF);

    // The same with the longest comment: the locator lies before the tail
    // that is searched for the end record.
    Bytes commented = many;
    putU16(commented, eocdOffset(commented) + 20, 65535);
    commented.resize(commented.size() + 65535, '#');

    // A small archive whose end record counts one entry of its two.
    makeZipWithPython(path("two.zip"), {{"lib/a.so", textBytes(30)}, {"classes.kiv", textBytes(50)}});
    Bytes undercounted = readFile(path("two.zip"));
    putU16(undercounted, eocdOffset(undercounted) + kEocdEntries, 1);

    // The count 0xFFFF without a locator is a true count: the next header
    // is looked for and none is there.
    members.resize(65535);
    members.back().name = "classes.kiv";
    makeZipWithPython(path("full.zip"), members);
    const Bytes full = readFile(path("full.zip"));
    ASSERT_EQ(getU16(full, eocdOffset(full) + kEocdEntries), 0xFFFF);

    struct Case {
        const char* what;
        const Bytes& zip;
        int result;
    };
    const Case cases[] = {
        {"70,000 entries", many, kZipIsZip64},
        {"70,000 entries and the longest comment", commented, kZipIsZip64},
        {"two entries counted as one", undercounted, kZipIsZip64},
        {"65,535 entries", full, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("t.zip"), c.zip);
        LogCapture log;
        ZipDirectory dir;
        EXPECT_EQ(zipOpenPath(path("t.zip").c_str(), &dir), c.result);
        EXPECT_TRUE(log.lines().empty());
        if (c.result == 0) {
            EXPECT_EQ(dir.entryCount, 65535);
            EXPECT_EQ(nameOf(dir, zipLookupName(&dir, "classes.kiv")), "classes.kiv");
            EXPECT_EQ(nameOf(dir, zipLookupName(&dir, "res/m0")), "res/m0");
        } else {
            expectShut(dir);
        }
        zipShutArchive(&dir);
    }
}

// The names of one hash: each of the `blocks` pairs is "Aa" or "BB", which
// add the same to the name hash (h * 31 + byte).
std::vector<std::string> namesOfOneHash(int blocks) {
    std::vector<std::string> names;
    for (uint32_t bits = 0; bits < (1u << blocks); ++bits) {
        std::string name;
        for (int b = blocks - 1; b >= 0; --b) name += (bits >> b) & 1 ? "BB" : "Aa";
        names.push_back(name);
    }
    return names;
}

uint32_t nameHash(const uint8_t* name, size_t length) {
    uint32_t hash = 0;
    for (size_t i = 0; i < length; ++i) hash = hash * 31 + name[i];
    return hash;
}

// The names of the directory's entries in their order, as pointers into its mapping.
std::vector<const uint8_t*> entryNames(const ZipDirectory& dir) {
    std::vector<const uint8_t*> names;
    const uint8_t* p = dir.directoryMapping.data();
    for (int i = 0; i < dir.entryCount; ++i) {
        names.push_back(p + 46);
        p += 46 + zipReadU16(p + 28) + zipReadU16(p + 30) + zipReadU16(p + 32);
    }
    return names;
}

// Where probing slot after slot from each name's home puts the entries, one
// after another, over a table of slotCount slots.
std::vector<const uint8_t*> probedTable(const std::vector<const uint8_t*>& names, uint32_t slotCount) {
    std::vector<const uint8_t*> table(slotCount, nullptr);
    for (const uint8_t* name : names) {
        uint32_t slot = nameHash(name, zipReadU16(name - 46 + 28)) & (slotCount - 1);
        while (table[slot] != nullptr) slot = (slot + 1) & (slotCount - 1);
        table[slot] = name;
    }
    return table;
}

TEST_F(ZipArchiveTest, NamesOfOneHomeAreIndexedInLinearWorkAndFoundAsProbingFindsThem) {
    // 65,535 entries named alike (the earliest one holding 5 bytes), and
    // 65,535 names of one hash: probing slot after slot from the home would
    // take some 2 * 10^9 steps to build either table.
    std::vector<ZipMember> alike(65535, ZipMember{"classes.kiv", {}});
    alike[0].data = textBytes(5);
    makeZipWithPython(path("alike.zip"), alike);
    std::vector<ZipMember> colliding;
    for (const std::string& n : namesOfOneHash(16)) colliding.push_back({n, {}});
    colliding.resize(65535);
    makeZipWithPython(path("colliding.zip"), colliding);

    for (const char* name : {"alike.zip", "colliding.zip"}) {
        SCOPED_TRACE(name);
        ZipDirectory dir;
        const uint64_t before = zipTableProbes();
        ASSERT_EQ(zipOpenPath(path(name).c_str(), &dir), 0);
        // A few slots visited per entry.
        const uint64_t indexProbes = zipTableProbes() - before;
        EXPECT_LE(indexProbes, 8u * 65535) << indexProbes;

        // Every name shares its home: entry i lies i slots past it.
        const std::vector<const uint8_t*> names = entryNames(dir);
        const uint32_t mask = static_cast<uint32_t>(dir.slotCount) - 1;
        const uint32_t home = nameHash(names[0], zipReadU16(names[0] - 46 + 28)) & mask;
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_EQ(dir.pSlots[(home + i) & mask].pName, names[i]) << i;
        EXPECT_EQ(dir.pSlots[(home + names.size()) & mask].pName, nullptr);
        zipShutArchive(&dir);
    }

    // The earliest of equal names is found, at once.
    ZipDirectory dir;
    ASSERT_EQ(zipOpenPath(path("alike.zip").c_str(), &dir), 0);
    uint64_t before = zipTableProbes();
    long index;
    ASSERT_TRUE(zipEntryIsValid(&dir, zipLookupName(&dir, "classes.kiv"), &index));
    EXPECT_EQ(zipReadU32(zipCentralHeader(&dir, index) + kCentralUncompLen), 5u);
    EXPECT_EQ(zipReadU32(zipCentralHeader(&dir, index) + kCentralLocalOffset), 0u);
    EXPECT_LE(zipTableProbes() - before, 1u);
    zipShutArchive(&dir);

    // A name of the run is found past the ones before it, and no further.
    ASSERT_EQ(zipOpenPath(path("colliding.zip").c_str(), &dir), 0);
    for (size_t at : {size_t{0}, size_t{1}, size_t{40000}, size_t{65534}}) {
        before = zipTableProbes();
        EXPECT_EQ(nameOf(dir, zipLookupName(&dir, colliding[at].name.c_str())), colliding[at].name);
        EXPECT_EQ(zipTableProbes() - before, at + 1);
    }
    before = zipTableProbes();
    EXPECT_EQ(zipLookupName(&dir, namesOfOneHash(16).back().c_str()), nullptr);
    EXPECT_EQ(zipTableProbes() - before, 65535u);
    zipShutArchive(&dir);
}

TEST_F(ZipArchiveTest, RunsThatMergeGiveTheTableThatProbingBuilds) {
    // Names of one hash, equal names and distinct names taken in turn, so
    // that runs of used slots grow into one another and wrap.
    const std::vector<std::string> oneHash = namesOfOneHash(11);
    std::vector<ZipMember> members;
    for (size_t i = 0; i < 6000; ++i) {
        switch (i % 3) {
        case 0: members.push_back({oneHash[i / 3], {}}); break;
        case 1: members.push_back({"res/same", {}}); break;
        default: members.push_back({"res/r" + std::to_string(i * 7919), {}}); break;
        }
    }
    makeZipWithPython(path("mixed.zip"), members);
    ZipDirectory dir;
    const uint64_t before = zipTableProbes();
    ASSERT_EQ(zipOpenPath(path("mixed.zip").c_str(), &dir), 0);
    EXPECT_LE(zipTableProbes() - before, 8u * 6000);
    const std::vector<const uint8_t*> table = probedTable(entryNames(dir), static_cast<uint32_t>(dir.slotCount));
    for (int32_t slot = 0; slot < dir.slotCount; ++slot) ASSERT_EQ(dir.pSlots[slot].pName, table[slot]) << slot;
    // A run reaches past the last slot into the first.
    EXPECT_TRUE(table.front() != nullptr && table.back() != nullptr);

    // Lookups: the earliest of equal names, a name of the shared hash, and
    // one that is absent.
    const std::vector<const uint8_t*> names = entryNames(dir);
    auto slotOf = [&](const char* name) {
        long index;
        return zipEntryIsValid(&dir, zipLookupName(&dir, name), &index) ? dir.pSlots[index].pName : nullptr;
    };
    EXPECT_EQ(slotOf("res/same"), names[1]);
    EXPECT_EQ(slotOf(oneHash[1000].c_str()), names[3000]);
    EXPECT_EQ(slotOf("res/r7920"), nullptr);
    zipShutArchive(&dir);
}

}  // namespace
