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

namespace {

constexpr uint32_t kAccPublic = 0x1;
constexpr uint32_t kAccPublicOrProtected = 0x5;

// Reused for every flag text and method descriptor of the run, so that a
// member line costs no heap allocation once they have grown.
std::string gFlagText;
std::string gDescriptorText;

const char* flagText(uint32_t flags, AccessFlagKind kind) {
    gFlagText.clear();
    appendAccessFlagsText(&gFlagText, flags, kind);
    return gFlagText.c_str();
}

void printMemberHead(int position, const char* classDescriptor, const char* name, const char* type,
                     uint32_t flags, AccessFlagKind kind) {
    outPrintf("    #%d              : (in %s)\n", position, classDescriptor);
    outPrintf("      name          : '%s'\n", name);
    outPrintf("      type          : '%s'\n", type);
    outPrintf("      access        : 0x%04x (%s)\n", flags, flagText(flags, kind));
}

}  // namespace

void printClassEntry(const KivImage* image, uint32_t classDefIdx, char** currentPackage) {
    (void)currentPackage;  // only the xml layout groups classes into packages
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
    if (descLen == 0 || classDescriptor[0] != 'L' || classDescriptor[descLen - 1] != ';') {
        std::fprintf(stderr, "Malformed class name '%s'\n", classDescriptor);
    }
    // In the xml layout the package grouping comes here.

    const char* superclass = nullptr;
    if (classDef->superclassIdx != NO_INDEX) superclass = orInvalid(typeDescriptorAt(image, classDef->superclassIdx));

    outPrintf("Class #%d            -\n", static_cast<int>(classDefIdx));
    outPrintf("  Class descriptor  : '%s'\n", classDescriptor);
    outPrintf("  Access flags      : 0x%04x (%s)\n", classDef->accessFlags,
              flagText(classDef->accessFlags, ACCESS_FOR_CLASS));
    if (superclass != nullptr) outPrintf("  Superclass        : '%s'\n", superclass);

    outText("  Interfaces        -\n");
    if (classDef->interfacesOff != 0) {
        const TypeList* interfaces = typeListAt(image, classDef->interfacesOff);
        if (interfaces == nullptr) {
            std::fprintf(stderr, "Trouble reading interfaces of class #%d\n", static_cast<int>(classDefIdx));
        } else {
            for (uint32_t i = 0; i < interfaces->size; ++i) {
                const uint8_t* entry = reinterpret_cast<const uint8_t*>(interfaces) + kTypeListHeaderSize + 2 * i;
                printInterfaceEntry(image, reinterpret_cast<const TypeItem*>(entry), static_cast<int>(i));
            }
        }
    }

    outText("  Static fields     -\n");
    for (uint32_t i = 0; i < classData->staticFieldsSize; ++i) {
        printStaticFieldEntry(image, &classData->pStaticFields[i], static_cast<int>(i));
    }
    outText("  Instance fields   -\n");
    for (uint32_t i = 0; i < classData->instanceFieldsSize; ++i) {
        printInstanceFieldEntry(image, &classData->pInstanceFields[i], static_cast<int>(i));
    }
    outText("  Direct methods    -\n");
    for (uint32_t i = 0; i < classData->directMethodsSize; ++i) {
        printMethodEntry(image, &classData->pDirectMethods[i], static_cast<int>(i));
    }
    outText("  Virtual methods   -\n");
    for (uint32_t i = 0; i < classData->virtualMethodsSize; ++i) {
        printMethodEntry(image, &classData->pVirtualMethods[i], static_cast<int>(i));
    }

    const char* sourceFile = classDef->sourceFileIdx == NO_INDEX
                                 ? "unknown"
                                 : orInvalid(stringTextAt(image, classDef->sourceFileIdx));
    outPrintf("  source_file_idx   : %d (%s)\n", static_cast<int>(classDef->sourceFileIdx), sourceFile);
    outChar('\n');

    std::free(classData);
}

void printInterfaceEntry(const KivImage* image, const TypeItem* typeItem, int position) {
    outPrintf("    #%d              : '%s'\n", position, orInvalid(typeDescriptorAt(image, typeItem->typeIdx)));
}

void printStaticFieldEntry(const KivImage* image, const FieldEntry* field, int position) {
    if (gDumpSettings.publicApiOnly && (field->accessFlags & kAccPublicOrProtected) == 0) return;
    const FieldIdItem* fieldId = fieldIdAt(image, field->fieldIdx);
    if (fieldId == nullptr) {
        std::fprintf(stderr, "Invalid field index %u (#%d)\n", field->fieldIdx, position);
        return;
    }
    printMemberHead(position, orInvalid(typeDescriptorAt(image, fieldId->classIdx)),
                    orInvalid(stringTextAt(image, fieldId->nameIdx)),
                    orInvalid(typeDescriptorAt(image, fieldId->typeIdx)), field->accessFlags, ACCESS_FOR_FIELD);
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
    printMemberHead(position, orInvalid(typeDescriptorAt(image, methodId->classIdx)),
                    orInvalid(stringTextAt(image, methodId->nameIdx)), descriptor, method->accessFlags,
                    ACCESS_FOR_METHOD);
    if (method->codeOff == 0) {
        outText("      code          : (none)\n");
    } else {
        outText("      code          -\n");
        printCodeItem(image, method);
    }
    if (gDumpSettings.disassembleCode) printNewline();
}
