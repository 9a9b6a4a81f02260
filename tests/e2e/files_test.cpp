// Input files that are not archives: which names are read as KIV files,
// how a file that cannot be opened, mapped or parsed is reported, and that
// every file after it is still handled.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/opt_file_builder.h"

namespace {

using namespace kivtest;

// One class that is not public and has no class data: a short dump.
Bytes bareImage() {
    ImageBuilder b;
    b.addClass("LBare;", 0);
    return b.build().bytes;
}

std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Damaged files, most wrapped as optimised files: those reach the parse as
// they are, so what is seen is the parse's own refusal; a plain one is
// refused by the verifier first.
struct Damaged {
    Bytes bytes;
    std::string log;  // the log lines for it, on standard error
};

Damaged badInnerChecksum() {
    BuiltOptFile file = buildOptFile(bareImage());
    const uint32_t good = file.innerHeader()->checksum;
    file.innerHeader()->checksum = good ^ 0x00ff00ffu;
    return {file.bytes, "E/karnisvm: ERROR: bad checksum (" + hex8(good) + " vs " + hex8(good ^ 0x00ff00ffu) + ")\n"};
}

Damaged badInnerMagic() {
    BuiltOptFile file = buildOptFile(bareImage());
    file.setU8(file.kivOffset + 2, 'X');
    return {file.bytes, "E/karnisvm: bad magic number (0x6b 69 58 0a)\n"};
}

Damaged badOptVersion() {
    BuiltOptFile file = buildOptFile(bareImage());
    file.setU8(6, '7');
    return {file.bytes, "E/karnisvm: bad opt version (0x30 33 37 00)\n"};
}

// A plain image that the verifier refuses: one class defined twice.
Damaged refusedPlain() {
    ImageBuilder b;
    b.addClass("LBare;", 0);
    b.addClass("LBare;", 0);
    const BuiltImage image = b.build();
    char trouble[64];
    std::snprintf(trouble, sizeof trouble, "E/karnisvm: Trouble with item 1 @ offset 0x%x\n", image.classDefs[1].defOffset);
    return {image.bytes, std::string("E/karnisvm: Duplicate class definition: 'LBare;'\n") + trouble +
                             "E/karnisvm: Cross-item verify of section type 0006 failed\n"
                             "E/karnisvm: ERROR: Byte swap + verify failed\n"};
}

Damaged tooShort() {
    Bytes bytes(111, 0);
    const char magic[] = "kiw\n036";
    std::copy(magic, magic + 8, bytes.begin());
    return {bytes, "E/karnisvm: too short to be a valid .kiv\n"};
}

// The dump of bareImage() after its "Opened" line.
const char kBareDump[] = R"(Class #0            -
  Class descriptor  : 'LBare;'
  Access flags      : 0x0000 ()
  Interfaces        -
  Static fields     -
  Instance fields   -
  Direct methods    -
  Virtual methods   -
  source_file_idx   : -1 (unknown)

)";

class FilesTest : public E2eTest {
protected:
    // Runs in the test's directory, so that names are given as they stand.
    ToolResult run(const std::vector<std::string>& args) { return runKivdump(args, dir_); }
};

