// Shared pieces of the end-to-end tests: a per-test directory, writing
// images there, running the binary, and the header block that several
// options print.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/image_builder.h"
#include "support/run_tool.h"
#include "support/text_format.h"
#include "support/text_template.h"

class E2eTest : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override { removeTree(dir_); }

    // Writes bytes to a file of the test's directory and returns its path.
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        writeFile(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        return path;
    }

    std::string dir_;
};

// The value of a header line of the form "%d (0x%06x)": the field in signed
// decimal, then in hexadecimal of at least six digits.
inline std::string decimalAndHex(uint32_t value) {
    return textf("%d (0x%06x)", static_cast<int32_t>(value), value);
}

// A header block's template filled from the fields as `values` gives them,
// except that each line named in `shown` carries the text given there: a
// test that set a field writes out how its line reads.
inline std::string fillShown(std::string_view text, TemplateValues values, const TemplateValues& shown) {
    for (const auto& [name, value] : shown) {
        const auto line = values.find(name);
        if (line == values.end()) {
            ADD_FAILURE() << "the block has no line " << name;
            continue;
        }
        line->second = value;
    }
    return fill(text, values);
}

// The -f block of a KIV header (the inner image's of an optimised file).
inline std::string kivHeaderBlock(const kiv::model::HeaderItem& h, const TemplateValues& shown = {}) {
    auto signedDecimal = [](uint32_t value) { return std::to_string(static_cast<int32_t>(value)); };
    return fillShown(R"(KIV file header:
magic               : 'kiv\n035\0'
checksum            : {checksum}
signature           : {signature}
file_size           : {file_size}
header_size         : {header_size}
link_size           : {link_size}
link_off            : {link_off}
string_ids_size     : {string_ids_size}
string_ids_off      : {string_ids_off}
type_ids_size       : {type_ids_size}
type_ids_off        : {type_ids_off}
field_ids_size      : {field_ids_size}
field_ids_off       : {field_ids_off}
method_ids_size     : {method_ids_size}
method_ids_off      : {method_ids_off}
class_defs_size     : {class_defs_size}
class_defs_off      : {class_defs_off}
data_size           : {data_size}
data_off            : {data_off}

)",
                     {{"checksum", textf("%08x", h.checksum)},
                      {"signature", textf("%02x%02x...%02x%02x", h.signature[0], h.signature[1], h.signature[18],
                                          h.signature[19])},
                      {"file_size", signedDecimal(h.fileSize)},
                      {"header_size", signedDecimal(h.headerSize)},
                      {"link_size", signedDecimal(h.linkSize)},
                      {"link_off", decimalAndHex(h.linkOff)},
                      {"string_ids_size", signedDecimal(h.stringIdsSize)},
                      {"string_ids_off", decimalAndHex(h.stringIdsOff)},
                      {"type_ids_size", signedDecimal(h.typeIdsSize)},
                      {"type_ids_off", decimalAndHex(h.typeIdsOff)},
                      {"field_ids_size", signedDecimal(h.fieldIdsSize)},
                      {"field_ids_off", decimalAndHex(h.fieldIdsOff)},
                      {"method_ids_size", signedDecimal(h.methodIdsSize)},
                      {"method_ids_off", decimalAndHex(h.methodIdsOff)},
                      {"class_defs_size", signedDecimal(h.classDefsSize)},
                      {"class_defs_off", decimalAndHex(h.classDefsOff)},
                      {"data_size", signedDecimal(h.dataSize)},
                      {"data_off", decimalAndHex(h.dataOff)}},
                     shown);
}

// Bytes compared with an expected text as they come, without keeping them:
// the text is pieces, each repeated a number of times.
class ExpectedStream {
public:
    explicit ExpectedStream(std::vector<std::pair<std::string, uint64_t>> pieces) : pieces_(std::move(pieces)) {}

    void feed(const char* p, size_t n) {
        while (n > 0 && matches_) {
            if (piece_ == pieces_.size()) {
                matches_ = false;
                return;
            }
            const std::string& text = pieces_[piece_].first;
            const size_t k = std::min(n, text.size() - at_);
            if (std::memcmp(p, text.data() + at_, k) != 0) {
                matches_ = false;
                return;
            }
            p += k;
            n -= k;
            at_ += k;
            received_ += k;
            if (at_ == text.size()) {
                at_ = 0;
                if (++times_ == pieces_[piece_].second) {
                    times_ = 0;
                    ++piece_;
                }
            }
        }
    }
    bool complete() const { return matches_ && piece_ == pieces_.size(); }
    uint64_t received() const { return received_; }

private:
    std::vector<std::pair<std::string, uint64_t>> pieces_;
    size_t piece_ = 0;
    uint64_t times_ = 0;
    size_t at_ = 0;
    bool matches_ = true;
    uint64_t received_ = 0;
};

// Runs the built tool with `args` under an address-space limit of `limit`
// bytes, its standard output fed to `expected` as it comes and its standard
// error dropped; its exit status, or -1 when it did not exit.
inline int runUnderAddressLimit(const std::vector<std::string>& args, rlim_t limit, ExpectedStream* expected) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const struct rlimit held = {limit, limit};
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull < 0 || dup2(out[1], STDOUT_FILENO) < 0 || dup2(devNull, STDERR_FILENO) < 0) _exit(100);
        close(out[0]);
        std::vector<char*> argv = {const_cast<char*>(KIVDUMP_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (setrlimit(RLIMIT_AS, &held) != 0) _exit(101);
        execv(KIVDUMP_BINARY, argv.data());
        _exit(102);
    }
    close(out[1]);
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        expected->feed(buffer.data(), static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
