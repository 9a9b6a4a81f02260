#include "io/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/descriptor_io.h"
#include "support/log_capture.h"
#include "support/zip_helpers.h"

using namespace kiv::platform;
using namespace kiv::io;

namespace {

struct Extraction {
    int result;
    std::string err;  // standard error
    std::vector<std::string> log;  // log lines at warning priority and above
    bool nameLeft;  // the output name exists once the extraction returned
    Bytes member;   // on success, the extracted file's bytes, read from its start
    struct stat file;  // on success, the extracted file's status
};

Extraction extract(const std::string& archive, const std::string& out, int quiet = 0) {
    LogCapture log;
    testing::internal::CaptureStderr();
    ExtractedFile extracted;
    int result = extractInnerMember(archive.c_str(), out.c_str(), quiet, &extracted);
    std::string err = testing::internal::GetCapturedStderr();
    Extraction e{result, err, log.texts(LOG_WARN), fileExists(out), {}, {}};
    if (result != kExtractOk) {
        EXPECT_EQ(extracted.fd.get(), -1);
        return e;
    }
    EXPECT_TRUE(extracted.nameRemoved);
    EXPECT_EQ(fstat(extracted.fd.get(), &e.file), 0);
    char chunk[65536];
    ssize_t n;
    while ((n = read(extracted.fd.get(), chunk, sizeof chunk)) > 0) e.member.insert(e.member.end(), chunk, chunk + n);
    EXPECT_EQ(n, 0);
    return e;
}

// This message is expected in quiet runs too: quiet leaves out the texts about a missing archive
// or member, but not this one.
std::string extractFailedText(const std::string& archive) {
    return "Extract of 'classes.kiv' from '" + archive + "' failed\n";
}

using ZipExtractTest = TempDirTest;

// ---- Members that extract ------------------------------------------------

struct GoodArchiveCase {
    const char* what;
    // Kept in the case so that the bytes put into the archive and the bytes expected back are the
    // same object.
    Bytes member;
    // Builds the archive at the given path inside the test directory.
    std::function<void(const std::string& dir, const std::string& zip, const Bytes& member)> build;
};

void pythonArchive(const std::string& zip, std::vector<ZipMember> members, ZipBuildOptions options = {}) {
    makeZipWithPython(zip, members, options);
}

TEST_F(ZipExtractTest, MembersExtractWithTheirExactBytes) {
    auto pyOnly = [](bool deflate) {
        return [deflate](const std::string&, const std::string& zip, const Bytes& m) {
            pythonArchive(zip, {{"classes.kiv", m, deflate}});
        };
    };
    auto pyAmong = [](bool deflate, ZipBuildOptions options) {
        return [deflate, options](const std::string&, const std::string& zip, const Bytes& m) {
            pythonArchive(zip,
                          {{"res/strings.txt", textBytes(900), true},
                           {"res/raw/blob", noiseBytes(7000, 9)},
                           {"classes.kiv", m, deflate},
                           {"res/notes.txt", textBytes(300), true},
                           {"lib/x.so", noiseBytes(40000, 3)}},
                          options);
        };
    };
    auto zipTool = [](std::vector<std::string> flags) {
        return [flags](const std::string& dir, const std::string& zip, const Bytes& m) {
            writeFile(dir + "/classes.kiv", m);
            writeFile(dir + "/before.txt", textBytes(2000));
            writeFile(dir + "/after.bin", noiseBytes(3000));
            std::vector<std::string> args{"-q", "-X"};
            args.insert(args.end(), flags.begin(), flags.end());
            args.insert(args.end(), {zip, "before.txt", "classes.kiv", "after.bin"});
            runZip(args, dir);
        };
    };
    auto zipStreamed = [](const std::string& dir, const std::string& zip, const Bytes& m) {
        // Written to a pipe, zip cannot seek back and uses data descriptors.
        writeFile(dir + "/classes.kiv", m);
        std::string output;
        ASSERT_EQ(runCommand({"sh", "-c", "zip -q -X - classes.kiv | cat > '" + zip + "'"}, dir, &output), 0)
            << output;
        Bytes bytes = readFile(zip);
        ASSERT_NE(getU16(bytes, 6) & 0x08, 0);
    };

    const GoodArchiveCase cases[] = {
        {"stored, alone, data ending at the directory", noiseBytes(5000), pyOnly(false)},
        {"deflated, alone", textBytes(20000), pyOnly(true)},
        {"stored among others", noiseBytes(3000), pyAmong(false, {})},
        {"deflated among others, with data descriptors", textBytes(70000), pyAmong(true, {{}, true})},
        {"stored, longest comment", noiseBytes(1000), pyAmong(false, {Bytes(65535, '#'), false})},
        {"stored, empty, before others", Bytes{}, pyAmong(false, {})},
        {"deflated, empty", Bytes{}, pyOnly(true)},
        {"stored, one byte over a chunk", noiseBytes(32769), pyOnly(false)},
        {"stored, many chunks", noiseBytes(300000), pyAmong(false, {})},
        {"deflated noise, many chunks", noiseBytes(300000), pyAmong(true, {})},
        {"deflated text, many chunks", textBytes(1000000), pyOnly(true)},
        {"zip stored", noiseBytes(9000), zipTool({"-0"})},
        {"zip deflated", textBytes(90000), zipTool({"-9"})},
        {"zip streamed with a data descriptor", textBytes(50000), zipStreamed},
    };
    for (const GoodArchiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string work = makeTempDir();
        std::string zip = work + "/app.zup";
        c.build(work, zip, c.member);
        if (testing::Test::HasFatalFailure()) return;
        std::string out = work + "/out.kiv";
        Extraction e = extract(zip, out);
        EXPECT_EQ(e.result, kExtractOk);
        EXPECT_EQ(e.err, "");
        EXPECT_EQ(e.log, std::vector<std::string>{});
        EXPECT_EQ(e.member, c.member);
        EXPECT_FALSE(e.nameLeft);
        EXPECT_TRUE(S_ISREG(e.file.st_mode));
        EXPECT_EQ(e.file.st_mode & 07777, 0600u);
        EXPECT_EQ(e.file.st_nlink, 0u);
        removeTree(work);
    }
}

TEST_F(ZipExtractTest, RemovalGoesOnlyToTheFileThatWasCreated) {
    // Not to whatever the name names by then.
    writeFile(path("out"), {'c'});
    int fd = open(path("out").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rename(path("out").c_str(), path("moved").c_str()), 0);
    writeFile(path("out"), {'x'});
    EXPECT_EQ(removeCreatedFile(path("out").c_str(), fd), -1);
    EXPECT_EQ(readFile(path("out")), Bytes{'x'});
    EXPECT_EQ(removeCreatedFile(path("moved").c_str(), fd), 0);
    EXPECT_FALSE(fileExists(path("moved")));
    EXPECT_EQ(removeCreatedFile(path("moved").c_str(), fd), -1);
    close(fd);
}

// ---- Inputs that are no archive, archives without the member ----------------

TEST_F(ZipExtractTest, NotAnArchiveCreatesNothing) {
    writeFile(path("x.bin"), noiseBytes(5000));
    writeFile(path("tiny.zip"), Bytes(21, 'P'));
    // Three different causes, noise without an end record, a file shorter than one, and no file at
    // all, must all end in the same result and the same message.
    for (const std::string& input : {path("x.bin"), path("tiny.zip"), path("nofile.zip")}) {
        for (int quiet : {0, 1}) {
            SCOPED_TRACE(input + (quiet ? " quiet" : ""));
            Extraction e = extract(input, path("out"), quiet);
            EXPECT_EQ(e.result, kExtractNotArchive);
            EXPECT_EQ(e.err, quiet ? "" : "Unable to open '" + input + "' as zip archive\n");
            EXPECT_FALSE(fileExists(path("out")));
        }
    }
}

TEST_F(ZipExtractTest, ArchiveWithoutTheMemberLeavesNoFile) {
    // Both names are near misses: one differs in letter case, the other has the wanted name as its
    // first part.
    pythonArchive(path("lib.jar"), {{"Classes.kiv", textBytes(10)}, {"classes.kiv/x", textBytes(10)}});
    for (int quiet : {0, 1}) {
        Extraction e = extract(path("lib.jar"), path("out"), quiet);
        EXPECT_EQ(e.result, kExtractNoMember);
        EXPECT_EQ(e.err, quiet ? "" : "Unable to find 'classes.kiv' in '" + path("lib.jar") + "'\n");
        // The quiet run uses the same output name, so a file left by the first run would also
        // change the second result.
        EXPECT_FALSE(fileExists(path("out")));
    }
}

TEST_F(ZipExtractTest, ExistingOutputNameIsLeftAsItWas) {
    pythonArchive(path("a.zip"), {{"classes.kiv", textBytes(100)}});
    writeFile(path("target"), {'t'});
    // make puts something at the output name, and check looks at what an extraction could have
    // harmed: the thing itself or, for a link, the file it points to.
    struct NameCase {
        const char* what;
        std::function<void(const std::string&)> make;
        std::function<void(const std::string&)> check;
    };
    const NameCase cases[] = {
        {"regular file", [](const std::string& o) { writeFile(o, {'k', 'e', 'e', 'p'}); },
         [](const std::string& o) { EXPECT_EQ(readFile(o), (Bytes{'k', 'e', 'e', 'p'})); }},
        {"link to a file", [&](const std::string& o) { ASSERT_EQ(symlink(path("target").c_str(), o.c_str()), 0); },
         [&](const std::string&) { EXPECT_EQ(readFile(path("target")), Bytes{'t'}); }},
        {"dangling link", [&](const std::string& o) { ASSERT_EQ(symlink(path("ghost").c_str(), o.c_str()), 0); },
         [&](const std::string&) { EXPECT_FALSE(fileExists(path("ghost"))); }},
        {"directory", [](const std::string& o) { ASSERT_EQ(mkdir(o.c_str(), 0700), 0); },
         [](const std::string& o) {
             struct stat st;
             ASSERT_EQ(lstat(o.c_str(), &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode));
         }},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The position in the table makes the names differ: out-0 for the regular file up to out-3
        // for the directory.
        std::string out = path(std::string("out-") + std::to_string(&c - cases));
        c.make(out);
        struct stat before;
        // lstat looks at the link itself. With stat, the dangling link would fail here, and a link
        // replaced by a file could go unseen.
        ASSERT_EQ(lstat(out.c_str(), &before), 0);
        for (int quiet : {0, 1}) {
            Extraction e = extract(path("a.zip"), out, quiet);
            EXPECT_EQ(e.result, kExtractCannotCreate);
            // The text is the same for both values of quiet. A dangling link also counts as an
            // existing file, which shows that creation does not follow it.
            EXPECT_EQ(e.err, "Unable to create output file '" + out + "': File exists\n");
        }
        struct stat after;
        ASSERT_EQ(lstat(out.c_str(), &after), 0);
        // The same inode number shows that the name was not removed and made again with equal
        // contents.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        c.check(out);
    }

    Extraction e = extract(path("a.zip"), path("no/such/dir"));
    EXPECT_EQ(e.result, kExtractCannotCreate);
    // A missing parent directory gives the same result code; only the system's error text tells it
    // from an existing name.
    EXPECT_EQ(e.err, "Unable to create output file '" + path("no/such/dir") + "': No such file or directory\n");
}

// ---- Zip64 -----------------------------------------------------------------

TEST_F(ZipExtractTest, Zip64ArchivesAreRefusedCleanly) {
    for (const char* level : {"-0", "-6"}) {
        SCOPED_TRACE(level);
        std::string work = makeTempDir();
        writeFile(work + "/classes.kiv", textBytes(6000));
        runZip({"-q", "-X", "-fz", level, "z64.zip", "classes.kiv"}, work);
        std::string zip = work + "/z64.zip";
        Bytes bytes = readFile(zip);
        size_t eocd = eocdOffset(bytes);
        ASSERT_EQ(getU32(bytes, eocd + kEocdDirOffset), 0xFFFFFFFFu);

        // As made: the directory offset lives only in the zip64 record. The
        // refusal is written also when quiet.
        for (int quiet : {0, 1}) {
            Extraction e = extract(zip, work + "/out", quiet);
            EXPECT_EQ(e.result, kExtractZip64);
            EXPECT_EQ(e.err, "Unable to open '" + zip + "': zip64 archives are not supported\n");
            EXPECT_EQ(e.log, std::vector<std::string>{});
            EXPECT_FALSE(fileExists(work + "/out"));
        }

        // Given the real directory offset, the member's 32-bit length is the
        // zip64 placeholder and the member is refused.
        size_t zip64Record = eocd - 20 - 56;
        ASSERT_EQ(getU32(bytes, zip64Record), 0x06064b50u);
        uint32_t dirOffset = getU32(bytes, zip64Record + 48);
        putU32(bytes, eocd + kEocdDirOffset, dirOffset);
        writeFile(zip, bytes);
        Extraction e = extract(zip, work + "/out");
        EXPECT_EQ(e.result, kExtractWriteFailed);
        EXPECT_EQ(e.err, extractFailedText(zip));
        EXPECT_EQ(e.log, std::vector<std::string>{"Zip: bad uncompressed length in zip (" +
                                                  std::to_string(dataOffset(bytes, "classes.kiv")) +
                                                  " + 4294967295 > " + std::to_string(dirOffset) + ")\n"});
        EXPECT_FALSE(fileExists(work + "/out"));
        removeTree(work);
    }
}

// ---- Members that fail ---------------------------------------------------

// An archive of classes.kiv (deflated or stored) and, after it, another
// member, broken in one field; the log lines it must give, or a pattern for
// a line that holds addresses.
struct BrokenMemberCase {
    const char* what;
    // Chooses the archive to patch: d.zip with the member deflated, or s.zip with it stored.
    bool deflate;
    std::function<std::vector<std::string>(Bytes& zip)> patch;
    // When set, this is matched against the single log line and the lines returned by patch are
    // not used; when null, those lines must match exactly.
    const char* pattern = nullptr;
};

std::string dirOffsetText(const Bytes& zip) {
    return std::to_string(getU32(zip, eocdOffset(zip) + kEocdDirOffset));
}

// Sets a length field of the central header of classes.kiv and gives the
// line that refuses it; kPastDirectory makes the data end one byte past the
// directory's start.
constexpr uint32_t kPastDirectory = 0;
std::vector<std::string> setBadLength(Bytes& zip, size_t field, uint32_t value) {
    size_t data = dataOffset(zip, "classes.kiv");
    uint32_t dirOffset = getU32(zip, eocdOffset(zip) + kEocdDirOffset);
    // With data at 41 and the directory at 500, the length becomes 500 - 41 + 1 = 460, and 41 +
    // 460 = 501 is the first end that is too far. Because 0 asks for this value, the helper cannot
    // set a length of zero.
    if (value == kPastDirectory) value = dirOffset - static_cast<uint32_t>(data) + 1;
    // Only the central header changes. The local header keeps the true length, so the refusal
    // shows that the central value is the one being used.
    putU32(zip, centralHeaderOffset(zip, "classes.kiv") + field, value);
    std::string kind = field == kCentralCompLen ? "compressed" : "uncompressed";
    return {"Zip: bad " + kind + " length in zip (" + std::to_string(data) + " + " + std::to_string(value) + " > " +
            std::to_string(dirOffset) + ")\n"};
}

TEST_F(ZipExtractTest, BrokenMembersFailAndLeaveNoFile) {
    const char* kName = "classes.kiv";
    const BrokenMemberCase cases[] = {
        {"local header offset with its top bit set", false,
         [&](Bytes& zip) {
             // The archive still opens with this offset, and it is the extraction that turns it
             // down; hence the result is a failed write and not a file that is no archive.
             putU32(zip, centralHeaderOffset(zip, kName) + kCentralLocalOffset, 0xFFFFFFFF);
             return std::vector<std::string>{"Zip: bad local hdr offset in zip\n"};
         }},
        {"local header too near the directory", false,
         [&](Bytes& zip) {
             uint32_t dirOffset = getU32(zip, eocdOffset(zip) + kEocdDirOffset);
             // A local header has 30 fixed bytes, so here it would end exactly at the directory.
             // That leaves no room for a name or data and is already refused.
             putU32(zip, centralHeaderOffset(zip, kName) + kCentralLocalOffset, dirOffset - 30);
             return std::vector<std::string>{"Zip: bad local hdr offset in zip\n"};
         }},
        {"local header without its signature", false,
         [&](Bytes& zip) {
             // Overwrites the second byte of the signature. The message gives offset 0 because
             // classes.kiv is the first member of the archive.
             zip[localHeaderOffset(zip, kName) + 1] = 'Q';
             return std::vector<std::string>{"Zip: didn't find signature at start of lfh, offset=0\n"};
         }},
        {"local name running into the directory", false,
         [&](Bytes& zip) {
             size_t local = localHeaderOffset(zip, kName);
             uint32_t dirOffset = getU32(zip, eocdOffset(zip) + kEocdDirOffset);
             // Name and extra field together reach exactly to the directory.
             size_t span = dirOffset - local - 30;
             // Both lengths are 16-bit fields, and the span exceeds 65535 for this stored member
             // of 100000 bytes. A span of 100500, for example, is split into a name of 65535 and
             // an extra field of 34965.
             uint16_t nameLen = static_cast<uint16_t>(std::min<size_t>(span, 65535));
             putU16(zip, local + kLocalNameLen, nameLen);
             putU16(zip, local + kLocalExtraLen, static_cast<uint16_t>(span - nameLen));
             return std::vector<std::string>{"Zip: bad data offset " + std::to_string(dirOffset) + " in zip\n"};
         }},
        {"compressed length with its top bit set", true,
         [](Bytes& zip) { return setBadLength(zip, kCentralCompLen, 0xFFFFFFFF); }},
        {"compressed length past the directory", true,
         [](Bytes& zip) { return setBadLength(zip, kCentralCompLen, kPastDirectory); }},
        {"stored length with its top bit set", false,
         [](Bytes& zip) { return setBadLength(zip, kCentralUncompLen, 0x80000000); }},
        {"stored length past the directory", false,
         [](Bytes& zip) { return setBadLength(zip, kCentralUncompLen, kPastDirectory); }},
        {"deflated length with its top bit set", true,
         [](Bytes& zip) { return setBadLength(zip, kCentralUncompLen, 0xFFFFFFFF); }},
        {"inflated size above the stated one", true,
         [&](Bytes& zip) {
             size_t central = centralHeaderOffset(zip, kName);
             // The stream still yields 100000 bytes while the header now states 99999, so the
             // message reads 100000 vs 99999.
             uint32_t stated = getU32(zip, central + kCentralUncompLen) - 1;
             putU32(zip, central + kCentralUncompLen, stated);
             return std::vector<std::string>{"Zip: size mismatch on inflated file (" + std::to_string(stated + 1) +
                                             " vs " + std::to_string(stated) + ")\n"};
         }},
        {"inflated size below the stated one", true,
         [&](Bytes& zip) {
             size_t central = centralHeaderOffset(zip, kName);
             uint32_t real = getU32(zip, central + kCentralUncompLen);
             // Here the stream ends properly but ten bytes early: 100000 vs 100010. A finished
             // stream alone is not enough for success.
             putU32(zip, central + kCentralUncompLen, real + 10);
             return std::vector<std::string>{"Zip: size mismatch on inflated file (" + std::to_string(real) +
                                             " vs " + std::to_string(real + 10) + ")\n"};
         }},
        {"deflate stream cut short", true,
         [&](Bytes& zip) {
             size_t central = centralHeaderOffset(zip, kName);
             // Half of the stream is no longer offered to zlib. It runs out of input before the
             // final block ends and reports -5, its buffer error, which is why the pattern wants
             // aIn=0.
             putU32(zip, central + kCentralCompLen, getU32(zip, central + kCentralCompLen) / 2);
             return std::vector<std::string>{};
         },
         R"(Zip: inflate zerr=-5 \(nIn=0x[0-9a-f]+ aIn=0 nOut=0x[0-9a-f]+ aOut=[0-9]+\)
)"},
        {"deflate stream corrupted", true,
         [&](Bytes& zip) {
             // The lowest bit marks the last block and the next two bits, both set, give the type.
             // zlib answers with -3, its data error, before any output is made.
             zip[dataOffset(zip, kName)] = 0x07;  // a final block of the reserved type
             return std::vector<std::string>{};
         },
         R"(Zip: inflate zerr=-3 \(nIn=0x[0-9a-f]+ aIn=[0-9]+ nOut=0x[0-9a-f]+ aOut=[0-9]+\)
)"},
    };
    for (bool deflate : {false, true}) {
        // The member of text.zip size 100000 is built once in each form, and after.txt behind it
        // keeps the member's data away from the directory.
        makeZipWithPython(path(deflate ? "d.zip" : "s.zip"),
                          {{kName, textBytes(100000), deflate}, {"after.txt", textBytes(700), true}});
    }
    for (const BrokenMemberCase& c : cases) {
        for (int quiet : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? " quiet" : ""));
            // Reads the sound archive again for each run, since patch changes the bytes in place.
            Bytes zip = readFile(path(c.deflate ? "d.zip" : "s.zip"));
            std::vector<std::string> expected = c.patch(zip);
            std::string p = path("broken.zup");
            writeFile(p, zip);
            Extraction e = extract(p, path("out"), quiet);
            EXPECT_EQ(e.result, kExtractWriteFailed);
            EXPECT_EQ(e.err, extractFailedText(p));
            if (c.pattern != nullptr) {
                ASSERT_EQ(e.log.size(), 1u);
                // The counts and addresses in a zlib message vary, so the line is matched as a
                // whole against the pattern; the line break at the pattern's end belongs to it.
                EXPECT_TRUE(std::regex_match(e.log[0], std::regex(c.pattern))) << e.log[0];
            } else {
                EXPECT_EQ(e.log, expected);
            }
            // Some of these failures come after output was already written, so the partly filled
            // file has to be removed, not merely never created.
            EXPECT_FALSE(fileExists(path("out")));
        }
    }
}

