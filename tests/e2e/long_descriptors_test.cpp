// Method descriptors longer than the text table keeps, or met once its room
// is used, are never built whole: they are written piece by piece wherever a
// descriptor is printed, and come out as kept ones do.
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "model/image_texts.h"
#include "platform/diagnostics.h"
#include "platform/log.h"
#include "support/cost_families.h"
#include "support/opt_file_builder.h"
#include "support/sanitizer.h"

using namespace kiv::platform;
using namespace kiv::model;

namespace {

using namespace kivtest;

// Cost family j at a small size: a descriptor of some 79 MB from an image of
// 32 kB, dumped by the tool under an address-space limit of 32 MB, in which
// the descriptor could not be built.
TEST_F(E2eTest, AHugeDescriptorDumpsUnderAnAddressSpaceLimit) {
#ifdef KIV_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#else
    constexpr uint64_t kSize = 32000;
    constexpr rlim_t kLimit = 32u << 20;
    const Bytes bytes = costHugeDescriptor(kSize);
    const std::string path = put("huge.kiv", bytes);
    // The parameters: one wide type, as many times as the list holds.
    const std::optional<KivImage> image = parseKivImage(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    ASSERT_TRUE(image);
    ImageTexts texts;
    bindImageTexts(&texts, &*image);
    const ProtoRef proto{&*image, methodIdAt(&*image, 0)->protoIdx};
    ParamCursor params;
    ASSERT_TRUE(paramCursorInit(&params, &proto));
    const std::string wide(typeText(&texts, static_cast<uint32_t>(paramCursorNextIndex(&params))).value());
    const uint64_t count = params.size;
    ASSERT_GT(wide.size() * count, 2 * uint64_t{kLimit});

    ExpectedStream expected({{fill(R"(Processing '{path}'...
Opened '{path}', KIV version '035'
Class #0            -
  Class descriptor  : 'Lcost/Wide;'
  Access flags      : 0x0001 (PUBLIC)
  Interfaces        -
  Static fields     -
  Instance fields   -
  Direct methods    -
    #0              : (in Lcost/Wide;)
      name          : 'wide'
      type          : '()",
                                   {{"path", path}}),
                              1},
                             {wide, count},
                             {R"()V'
      access        : 0x0109 (PUBLIC STATIC NATIVE)
      code          : (none)
  Virtual methods   -
  source_file_idx   : -1 (unknown)

)",
                              1}});
    EXPECT_EQ(runUnderAddressLimit({path}, kLimit, &expected), 0);
    EXPECT_TRUE(expected.complete()) << expected.received() << " bytes as expected";
#endif
}

// An optimised file of sixty native methods whose descriptors are about
// 150 kB each, more than the text table keeps in all, all invoked by one
// method: every text that holds one of them, the kept ones and those
// written in pieces, is the descriptor made of its prototype.
class PastTheKeptRoom : public E2eTest {
protected:
    static constexpr int kMethods = 60;

    void SetUp() override {
        E2eTest::SetUp();
        ImageBuilder b;
        for (int k = 0; k < kMethods; ++k) {
            names_.push_back("Lpkg/" + std::string(1000, static_cast<char>('a' + k % 26)) + std::to_string(k) + ";");
        }
        ClassDef& c = b.addClass("Lpkg/Big;");
        CodeDef caller;
        caller.registers = 1;
        for (int k = 0; k < kMethods; ++k) {
            std::vector<std::string> params;
            for (int p = 0; p < 150; ++p) params.push_back(names_[(k + p) % kMethods]);
            methods_.push_back({"Lpkg/Big;", "m" + std::to_string(100 + k), Proto{names_[k], params}});
            c.virtualMethod(methods_.back().name, methods_.back().proto, kAccPublic | kAccNative);
            caller.insns.insert(caller.insns.end(), {0x0071, 0, 0});  // invoke-static {}
            caller.methodAt(3 * static_cast<uint32_t>(k) + 1, methods_.back());
        }
        caller.insns.push_back(0x000e);
        c.directMethod("caller", protoOf("()V"), kAccPublic | kAccStatic, caller);
        // A method whose debug information starts a local in a register
        // that it does not have.
        CodeDef invalid;
        invalid.registers = 200;
        invalid.insns = {0x000e};
        invalid.debugInfo = DebugInfo{};
        invalid.debugInfo->position(0, 1).startLocal(300, "y", names_[1]);
        c.directMethod("invalid", methods_[kMethods - 1].proto, kAccPublic | kAccStatic, invalid);
        b.addType("V");
        BuiltImage image = b.build();
        // The last prototype's 101st parameter made V, which the xml layout
        // refuses.
        image.setU16(image.parametersOffset(methods_.back().proto) + 4 + 2 * 100,
                     static_cast<uint16_t>(image.typeIndex("V")));
        image.fixChecksum();
        bad_ = methods_.back().proto.parameters;
        bad_[100] = "V";
        path_ = put("big.kiv", buildOptFile(image.bytes).bytes);
    }

