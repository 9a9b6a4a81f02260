#include "tool/class_printers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "model/image_texts.h"
#include "model/proto.h"
#include "tool/code_printers.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "tool/type_names.h"
#include "tool/xml_text.h"
#include "platform/diagnostics.h"

namespace {

constexpr uint32_t kAccPublicOrProtected = kAccPublic | kAccProtected;

bool isXml(const DumpContext* ctx) {
    return ctx->settings.layout == LAYOUT_XML;
}

// "0x%04x (%s)\n": the flags and their words.
void addFlagsLine(OutputWriter& out, uint32_t flags, AccessFlagKind kind) {
    char* p = putHexAtLeast(putLiteral(out.reserve(kAccessFlagsTextMax + 32), "0x"), flags, 4);
    p = putAccessFlagsText(putLiteral(p, " ("), flags, kind);
    out.commit(putLiteral(p, ")\n"));
}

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

// Opens the package element of a well-formed class descriptor, closing the
// one that is open, unless it is the same package.
void enterPackage(DumpContext* ctx, std::string_view classDescriptor, char** currentPackage) {
    OutputWriter& out = *ctx->out;
    std::string& package = ctx->packageText;
    package.assign(classDescriptor.substr(1, classDescriptor.size() - 2));
    const size_t lastSlash = package.rfind('/');
    package.resize(lastSlash == std::string::npos ? 0 : lastSlash);
    for (char& c : package)
        if (c == '/') c = '.';
    if (*currentPackage != nullptr && package == *currentPackage) return;
    if (*currentPackage != nullptr) out.add("</package>\n");
    outXmlAttribute(out, "<package name=\"", package.c_str(), "\"\n>\n");
    std::free(*currentPackage);
    *currentPackage = strdup(package.c_str());
}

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

// The parameter elements of a method whose descriptor (built from the same
// prototype) is `descriptor`, then the element's closing tag. A parameter
// that is not one whole type ends the element with the descriptor from the
// bad character on.
void printXmlParameters(DumpContext* ctx, ImageTexts& texts, uint32_t protoIdx, const char* descriptor,
                        bool isConstructor) {
    OutputWriter& out = *ctx->out;
    const ProtoRef proto{texts.pImage, protoIdx};
    ParamCursor params;
    paramCursorInit(&params, &proto);
    size_t at = 1;  // where the parameter stands in the descriptor, after its '('
    int argNum = 0;
    for (int32_t typeIdx; (typeIdx = paramCursorNextIndex(&params)) >= 0;) {
        const std::optional<std::string_view> found = typeText(&texts, static_cast<uint32_t>(typeIdx));
        if (!found) break;
        const std::string_view param = *found;
        size_t bad;
        if (!isOneWholeType(param.data(), &bad)) {
            diagnostic("ERROR: bad method signature '%s'\n", descriptor + at + bad);
            return;
        }
        out.add("<parameter name=\"arg");
        out.addDecimal(argNum++);
        out.add("\" type=\"");
        outXmlValue(out, readableName(&ctx->typeText, param.data()));
        out.add("\">\n</parameter>\n");
        at += param.size();
    }
    if (isConstructor) {
        out.add("</constructor>\n");
    } else {
        out.add("</method>\n");
    }
}

void printXmlMethod(DumpContext* ctx, ImageTexts& texts, const MethodIdItem* methodId, const char* name,
                    const char* descriptor, uint32_t flags) {
    OutputWriter& out = *ctx->out;
    const bool isConstructor = name[0] == '<';
    if (isConstructor) {
        const char* classDescriptor = typeText(&texts, methodId->classIdx).value_or(kInvalidText).data();
        outXmlAttribute(out, "<constructor name=\"", simpleName(&ctx->nameText, classDescriptor), "\"\n");
        outXmlAttribute(out, " type=\"", readableName(&ctx->typeText, classDescriptor), "\"\n");
    } else {
        outXmlAttribute(out, "<method name=\"", name, "\"\n");
        const char* returnType = std::strrchr(descriptor, ')');
        if (returnType == nullptr) {
            diagnostic("bad method type descriptor '%s'\n", descriptor);
            return;
        }
        outXmlAttribute(out, " return=\"", readableName(&ctx->typeText, returnType + 1), "\"\n");
        addBoolAttribute(out, " abstract=", (flags & kAccAbstract) != 0);
        addBoolAttribute(out, " native=", (flags & kAccNative) != 0);
        addBoolAttribute(out, " synchronized=", (flags & (kAccSynchronized | kAccDeclaredSynchronized)) != 0);
    }
    addBoolAttribute(out, " static=", (flags & kAccStatic) != 0);
    addBoolAttribute(out, " final=", (flags & kAccFinal) != 0);
    addVisibilityAttribute(out, flags);
    out.add(">\n");
    if (descriptor[0] != '(') {
        diagnostic("ERROR: bad descriptor '%s'\n", descriptor);
        return;
    }
    printXmlParameters(ctx, texts, methodId->protoIdx, descriptor, isConstructor);
}

// The interfaces, fields and methods of a class in their order; the plain
// layout puts a heading before each list.
void printMemberLists(DumpContext* ctx, const KivImage* image, const TypeList* interfaces,
                      const DecodedClassData* classData, bool headings) {
    OutputWriter& out = *ctx->out;
    if (headings) out.add("  Interfaces        -\n");
    for (uint32_t i = 0; interfaces != nullptr && i < interfaces->size; ++i) {
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(interfaces) + kTypeListHeaderSize + 2 * i;
        printInterfaceEntry(ctx, image, reinterpret_cast<const TypeItem*>(entry), static_cast<int>(i));
    }
    if (headings) out.add("  Static fields     -\n");
    for (uint32_t i = 0; i < classData->staticFieldsSize; ++i) {
        printStaticFieldEntry(ctx, image, &classData->pStaticFields[i], static_cast<int>(i));
    }
    if (headings) out.add("  Instance fields   -\n");
    for (uint32_t i = 0; i < classData->instanceFieldsSize; ++i) {
        printInstanceFieldEntry(ctx, image, &classData->pInstanceFields[i], static_cast<int>(i));
    }
    if (headings) out.add("  Direct methods    -\n");
    for (uint32_t i = 0; i < classData->directMethodsSize; ++i) {
        printMethodEntry(ctx, image, &classData->pDirectMethods[i], static_cast<int>(i));
    }
    if (headings) out.add("  Virtual methods   -\n");
    for (uint32_t i = 0; i < classData->virtualMethodsSize; ++i) {
        printMethodEntry(ctx, image, &classData->pVirtualMethods[i], static_cast<int>(i));
    }
}

// The four lines that every field and method begins with.
void printMemberHead(OutputWriter& out, int position, std::string_view classDescriptor, std::string_view name,
                     std::string_view type, uint32_t flags, AccessFlagKind kind) {
    // The fixed parts, the number and the flags fit in this much.
    constexpr size_t kFixedRoom = 160 + kAccessFlagsTextMax;
    const size_t texts = classDescriptor.size() + name.size() + type.size();
    if (texts > OutputWriter::kMaxReserve - kFixedRoom) {
        out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 8), "    #"), position));
        out.add("              : (in ");
        out.add(classDescriptor);
        out.add(")\n      name          : '");
        out.add(name);
        out.add("'\n      type          : '");
        out.add(type);
        out.add("'\n      access        : ");
        addFlagsLine(out, flags, kind);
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

