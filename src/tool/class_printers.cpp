#include "tool/class_printers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/proto.h"
#include "tool/code_printers.h"
#include "tool/output.h"
#include "tool/printer_texts.h"
#include "tool/settings.h"
#include "tool/type_names.h"
#include "tool/xml_text.h"

namespace {

constexpr uint32_t kAccPublicOrProtected = kAccPublic | kAccProtected;

// Reused for every flag text and method descriptor of the run, so that a
// member line costs no heap allocation once they have grown.
std::string gFlagText;
std::string gDescriptorText;

const char* flagText(uint32_t flags, AccessFlagKind kind) {
    gFlagText.clear();
    appendAccessFlagsText(&gFlagText, flags, kind);
    return gFlagText.c_str();
}

bool isXml() {
    return gDumpSettings.layout == LAYOUT_XML;
}

// Reused texts of the xml layout.
std::string gNameText;
std::string gTypeText;
std::string gParamText;
std::string gPackageText;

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

const char* boolText(bool value) {
    return value ? "\"true\"" : "\"false\"";
}

const char* visibilityText(uint32_t flags) {
    if ((flags & 0x1) != 0) return "\"public\"";
    if ((flags & 0x4) != 0) return "\"protected\"";
    if ((flags & 0x2) != 0) return "\"private\"";
    return "\"package\"";
}

// Opens the package element of a well-formed class descriptor, closing the
// one that is open, unless it is the same package.
void enterPackage(const char* classDescriptor, size_t descLen, char** currentPackage) {
    std::string& package = gPackageText;
    package.assign(classDescriptor + 1, descLen - 2);
    const size_t lastSlash = package.rfind('/');
    package.resize(lastSlash == std::string::npos ? 0 : lastSlash);
    for (char& c : package)
        if (c == '/') c = '.';
    if (*currentPackage != nullptr && package == *currentPackage) return;
    if (*currentPackage != nullptr) outText("</package>\n");
    outXmlAttribute("<package name=\"", package.c_str(), "\"\n>\n");
    std::free(*currentPackage);
    *currentPackage = strdup(package.c_str());
}

void printXmlParameters(const char* descriptor, bool isConstructor) {
    size_t pos = 1;
    int argNum = 0;
    while (descriptor[pos] != ')') {
        const size_t start = pos;
        while (descriptor[pos] == '[') ++pos;
        const char c = descriptor[pos];
        if (c == 'L') {
            // A class type ends at its ';', which must come before the ')'
            // of the list (no class name holds a ')').
            const size_t end = pos + std::strcspn(descriptor + pos, ";)");
            if (descriptor[end] != ';') {
                std::fprintf(stderr, "ERROR: bad method signature '%s'\n", descriptor + start);
                return;
            }
            pos = end + 1;
        } else if (c != '\0' && std::strchr("ZBCSIFJD", c) != nullptr) {
            ++pos;
        } else {
            std::fprintf(stderr, "ERROR: bad method signature '%s'\n", descriptor + pos);
            return;
        }
        gParamText.assign(descriptor + start, pos - start);
        outPrintf("<parameter name=\"arg%d\" type=\"", argNum++);
        outXmlValue(readableName(&gTypeText, gParamText.c_str()));
        outText("\">\n</parameter>\n");
    }
    outText(isConstructor ? "</constructor>\n" : "</method>\n");
}

void printXmlMethod(const KivImage* image, const MethodIdItem* methodId, const char* name,
                    const char* descriptor, uint32_t flags) {
    const bool isConstructor = name[0] == '<';
    if (isConstructor) {
        const char* classDescriptor = orInvalid(typeDescriptorAt(image, methodId->classIdx));
        outXmlAttribute("<constructor name=\"", simpleName(&gNameText, classDescriptor), "\"\n");
        outXmlAttribute(" type=\"", readableName(&gTypeText, classDescriptor), "\"\n");
    } else {
        outXmlAttribute("<method name=\"", name, "\"\n");
        const char* returnType = std::strrchr(descriptor, ')');
        if (returnType == nullptr) {
            std::fprintf(stderr, "bad method type descriptor '%s'\n", descriptor);
            return;
        }
        outXmlAttribute(" return=\"", readableName(&gTypeText, returnType + 1), "\"\n");
        outTexts({" abstract=", boolText((flags & 0x400) != 0), "\n"});
        outTexts({" native=", boolText((flags & 0x100) != 0), "\n"});
        outTexts({" synchronized=", boolText((flags & 0x20020) != 0), "\n"});
    }
    outTexts({" static=", boolText((flags & 0x8) != 0), "\n"});
    outTexts({" final=", boolText((flags & 0x10) != 0), "\n"});
    outTexts({" visibility=", visibilityText(flags), "\n"});
    outText(">\n");
    if (descriptor[0] != '(') {
        std::fprintf(stderr, "ERROR: bad descriptor '%s'\n", descriptor);
        return;
    }
    printXmlParameters(descriptor, isConstructor);
}

// The interfaces, fields and methods of a class in their order; the plain
// layout puts a heading before each list.
void printMemberLists(const KivImage* image, const TypeList* interfaces, const DecodedClassData* classData,
                      bool headings) {
    if (headings) outText("  Interfaces        -\n");
    for (uint32_t i = 0; interfaces != nullptr && i < interfaces->size; ++i) {
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(interfaces) + kTypeListHeaderSize + 2 * i;
        printInterfaceEntry(image, reinterpret_cast<const TypeItem*>(entry), static_cast<int>(i));
    }
    if (headings) outText("  Static fields     -\n");
    for (uint32_t i = 0; i < classData->staticFieldsSize; ++i) {
        printStaticFieldEntry(image, &classData->pStaticFields[i], static_cast<int>(i));
    }
    if (headings) outText("  Instance fields   -\n");
    for (uint32_t i = 0; i < classData->instanceFieldsSize; ++i) {
        printInstanceFieldEntry(image, &classData->pInstanceFields[i], static_cast<int>(i));
    }
    if (headings) outText("  Direct methods    -\n");
    for (uint32_t i = 0; i < classData->directMethodsSize; ++i) {
        printMethodEntry(image, &classData->pDirectMethods[i], static_cast<int>(i));
    }
    if (headings) outText("  Virtual methods   -\n");
    for (uint32_t i = 0; i < classData->virtualMethodsSize; ++i) {
        printMethodEntry(image, &classData->pVirtualMethods[i], static_cast<int>(i));
    }
}

void printMemberHead(int position, const char* classDescriptor, const char* name, const char* type,
                     uint32_t flags, AccessFlagKind kind) {
    outText("    #");
    outDecimal(position);
    outTexts({"              : (in ", classDescriptor, ")\n      name          : '", name,
              "'\n      type          : '", type, "'\n      access        : 0x"});
    outHex(flags, 4);
    outTexts({" (", flagText(flags, kind), ")\n"});
}

}  // namespace

