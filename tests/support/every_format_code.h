// The code of one method that holds an instruction of every format, the
// three payloads and invokes of 0, 2, 5 and a range of arguments, naming
// members of its class: for the benchmark and the fuzz seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/image_builder.h"

namespace kivtest {

// A method's code and the number of instruction lines its listing shows.
struct MethodCode {
    CodeDef code;
    uint32_t lines = 0;

    // Appends one instruction; returns its index.
    uint32_t insn(std::initializer_list<uint16_t> units) {
        const auto at = static_cast<uint32_t>(code.insns.size());
        code.insns.insert(code.insns.end(), units);
        ++lines;
        return at;
    }
};

// Names the class `cls`, its int field and text field, the string `text` and
// the three callees that its invokes call; `salt` varies a register and a
// literal.
MethodCode everyFormatCode(const std::string& cls, const std::vector<MethodRef>& callees, const FieldRef& intField,
                           const FieldRef& textField, const std::string& text, uint32_t salt);

}  // namespace kivtest