// "label'%s'\n" with a text, for the class lines.
template <size_t N>
void addQuotedLine(OutputWriter& out, const char (&label)[N], std::string_view text) {
    out.add(label);
    out.add(text);
    out.add("'\n");
}

}  // namespace

void printClassEntry(DumpContext* ctx, const KivImage* image, uint32_t classDefIdx, char** currentPackage) {
    OutputWriter& out = *ctx->out;
    const ClassDefItem* classDef = classDefAt(image, classDefIdx);
    if (classDef == nullptr) {
        diagnostic("Trouble reading class definition (#%d)\n", static_cast<int>(classDefIdx));
        return;
    }
    if (ctx->settings.publicApiOnly && (classDef->accessFlags & kAccPublic) == 0) return;

    const DecodedClassData* classData = decodeClassDataAtInto(image, classDef->classDataOff, &ctx->classData);
    if (classData == nullptr) {
        out.add("Trouble reading class data (#");
        out.addDecimal(static_cast<int>(classDefIdx));
        out.add(")\n");
        return;
    }

    ImageTexts& texts = textsFor(ctx, image);
    const std::string_view classDescriptor = typeText(&texts, classDef->classIdx).value_or(kInvalidText);
    const size_t descLen = classDescriptor.size();
    const bool wellFormed = descLen >= 2 && classDescriptor[0] == 'L' && classDescriptor[descLen - 1] == ';';
    if (!wellFormed) {
        diagnostic("Malformed class name '%s'\n", classDescriptor.data());
    } else if (isXml(ctx)) {
        enterPackage(ctx, classDescriptor, currentPackage);
    }

    std::string_view superclass;
    if (classDef->superclassIdx != NO_INDEX) superclass = typeText(&texts, classDef->superclassIdx).value_or(kInvalidText);
    const TypeList* interfaces = nullptr;
    if (classDef->interfacesOff != 0) {
        interfaces = typeListAt(image, classDef->interfacesOff);
        if (interfaces == nullptr) {
            diagnostic("Trouble reading interfaces of class #%d\n", static_cast<int>(classDefIdx));
        }
    }

    const uint32_t flags = classDef->accessFlags;
    if (isXml(ctx)) {
        outXmlAttribute(out, "<class name=\"", simpleName(&ctx->nameText, classDescriptor.data()), "\"\n");
        if (superclass.data() != nullptr) {
            outXmlAttribute(out, " extends=\"", readableName(&ctx->typeText, superclass.data()), "\"\n");
        }
        addBoolAttribute(out, " abstract=", (flags & kAccAbstract) != 0);
        addBoolAttribute(out, " static=", (flags & kAccStatic) != 0);
        addBoolAttribute(out, " final=", (flags & kAccFinal) != 0);
        addVisibilityAttribute(out, flags);
        out.add(">\n");
        printMemberLists(ctx, image, interfaces, classData, false);
        out.add("</class>\n");
        return;
    }

    out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 8), "Class #"), static_cast<int>(classDefIdx)));
    addQuotedLine(out, "            -\n  Class descriptor  : '", classDescriptor);
    out.add("  Access flags      : ");
    addFlagsLine(out, flags, ACCESS_FOR_CLASS);
    if (superclass.data() != nullptr) addQuotedLine(out, "  Superclass        : '", superclass);

    printMemberLists(ctx, image, interfaces, classData, true);

    out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 32), "  source_file_idx   : "),
                          static_cast<int>(classDef->sourceFileIdx)));
    out.add(" (");
    out.add(classDef->sourceFileIdx == NO_INDEX ? std::string_view("unknown")
                                                : stringText(&texts, classDef->sourceFileIdx).value_or(kInvalidText));
    out.add(")\n\n");
}

