/*
 * Hands out malloc'd copies of the constant format and width tables, which a caller can change
 * without affecting the originals, and looks up mnemonics by opcode.
 */
#include "bytecode/opcodes.h"

#include <cstdlib>
#include <cstring>

#include "platform/log.h"

uint8_t* makeOpcodeFormatTable() {
    auto* table = static_cast<uint8_t*>(std::malloc(kInsnFormatTable.size()));
    if (table == nullptr) return nullptr;
    std::memcpy(table, kInsnFormatTable.data(), kInsnFormatTable.size());
    return table;
}

int8_t* makeOpcodeWidthTable() {
    KLOGD("creating instr width table\n");
    auto* table = static_cast<int8_t*>(std::malloc(kInsnWidthTable.size()));
    if (table == nullptr) return nullptr;
    std::memcpy(table, kInsnWidthTable.data(), kInsnWidthTable.size());
    return table;
}

const char* mnemonicOf(int opcode) {
    // Must precede the cast below, which would turn a negative opcode into a huge index.
    if (opcode < 0 || opcode > 0xff) return kUnusedMnemonic;
    return kOpcodeRows[static_cast<size_t>(opcode)].mnemonic;
}