    std::string descriptor(int k) const {
        const std::vector<std::string>& params = k == kMethods - 1 ? bad_ : methods_[k].proto.parameters;
        std::string text = "(";
        for (const std::string& p : params) text += p;
        return text + ")" + methods_[k].proto.returnType;
    }

    std::vector<std::string> names_;
    std::vector<MethodRef> methods_;
    std::vector<std::string> bad_;  // the last method's parameters as the file gives them
    std::string path_;
};

// The lines of a text that begin with `lead`, without it.
std::vector<std::string> linesAfter(const std::string& text, const std::string& lead) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(lead, 0) == 0) found.push_back(line.substr(lead.size()));
    }
    return found;
}

TEST_F(PastTheKeptRoom, MemberLinesReferencesAndTheLogLine) {
    const ToolResult r = runKivdump({"-d", path_});
    EXPECT_EQ(r.status, 0);
    // The member lines: the two direct methods, then the virtual ones.
    std::vector<std::string> types = {"()V", descriptor(kMethods - 1)};
    for (int k = 0; k < kMethods; ++k) types.push_back(descriptor(k));
    const std::vector<std::string> typeLines = linesAfter(r.out, "      type          : '");
    ASSERT_EQ(typeLines.size(), types.size());
    for (size_t k = 0; k < types.size(); ++k) EXPECT_TRUE(typeLines[k] == types[k] + "'") << k;
    // The invocations, and the listing's header line of the invalid method.
    const std::string lead = "invoke-static {}, ";
    std::vector<std::string> refs;
    std::istringstream in(r.out);
    for (std::string text; std::getline(in, text);) {
        const size_t at = text.find(lead);
        if (at != std::string::npos) refs.push_back(text.substr(at + lead.size()));
    }
    ASSERT_EQ(refs.size(), static_cast<size_t>(kMethods));
    for (int k = 0; k < kMethods; ++k) {
        const std::string ref = "Lpkg/Big;." + methods_[k].name + ":" + descriptor(k) + " // method@";
        EXPECT_TRUE(refs[k].rfind(ref, 0) == 0) << k;
    }
    EXPECT_NE(r.out.find("] pkg.Big.invalid:" + descriptor(kMethods - 1) + "\n"), std::string::npos);
    // The log line, twice, cut where the log cuts it: from the descriptor in
    // pieces (the room is used up by then), and, without -d, from the kept
    // one.
    const std::string message = "Invalid debug info stream. class Lpkg/Big;; proto " + descriptor(kMethods - 1);
    ASSERT_GT(message.size(), kLogMessageLimit);
    const std::string line =
        "E/karnisvm: " + message.substr(0, kLogMessageLimit - (sizeof kCutMark - 1)) + kCutMark + "\n";
    EXPECT_EQ(r.err, line + line);
    EXPECT_EQ(runKivdump({path_}).err, line + line);
}

TEST_F(PastTheKeptRoom, TheXmlLayoutsBadSignatureQuotesTheRestOfTheDescriptor) {
    const ToolResult r = runKivdump({"-l", "xml", path_});
    EXPECT_EQ(r.status, 0);
    std::string rest;
    for (size_t p = 100; p < bad_.size(); ++p) rest += bad_[p];
    const std::string line = "ERROR: bad method signature '" + rest + ")" + methods_.back().proto.returnType + "'\n";
    // Once for the invalid method, whose prototype it shares, and once for
    // the last virtual method.
    EXPECT_EQ(r.err, line + line);
    EXPECT_EQ(linesAfter(r.out, "<parameter name=").size(), 100u * 2 + 150u * (kMethods - 1));
}

}  // namespace