TEST_F(ZipExtractTest, EmptyMemberStoredLastHasItsDataAtTheDirectory) {
    // With no data and no member behind it, the local header and name end exactly where the
    // directory starts. Data offsets must lie below that point, so even this valid archive is
    // refused.
    pythonArchive(path("a.zip"), {{"before", textBytes(100)}, {"classes.kiv", Bytes{}}});
    Bytes zip = readFile(path("a.zip"));
    Extraction e = extract(path("a.zip"), path("out"));
    EXPECT_EQ(e.result, kExtractWriteFailed);
    EXPECT_EQ(e.log, std::vector<std::string>{"Zip: bad data offset " + dirOffsetText(zip) + " in zip\n"});
    EXPECT_FALSE(fileExists(path("out")));
}

TEST_F(ZipExtractTest, SurplusCompressedBytesAreIgnored) {
    Bytes member = textBytes(50000);
    pythonArchive(path("a.zip"), {{"classes.kiv", member, true}, {"after", noiseBytes(500)}});
    Bytes zip = readFile(path("a.zip"));
    size_t central = centralHeaderOffset(zip, "classes.kiv");
    putU32(zip, central + kCentralCompLen, getU32(zip, central + kCentralCompLen) + 200);
    writeFile(path("a.zip"), zip);
    Extraction e = extract(path("a.zip"), path("out"));
    EXPECT_EQ(e.result, kExtractOk);
    EXPECT_EQ(e.member, member);
}

