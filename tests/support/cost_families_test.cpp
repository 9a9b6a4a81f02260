// Each cost family at a small size: a file of about the size asked for,
// which the verifier accepts or refuses as the family says, and which the
// tool handles in every mode the family is measured with, with the exit
// status of an accepted or a refused file and no signal.
#include "support/cost_families.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/zip_helpers.h"
#include "verify/verify.h"

using namespace kiv::verify;

namespace {

constexpr uint64_t kSmallSize = 8 * 1024;

class CostFamilyTest : public TempDirTest {};

TEST_F(CostFamilyTest, EveryFamilyYieldsAFileTheToolHandlesInEachOfItsModes) {
    for (const CostFamily& family : costFamilies()) {
        SCOPED_TRACE(family.name);
        const kivtest::Bytes bytes = family.make(kSmallSize);
        EXPECT_GT(bytes.size(), kSmallSize / 2);
        EXPECT_LT(bytes.size(), kSmallSize * 2);
        if (bytes.size() >= 4 && bytes[0] == 'k' && bytes[1] == 'i' && bytes[2] == 'v') {
            const LogCapture log;
            EXPECT_EQ(checkMappedKiv(bytes.data(), static_cast<uint32_t>(bytes.size())), family.accepted ? 0 : 1);
        }
        const std::string file = path(std::string(family.name) + "-" + family.fileName);
        writeFile(file, bytes);
        for (const std::vector<std::string>& mode : family.modes) {
            std::vector<std::string> args = mode;
            args.push_back(file);
            const ToolResult result = runKivdump(args);
            EXPECT_EQ(result.status, family.accepted ? 0 : 1) << testing::PrintToString(mode) << "\n" << result.err;
        }
    }
}

}  // namespace