TEST_F(FilesTest, NamesEndingInKivInAnyCaseAreKivFilesAndShortNamesAreRefused) {
    // Every file holds a good image: only the name decides. Names of four
    // bytes or fewer are refused after their "Processing" line, also one
    // that ends in "kiv"; the others are read as KIV files, with no archive
    // attempt (no "Not Zip" line), a dot or not.
    const Bytes image = bareImage();
    for (const char* name : {"a.kiv", "b.KIV", "c.kIv", "abckiv", ".kiv", "abcd", "aKIV"}) put(name, image);
    ToolResult r = run({"-c", "a.kiv", ".kiv", "b.KIV", "abcd", "c.kIv", "aKIV", "abckiv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Processing 'a.kiv'...\nChecksum verified\n"
              "Processing '.kiv'...\n"
              "Processing 'b.KIV'...\nChecksum verified\n"
              "Processing 'abcd'...\n"
              "Processing 'c.kIv'...\nChecksum verified\n"
              "Processing 'aKIV'...\n"
              "Processing 'abckiv'...\nChecksum verified\n");
    const std::string refused = "ERROR: filename must end in .kiv, .zip, .jar, or .zup\n";
    EXPECT_EQ(r.err, refused + refused + refused);
}

struct MiddleCase {
    const char* what;
    const char* name;
    Bytes bytes;
    bool create;
    std::string err;
};

TEST_F(FilesTest, AFailingFileInTheMiddleFailsTheRunAndTheRestAreHandled) {
    const Damaged magic = badInnerMagic();
    const Damaged version = badOptVersion();
    const Damaged shortFile = tooShort();
    const Damaged checksum = badInnerChecksum();
    const Damaged refused = refusedPlain();
    const std::string parseFailed = "ERROR: KIV parse failed\n";
    const MiddleCase cases[] = {
        {"missing", "gone.kiv", {}, false, "ERROR: unable to open 'gone.kiv': No such file or directory\n"},
        {"empty", "x.kiv", {}, true, "E/karnisvm: file is empty\nERROR: Unable to map 'x.kiv'\n"},
        {"bad magic", "magic.kiv", magic.bytes, true, magic.log + parseFailed},
        {"bad optimised version", "version.kiv", version.bytes, true, version.log + parseFailed},
        {"too short", "short.kiv", shortFile.bytes, true, shortFile.log + parseFailed},
        {"bad checksum", "sum.kiv", checksum.bytes, true, checksum.log + parseFailed},
        {"refused by the verifier", "refused.kiv", refused.bytes, true,
         refused.log + "ERROR: Failed structural verification of 'refused.kiv'\n"},
    };
    put("first.kiv", bareImage());
    put("last.kiv", buildOptFile(bareImage()).bytes);
    for (const MiddleCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.create) put(c.name, c.bytes);
        ToolResult r = run({"-c", "first.kiv", c.name, "last.kiv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("Processing 'first.kiv'...\nChecksum verified\n") + "Processing '" + c.name +
                             "'...\nProcessing 'last.kiv'...\nChecksum verified\n");
        EXPECT_EQ(r.err, c.err);

        // The same file in a full dump: it fails before anything of it is
        // printed, and the dumps around it are whole.
        r = run({"first.kiv", c.name, "last.kiv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("Processing 'first.kiv'...\nOpened 'first.kiv', KIV version '035'\n") + kBareDump +
                             "Processing '" + c.name + "'...\n" +
                             "Processing 'last.kiv'...\nOpened 'last.kiv', KIV version '035'\n" + kBareDump);
        EXPECT_EQ(r.err, c.err);

        // Standard output and standard error on one pipe: each file's lines
        // come where the program wrote them, the failed file's between its
        // Processing line and the next file's, in both layouts.
        r = runKivdump({"-c", "first.kiv", c.name, "last.kiv"}, dir_, Streams::kMerged);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("Processing 'first.kiv'...\nChecksum verified\n") + "Processing '" + c.name +
                             "'...\n" + c.err + "Processing 'last.kiv'...\nChecksum verified\n");
        r = runKivdump({"-l", "xml", "first.kiv", c.name, "first.kiv"}, dir_, Streams::kMerged);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "<api>\n</api>\n" + c.err + "<api>\n</api>\n");
    }
}