TEST_F(ZipExtractTest, DeflateBombStopsAtTheStatedLength) {
    pythonArchive(path("bomb.zip"), {{"classes.kiv", Bytes(16 << 20, 0), true}});
    Bytes zip = readFile(path("bomb.zip"));
    // 16 MiB of zeros have to shrink to under 200000 bytes; otherwise the member would not be the
    // extreme case this test needs.
    ASSERT_LT(zip.size(), 200000u);
    size_t central = centralHeaderOffset(zip, "classes.kiv");
    // The lengths cover nothing at all, less than one chunk, more than one chunk and more than
    // three chunks.
    for (uint32_t stated : {0u, 1000u, 40000u, 100000u}) {
        SCOPED_TRACE(stated);
        putU32(zip, central + kCentralUncompLen, stated);
        writeFile(path("bomb.zip"), zip);

        Extraction e = extract(path("bomb.zip"), path("out"));
        EXPECT_EQ(e.result, kExtractWriteFailed);
        // The count in the message is one above the stated length, however much is left of the 16
        // MiB: the inflation is cut off as soon as a single surplus byte shows up.
        EXPECT_EQ(e.log, std::vector<std::string>{"Zip: size mismatch on inflated file (" +
                                                  std::to_string(stated + 1) + " vs " + std::to_string(stated) +
                                                  ")\n"});
        EXPECT_FALSE(fileExists(path("out")));

        // What reached the file before the stop stays within the stated length.
        ZipDirectory dir;
        ASSERT_EQ(zipOpenPath(path("bomb.zip").c_str(), &dir), 0);
        // The extraction above removes its file on failure, so the bytes written can be measured
        // only by writing to a descriptor of the test's own. O_TRUNC empties it between rounds.
        int fd = open(path("sink").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        LogCapture log;
        EXPECT_EQ(zipWriteEntryTo(&dir, zipLookupName(&dir, "classes.kiv"), fd), -1);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_LE(static_cast<uint64_t>(st.st_size), stated);
        // Integer division counts whole chunks. 100000 gives 3 * 32768 = 98304 and 40000 gives
        // 32768, while 0 and 1000 give 0, because a chunk that is not full is not written before
        // the mismatch is found.
        EXPECT_EQ(st.st_size, stated / kExtractChunk * kExtractChunk);
        close(fd);
        zipShutArchive(&dir);
    }
}

// ---- Entry details and handles ----------------------------------------------

TEST_F(ZipExtractTest, DetailsComeFromTheCentralHeaderAlone) {
    Bytes member = textBytes(5000);
    pythonArchive(path("a.zip"), {{"x", textBytes(10)}, {"classes.kiv", member, true}});
    Bytes zip = readFile(path("a.zip"));
    zip[localHeaderOffset(zip, "classes.kiv")] = 0;  // damage the local header
    writeFile(path("a.zip"), zip);
    uint32_t compLen = getU32(zip, centralHeaderOffset(zip, "classes.kiv") + kCentralCompLen);

    ZipDirectory dir;
    ASSERT_EQ(zipOpenPath(path("a.zip").c_str(), &dir), 0);
    ZipEntry entry = zipLookupName(&dir, "classes.kiv");
    uint16_t method = 0;
    uint32_t uncompLen = 0, comp = 0, modWhen = 0, crc = 0;
    LogCapture log;
    // The data offset is not asked for, so the damaged local header is not looked at and nothing
    // is logged.
    EXPECT_EQ(zipEntryDetails(&dir, entry, &method, &uncompLen, &comp, nullptr, &modWhen, &crc), 0);
    EXPECT_EQ(method, 8);
    EXPECT_EQ(uncompLen, member.size());
    EXPECT_EQ(comp, compLen);
    // The upper half is the DOS date: (2020 - 1980) * 512 + 1 * 32 + 1 = 0x5021. The lower half is
    // the time, zero at midnight.
    EXPECT_EQ(modWhen, 0x50210000u);  // 2020-01-01 00:00:00
    EXPECT_EQ(crc, crc32(0, member.data(), static_cast<uInt>(member.size())));
    EXPECT_EQ(zipEntryDetails(&dir, entry, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.lines().empty());

    uint64_t data = 0;
    // Where the data starts depends on the name and extra lengths in the local header. Asking for
    // it forces a read of that header, and the missing signature is found.
    EXPECT_EQ(zipEntryDetails(&dir, entry, nullptr, nullptr, nullptr, &data, nullptr, nullptr), -1);
    std::string lfh = std::to_string(localHeaderOffset(zip, "classes.kiv"));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Zip: didn't find signature at start of lfh, offset=" + lfh + "\n"});
    zipShutArchive(&dir);
}

TEST_F(ZipExtractTest, InvalidHandlesAreRefused) {
    pythonArchive(path("a.zip"), {{"classes.kiv", textBytes(10)}});
    ZipDirectory dir;
    ASSERT_EQ(zipOpenPath(path("a.zip").c_str(), &dir), 0);
    long used;
    ASSERT_TRUE(zipEntryIsValid(&dir, zipLookupName(&dir, "classes.kiv"), &used));
    // A handle is the slot number plus 10000. One entry gives a table of two slots, so 1 - used is
    // the free one. The handles 9999 and 10002 stand for slots -1 and 2, just outside the table on
    // either side.
    ZipEntry empty = reinterpret_cast<ZipEntry>(static_cast<uintptr_t>(10000 + (1 - used)));
    ZipEntry below = reinterpret_cast<ZipEntry>(static_cast<uintptr_t>(9999));
    ZipEntry beyond = reinterpret_cast<ZipEntry>(static_cast<uintptr_t>(10002));

    LogCapture log;
    uint16_t method = 77;
    EXPECT_EQ(zipEntryDetails(&dir, below, &method, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // A refused handle must leave the outputs as they were; 77 is a value the call would not
    // plausibly store.
    EXPECT_EQ(method, 77);
    EXPECT_EQ(zipEntryDetails(&dir, beyond, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(zipWriteEntryTo(&dir, empty, 1), -1);
    EXPECT_EQ(zipWriteEntryTo(&dir, nullptr, 1), -1);
    char emptyHex[32];
    snprintf(emptyHex, sizeof emptyHex, "%p", static_cast<void*>(empty));
    // 0x270f is 9999 and 0x2712 is 10002, each followed by its slot number; the null handle gives
    // 0 - 10000. zipWriteEntryTo adds a line of its own after the one about the handle, so its two
    // calls account for four of the six lines.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "Zip: invalid ZipEntry 0x270f (-1)\n",
                               "Zip: invalid ZipEntry 0x2712 (2)\n",
                               std::string("Zip: invalid ZipEntry ") + emptyHex + " (" + std::to_string(1 - used) +
                                   ")\n",
                               std::string("Zip: extract can't find entry ") + emptyHex + "\n",
                               "Zip: invalid ZipEntry (nil) (-10000)\n",
                               "Zip: extract can't find entry (nil)\n",
                           }));
    zipShutArchive(&dir);
}

// ---- Writing ---------------------------------------------------------------

// A scripted write call: each step says how much of a request to take
// (-1 with an error number to fail).
struct WriteStep {
    long take;  // bytes to write, or -1
    int err;
};
std::vector<WriteStep> gSteps;
// Script and position are globals because the replaced write call is a plain function pointer and
// cannot carry state.
size_t gStepAt = 0;

ssize_t scriptedWrite(int fd, const void* buf, size_t count) {
    // Standard error's lines are not part of the script.
    if (fd == STDERR_FILENO) return write(fd, buf, count);
    WriteStep step = gStepAt < gSteps.size() ? gSteps[gStepAt] : WriteStep{static_cast<long>(count), 0};
    ++gStepAt;
    if (step.take < 0) {
        errno = step.err;
        return -1;
    }
    return write(fd, buf, std::min(count, static_cast<size_t>(step.take)));
}

struct ScriptedWrites {
    explicit ScriptedWrites(std::vector<WriteStep> steps) {
        gSteps = std::move(steps);
        gStepAt = 0;
        setWriteCall(&scriptedWrite);
    }
    ~ScriptedWrites() { setWriteCall(nullptr); }
};

TEST_F(ZipExtractTest, WritesContinueAfterShortOnesAndFailWithoutProgress) {
    struct WriteCase {
        const char* what;
        std::vector<WriteStep> steps;
        int result;
        std::vector<LogLine> log;
        size_t calls;
    };
    // In the first case 10 and 4000 bytes are taken, and a third, unscripted call writes the
    // remaining 5990. An interrupted call is repeated without a log line. A write of 0 bytes ends
    // as EIO instead of looping forever, and so does a failure whose errno is 0, since returning
    // that 0 would look like success.
    const WriteCase cases[] = {
        {"partial, then the rest", {{10, 0}, {4000, 0}}, 0,
         {{LOG_DEBUG, "Zip copy: partial write (will retry): (10 of 10000)\n"},
          {LOG_DEBUG, "Zip copy: partial write (will retry): (4000 of 9990)\n"}},
         3},
        {"interrupted, then whole", {{-1, EINTR}}, 0, {}, 2},
        {"no progress", {{5, 0}, {0, 0}}, EIO,
         {{LOG_DEBUG, "Zip copy: partial write (will retry): (5 of 10000)\n"},
          {LOG_ERROR, "Zip copy: write failed: Input/output error\n"}},
         2},
        {"failure without an error number", {{-1, 0}}, EIO, {{LOG_ERROR, "Zip copy: write failed: Input/output error\n"}},
         1},
        {"disk full", {{-1, ENOSPC}}, ENOSPC, {{LOG_ERROR, "Zip copy: write failed: No space left on device\n"}}, 1},
    };
    Bytes data = noiseBytes(10000);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open(path("w").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        LogCapture log;
        {
            ScriptedWrites scripted(c.steps);
            EXPECT_EQ(writeAllBytes(fd, data.data(), data.size(), "Zip copy"), c.result);
            EXPECT_EQ(gStepAt, c.calls);
        }
        EXPECT_EQ(log.lines(), c.log);
        close(fd);
        // After a failure the file may hold the first part of the data, so its contents are
        // compared only on success.
        if (c.result == 0) {
            EXPECT_EQ(readFile(path("w")), data);
        }
    }
}

TEST_F(ZipExtractTest, FailedWritesFailTheExtraction) {
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        pythonArchive(path("a.zip"), {{"classes.kiv", textBytes(100000), deflate}});
        Extraction e;
        {
            // The first chunk reaches the file and the second write fails, so a partly written
            // output exists and has to be removed.
            ScriptedWrites scripted({{kExtractChunk, 0}, {-1, ENOSPC}});
            e = extract(path("a.zip"), path("out"));
        }
        EXPECT_EQ(e.result, kExtractWriteFailed);
        EXPECT_EQ(e.err, extractFailedText(path("a.zip")));
        // The label in the message shows which route the member took: copied as stored, or
        // inflated. Both write through the same replaceable call, or the script would have no
        // effect on one of them.
        EXPECT_EQ(e.log, std::vector<std::string>{std::string(deflate ? "Zip inflate" : "Zip copy") +
                                                  ": write failed: No space left on device\n"});
        EXPECT_FALSE(fileExists(path("out")));
    }
}

}  // namespace
