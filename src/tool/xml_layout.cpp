// The xml layout of the class listing: the API description.
#include "tool/class_printers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "model/image_texts.h"
#include "model/proto.h"
#include "platform/diagnostics.h"
#include "platform/memory.h"
#include "tool/class_walk.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "tool/type_names.h"
#include "tool/xml_text.h"

namespace kiv::tool {

using namespace kiv::model;
using namespace kiv::platform;

namespace {

const char* readableName(std::string* out, const char* descriptor) {
    out->clear();
    appendReadableTypeName(out, descriptor);
    return out->c_str();
}

const char* simpleName(std::string* out, const char* descriptor) {
    out->clear();
    appendSimpleClassName(out, descriptor);
    return out->c_str();
}

// " name=\"true\"\n" or " name=\"false\"\n", for a name given as " name=".
template <size_t N>
void addBoolAttribute(OutputWriter& out, const char (&name)[N], bool value) {
    out.add(name);
    if (value) {
        out.add("\"true\"\n");
    } else {
        out.add("\"false\"\n");
    }
}

void addVisibilityAttribute(OutputWriter& out, uint32_t flags) {
    if ((flags & kAccPublic) != 0) {
        out.add(" visibility=\"public\"\n");
    } else if ((flags & kAccProtected) != 0) {
        out.add(" visibility=\"protected\"\n");
    } else if ((flags & kAccPrivate) != 0) {
        out.add(" visibility=\"private\"\n");
    } else {
        out.add(" visibility=\"package\"\n");
    }
}

// The xml layout: the API description, with the frame of "<api>" and the
// package elements, whose open package it keeps.
struct XmlLayout {
    explicit XmlLayout(DumpContext* context) : ctx(context) {}

    DumpContext* ctx;
    // The name of the package element that is open, none before the first.
    std::optional<std::string> currentPackage;
    // Texts rebuilt for every element, kept so that their buffers are
    // reused: no element costs a heap allocation once they have grown.
    std::string packageText;  // the package of a class
    std::string nameText;     // a simple class name
    std::string typeName;     // a readable type name

    // "<api>".
    void begin();
    // Opens the package element of a well-formed class descriptor, closing
    // the one that is open, unless it is the same package.
    void enterPackage(std::string_view classDescriptor);
    void classBegin(const ClassView& view);
    void listBegin(MemberList /*list*/) {}
    void interfaceEntry(std::string_view descriptor, int position);
    void fieldEntry(const FieldView& field, int position);
    void methodEntry(const MethodView& method, int position);
    void classEnd(const ClassView& view);
    // Closes the open package element, then "</api>".
    void end();
};

// Whether the parameter descriptor `param` is one whole type: a run of '['
// and then a class type up to its ';' or one primitive letter. When it is
// not, *bad is the position from which the descriptor is reported: the
// type's start for a class type without its ';', else the character where a
// type or the end of the text should be.
bool isOneWholeType(const char* param, size_t* bad) {
    size_t pos = 0;
    while (param[pos] == '[') ++pos;
    const char c = param[pos];
    if (c == 'L') {
        const size_t end = pos + std::strcspn(param + pos, ";)");
        if (param[end] != ';') {
            *bad = 0;
            return false;
        }
        pos = end + 1;
    } else if (c != '\0' && std::strchr("ZBCSIFJD", c) != nullptr) {
        ++pos;
    } else {
        *bad = pos;
        return false;
    }
    if (param[pos] != '\0') {
        *bad = pos;
        return false;
    }
    return true;
}

// A line for standard error made of pieces, gathered in a buffer of its own
// and handed on each time it fills, so that a line that quotes a text of any
// length costs no more memory than the buffer.
class DiagnosticPieces {
public:
    DiagnosticPieces() = default;
    DiagnosticPieces(const DiagnosticPieces&) = delete;
    DiagnosticPieces& operator=(const DiagnosticPieces&) = delete;
    ~DiagnosticPieces() { diagnosticText(buffer_, used_); }

