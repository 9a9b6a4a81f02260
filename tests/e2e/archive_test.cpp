// Archive inputs: the member classes.kiv is extracted to a temporary file,
// dumped under the archive's name, and the temporary file is gone again
// whatever happened; archives that cannot serve are refused with the
// extraction's and the flow's messages.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "support/opt_file_builder.h"
#include "support/sample_image.h"
#include "support/zip_helpers.h"

namespace {

using kivtest::BuiltOptFile;
using kivtest::buildOptFile;

extern "C" char** environ;

// A run whose process id is known: the shell prints its own id and then
// becomes the tool, so the generated temporary name can be checked.
struct PidRun {
    ToolResult result;
    std::string tempName;  // "/tmp/kiv-temp-" and the tool's process id
};

class ArchiveTest : public E2eTest {
protected:
    ToolResult run(const std::vector<std::string>& args) { return runKivdump(args, dir_); }

    // With sh -c, the word after the script becomes $0 and the rest $@, so $0 is the tool and the
    // quoted $@ passes each argument whole. exec keeps the process id, so the id echoed first is
    // the one the tool runs under.
    PidRun runShowingPid(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"sh", "-c", "echo $$; exec \"$0\" \"$@\"", KIVDUMP_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        PidRun run{runProgram(argv, dir_), ""};
        const size_t end = run.result.out.find('\n');
        // A helper that returns a value cannot use ASSERT. If no newline came, end is npos,
        // tempName takes the whole output and end + 1 wraps to 0, so the erase removes nothing.
        EXPECT_NE(end, std::string::npos);
        run.tempName = "/tmp/kiv-temp-" + run.result.out.substr(0, end);
        run.result.out.erase(0, end + 1);
        return run;
    }

