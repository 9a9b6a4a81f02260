/*
 * Prints one class definition in the plain or the XML layout. printClassEntry looks up the
 * definition, decodes its class data into a heap block that it frees at the end, writes the class
 * head and hands each member to its entry printer. The entry printers apply the public API filter
 * to fields and methods and choose the layout themselves. Texts are built in the scratch strings
 * of the DumpContext, so a returned pointer lasts only until its string is next filled. The
 * caller's package slot carries the open XML package from one class to the next.
 */
#include "tool/class_printers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/proto.h"
#include "tool/code_printers.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "tool/type_names.h"
#include "tool/xml_text.h"

namespace {

// A member passes the public API filter when at least one of these two bits is set.
constexpr uint32_t kAccPublicOrProtected = kAccPublic | kAccProtected;

// The result points into ctx->flagText and the next call overwrites it, so print it before asking
// for another flag text.
const char* flagText(DumpContext* ctx, uint32_t flags, AccessFlagKind kind) {
    ctx->flagText.clear();
    appendAccessFlagsText(&ctx->flagText, flags, kind);
    return ctx->flagText.c_str();
}

bool isXml(const DumpContext* ctx) {
    return ctx->settings.layout == LAYOUT_XML;
}

// The text lives in the caller's string until that string is refilled. Two names needed at the
// same time therefore need two strings, which is why callers keep nameText and typeText apart.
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

// The quotes belong to the text, so it can directly follow the '=' of an attribute.
const char* boolText(bool value) {
    return value ? "\"true\"" : "\"false\"";
}

// The first matching bit wins, in the order public, protected, private: flags with both public and
// private set give "public". With none of the three set the member is package visible.
const char* visibilityText(uint32_t flags) {
    if ((flags & kAccPublic) != 0) return "\"public\"";
    if ((flags & kAccProtected) != 0) return "\"protected\"";
    if ((flags & kAccPrivate) != 0) return "\"private\"";
    return "\"package\"";
}

// Opens the package element of a well-formed class descriptor, closing the
// one that is open, unless it is the same package.
void enterPackage(DumpContext* ctx, const char* classDescriptor, size_t descLen, char** currentPackage) {
    const OutputSink out = ctx->out;
    // The caller guarantees the form L...; with at least two characters, so descLen - 2 cannot
    // wrap. For "Ljava/lang/String;" the text becomes "java/lang/String", is cut at the last slash
    // to "java/lang" and ends as "java.lang". A class without a slash gets the empty package name.
    std::string& package = ctx->packageText;
    package.assign(classDescriptor + 1, descLen - 2);
    const size_t lastSlash = package.rfind('/');
    package.resize(lastSlash == std::string::npos ? 0 : lastSlash);
    for (char& c : package)
        if (c == '/') c = '.';
    // A null slot means that no package is open yet, which differs from an open package with an
    // empty name. Consecutive classes of the same package therefore share one element.
    if (*currentPackage != nullptr && package == *currentPackage) return;
    // A package is closed only when a different one begins, so the last one is still open after
    // the final class.
    if (*currentPackage != nullptr) outText(out, "</package>\n");
    outXmlAttribute(out, "<package name=\"", package.c_str(), "\"\n>\n");
    // The slot owns a heap copy because packageText is rewritten for the next class. The old copy
    // may be freed only now, after the comparison above; freeing null on the first class does
    // nothing.
    std::free(*currentPackage);
    *currentPackage = strdup(package.c_str());
}

// Whether the parameter descriptor `param` is one whole type: a run of '['
// and then a class type up to its ';' or one primitive letter. When it is
// not, *bad is the position from which the descriptor is reported: the
// type's start for a class type without its ';', else the character where a
// type or the end of the text should be.
bool isOneWholeType(const char* param, size_t* bad) {
    // For "[[I" the scan skips two brackets, accepts 'I' and ends at position 3, the end of the
    // text. For a lone "[" it stops at position 1, where a type should be, and reports that
    // position.
    size_t pos = 0;
    while (param[pos] == '[') ++pos;
    const char c = param[pos];
    if (c == 'L') {
        // strcspn stops at ';', at ')' or at the terminator, so param[end] can be read in each
        // case. "[Lfoo" ends on the terminator and is reported from 0, brackets included.
        const size_t end = pos + std::strcspn(param + pos, ";)");
        if (param[end] != ';') {
            *bad = 0;
            return false;
        }
        pos = end + 1;
    } else if (c != '\0' && std::strchr("ZBCSIFJD", c) != nullptr) {
        // strchr also matches the terminator of the letter list, so the test against '\0' above
        // keeps the end of the text from counting as a primitive and pos from stepping past it.
        // 'V' is not in the list, so void is refused as a parameter.
        ++pos;
    } else {
        *bad = pos;
        return false;
    }
    // One type has been read, so more text means this is not a single type: "II" is reported from
    // position 1.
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
void printXmlParameters(DumpContext* ctx, const KivImage* image, uint32_t protoIdx, const char* descriptor,
                        bool isConstructor) {
    const OutputSink out = ctx->out;
    const ProtoRef proto{image, protoIdx};
    ParamCursor params;
    paramCursorInit(&params, &proto);
    // This offset only fits because the descriptor comes from the same prototype as the cursor.
    // With "(I[X)V" the first parameter moves it from 1 to 2; then "[X" fails at its position 1,
    // and the message shows the text from 2 + 1, which is "X)V".
    size_t at = 1;  // where the parameter stands in the descriptor, after its '('
    int argNum = 0;
    for (const char* param; (param = paramCursorNextDescriptor(&params)) != nullptr;) {
        size_t bad;
        if (!isOneWholeType(param, &bad)) {
            std::fprintf(stderr, "ERROR: bad method signature '%s'\n", descriptor + at + bad);
            return;
        }
        // The names are made from the position, so the first parameter is arg0.
        outPrintf(out, "<parameter name=\"arg%d\" type=\"", argNum++);
        outXmlValue(out, readableName(&ctx->typeText, param));
        outText(out, "\">\n</parameter>\n");
        // Advance by the raw descriptor length, not by the readable name that was printed.
        at += std::strlen(param);
    }
    outText(out, isConstructor ? "</constructor>\n" : "</method>\n");
}

// Writes the opening tag with its attributes, then leaves the parameters and the closing tag to
// printXmlParameters. The flags come from the method's entry in the class data, while class and
// prototype come from its id.
void printXmlMethod(DumpContext* ctx, const KivImage* image, const MethodIdItem* methodId, const char* name,
                    const char* descriptor, uint32_t flags) {
    const OutputSink out = ctx->out;
    // Any name that begins with '<' is treated as a constructor. It is shown under the simple name
    // of its class and gets no return, abstract, native or synchronized attribute.
    const bool isConstructor = name[0] == '<';
    if (isConstructor) {
        const char* classDescriptor = orInvalid(typeDescriptorAt(image, methodId->classIdx));
        outXmlAttribute(out, "<constructor name=\"", simpleName(&ctx->nameText, classDescriptor), "\"\n");
        outXmlAttribute(out, " type=\"", readableName(&ctx->typeText, classDescriptor), "\"\n");
    } else {
        outXmlAttribute(out, "<method name=\"", name, "\"\n");
        // The return type is what follows the last ')': "(I)V" gives "V".
        const char* returnType = std::strrchr(descriptor, ')');
        if (returnType == nullptr) {
            std::fprintf(stderr, "bad method type descriptor '%s'\n", descriptor);
            return;
        }
        outXmlAttribute(out, " return=\"", readableName(&ctx->typeText, returnType + 1), "\"\n");
        outTexts(out, {" abstract=", boolText((flags & kAccAbstract) != 0), "\n"});
        outTexts(out, {" native=", boolText((flags & kAccNative) != 0), "\n"});
        // Either of the two flags makes the method count as synchronized.
        const bool synchronized = (flags & (kAccSynchronized | kAccDeclaredSynchronized)) != 0;
        outTexts(out, {" synchronized=", boolText(synchronized), "\n"});
    }
    outTexts(out, {" static=", boolText((flags & kAccStatic) != 0), "\n"});
    outTexts(out, {" final=", boolText((flags & kAccFinal) != 0), "\n"});
    outTexts(out, {" visibility=", visibilityText(flags), "\n"});
    outText(out, ">\n");
    // printXmlParameters counts its offset from just after the '(', so a text without one must not
    // reach it.
    if (descriptor[0] != '(') {
        std::fprintf(stderr, "ERROR: bad descriptor '%s'\n", descriptor);
        return;
    }
    printXmlParameters(ctx, image, methodId->protoIdx, descriptor, isConstructor);
}

// The interfaces, fields and methods of a class in their order; the plain
// layout puts a heading before each list.
void printMemberLists(DumpContext* ctx, const KivImage* image, const TypeList* interfaces,
                      const DecodedClassData* classData, bool headings) {
    const OutputSink out = ctx->out;
    if (headings) outText(out, "  Interfaces        -\n");
    // A null list, from a class without interfaces or with an unreadable list, prints no entries;
    // in the plain layout its heading still appears.
    for (uint32_t i = 0; interfaces != nullptr && i < interfaces->size; ++i) {
        // The entries are two bytes each and follow the list header directly, so entry 3 starts 6
        // bytes after the header.
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(interfaces) + kTypeListHeaderSize + 2 * i;
        printInterfaceEntry(ctx, image, reinterpret_cast<const TypeItem*>(entry), static_cast<int>(i));
    }
    if (headings) outText(out, "  Static fields     -\n");
    // Positions start again at 0 in each list, so a "#0" is unique only under its own heading.
    for (uint32_t i = 0; i < classData->staticFieldsSize; ++i) {
        printStaticFieldEntry(ctx, image, &classData->pStaticFields[i], static_cast<int>(i));
    }
    if (headings) outText(out, "  Instance fields   -\n");
    for (uint32_t i = 0; i < classData->instanceFieldsSize; ++i) {
        printInstanceFieldEntry(ctx, image, &classData->pInstanceFields[i], static_cast<int>(i));
    }
    if (headings) outText(out, "  Direct methods    -\n");
    for (uint32_t i = 0; i < classData->directMethodsSize; ++i) {
        printMethodEntry(ctx, image, &classData->pDirectMethods[i], static_cast<int>(i));
    }
    if (headings) outText(out, "  Virtual methods   -\n");
    for (uint32_t i = 0; i < classData->virtualMethodsSize; ++i) {
        printMethodEntry(ctx, image, &classData->pVirtualMethods[i], static_cast<int>(i));
    }
}

// The part that fields and methods share in the plain layout. The type is a field's type
// descriptor or a method's whole descriptor.
void printMemberHead(DumpContext* ctx, int position, const char* classDescriptor, const char* name,
                     const char* type, uint32_t flags, AccessFlagKind kind) {
    const OutputSink out = ctx->out;
    outText(out, "    #");
    outDecimal(out, position);
    outTexts(out, {"              : (in ", classDescriptor, ")\n      name          : '", name,
              "'\n      type          : '", type, "'\n      access        : 0x"});
    outHex(out, flags, 4);
    outTexts(out, {" (", flagText(ctx, flags, kind), ")\n"});
}

}  // namespace

void printClassEntry(DumpContext* ctx, const KivImage* image, uint32_t classDefIdx, char** currentPackage) {
    const OutputSink out = ctx->out;
    // The checks that can skip the class come before its package and class tags are written, so a
    // skipped class leaves no element open and does not change the current package.
    const ClassDefItem* classDef = classDefAt(image, classDefIdx);
    if (classDef == nullptr) {
        std::fprintf(stderr, "Trouble reading class definition (#%d)\n", static_cast<int>(classDefIdx));
        return;
    }
    // Classes must be public to pass, whereas members also pass when they are protected.
    if (ctx->settings.publicApiOnly && (classDef->accessFlags & kAccPublic) == 0) return;

    // From here on classData is owned by this function, and both the XML and the plain exit have
    // to free it.
    DecodedClassData* classData = decodeClassDataAt(image, classDef->classDataOff);
    if (classData == nullptr) {
        outPrintf(out, "Trouble reading class data (#%d)\n", static_cast<int>(classDefIdx));
        return;
    }

    const char* classDescriptor = orInvalid(typeDescriptorAt(image, classDef->classIdx));
    const size_t descLen = std::strlen(classDescriptor);
    // The length test comes first so that descLen - 1 cannot wrap on an empty text. The shortest
    // accepted form is "L;".
    const bool wellFormed = descLen >= 2 && classDescriptor[0] == 'L' && classDescriptor[descLen - 1] == ';';
    // A malformed name is reported but the class is still printed. No package is derived from it,
    // because enterPackage relies on the L...; form.
    if (!wellFormed) {
        std::fprintf(stderr, "Malformed class name '%s'\n", classDescriptor);
    } else if (isXml(ctx)) {
        enterPackage(ctx, classDescriptor, descLen, currentPackage);
    }

    // Null stands for a class with no superclass, and both layouts then leave the superclass out.
    // An index that cannot be resolved is shown with the invalid text instead.
    const char* superclass = nullptr;
    if (classDef->superclassIdx != NO_INDEX) superclass = orInvalid(typeDescriptorAt(image, classDef->superclassIdx));
    const TypeList* interfaces = nullptr;
    if (classDef->interfacesOff != 0) {
        interfaces = typeListAt(image, classDef->interfacesOff);
        // The class is still printed after this message, with an empty interface list.
        if (interfaces == nullptr) {
            std::fprintf(stderr, "Trouble reading interfaces of class #%d\n", static_cast<int>(classDefIdx));
        }
    }

    // The XML layout ends inside this branch, so the source file appears only in the plain one.
    if (isXml(ctx)) {
        const uint32_t flags = classDef->accessFlags;
        outXmlAttribute(out, "<class name=\"", simpleName(&ctx->nameText, classDescriptor), "\"\n");
        if (superclass != nullptr) {
            outXmlAttribute(out, " extends=\"", readableName(&ctx->typeText, superclass), "\"\n");
        }
        outTexts(out, {" abstract=", boolText((flags & kAccAbstract) != 0), "\n"});
        outTexts(out, {" static=", boolText((flags & kAccStatic) != 0), "\n"});
        outTexts(out, {" final=", boolText((flags & kAccFinal) != 0), "\n"});
        outTexts(out, {" visibility=", visibilityText(flags), "\n"});
        outText(out, ">\n");
        printMemberLists(ctx, image, interfaces, classData, false);
        outText(out, "</class>\n");
        std::free(classData);
        return;
    }

    outPrintf(out, "Class #%d            -\n", static_cast<int>(classDefIdx));
    outPrintf(out, "  Class descriptor  : '%s'\n", classDescriptor);
    outPrintf(out, "  Access flags      : 0x%04x (%s)\n", classDef->accessFlags,
              flagText(ctx, classDef->accessFlags, ACCESS_FOR_CLASS));
    if (superclass != nullptr) outPrintf(out, "  Superclass        : '%s'\n", superclass);

    printMemberLists(ctx, image, interfaces, classData, true);

    // NO_INDEX has to be tested before the lookup; it means that no source file is recorded, which
    // is not the same as an unreadable name.
    const char* sourceFile = classDef->sourceFileIdx == NO_INDEX
                                 ? "unknown"
                                 : orInvalid(stringTextAt(image, classDef->sourceFileIdx));
    outPrintf(out, "  source_file_idx   : %d (%s)\n", static_cast<int>(classDef->sourceFileIdx), sourceFile);
    outChar(out, '\n');

    std::free(classData);
}

// The position is used only by the plain layout.
void printInterfaceEntry(DumpContext* ctx, const KivImage* image, const TypeItem* typeItem, int position) {
    const OutputSink out = ctx->out;
    if (isXml(ctx)) {
        const char* descriptor = orInvalid(typeDescriptorAt(image, typeItem->typeIdx));
        outXmlAttribute(out, "<implements name=\"", readableName(&ctx->typeText, descriptor), "\">\n</implements>\n");
        return;
    }
    outPrintf(out, "    #%d              : '%s'\n", position, orInvalid(typeDescriptorAt(image, typeItem->typeIdx)));
}

// Serves both field lists. The access flags come from the class data entry, while name, type and
// declaring class are resolved through the field id.
void printStaticFieldEntry(DumpContext* ctx, const KivImage* image, const FieldEntry* field, int position) {
    const OutputSink out = ctx->out;
    // The filter runs before the lookup, so a hidden field with a bad index causes no message.
    // Positions are list indices, so the numbers of hidden fields are left out and not reused.
    if (ctx->settings.publicApiOnly && (field->accessFlags & kAccPublicOrProtected) == 0) return;
    const FieldIdItem* fieldId = fieldIdAt(image, field->fieldIdx);
    if (fieldId == nullptr) {
        std::fprintf(stderr, "Invalid field index %u (#%d)\n", field->fieldIdx, position);
        return;
    }
    const char* name = orInvalid(stringTextAt(image, fieldId->nameIdx));
    const char* type = orInvalid(typeDescriptorAt(image, fieldId->typeIdx));
    const uint32_t flags = field->accessFlags;
    if (isXml(ctx)) {
        outXmlAttribute(out, "<field name=\"", name, "\"\n");
        outXmlAttribute(out, " type=\"", readableName(&ctx->typeText, type), "\"\n");
        outTexts(out, {" transient=", boolText((flags & kAccTransient) != 0), "\n"});
        outTexts(out, {" volatile=", boolText((flags & kAccVolatile) != 0), "\n"});
        outTexts(out, {" static=", boolText((flags & kAccStatic) != 0), "\n"});
        outTexts(out, {" final=", boolText((flags & kAccFinal) != 0), "\n"});
        outTexts(out, {" visibility=", visibilityText(flags), "\n"});
        outText(out, ">\n</field>\n");
        return;
    }
    printMemberHead(ctx, position, orInvalid(typeDescriptorAt(image, fieldId->classIdx)), name, type, flags,
                    ACCESS_FOR_FIELD);
}

// Both kinds of field share one format; whether a field is static is read from its flags and not
// from the list it came from.
void printInstanceFieldEntry(DumpContext* ctx, const KivImage* image, const FieldEntry* field, int position) {
    printStaticFieldEntry(ctx, image, field, position);
}

void printMethodEntry(DumpContext* ctx, const KivImage* image, const MethodEntry* method, int position) {
    const OutputSink out = ctx->out;
    if (ctx->settings.publicApiOnly && (method->accessFlags & kAccPublicOrProtected) == 0) return;
    const MethodIdItem* methodId = methodIdAt(image, method->methodIdx);
    if (methodId == nullptr) {
        std::fprintf(stderr, "Invalid method index %u (#%d)\n", method->methodIdx, position);
        return;
    }
    const ProtoRef proto{image, methodId->protoIdx};
    // The descriptor points into ctx->descriptorText, so it must be printed before that string is
    // built again for another method.
    const char* descriptor =
        methodDescriptorInto(&proto, &ctx->descriptorText) ? ctx->descriptorText.c_str() : kInvalidText;
    const char* name = orInvalid(stringTextAt(image, methodId->nameIdx));
    // The XML layout stops here, so code is printed only in the plain one.
    if (isXml(ctx)) {
        printXmlMethod(ctx, image, methodId, name, descriptor, method->accessFlags);
        return;
    }
    printMemberHead(ctx, position, orInvalid(typeDescriptorAt(image, methodId->classIdx)), name, descriptor,
                    method->accessFlags, ACCESS_FOR_METHOD);
    // An offset of 0 means the method has no code, so it must not be looked up as a code item.
    if (method->codeOff == 0) {
        outText(out, "      code          : (none)\n");
    } else {
        outText(out, "      code          -\n");
        printCodeItem(ctx, image, method);
    }
    // With disassembly on, a blank line ends the entry of a method without code too.
    if (ctx->settings.disassembleCode) printNewline(ctx);
}