    void add(std::string_view piece) {
        while (!piece.empty()) {
            if (used_ == sizeof buffer_) {
                diagnosticText(buffer_, used_);
                used_ = 0;
            }
            const size_t n = std::min(piece.size(), sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, piece.data(), n);
            used_ += n;
            piece.remove_prefix(n);
        }
    }

private:
    char buffer_[1024];
    size_t used_ = 0;
};

// The return type of the method descriptor of a prototype whose descriptor
// can be made: the text after the descriptor's last ')', which is the return
// type's descriptor after its own last ')' when it holds one, else all of
// it. None when the prototype cannot be read.
std::optional<std::string_view> returnTypeOf(ImageTexts* texts, uint32_t protoIdx) {
    const ProtoIdItem* proto = protoIdAt(texts->pImage, protoIdx);
    if (proto == nullptr) return std::nullopt;
    const std::optional<std::string_view> type = typeText(texts, proto->returnTypeIdx);
    if (!type) return std::nullopt;
    const size_t paren = type->rfind(')');
    return paren == std::string_view::npos ? *type : type->substr(paren + 1);
}

// The parameter elements of a method whose descriptor can be made, from its
// prototype, then the element's closing tag. A parameter that is not one
// whole type ends the element with the descriptor from the bad character
// on: the rest of that parameter, those after it, ")" and the return type.
void printXmlParameters(XmlLayout& layout, uint32_t protoIdx, std::string_view returnType, bool isConstructor) {
    OutputWriter& out = *layout.ctx->out;
    ImageTexts& texts = layout.ctx->texts;
    const ProtoRef proto{texts.pImage, protoIdx};
    ParamCursor params;
    paramCursorInit(&params, &proto);
    int argNum = 0;
    for (int32_t typeIdx; (typeIdx = paramCursorNextIndex(&params)) >= 0;) {
        const std::optional<std::string_view> found = typeText(&texts, static_cast<uint32_t>(typeIdx));
        if (!found) break;
        const std::string_view param = *found;
        size_t bad;
        if (!isOneWholeType(param.data(), &bad)) {
            DiagnosticPieces line;
            line.add("ERROR: bad method signature '");
            line.add(param.substr(bad));
            while ((typeIdx = paramCursorNextIndex(&params)) >= 0) {
                line.add(typeText(&texts, static_cast<uint32_t>(typeIdx)).value_or(std::string_view()));
            }
            line.add(")");
            line.add(returnType);
            line.add("'\n");
            return;
        }
        out.add("<parameter name=\"arg");
        out.addDecimal(argNum++);
        out.add("\" type=\"");
        outXmlValue(out, readableName(&layout.typeName, param.data()));
        out.add("\">\n</parameter>\n");
    }
    if (isConstructor) {
        out.add("</constructor>\n");
    } else {
        out.add("</method>\n");
    }
}

void XmlLayout::begin() {
    ctx->out->add("<api>\n");
}

void XmlLayout::enterPackage(std::string_view classDescriptor) {
    OutputWriter& out = *ctx->out;
    std::string& package = packageText;
    const std::string_view inner = classDescriptor.substr(1, classDescriptor.size() - 2);
    growFor("package name", inner.size(), [&] { package.assign(inner); });
    const size_t lastSlash = package.rfind('/');
    package.resize(lastSlash == std::string::npos ? 0 : lastSlash);
    for (char& c : package)
        if (c == '/') c = '.';
    if (currentPackage && package == *currentPackage) return;
    if (currentPackage) out.add("</package>\n");
    outXmlAttribute(out, "<package name=\"", package.c_str(), "\"\n>\n");
    growFor("package name", package.size(), [&] { currentPackage = package; });
}

void XmlLayout::classBegin(const ClassView& view) {
    OutputWriter& out = *ctx->out;
    const uint32_t flags = view.def.accessFlags;
    outXmlAttribute(out, "<class name=\"", simpleName(&nameText, view.descriptor.data()), "\"\n");
    if (view.superclass) {
        outXmlAttribute(out, " extends=\"", readableName(&typeName, view.superclass->data()), "\"\n");
    }
    addBoolAttribute(out, " abstract=", (flags & kAccAbstract) != 0);
    addBoolAttribute(out, " static=", (flags & kAccStatic) != 0);
    addBoolAttribute(out, " final=", (flags & kAccFinal) != 0);
    addVisibilityAttribute(out, flags);
    out.add(">\n");
}

void XmlLayout::interfaceEntry(std::string_view descriptor, int /*position*/) {
    outXmlAttribute(*ctx->out, "<implements name=\"", readableName(&typeName, descriptor.data()),
                    "\">\n</implements>\n");
}

void XmlLayout::fieldEntry(const FieldView& field, int /*position*/) {
    OutputWriter& out = *ctx->out;
    const uint32_t flags = field.entry.accessFlags;
    outXmlAttribute(out, "<field name=\"", field.name.data(), "\"\n");
    outXmlAttribute(out, " type=\"", readableName(&typeName, field.type.data()), "\"\n");
    addBoolAttribute(out, " transient=", (flags & kAccTransient) != 0);
    addBoolAttribute(out, " volatile=", (flags & kAccVolatile) != 0);
    addBoolAttribute(out, " static=", (flags & kAccStatic) != 0);
    addBoolAttribute(out, " final=", (flags & kAccFinal) != 0);
    addVisibilityAttribute(out, flags);
    out.add(">\n</field>\n");
}

void XmlLayout::methodEntry(const MethodView& method, int /*position*/) {
    OutputWriter& out = *ctx->out;
    const uint32_t flags = method.entry.accessFlags;
    const bool isConstructor = method.name[0] == '<';
    // A descriptor that cannot be made is shown as the invalid text, which
    // holds neither the '(' nor the ')' of a method descriptor.
    const std::optional<std::string_view> returnType =
        method.descriptor ? returnTypeOf(&ctx->texts, method.id.protoIdx) : std::nullopt;
    if (isConstructor) {
        const char* classDescriptor = typeText(&ctx->texts, method.id.classIdx).value_or(kInvalidText).data();
        outXmlAttribute(out, "<constructor name=\"", simpleName(&nameText, classDescriptor), "\"\n");
        outXmlAttribute(out, " type=\"", readableName(&typeName, classDescriptor), "\"\n");
    } else {
        outXmlAttribute(out, "<method name=\"", method.name.data(), "\"\n");
        if (!returnType) {
            diagnostic("bad method type descriptor '%s'\n", kInvalidText);
            return;
        }
        outXmlAttribute(out, " return=\"", readableName(&typeName, returnType->data()), "\"\n");
        addBoolAttribute(out, " abstract=", (flags & kAccAbstract) != 0);
        addBoolAttribute(out, " native=", (flags & kAccNative) != 0);
        addBoolAttribute(out, " synchronized=", (flags & (kAccSynchronized | kAccDeclaredSynchronized)) != 0);
    }
    addBoolAttribute(out, " static=", (flags & kAccStatic) != 0);
    addBoolAttribute(out, " final=", (flags & kAccFinal) != 0);
    addVisibilityAttribute(out, flags);
    out.add(">\n");
    if (!returnType) {
        diagnostic("ERROR: bad descriptor '%s'\n", kInvalidText);
        return;
    }
    printXmlParameters(*this, method.id.protoIdx, *returnType, isConstructor);
}

void XmlLayout::classEnd(const ClassView& /*view*/) {
    ctx->out->add("</class>\n");
}

void XmlLayout::end() {
    OutputWriter& out = *ctx->out;
    if (currentPackage) out.add("</package>\n");
    out.add("</api>\n");
}

}  // namespace

void printXmlClasses(DumpContext* ctx) {
    XmlLayout layout(ctx);
    walkClasses(ctx, layout);
}

}  // namespace kiv::tool