void printInterfaceEntry(DumpContext* ctx, const KivImage* image, const TypeItem* typeItem, int position) {
    OutputWriter& out = *ctx->out;
    ImageTexts& texts = textsFor(ctx, image);
    const std::string_view descriptor = typeText(&texts, typeItem->typeIdx).value_or(kInvalidText);
    if (isXml(ctx)) {
        outXmlAttribute(out, "<implements name=\"", readableName(&ctx->typeText, descriptor.data()),
                        "\">\n</implements>\n");
        return;
    }
    out.commit(putDecimal(putLiteral(out.reserve(kNumberRoom + 8), "    #"), position));
    addQuotedLine(out, "              : '", descriptor);
}

void printStaticFieldEntry(DumpContext* ctx, const KivImage* image, const FieldEntry* field, int position) {
    OutputWriter& out = *ctx->out;
    if (ctx->settings.publicApiOnly && (field->accessFlags & kAccPublicOrProtected) == 0) return;
    const FieldIdItem* fieldId = fieldIdAt(image, field->fieldIdx);
    if (fieldId == nullptr) {
        diagnostic("Invalid field index %u (#%d)\n", field->fieldIdx, position);
        return;
    }
    ImageTexts& texts = textsFor(ctx, image);
    const std::string_view name = stringText(&texts, fieldId->nameIdx).value_or(kInvalidText);
    const std::string_view type = typeText(&texts, fieldId->typeIdx).value_or(kInvalidText);
    const uint32_t flags = field->accessFlags;
    if (isXml(ctx)) {
        outXmlAttribute(out, "<field name=\"", name.data(), "\"\n");
        outXmlAttribute(out, " type=\"", readableName(&ctx->typeText, type.data()), "\"\n");
        addBoolAttribute(out, " transient=", (flags & kAccTransient) != 0);
        addBoolAttribute(out, " volatile=", (flags & kAccVolatile) != 0);
        addBoolAttribute(out, " static=", (flags & kAccStatic) != 0);
        addBoolAttribute(out, " final=", (flags & kAccFinal) != 0);
        addVisibilityAttribute(out, flags);
        out.add(">\n</field>\n");
        return;
    }
    printMemberHead(out, position, typeText(&texts, fieldId->classIdx).value_or(kInvalidText), name, type, flags,
                    ACCESS_FOR_FIELD);
}

void printInstanceFieldEntry(DumpContext* ctx, const KivImage* image, const FieldEntry* field, int position) {
    printStaticFieldEntry(ctx, image, field, position);
}

void printMethodEntry(DumpContext* ctx, const KivImage* image, const MethodEntry* method, int position) {
    OutputWriter& out = *ctx->out;
    if (ctx->settings.publicApiOnly && (method->accessFlags & kAccPublicOrProtected) == 0) return;
    const MethodIdItem* methodId = methodIdAt(image, method->methodIdx);
    if (methodId == nullptr) {
        diagnostic("Invalid method index %u (#%d)\n", method->methodIdx, position);
        return;
    }
    ImageTexts& texts = textsFor(ctx, image);
    const std::string_view descriptor = methodDescriptorText(&texts, methodId->protoIdx).value_or(kInvalidText);
    const std::string_view name = stringText(&texts, methodId->nameIdx).value_or(kInvalidText);
    if (isXml(ctx)) {
        printXmlMethod(ctx, texts, methodId, name.data(), descriptor.data(), method->accessFlags);
        return;
    }
    printMemberHead(out, position, typeText(&texts, methodId->classIdx).value_or(kInvalidText), name, descriptor,
                    method->accessFlags, ACCESS_FOR_METHOD);
    if (method->codeOff == 0) {
        out.add("      code          : (none)\n");
    } else {
        out.add("      code          -\n");
        printCodeItem(ctx, image, method);
    }
    if (ctx->settings.disassembleCode) printNewline(ctx);
}
