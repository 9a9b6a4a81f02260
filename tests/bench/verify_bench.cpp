// Speed of the structural verifier on its largest code item: an image whose
// one method holds 65,535 code units, 65,535 tries and 65,535 handlers (the
// most a code item can hold), every try naming one of the handlers that a
// 16-bit offset reaches. Verifies it the given number of times in process
// and reports the time of one verification.
//
// Usage: verify_bench [runs] (default 20).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/image_builder.h"
#include "verify/verify.h"

namespace {

kivtest::BuiltImage buildImage() {
    constexpr uint32_t kCount = 0xffff;
    kivtest::CodeDef code;
    code.insns.assign(kCount, 0x0000);
    code.insns.back() = 0x000e;
    // Each handler a catch-all at address 0: two bytes, the first at offset
    // 3 (after the three-byte count), so handler k lies at 3 + 2k.
    code.handlers.assign(kCount, kivtest::CatchHandler{{}, 0});
    constexpr uint32_t kReachable = (0xffff - 3) / 2 + 1;
    for (uint32_t i = 0; i < kCount; ++i)
        code.tries.push_back({i, 1, (i * 7919) % kReachable});

    kivtest::ImageBuilder builder;
    kivtest::ClassDef& c = builder.addClass("Lbench/Big;");
    c.superclass = "Ljava/lang/Object;";
    c.directMethod("big", kivtest::protoOf("()V"), kAccPublic | kAccStatic, std::move(code));
    return builder.build();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const kivtest::BuiltImage image = buildImage();
    std::printf("image: %u bytes\n", image.size());

    using Clock = std::chrono::steady_clock;
    double best = 1e9, total = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const int result = checkMappedKiv(image.data(), image.size());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result != 0) {
            std::fprintf(stderr, "the image was refused\n");
            return 1;
        }
        best = seconds < best ? seconds : best;
        total += seconds;
    }
    std::printf("%d verifications: best %.3f ms, mean %.3f ms, %.1f MB/s\n", runs, best * 1e3,
                runs > 0 ? total / runs * 1e3 : 0.0, best > 0 ? image.size() / best / 1e6 : 0.0);
    return 0;
}
