// The plain layout of the class listing.
#include "tool/class_printers.h"

#include <string_view>

#include "model/image_texts.h"
#include "tool/class_walk.h"
#include "tool/code_printers.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "tool/type_names.h"

namespace kiv::tool {

using namespace kiv::model;

namespace {

// "0x%04x (%s)\n": the flags and their words.
void addFlagsLine(OutputWriter& out, uint32_t flags, AccessFlagKind kind) {
    char* p = putHexAtLeast(putLiteral(out.reserve(kAccessFlagsTextMax + 32), "0x"), flags, 4);
    p = putAccessFlagsText(putLiteral(p, " ("), flags, kind);
    out.commit(putLiteral(p, ")\n"));
}

// "label'%s'\n" with a text, for the class lines.
template <size_t N>
void addQuotedLine(OutputWriter& out, const char (&label)[N], std::string_view text) {
    out.add(label);
    out.add(text);
    out.add("'\n");
}

// The four lines that every field and method begins with, the type written
// by `writeType`, piece by piece through the writer: for texts too long for
// one reserve.
template <typename WriteType>
void printMemberHeadInPieces(OutputWriter& out, int position, std::string_view classDescriptor,
                             std::string_view name, WriteType&& writeType, uint32_t flags, AccessFlagKind kind) {
    out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 8), "    #"), position));
    out.add("              : (in ");
    out.add(classDescriptor);
    out.add(")\n      name          : '");
    out.add(name);
    out.add("'\n      type          : '");
    writeType();
    out.add("'\n      access        : ");
    addFlagsLine(out, flags, kind);
}

// The four lines, with the type as a text. Hot: once per member.
[[gnu::hot]] void printMemberHead(OutputWriter& out, int position, std::string_view classDescriptor,
                                  std::string_view name, std::string_view type, uint32_t flags, AccessFlagKind kind) {
    // The fixed parts, the number and the flags fit in this much.
    constexpr size_t kFixedRoom = 160 + kAccessFlagsTextMax;
    const size_t texts = classDescriptor.size() + name.size() + type.size();
    if (texts > OutputWriter::kMaxReserve - kFixedRoom) {
        printMemberHeadInPieces(out, position, classDescriptor, name, [&] { out.add(type); }, flags, kind);
        return;
    }
    char* p = putDecimal(putLiteral(out.reserve(kFixedRoom + texts), "    #"), position);
    p = putText(putLiteral(p, "              : (in "), classDescriptor);
    p = putText(putLiteral(p, ")\n      name          : '"), name);
    p = putText(putLiteral(p, "'\n      type          : '"), type);
    p = putHexAtLeast(putLiteral(p, "'\n      access        : 0x"), flags, 4);
    p = putAccessFlagsText(putLiteral(p, " ("), flags, kind);
    out.commit(putLiteral(p, ")\n"));
}

// The plain layout: the listing with its headings and, for a method with
// code, the code summary.
struct PlainLayout {
    explicit PlainLayout(DumpContext* context) : ctx(context) {}

    DumpContext* ctx;

    void begin() {}
    void enterPackage(std::string_view /*classDescriptor*/) {}
    void classBegin(const ClassView& view);
    // The list's heading.
    void listBegin(MemberList list);
    void interfaceEntry(std::string_view descriptor, int position);
    void fieldEntry(const FieldView& field, int position);
    // The method's lines, then its code summary when it has code.
    void methodEntry(const MethodView& method, int position);
    // The source-file line and the empty line after the class.
    void classEnd(const ClassView& view);
    void end() {}
};

void PlainLayout::classBegin(const ClassView& view) {
    OutputWriter& out = *ctx->out;
    out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 8), "Class #"), static_cast<int>(view.index)));
    addQuotedLine(out, "            -\n  Class descriptor  : '", view.descriptor);
    out.add("  Access flags      : ");
    addFlagsLine(out, view.def.accessFlags, ACCESS_FOR_CLASS);
    if (view.superclass) addQuotedLine(out, "  Superclass        : '", *view.superclass);
}

void PlainLayout::listBegin(MemberList list) {
    OutputWriter& out = *ctx->out;
    switch (list) {
    case MemberList::kInterfaces: out.add("  Interfaces        -\n"); break;
    case MemberList::kStaticFields: out.add("  Static fields     -\n"); break;
    case MemberList::kInstanceFields: out.add("  Instance fields   -\n"); break;
    case MemberList::kDirectMethods: out.add("  Direct methods    -\n"); break;
    case MemberList::kVirtualMethods: out.add("  Virtual methods   -\n"); break;
    }
}

void PlainLayout::interfaceEntry(std::string_view descriptor, int position) {
    OutputWriter& out = *ctx->out;
    out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 8), "    #"), position));
    addQuotedLine(out, "              : '", descriptor);
}

void PlainLayout::fieldEntry(const FieldView& field, int position) {
    printMemberHead(*ctx->out, position, typeText(&ctx->texts, field.id.classIdx).value_or(kInvalidText), field.name,
                    field.type, field.entry.accessFlags, ACCESS_FOR_FIELD);
}

void PlainLayout::methodEntry(const MethodView& method, int position) {
    OutputWriter& out = *ctx->out;
    const std::string_view classDescriptor = typeText(&ctx->texts, method.id.classIdx).value_or(kInvalidText);
    const uint32_t flags = method.entry.accessFlags;
    if (method.descriptor && !method.descriptor->isKept()) {
        const auto writeDescriptor = [&] {
            forEachPart(&ctx->texts, *method.descriptor, [&](std::string_view part) { out.add(part); });
        };
        printMemberHeadInPieces(out, position, classDescriptor, method.name, writeDescriptor, flags, ACCESS_FOR_METHOD);
    } else {
        printMemberHead(out, position, classDescriptor, method.name,
                        method.descriptor ? method.descriptor->kept() : std::string_view(kInvalidText), flags,
                        ACCESS_FOR_METHOD);
    }
    if (method.entry.codeOff == 0) {
        out.add("      code          : (none)\n");
    } else {
        out.add("      code          -\n");
        printCodeItem(ctx, &method.entry);
    }
    if (ctx->settings.disassembleCode) printNewline(ctx);
}

void PlainLayout::classEnd(const ClassView& view) {
    OutputWriter& out = *ctx->out;
    const uint32_t sourceFileIdx = view.def.sourceFileIdx;
    out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 32), "  source_file_idx   : "),
                          static_cast<int>(sourceFileIdx)));
    out.add(" (");
    out.add(sourceFileIdx == NO_INDEX ? std::string_view("unknown")
                                      : stringText(&ctx->texts, sourceFileIdx).value_or(kInvalidText));
    out.add(")\n\n");
}

}  // namespace

void printPlainClasses(DumpContext* ctx) {
    PlainLayout layout(ctx);
    walkClasses(ctx, layout);
}

}  // namespace kiv::tool