void printClassEntry(const KivImage* image, uint32_t classDefIdx, char** currentPackage) {
    const ClassDefItem* classDef = classDefAt(image, classDefIdx);
    if (classDef == nullptr) {
        std::fprintf(stderr, "Trouble reading class definition (#%d)\n", static_cast<int>(classDefIdx));
        return;
    }
    if (gDumpSettings.publicApiOnly && (classDef->accessFlags & kAccPublic) == 0) return;

    DecodedClassData* classData = decodeClassDataAt(image, classDef->classDataOff);
    if (classData == nullptr) {
        outPrintf("Trouble reading class data (#%d)\n", static_cast<int>(classDefIdx));
        return;
    }

    const char* classDescriptor = orInvalid(typeDescriptorAt(image, classDef->classIdx));
    const size_t descLen = std::strlen(classDescriptor);
    const bool wellFormed = descLen >= 2 && classDescriptor[0] == 'L' && classDescriptor[descLen - 1] == ';';
    if (!wellFormed) {
        std::fprintf(stderr, "Malformed class name '%s'\n", classDescriptor);
    } else if (isXml()) {
        enterPackage(classDescriptor, descLen, currentPackage);
    }

    const char* superclass = nullptr;
    if (classDef->superclassIdx != NO_INDEX) superclass = orInvalid(typeDescriptorAt(image, classDef->superclassIdx));
    const TypeList* interfaces = nullptr;
    if (classDef->interfacesOff != 0) {
        interfaces = typeListAt(image, classDef->interfacesOff);
        if (interfaces == nullptr) {
            std::fprintf(stderr, "Trouble reading interfaces of class #%d\n", static_cast<int>(classDefIdx));
        }
    }

    if (isXml()) {
        const uint32_t flags = classDef->accessFlags;
        outXmlAttribute("<class name=\"", simpleName(&gNameText, classDescriptor), "\"\n");
        if (superclass != nullptr) outXmlAttribute(" extends=\"", readableName(&gTypeText, superclass), "\"\n");
        outTexts({" abstract=", boolText((flags & 0x400) != 0), "\n"});
        outTexts({" static=", boolText((flags & 0x8) != 0), "\n"});
        outTexts({" final=", boolText((flags & 0x10) != 0), "\n"});
        outTexts({" visibility=", visibilityText(flags), "\n"});
        outText(">\n");
        printMemberLists(image, interfaces, classData, false);
        outText("</class>\n");
        std::free(classData);
        return;
    }

    outPrintf("Class #%d            -\n", static_cast<int>(classDefIdx));
    outPrintf("  Class descriptor  : '%s'\n", classDescriptor);
    outPrintf("  Access flags      : 0x%04x (%s)\n", classDef->accessFlags,
              flagText(classDef->accessFlags, ACCESS_FOR_CLASS));
    if (superclass != nullptr) outPrintf("  Superclass        : '%s'\n", superclass);

    printMemberLists(image, interfaces, classData, true);

    const char* sourceFile = classDef->sourceFileIdx == NO_INDEX
                                 ? "unknown"
                                 : orInvalid(stringTextAt(image, classDef->sourceFileIdx));
    outPrintf("  source_file_idx   : %d (%s)\n", static_cast<int>(classDef->sourceFileIdx), sourceFile);
    outChar('\n');

    std::free(classData);
}