    // The dump of the image read as a plain file, with its "Processing" and
    // "Opened" lines in front naming `name`.
    std::string dumpAs(const std::string& name, const Bytes& image, const std::vector<std::string>& options = {}) {
        // The expected text is the tool's own dump of the same bytes, so the tests compare the two
        // routes to an image and do not repeat its contents.
        put("direct.kiv", image);
        std::vector<std::string> args = options;
        args.push_back("direct.kiv");
        ToolResult direct = run(args);
        EXPECT_EQ(direct.status, 0);
        const std::string head = "Processing 'direct.kiv'...\nOpened 'direct.kiv', KIV version '035'\n";
        EXPECT_EQ(direct.out.substr(0, head.size()), head);
        return "Processing '" + name + "'...\nOpened '" + name + "', KIV version '035'\n" +
               direct.out.substr(head.size());
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Archive makers: Python's zipfile, or the zip command over files
    // written into the test's directory. classes.kiv has members before
    // and after it.
    void pythonArchive(const std::string& name, const Bytes& member, bool deflate, bool descriptors = false) {
        makeZipWithPython(path(name),
                          {{"res/strings.txt", textBytes(900), true},
                           {"res/raw/blob", noiseBytes(7000, 9)},
                           {"classes.kiv", member, deflate},
                           {"lib/x.so", noiseBytes(40000, 3), true}},
                          {{}, descriptors});
    }

    void zipCommandArchive(const std::string& name, const Bytes& member, const std::string& level) {
        put("classes.kiv", member);
        put("before.txt", textBytes(2000));
        put("after.bin", noiseBytes(3000));
        // zip runs in dir_, so the stored names carry no directory. Their order here is the order
        // of the members.
        runZip({"-q", "-X", level, name, "before.txt", "classes.kiv", "after.bin"}, dir_);
        // With the plain files gone, a classes.kiv that the tool dumps can only have come out of
        // the archive.
        for (const char* file : {"classes.kiv", "before.txt", "after.bin"}) unlink(path(file).c_str());
    }
};

// Each archive is dumped twice, once with a temporary name given by -t and once with the default
// name made from the process id. Both must give the same text, so a successful dump never shows
// the temporary name.
TEST_F(ArchiveTest, MemberIsDumpedUnderTheArchiveNameAndItsTemporaryFileIsGone) {
    const Bytes image = buildSampleImage().bytes;
    struct MakeCase {
        const char* name;
        std::function<void()> make;
    };
    const MakeCase cases[] = {
        {"stored.zup", [&] { pythonArchive("stored.zup", image, false); }},
        {"deflated.zup", [&] { pythonArchive("deflated.zup", image, true); }},
        {"streamed.zip", [&] { pythonArchive("streamed.zip", image, true, true); }},
        {"stored.jar", [&] { zipCommandArchive("stored.jar", image, "-0"); }},
        {"deflated.jar", [&] { zipCommandArchive("deflated.jar", image, "-9"); }},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string dump = dumpAs(c.name, image);

        ToolResult r = run({"-t", "member.tmp", c.name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, dump);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fileExists(path("member.tmp")));

        PidRun p = runShowingPid({c.name});
        EXPECT_EQ(p.result.status, 0);
        EXPECT_EQ(p.result.out, dump);
        EXPECT_EQ(p.result.err, "");
        EXPECT_FALSE(fileExists(p.tempName));
    }
}

TEST_F(ArchiveTest, ArchiveWithoutTheMemberFailsAndLeavesNoTemporaryFile) {
    // Names are matched byte for byte and whole.
    makeZipWithPython(path("nomember.jar"), {{"classes.KIV", textBytes(300)},
                                             {"sub/classes.kiv", textBytes(300), true},
                                             {"classes.kiv.bak", textBytes(300)}});
    // Each member misses by one thing: letter case, a directory in front, a suffix behind. A
    // looser comparison would find one of them and these lines would not come.
    const std::string err = "Unable to find 'classes.kiv' in 'nomember.jar'\nZip has no classes.kiv\n";

    ToolResult r = run({"-c", "-t", "member.tmp", "nomember.jar"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'nomember.jar'...\n");
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(fileExists(path("member.tmp")));

    PidRun p = runShowingPid({"-c", "nomember.jar"});
    EXPECT_EQ(p.result.status, 1);
    EXPECT_EQ(p.result.out, "Processing 'nomember.jar'...\n");
    EXPECT_EQ(p.result.err, err);
    EXPECT_FALSE(fileExists(p.tempName));
}

TEST_F(ArchiveTest, OneTemporaryNameServesArchiveAfterArchive) {
    // Each input removes its temporary file before the next one makes it
    // again, whether the input succeeded or failed.
    const Bytes image = buildSampleImage().bytes;
    pythonArchive("one.zup", image, true);
    makeZipWithPython(path("nomember.jar"), {{"other.txt", textBytes(100)}});
    makeZipWithPython(path("empty.zip"), {{"classes.kiv", {}}, {"after.txt", textBytes(100)}});
    zipCommandArchive("two.jar", image, "-0");
    // A leftover member.tmp would make the next extraction fail with "File exists", so the success
    // of two.jar, after two failures, shows that the name was free again.
    ToolResult r = run({"-c", "-t", "member.tmp", "one.zup", "nomember.jar", "empty.zip", "two.jar"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Processing 'one.zup'...\nChecksum verified\n"
              "Processing 'nomember.jar'...\n"
              "Processing 'empty.zip'...\n"
              "Processing 'two.jar'...\nChecksum verified\n");
    EXPECT_EQ(r.err,
              "Unable to find 'classes.kiv' in 'nomember.jar'\nZip has no classes.kiv\n"
              "E/karnisvm: file is empty\nERROR: Unable to map 'member.tmp'\n");
    EXPECT_FALSE(fileExists(path("member.tmp")));
}

TEST_F(ArchiveTest, MemberThatCannotBeMappedIsNamedByItsTemporaryFile) {
    makeZipWithPython(path("empty.zup"), {{"classes.kiv", {}}, {"after.txt", textBytes(100)}});

    ToolResult r = run({"-t", "member.tmp", "empty.zup"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'empty.zup'...\n");
    EXPECT_EQ(r.err, "E/karnisvm: file is empty\nERROR: Unable to map 'member.tmp'\n");
    EXPECT_FALSE(fileExists(path("member.tmp")));

    PidRun p = runShowingPid({"empty.zup"});
    EXPECT_EQ(p.result.status, 1);
    EXPECT_EQ(p.result.out, "Processing 'empty.zup'...\n");
    // Among the runs with a default name this is the one whose output shows it, so it also
    // confirms how runShowingPid derives tempName.
    EXPECT_EQ(p.result.err, "E/karnisvm: file is empty\nERROR: Unable to map '" + p.tempName + "'\n");
    EXPECT_FALSE(fileExists(p.tempName));
}

TEST_F(ArchiveTest, MemberThatFailsVerificationIsNamedByItsTemporaryFile) {
    // The sample image with the debug info of one method aimed past its end:
    // the verifier refuses it, the message names the temporary file, which
    // is gone, and the next archive is still handled.
    kivtest::BuiltImage image = buildSampleImage();
    const kivtest::MethodRef init{"Lcom/example/app/Main;", "<init>", kivtest::protoOf("()V")};
    // Eight bytes into the code item is the offset of its debug info; the new value lies near the
    // top of the 32-bit range, far past the image.
    image.setU32(image.codeItemOffset(init) + 8, 0xfffffff0u);
    // The edit changes bytes under the checksum; renewing it leaves the bad offset as the sole
    // fault.
    image.fixChecksum();
    pythonArchive("refused.zup", image.bytes, true);
    pythonArchive("good.zup", buildSampleImage().bytes, true);
    char trouble[80];
    std::snprintf(trouble, sizeof trouble, "E/karnisvm: Trouble with item 2 @ offset 0x%x\n",
                  image.classPlace("Lcom/example/app/Main;").classDataOff);

    // refused.zup goes first so that the good archive shows two things: the shared name was free
    // again, and a later success does not clear the failed status.
    ToolResult r = run({"-c", "-t", "member.tmp", "refused.zup", "good.zup"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'refused.zup'...\nProcessing 'good.zup'...\nChecksum verified\n");
    EXPECT_EQ(r.err, std::string("E/karnisvm: No data map entry found @ 0xfffffff0; expected 2003\n") + trouble +
                         "E/karnisvm: Cross-item verify of section type 2000 failed\n"
                         "E/karnisvm: ERROR: Byte swap + verify failed\n"
                         "ERROR: Failed structural verification of 'member.tmp'\n");
    EXPECT_FALSE(fileExists(path("member.tmp")));
}

TEST_F(ArchiveTest, MemberThatFailsTheParseFailsTheArchive) {
    // An optimised member with a wrong image checksum: the parse refuses
    // it, and with -i it is dumped after the checksum line.
    BuiltOptFile file = buildOptFile(buildSampleImage().bytes);
    const uint32_t good = file.innerHeader()->checksum;
    // innerHeader() reaches into file.bytes, so the change has to come before the archive is made.
    // Adding 1 gives a different value even if it wraps to 0.
    file.innerHeader()->checksum = good + 1;
    char line[80];
    std::snprintf(line, sizeof line, "E/karnisvm: ERROR: bad checksum (%08x vs %08x)\n", good, good + 1);
    pythonArchive("bad.zup", file.bytes, true);

    ToolResult r = run({"-t", "member.tmp", "bad.zup"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'bad.zup'...\n");
    EXPECT_EQ(r.err, std::string(line) + "ERROR: KIV parse failed\n");
    EXPECT_FALSE(fileExists(path("member.tmp")));

    // dumpAs expects status 0, which the plain file reaches only with -i, as its checksum is just
    // as wrong.
    const std::string dump = dumpAs("bad.zup", file.bytes, {"-i"});
    r = run({"-i", "-t", "member.tmp", "bad.zup"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dump);
    // -i turns the bad checksum from a failure into a notice: the line stays on stderr, but the
    // dump runs and the status is 0.
    EXPECT_EQ(r.err, line);
    EXPECT_FALSE(fileExists(path("member.tmp")));
}

TEST_F(ArchiveTest, MemberThatCannotBeExtractedFailsWithTheExtractionsLines) {
    pythonArchive("broken.zip", buildSampleImage().bytes, true);
    Bytes zip = readFile(path("broken.zip"));
    const size_t local = localHeaderOffset(zip, "classes.kiv");
    // A local header starts with 0x04034b50, stored as P, K, 3, 4; this value turns the P into a
    // Q. The central directory is untouched, so the member is still found and the failure comes
    // only when its local header is read.
    putU32(zip, local, 0x04034b51u);
    writeFile(path("broken.zip"), zip);

    ToolResult r = run({"-t", "member.tmp", "broken.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Processing 'broken.zip'...\n");
    EXPECT_EQ(r.err, "W/karnisvm: Zip: didn't find signature at start of lfh, offset=" + std::to_string(local) +
                         "\nExtract of 'classes.kiv' from 'broken.zip' failed\n");
    EXPECT_FALSE(fileExists(path("member.tmp")));
}

TEST_F(ArchiveTest, ExistingTemporaryNameFailsTheArchiveAndStaysAsItWas) {
    pythonArchive("app.zup", buildSampleImage().bytes, false);
    put("target", {'t'});
    struct ExistingCase {
        const char* what;
        std::function<void(const std::string&)> make;
        std::function<void(const std::string&)> check;
    };
    // A plain create would truncate the regular file, write through the link to target, or make
    // ghost through the dangling one. The checks look for that damage.
    const ExistingCase cases[] = {
        {"regular file", [&](const std::string& n) { put(n, {'k', 'e', 'e', 'p'}); },
         [&](const std::string& n) { EXPECT_EQ(readFile(path(n)), (Bytes{'k', 'e', 'e', 'p'})); }},
        {"link to a file", [&](const std::string& n) { ASSERT_EQ(symlink("target", path(n).c_str()), 0); },
         [&](const std::string&) { EXPECT_EQ(readFile(path("target")), Bytes{'t'}); }},
        {"dangling link", [&](const std::string& n) { ASSERT_EQ(symlink("ghost", path(n).c_str()), 0); },
         [&](const std::string&) { EXPECT_FALSE(fileExists(path("ghost"))); }},
        {"directory", [&](const std::string& n) { ASSERT_EQ(mkdir(path(n).c_str(), 0700), 0); },
         [&](const std::string& n) {
             struct stat st;
             ASSERT_EQ(lstat(path(n).c_str(), &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode));
             // On file systems that count links this way, an empty directory has two, its own name
             // and its dot entry; a third would be a subdirectory made inside it.
             EXPECT_EQ(st.st_nlink, 2u);
         }},
    };
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // c refers to an element of cases, so the subtraction gives its index: existing-0 to
        // existing-3. Nothing removes these between rounds, so each case needs its own name.
        const std::string name = std::string("existing-") + std::to_string(&c - cases);
        c.make(name);
        struct stat before;
        // An ASSERT inside make leaves just the lambda, so this is where the test stops if nothing
        // was made. lstat looks at a link itself; stat would follow it and fail on the dangling
        // one.
        ASSERT_EQ(lstat(path(name).c_str(), &before), 0);
        // readlink adds no terminator, so the buffer is zeroed and one byte held back. On
        // something that is no link it fails and the text stays empty, as it does again after the
        // run.
        char linkBefore[PATH_MAX] = {};
        (void)readlink(path(name).c_str(), linkBefore, sizeof linkBefore - 1);

        ToolResult r = run({"-c", "-t", name, "app.zup"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Processing 'app.zup'...\n");
        EXPECT_EQ(r.err, "Unable to create output file '" + name + "': File exists\n");

        struct stat after;
        ASSERT_EQ(lstat(path(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        char linkAfter[PATH_MAX] = {};
        (void)readlink(path(name).c_str(), linkAfter, sizeof linkAfter - 1);
        EXPECT_STREQ(linkAfter, linkBefore);
        c.check(name);
    }
}

TEST_F(ArchiveTest, Zip64ArchivesAreRefusedWithOneLine) {
    // The zip command's zip64 archive leaves the directory offset to the
    // zip64 record; Python's zipfile writes one for more than 65,535
    // entries, with the count 0xFFFF in the classic record. Wherever the
    // member stands, the archive is refused, and one of 65,535 entries is
    // read.
    const Bytes image = buildSampleImage().bytes;
    put("classes.kiv", image);
    runZip({"-q", "-X", "-fz", "-6", "zip.zip", "classes.kiv"}, dir_);
    unlink(path("classes.kiv").c_str());
    const Bytes zip = readFile(path("zip.zip"));
    ASSERT_EQ(getU32(zip, eocdOffset(zip) + kEocdDirOffset), 0xFFFFFFFFu);

    auto numbered = [](int count, size_t memberAt, const Bytes& member) {
        std::vector<ZipMember> members;
        for (int i = 0; i < count; ++i) members.push_back({"res/m" + std::to_string(i), {}});
        members[memberAt] = {"classes.kiv", member, true};
        return members;
    };
    makeZipWithPython(path("first.zup"), numbered(70000, 0, image));
    makeZipWithPython(path("last.zup"), numbered(70000, 69999, image));
    makeZipWithPython(path("full.zup"), numbered(65535, 65534, image));

    ToolResult r = run({"-c", "-t", "member.tmp", "zip.zip", "first.zup", "last.zup", "full.zup"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Processing 'zip.zip'...\nProcessing 'first.zup'...\nProcessing 'last.zup'...\n"
              "Processing 'full.zup'...\nChecksum verified\n");
    EXPECT_EQ(r.err,
              "Unable to open 'zip.zip': zip64 archives are not supported\n"
              "Unable to open 'first.zup': zip64 archives are not supported\n"
              "Unable to open 'last.zup': zip64 archives are not supported\n");
    EXPECT_FALSE(fileExists(path("member.tmp")));
}

// The tool started in the background in cwd, its standard streams on /dev/null.
pid_t startTool(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> store{KIVDUMP_BINARY};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The size of the file that process pid holds open under path (its name
// removed or not), or -1 when it holds none.
long long sizeOfOpenFile(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        char link[PATH_MAX];
        const ssize_t n = readlink(entry.path().c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        const std::string target(link, static_cast<size_t>(n));
        if (target != path && target != path + " (deleted)") continue;
        struct stat st;
        if (stat(entry.path().c_str(), &st) == 0) return st.st_size;
    }
    return -1;
}

TEST_F(ArchiveTest, SignalDuringTheExtractionLeavesNoTemporaryFile) {
    // A member of 256 MiB that deflates to a few hundred kB: its extraction
    // lasts long enough to be stopped while the file is partly written.
    constexpr long long kMemberSize = 256ll << 20;
    const char* script = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    info = zipfile.ZipInfo('classes.kiv', date_time=(2020, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, 'w') as f:
        for _ in range(int(sys.argv[2])):
            f.write(bytes(1 << 20))
)PY";
    std::string output;
    ASSERT_EQ(runCommand({"python3", "-c", script, path("big.zup"), std::to_string(kMemberSize >> 20)}, dir_, &output),
              0)
        << output;
    const std::string dir = std::filesystem::canonical(dir_).string();

    struct SignalCase {
        int signal;
        bool named;  // with -t, or the generated name
    };
    const SignalCase cases[] = {{SIGINT, true},  {SIGTERM, true}, {SIGHUP, true},
                                {SIGPIPE, true}, {SIGKILL, true}, {SIGTERM, false}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.named ? " with -t" : ""));
        bool midway = false;
        // The run is stopped once the file holds some of the member; should
        // it be complete by then, the run is made again.
        for (int attempt = 0; attempt < 5 && !midway; ++attempt) {
            const pid_t pid = startTool(c.named ? std::vector<std::string>{"-c", "-t", "member.tmp", "big.zup"}
                                                : std::vector<std::string>{"-c", "big.zup"},
                                        dir_);
            ASSERT_GT(pid, 0);
            const std::string temp = c.named ? dir + "/member.tmp" : "/tmp/kiv-temp-" + std::to_string(pid);
            long long size = -1;
            int status = 0;
            for (int polls = 0; polls < 300000 && size <= 0; ++polls) {
                size = sizeOfOpenFile(pid, temp);
                if (size <= 0 && waitpid(pid, &status, WNOHANG) == pid) break;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            ASSERT_GT(size, 0) << "the run never held its temporary file";
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status));
            size = sizeOfOpenFile(pid, temp);
            midway = size > 0 && size < kMemberSize;

            ASSERT_EQ(kill(pid, c.signal), 0);
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_FALSE(fileExists(temp));
        }
        EXPECT_TRUE(midway);
    }
}

}  // namespace
