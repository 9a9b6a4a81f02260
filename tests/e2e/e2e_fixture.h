// Shared pieces of the end-to-end tests: a per-test directory, writing
// images there, running the binary, and the header block that several
// options print.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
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
inline std::string kivHeaderBlock(const HeaderItem& h, const TemplateValues& shown = {}) {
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
