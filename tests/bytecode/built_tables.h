// Owners of the built instruction tables for the bytecode tests.
#pragma once

#include <cstdlib>
#include <memory>

#include "bytecode/opcodes.h"
#include "support/log_capture.h"

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using FormatTable = std::unique_ptr<uint8_t[], FreeDeleter>;
using WidthTable = std::unique_ptr<int8_t[], FreeDeleter>;

inline FormatTable formatTable() { return FormatTable(makeOpcodeFormatTable()); }

// The width table, its debug line swallowed.
inline WidthTable widthTable() {
    LogCapture quiet;
    return WidthTable(makeOpcodeWidthTable());
}
