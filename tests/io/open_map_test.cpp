/*
 * Opens inputs by path and checks the result code, the text on stderr and the state of the mapping
 * and of the temporary file. One test follows a compressed member from its archive to a read-only
 * map; the other runs a table of failing inputs, once loud and once quiet. Both go through
 * openMap, which captures stderr around a single call.
 */
#include "io/open_map.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/log_capture.h"
#include "support/sample_image.h"
#include "support/zip_helpers.h"

using namespace kiv::io;

namespace {

using OpenMapTest = TempDirTest;

struct Opened {
    int result;
    std::string err;
};

// An empty temp is passed on as a null pointer. Log lines are caught but not handed back, so only
// stderr text can be compared. The result is taken before the capture is ended, as the text is
// complete only after the call.
Opened openMap(const std::string& name, const std::string& temp, InputMapping* mapping, int quiet) {
    LogCapture log;
    testing::internal::CaptureStderr();
    int result = openMapAndVerify(name.c_str(), temp.empty() ? nullptr : temp.c_str(), mapping, quiet);
    return {result, testing::internal::GetCapturedStderr()};
}

// The permissions ("r--p" and the like) of the mapping that holds address.
std::string mappingPermissions(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        uintptr_t start = 0, end = 0;
        char dash = 0;
        std::string perms;
        // A line begins like "1000-3000 r--p", in hex without a prefix. The end is exclusive, so
        // 0x2fff belongs to this line and 0x3000 does not.
        fields >> std::hex >> start >> dash >> end >> perms;
        if (start <= at && at < end) return perms;
    }
    return "";
}

TEST_F(OpenMapTest, ExtractedMemberIsMappedPrivateAndReadOnlyAndItsFileIsGone) {
    // A whole image, which the verifier accepts, deflated in the archive.
    const Bytes member = buildSampleImage().bytes;
    makeZipWithPython(path("app.zup"), {{"before", textBytes(50)}, {"classes.kiv", member, true}});
    InputMapping mapping{};
    Opened o = openMap(path("app.zup"), path("member.tmp"), &mapping, 0);
    ASSERT_EQ(o.result, OPEN_MAP_OK);
    EXPECT_EQ(o.err, "");
    // The name is already gone while the map is still in use: mapped pages stay readable after
    // their file is unlinked.
    EXPECT_FALSE(fileExists(path("member.tmp")));
    ASSERT_EQ(mapping.dataLength(), member.size());
    EXPECT_EQ(Bytes(mapping.data(), mapping.data() + mapping.dataLength()), member);
    EXPECT_EQ(mapping.data(), mapping.mapped());
    EXPECT_EQ(mappingPermissions(mapping.data()), "r--p");
    mapping.release();
    EXPECT_EQ(mapping.mapped(), nullptr);
}

TEST_F(OpenMapTest, ResultCodesAndWhatQuietLeavesOut) {
    makeZipWithPython(path("nomember.jar"), {{"other", textBytes(50)}});
    makeZipWithPython(path("app.zup"), {{"classes.kiv", textBytes(500), true}});
    Bytes broken = readFile(path("app.zup"));
    // Zeroes the signature of the member's local header. The central directory still lists the
    // member, so the lookup succeeds and the failure comes from the extraction.
    putU32(broken, localHeaderOffset(broken, "classes.kiv"), 0);
    writeFile(path("broken.zip"), broken);
    writeFile(path("existing"), {'x'});
    writeFile(path("empty.kiv"), {});
    writeFile(path("classes.kiv"), textBytes(500));
    // The -fz option forces zip64 records even for this small member.
    runZip({"-q", "-X", "-fz", "z64.zip", "classes.kiv"}, dir());

    struct Case {
        std::string name, temp;
        int result;
        // Expected stderr for quiet 0 and quiet 1. Rows with the same text in both print it
        // whatever the flag.
        std::string loud, quiet;
    };
    // A missing .zip fails twice, first as an archive and then as a plain KIV file, so its loud
    // text has three lines.
    const std::string nofile = path("nofile.zip");
    const std::string unmappable = "ERROR: Unable to map '" + path("empty.kiv") + "'\n";
    const std::string cannotCreate = "Unable to create output file '" + path("existing") + "': File exists\n";
    const std::string extractFailed = "Extract of 'classes.kiv' from '" + path("broken.zip") + "' failed\n";
    const std::string zip64 = "Unable to open '" + path("z64.zip") + "': zip64 archives are not supported\n";
    const Case cases[] = {
        {"abcd", "", OPEN_MAP_BAD_NAME, "ERROR: filename must end in .kiv, .zip, .jar, or .zup\n", ""},
        {nofile, path("t"), OPEN_MAP_FAILED,
         "Unable to open '" + nofile + "' as zip archive\nNot Zip, retrying as KIV\nERROR: unable to open '" + nofile +
             "': No such file or directory\n",
         ""},
        {path("empty.kiv"), "", OPEN_MAP_FAILED, unmappable, unmappable},
        {path("nomember.jar"), path("t"), OPEN_MAP_NO_MEMBER,
         "Unable to find 'classes.kiv' in '" + path("nomember.jar") + "'\nZip has no classes.kiv\n", ""},
        {path("app.zup"), path("existing"), OPEN_MAP_NO_TEMP_FILE, cannotCreate, cannotCreate},
        {path("broken.zip"), path("t"), OPEN_MAP_EXTRACT_FAILED, extractFailed, extractFailed},
        {path("z64.zip"), path("t"), OPEN_MAP_ZIP64, zip64, zip64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int quiet : {0, 1}) {
            // A fresh record for each run, so the null check below cannot pass or fail because of
            // an earlier row.
            InputMapping mapping{};
            Opened o = openMap(c.name, c.temp, &mapping, quiet);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.err, quiet ? c.quiet : c.loud);
            EXPECT_EQ(mapping.mapped(), nullptr);
            // Several rows share this temporary path. A file left there would make a later
            // creation fail with "File exists" instead of the expected result.
            EXPECT_FALSE(fileExists(path("t")));
        }
    }
    // The refused creation must neither truncate nor remove a file that was there before.
    EXPECT_EQ(readFile(path("existing")), Bytes{'x'});
}

}  // namespace