void printInterfaceEntry(const KivImage* image, const TypeItem* typeItem, int position) {
    if (isXml()) {
        outXmlAttribute("<implements name=\"", readableName(&gTypeText, orInvalid(typeDescriptorAt(image, typeItem->typeIdx))),
                        "\">\n</implements>\n");
        return;
    }
    outPrintf("    #%d              : '%s'\n", position, orInvalid(typeDescriptorAt(image, typeItem->typeIdx)));
}

void printStaticFieldEntry(const KivImage* image, const FieldEntry* field, int position) {
    if (gDumpSettings.publicApiOnly && (field->accessFlags & kAccPublicOrProtected) == 0) return;
    const FieldIdItem* fieldId = fieldIdAt(image, field->fieldIdx);
    if (fieldId == nullptr) {
        std::fprintf(stderr, "Invalid field index %u (#%d)\n", field->fieldIdx, position);
        return;
    }
    const char* name = orInvalid(stringTextAt(image, fieldId->nameIdx));
    const char* type = orInvalid(typeDescriptorAt(image, fieldId->typeIdx));
    const uint32_t flags = field->accessFlags;
    if (isXml()) {
        outXmlAttribute("<field name=\"", name, "\"\n");
        outXmlAttribute(" type=\"", readableName(&gTypeText, type), "\"\n");
        outTexts({" transient=", boolText((flags & 0x80) != 0), "\n"});
        outTexts({" volatile=", boolText((flags & 0x40) != 0), "\n"});
        outTexts({" static=", boolText((flags & 0x8) != 0), "\n"});
        outTexts({" final=", boolText((flags & 0x10) != 0), "\n"});
        outTexts({" visibility=", visibilityText(flags), "\n"});
        outText(">\n</field>\n");
        return;
    }
    printMemberHead(position, orInvalid(typeDescriptorAt(image, fieldId->classIdx)), name, type, flags,
                    ACCESS_FOR_FIELD);
}

void printInstanceFieldEntry(const KivImage* image, const FieldEntry* field, int position) {
    printStaticFieldEntry(image, field, position);
}

void printMethodEntry(const KivImage* image, const MethodEntry* method, int position) {
    if (gDumpSettings.publicApiOnly && (method->accessFlags & kAccPublicOrProtected) == 0) return;
    const MethodIdItem* methodId = methodIdAt(image, method->methodIdx);
    if (methodId == nullptr) {
        std::fprintf(stderr, "Invalid method index %u (#%d)\n", method->methodIdx, position);
        return;
    }
    const ProtoRef proto{image, methodId->protoIdx};
    const char* descriptor =
        methodDescriptorInto(&proto, &gDescriptorText) ? gDescriptorText.c_str() : kInvalidText;
    const char* name = orInvalid(stringTextAt(image, methodId->nameIdx));
    if (isXml()) {
        printXmlMethod(image, methodId, name, descriptor, method->accessFlags);
        return;
    }
    printMemberHead(position, orInvalid(typeDescriptorAt(image, methodId->classIdx)), name, descriptor,
                    method->accessFlags, ACCESS_FOR_METHOD);
    if (method->codeOff == 0) {
        outText("      code          : (none)\n");
    } else {
        outText("      code          -\n");
        printCodeItem(image, method);
    }
    if (gDumpSettings.disassembleCode) printNewline();
}
