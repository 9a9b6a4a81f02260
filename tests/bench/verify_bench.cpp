// Speed of the structural verifier.
//
// First on its largest code item: an image whose one method holds 65,535
// code units, 65,535 tries and 65,535 handlers (the most a code item can
// hold), every try naming one of the handlers that a 16-bit offset reaches.
// It is verified the given number of times in process, and the time of one
// verification reported.
//
// Then on images that share one long list among many items, each at four
// sizes, best of five verifications: the time per byte of image must stay
// flat as the size doubles (it grows with the size when a check walks the
// shared list once per item).
//   shorty      n prototypes of distinct class return types, all with the
//               shorty "L" + "I" x n and one list of n ints;
//   order       n class return types, each with two prototypes whose lists
//               are one list of n ints and the same followed by a long;
//   interfaces  n classes sharing one list of n interfaces;
//   pairs       k lists of 8k ints, each followed by its own class, and
//               about k^2 / 2 return types whose prototypes take increasing
//               runs of those lists, so that nearly every pair of lists is
//               compared once (no pair twice); k grows by about the
//               square root of 2, so that the image about doubles.
// The shared lists are those of one prototype or class that the builder
// lays out; the other items are then aimed at them.
//
// Usage: verify_bench [runs [family...]] (default 20, every family; runs 0
// skips the code item).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "verify/verify.h"

using namespace kiv::model;
using namespace kiv::verify;

namespace {

using kivtest::BuiltImage;
using kivtest::ImageBuilder;
using kivtest::Proto;

BuiltImage codeItemImage() {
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

    ImageBuilder builder;
    kivtest::ClassDef& c = builder.addClass("Lbench/Big;");
    c.superclass = "Lkarn/lang/Object;";
    c.directMethod("big", kivtest::protoOf("()V"), kAccPublic | kAccStatic, std::move(code));
    return builder.build();
}

// A class descriptor numbered so that the numbers sort as the texts do.
std::string numbered(const char* prefix, uint32_t k) {
    char text[32];
    std::snprintf(text, sizeof text, "L%s%07u;", prefix, k);
    return text;
}

std::vector<std::string> ints(uint32_t n) {
    return std::vector<std::string>(n, "I");
}

// Prototype `from` given the parameters and shorty of prototype `to`.
void aimProto(BuiltImage& img, const Proto& from, const Proto& to) {
    const ProtoIdItem target = *img.protoIdItem(img.protoIndex(to));
    ProtoIdItem* p = img.protoIdItem(img.protoIndex(from));
    p->parametersOff = target.parametersOff;
    p->shortyIdx = target.shortyIdx;
}

BuiltImage sharedShorties(uint32_t n) {
    ImageBuilder b;
    b.addClass("LA;");
    const Proto shared{numbered("r/C", 0), ints(n)};
    b.addProto(shared);
    for (uint32_t k = 1; k < n; ++k) b.addProto({numbered("r/C", k), {}});
    BuiltImage img = b.build();
    for (uint32_t k = 1; k < n; ++k) aimProto(img, {numbered("r/C", k), {}}, shared);
    img.fixChecksum();
    return img;
}

BuiltImage sharedPrefixes(uint32_t n) {
    ImageBuilder b;
    b.addClass("LA;");
    const Proto shorter{numbered("r/C", 0), ints(n)};
    Proto longer = shorter;
    longer.parameters.push_back("J");
    b.addProto(shorter);
    b.addProto(longer);
    for (uint32_t k = 1; k < n; ++k) {
        b.addProto({numbered("r/C", k), {}});
        b.addProto({numbered("r/C", k), {"I"}});
    }
    BuiltImage img = b.build();
    for (uint32_t k = 1; k < n; ++k) {
        aimProto(img, {numbered("r/C", k), {}}, shorter);
        aimProto(img, {numbered("r/C", k), {"I"}}, longer);
    }
    img.fixChecksum();
    return img;
}

BuiltImage sharedInterfaces(uint32_t n) {
    ImageBuilder b;
    kivtest::ClassDef& first = b.addClass(numbered("c/K", 0));
    for (uint32_t k = 0; k < n; ++k) first.interfaces.push_back(numbered("i/I", k));
    for (uint32_t k = 1; k < n; ++k) b.addClass(numbered("c/K", k));
    BuiltImage img = b.build();
    const uint32_t list = img.classPlace(numbered("c/K", 0)).interfacesOff;
    for (uint32_t k = 1; k < n; ++k) img.classDefItem(img.classDefIndex(numbered("c/K", k)))->interfacesOff = list;
    img.fixChecksum();
    return img;
}

BuiltImage distinctPairs(uint32_t k) {
    const uint32_t length = 8 * k;
    ImageBuilder b;
    b.addClass("LA;");
    // List i: `length` ints, then class i. The lists rise with i.
    std::vector<Proto> lists;
    for (uint32_t i = 0; i < k; ++i) {
        Proto p{numbered("r/C", 0), ints(length)};
        p.parameters.push_back(numbered("t/T", i));
        b.addProto(p);
        lists.push_back(std::move(p));
    }
    // Return type g (from 1): the lists r, r + s, r + 2s, ... for one step
    // s and start r; each member m first takes m ints, which rise as the
    // lists will.
    struct Member {
        Proto proto;
        uint32_t list;
    };
    std::vector<Member> members;
    uint32_t group = 1;
    for (uint32_t s = 1; s < k; ++s) {
        for (uint32_t r = 0; r < s && r + s < k; ++r, ++group) {
            for (uint32_t i = r, m = 0; i < k; i += s, ++m) {
                members.push_back({{numbered("r/C", group), ints(m)}, i});
                b.addProto(members.back().proto);
            }
        }
    }
    BuiltImage img = b.build();
    for (const Member& m : members) aimProto(img, m.proto, lists[m.list]);
    img.fixChecksum();
    return img;
}

using Clock = std::chrono::steady_clock;

// The best time of `runs` verifications in seconds, or a negative number
// when the image is refused.
double bestOf(const BuiltImage& image, int runs) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const int result = checkMappedKiv(image.data(), image.size());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result != 0) return -1;
        best = seconds < best ? seconds : best;
    }
    return best;
}

struct Family {
    const char* name;
    BuiltImage (*build)(uint32_t);
    uint32_t sizes[4];
};

const Family kFamilies[] = {
    {"shorty", sharedShorties, {2000, 4000, 8000, 16000}},
    {"order", sharedPrefixes, {2000, 4000, 8000, 16000}},
    {"interfaces", sharedInterfaces, {2000, 4000, 8000, 16000}},
    {"pairs", distinctPairs, {90, 128, 181, 256}},
};

bool wanted(const Family& family, int argc, char** argv) {
    if (argc <= 2) return true;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], family.name) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs > 0) {
        const BuiltImage image = codeItemImage();
        std::printf("code item image: %u bytes\n", image.size());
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
                    total / runs * 1e3, best > 0 ? image.size() / best / 1e6 : 0.0);
    }
    for (const Family& family : kFamilies) {
        if (!wanted(family, argc, argv)) continue;
        for (const uint32_t size : family.sizes) {
            const BuiltImage image = family.build(size);
            const double best = bestOf(image, 5);
            if (best < 0) {
                std::fprintf(stderr, "%s %u: the image was refused\n", family.name, size);
                return 1;
            }
            std::printf("%-10s %6u: %9u bytes, best %9.2f ms, %7.2f ns per byte\n", family.name, size, image.size(),
                        best * 1e3, best * 1e9 / image.size());
            std::fflush(stdout);
        }
    }
    return 0;
}
