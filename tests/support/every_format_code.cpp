#include "support/every_format_code.h"

namespace kivtest {

MethodCode everyFormatCode(const std::string& cls, const std::vector<MethodRef>& callees, const FieldRef& intField,
                           const FieldRef& textField, const std::string& text, uint32_t salt) {
    MethodCode m;
    m.code.registers = 0x200;
    m.code.outs = 5;
    const auto r = static_cast<uint16_t>(salt & 0xf);
    m.insn({0x0000});
    m.insn({static_cast<uint16_t>(0x0012 | r << 12 | 1 << 8)});
    m.insn({0x0213, static_cast<uint16_t>(salt)});
    m.insn({0x0314, 0x0000, 0x3f80});
    m.insn({0x0415, 0x4120});
    m.insn({0x0616, 0xfffe});
    m.insn({0x0617, 0x0000, 0xbf80});
    m.insn({0x0618, 0x0000, 0x0000, 0x0000, 0x3ff8});
    m.insn({0x0619, 0x8000});
    m.code.stringAt(m.insn({0x001a, 0}) + 1, text);
    m.code.jumboStringAt(m.insn({0x001b, 0, 0}) + 1, text);
    m.code.typeAt(m.insn({0x001c, 0}) + 1, cls);
    m.code.typeAt(m.insn({0x001f, 0}) + 1, "Lkarn/lang/String;");
    m.code.typeAt(m.insn({0x0022, 0}) + 1, cls);
    m.code.typeAt(m.insn({0x0120, 0}) + 1, "[I");
    m.code.typeAt(m.insn({0x2123, 0}) + 1, "[I");
    m.code.fieldAt(m.insn({0x0560, 0}) + 1, intField);
    m.code.fieldAt(m.insn({0x2154, 0}) + 1, textField);
    m.insn({0x21f2, 0x0010});
    m.insn({0x2101});
    m.insn({0x0102, 0x012c});
    m.insn({0x0003, 0x0100, 0x0101});
    m.insn({0x070a});
    m.insn({0x0190, 0x0302});
    m.insn({0x01d8, 0xfe02});
    m.insn({0x21d0, 0xffff});
    m.insn({0x2132, 0x0003});
    m.insn({0x0139, 0xfffe});
    m.insn({0xfe28});
    m.insn({0x0029, 0x0002});
    m.insn({0x002a, 0x0003, 0x0000});
    m.insn({0x01ed, 0x0005});
    m.code.methodAt(m.insn({0x0071, 0, 0x0000}) + 1, callees[0]);
    m.code.methodAt(m.insn({0x526e, 0, 0x4310}) + 1, callees[1]);
    m.code.methodAt(m.insn({0x2070, 0, 0x0021}) + 1, callees[2]);
    m.code.methodAt(m.insn({0x0377, 0, 0x0005}) + 1, callees[1]);
    m.code.typeAt(m.insn({0x2024, 0, 0x0021}) + 1, "[I");
    m.code.typeAt(m.insn({0x0125, 0, 0x0003}) + 1, "[I");
    m.insn({0x20f8, 0x0003, 0x0021});
    m.insn({0x02f9, 0x0004, 0x0005});
    m.insn({0x20ee, 0x0002, 0x0021});
    m.insn({0x03ef, 0x0001, 0x0004});
    const uint32_t fill = m.insn({0x0026, 0, 0});
    const uint32_t packed = m.insn({0x012b, 0, 0});
    const uint32_t sparse = m.insn({0x012c, 0, 0});
    m.insn({0x000e});
    if (m.code.insns.size() % 2 != 0) m.insn({0x0000});
    auto target = [&](uint32_t from) {
        const auto offset = static_cast<uint32_t>(m.code.insns.size()) - from;
        m.code.insns[from + 1] = static_cast<uint16_t>(offset);
        m.code.insns[from + 2] = static_cast<uint16_t>(offset >> 16);
    };
    target(fill);
    m.insn({0x0300, 0x0004, 0x0003, 0x0000, 0x0001, 0x0000, 0x0002, 0x0000, 0x0003, 0x0000});
    target(packed);
    m.insn({0x0100, 0x0002, 0x0000, 0x0000, 0x0003, 0x0000, 0x0006, 0x0000});
    target(sparse);
    m.insn({0x0200, 0x0001, 0x000a, 0x0000, 0x0004, 0x0000});
    return m;
}

}  // namespace kivtest
