// Shared pieces of the verifier tests: running the verifier over an exact
// copy of an image with the log captured, the images the cases break, and
// a verification state over hand-made bytes for the parts tested directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/log_capture.h"
#include "support/text_format.h"
#include "verify/data_map.h"
#include "verify/map_list.h"
#include "verify/verify.h"
#include "verify/walkers.h"

namespace verifytest {

using kivtest::BuiltImage;
using kivtest::Bytes;
using kivtest::ImageBuilder;
using Lines = std::vector<LogLine>;

inline constexpr int W = kiv::platform::LOG_WARN;
inline constexpr int E = kiv::platform::LOG_ERROR;
inline const LogLine kFailed{E, "ERROR: Byte swap + verify failed\n"};

// A heap block exactly as long as the bytes, so that a read one past the end
// is a read past the block (the sanitizer build sees it).
struct ExactBytes {
    explicit ExactBytes(const Bytes& bytes)
        : size(static_cast<uint32_t>(bytes.size())), block(new uint8_t[std::max<size_t>(bytes.size(), 1)]) {
        std::copy(bytes.begin(), bytes.end(), block.get());
    }
    uint32_t size;
    std::unique_ptr<uint8_t[]> block;
};

struct Outcome {
    int result;
    Lines lines;
};

// checkMappedKiv over the bytes, with every log line it wrote.
inline Outcome verify(const Bytes& bytes) {
    ExactBytes exact(bytes);
    LogCapture log;
    const int result = kiv::verify::checkMappedKiv(exact.block.get(), exact.size);
    return {result, log.lines()};
}

// One class and nothing else: string_ids at 0x70, type_ids at 0x74,
// class_defs at 0x78, the data area from 0x98 with the string data there and
// the map list at 0xa0 (records from 0xa4: header, string_ids, type_ids,
// class_defs, string data, map list); 0xec bytes.
inline BuiltImage minimalImage() {
    ImageBuilder b;
    b.addClass("LA;");
    return b.build();
}

// A class with a superclass, a source file, fields and methods with code:
// every id section.
inline ImageBuilder memberBuilder() {
    ImageBuilder b;
    kivtest::ClassDef& c = b.addClass("Lpkg/A;");
    c.superclass = "Lkarn/lang/Object;";
    c.sourceFile = "A.karn";
    c.staticField("count", "I").instanceField("name", "Lkarn/lang/String;");
    c.directMethod("<init>", kivtest::protoOf("()V"), kiv::model::kAccPublic | kiv::model::kAccConstructor,
                   kivtest::CodeDef{.insns = {0x000e}});
    c.virtualMethod("run", kivtest::protoOf("(IJ)V"), kiv::model::kAccPublic, kivtest::CodeDef{.insns = {0x000e}});
    return b;
}

// A case that changes one thing in an image (the checksum made right again
// unless the case is about it) and the verifier's lines for it.
struct ImageCase {
    const char* name;
    std::function<void(BuiltImage&)> change;
    Lines lines;
    int result = 1;
    bool fixChecksum = true;
};

inline void expectCases(const std::function<BuiltImage()>& image, const std::vector<ImageCase>& cases) {
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltImage img = image();
        c.change(img);
        if (c.fixChecksum) img.fixChecksum();
        const Outcome out = verify(img.bytes);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.lines, c.lines);
    }
}

// The lines of an item that pass 3 refuses: its check's own texts, then the
// walker's Trouble line with the item's index in its section and its
// offset, the pass line with the section's type, and the final line.
inline Lines crossRefused(Lines own, uint32_t index, uint32_t offset, uint16_t section) {
    own.push_back({E, textf("Trouble with item %u @ offset 0x%x\n", index, offset)});
    own.push_back({E, textf("Cross-item verify of section type %04x failed\n", section)});
    own.push_back(kFailed);
    return own;
}

// A verification state over an exact copy of hand-made bytes with the header
// at 0, as checkKivImage sets it up once the file-level checks have passed.
struct StateOver {
    explicit StateOver(const Bytes& bytes) : exact(bytes) {
        state.pFileBegin = exact.block.get();
        state.fileLength = exact.size;
        state.pFileEnd = state.pFileBegin + exact.size;
        if (exact.size >= kiv::model::kHeaderItemSize) {
            state.pHeader = reinterpret_cast<const kiv::model::HeaderItem*>(state.pFileBegin);
        }
    }
    StateOver(const StateOver&) = delete;
    StateOver& operator=(const StateOver&) = delete;

    ExactBytes exact;
    kiv::verify::VerifyState state{};
};

// Bytes of a given length with a header at 0 (only the fields a test sets).
inline BuiltImage blankImage(uint32_t length) {
    BuiltImage img;
    img.bytes.assign(length, 0);
    return img;
}

}  // namespace verifytest