TEST_F(FilesTest, NamedPipeFailsToMapWithoutWaitingForAWriter) {
    ASSERT_EQ(mkfifo((dir_ + "/pipe.kiv").c_str(), 0600), 0);
    put("last.kiv", bareImage());
    ToolResult r = runProgram({"timeout", "10", KIVDUMP_BINARY, "-c", "pipe.kiv", "last.kiv"}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'pipe.kiv'...\nProcessing 'last.kiv'...\nChecksum verified\n");
    EXPECT_EQ(r.err, "E/karnisvm: could not determine length of file\nERROR: Unable to map 'pipe.kiv'\n");
}

TEST_F(FilesTest, PipesUnderArchiveNamesAndDirectoriesFailWithoutWaiting) {
    ASSERT_EQ(mkfifo((dir_ + "/pipe.zip").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir_ + "/dir.kiv").c_str(), 0700), 0);
    ToolResult r = runProgram({"timeout", "10", KIVDUMP_BINARY, "-c", "-t", dir_ + "/t", "pipe.zip", "dir.kiv"}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'pipe.zip'...\nProcessing 'dir.kiv'...\n");
    EXPECT_EQ(r.err,
              "Unable to open 'pipe.zip' as zip archive\n"
              "Not Zip, retrying as KIV\n"
              "E/karnisvm: could not determine length of file\n"
              "ERROR: Unable to map 'pipe.zip'\n"
              "ERROR: unable to open 'dir.kiv': Is a directory\n");
    EXPECT_FALSE(fileExists(dir_ + "/t"));
}

TEST_F(FilesTest, OtherNamesAreTriedAsArchivesFirst) {
    // A KIV file under another name: not an archive, so read as KIV. The
    // -t name is not created: the archive is opened before the output.
    put("x.bin", bareImage());
    ToolResult r = run({"-t", "never", "x.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Processing 'x.bin'...\nOpened 'x.bin', KIV version '035'\n") + kBareDump);
    EXPECT_EQ(r.err, "Unable to open 'x.bin' as zip archive\nNot Zip, retrying as KIV\n");
    EXPECT_FALSE(fileExists(dir_ + "/never"));

    // A missing archive is retried as KIV too, and then cannot be opened.
    r = run({"-c", "nofile.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'nofile.zip'...\n");
    EXPECT_EQ(r.err,
              "Unable to open 'nofile.zip' as zip archive\n"
              "Not Zip, retrying as KIV\n"
              "ERROR: unable to open 'nofile.zip': No such file or directory\n");
}

struct ChecksumCase {
    const char* what;
    std::vector<std::string> options;
    bool damaged;
    int status;
    std::string out;
    std::string err;
};

TEST_F(FilesTest, ChecksumOptions) {
    put("good.kiv", bareImage());
    const Damaged checksum = badInnerChecksum();
    put("bad.kiv", checksum.bytes);

    // Both checksums wrong: -i logs both and still dumps.
    BuiltOptFile both = buildOptFile(bareImage());
    const uint32_t goodInner = both.innerHeader()->checksum;
    const uint32_t goodOuter = both.header()->checksum;
    both.innerHeader()->checksum = goodInner + 1;
    both.header()->checksum = goodOuter + 1;
    put("both.kiv", both.bytes);
    const std::string bothLog = "E/karnisvm: ERROR: bad checksum (" + hex8(goodInner) + " vs " + hex8(goodInner + 1) +
                                ")\nE/karnisvm: ERROR: bad opt checksum (" + hex8(goodOuter) + " vs " +
                                hex8(goodOuter + 1) + ")\n";

    const std::string parseFailed = checksum.log + "ERROR: KIV parse failed\n";
    const ChecksumCase cases[] = {
        {"-c on a good file", {"-c"}, false, 0, "Processing 'good.kiv'...\nChecksum verified\n", ""},
        {"-c with the xml layout", {"-l", "xml", "-c"}, false, 0, "Checksum verified\n", ""},
        {"-c on a bad checksum", {"-c"}, true, 1, "Processing 'bad.kiv'...\n", parseFailed},
        {"dump of a bad checksum", {}, true, 1, "Processing 'bad.kiv'...\n", parseFailed},
        {"-i on a bad checksum", {"-i"}, true, 0,
         std::string("Processing 'bad.kiv'...\nOpened 'bad.kiv', KIV version '035'\n") + kBareDump, checksum.log},
        {"-i in the xml layout", {"-i", "-l", "xml"}, true, 0, "<api>\n</api>\n", checksum.log},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.push_back(c.damaged ? "bad.kiv" : "good.kiv");
        ToolResult r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }

    ToolResult r = run({"-i", "both.kiv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Processing 'both.kiv'...\nOpened 'both.kiv', KIV version '035'\n") + kBareDump);
    EXPECT_EQ(r.err, bothLog);
    r = run({"-c", "both.kiv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'both.kiv'...\n");
    EXPECT_EQ(r.err, bothLog.substr(0, bothLog.find('\n') + 1) + "ERROR: KIV parse failed\n");
}

}  // namespace
