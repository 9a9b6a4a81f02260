/*
 * Keeps in one string what passes through the platform's write call to the two standard
 * descriptors, and searches bytes for a set of texts. captureOutput puts the hook in place; from
 * then on keepOrWrite appends to the string that the other functions read and clear. A target
 * clears it, runs the code and searches the view before it clears again.
 */
#include "fuzz/captured_output.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/descriptor_io.h"

using namespace kiv::platform;

namespace kivfuzz {

// Never destroyed: a writer that goes at exit may still hand on its last block.
static std::string& keptOutput() {
    static std::string* kept = new std::string();
    return *kept;
}

static ssize_t keepOrWrite(int fd, const void* buf, size_t count) {
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return write(fd, buf, count);
    keptOutput().append(static_cast<const char*>(buf), count);
    return static_cast<ssize_t>(count);
}

void captureOutput() {
    setLogCapture(nullptr, nullptr);
    setWriteCall(&keepOrWrite);
}

std::string_view capturedOutput() {
    // The view points into the string itself, so the next kept write or clear makes it stale.
    return keptOutput();
}

void clearCapturedOutput() {
    keptOutput().clear();
}

uint32_t textsHeldBy(std::string_view bytes, std::span<const std::string_view> texts) {
    if (texts.size() > 32) std::abort();
    // The texts that begin with each byte value.
    uint32_t startingWith[256] = {};
    for (size_t t = 0; t < texts.size(); ++t) {
        if (texts[t].empty()) std::abort();
        startingWith[static_cast<uint8_t>(texts[t][0])] |= uint32_t{1} << t;
    }
    uint32_t held = 0;
    const size_t size = bytes.size();
    for (size_t at = 0; at < size; ++at) {
        uint32_t candidates = startingWith[static_cast<uint8_t>(bytes[at])] & ~held;
        while (candidates != 0) {
            const int t = __builtin_ctz(candidates);
            // Drops the lowest set bit: 0b0110 gives text 1 first and leaves 0b0100 for text 2.
            candidates &= candidates - 1;
            const std::string_view text = texts[static_cast<size_t>(t)];
            if (text.size() > size - at) continue;
            size_t k = 1;
            while (k < text.size() && bytes[at + k] == text[k]) ++k;
            if (k == text.size()) held |= uint32_t{1} << t;
        }
    }
    return held;
}

}  // namespace kivfuzz
