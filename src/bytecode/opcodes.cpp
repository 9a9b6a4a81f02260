#include "bytecode/opcodes.h"

namespace kiv::bytecode {

const char* mnemonicOf(int opcode) {
    // Must precede the cast below, which would turn a negative opcode into a huge index.
    if (opcode < 0 || opcode > 0xff) return kUnusedMnemonic;
    return kOpcodeRows[static_cast<size_t>(opcode)].mnemonic;
}

}  // namespace kiv::bytecode
