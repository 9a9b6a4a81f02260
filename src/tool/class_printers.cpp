// The one walk over classes and members; what it finds is written by the
// layout it is given.
#include "tool/class_printers.h"

#include <string_view>

#include "model/image_texts.h"
#include "platform/diagnostics.h"
#include "tool/class_layouts.h"
#include "tool/header_printers.h"
#include "tool/output.h"
#include "tool/printer_texts.h"

namespace {

// A member passes the public API filter when at least one of these two bits is set.
constexpr uint32_t kAccPublicOrProtected = kAccPublic | kAccProtected;

bool leftOut(const DumpContext* ctx, uint32_t memberFlags) {
    return ctx->settings.publicApiOnly && (memberFlags & kAccPublicOrProtected) == 0;
}

template <typename Layout>
void printInterfaceEntry(DumpContext* ctx, Layout& layout, const TypeItem* typeItem, int position) {
    layout.interfaceEntry(typeText(&ctx->texts, typeItem->typeIdx).value_or(kInvalidText), position);
}

template <typename Layout>
void printStaticFieldEntry(DumpContext* ctx, Layout& layout, const FieldEntry& field, int position) {
    if (leftOut(ctx, field.accessFlags)) return;
    const FieldIdItem* fieldId = fieldIdAt(ctx->image(), field.fieldIdx);
    if (fieldId == nullptr) {
        diagnostic("Invalid field index %u (#%d)\n", field.fieldIdx, position);
        return;
    }
    ImageTexts& texts = ctx->texts;
    const std::string_view name = stringText(&texts, fieldId->nameIdx).value_or(kInvalidText);
    const std::string_view type = typeText(&texts, fieldId->typeIdx).value_or(kInvalidText);
    layout.fieldEntry(FieldView{field, *fieldId, name, type}, position);
}

// Instance fields print as static fields do.
template <typename Layout>
void printInstanceFieldEntry(DumpContext* ctx, Layout& layout, const FieldEntry& field, int position) {
    printStaticFieldEntry(ctx, layout, field, position);
}

template <typename Layout>
void printMethodEntry(DumpContext* ctx, Layout& layout, const MethodEntry& method, int position) {
    if (leftOut(ctx, method.accessFlags)) return;
    const MethodIdItem* methodId = methodIdAt(ctx->image(), method.methodIdx);
    if (methodId == nullptr) {
        diagnostic("Invalid method index %u (#%d)\n", method.methodIdx, position);
        return;
    }
    ImageTexts& texts = ctx->texts;
    const std::string_view descriptor = methodDescriptorText(&texts, methodId->protoIdx).value_or(kInvalidText);
    const std::string_view name = stringText(&texts, methodId->nameIdx).value_or(kInvalidText);
    layout.methodEntry(MethodView{method, *methodId, name, descriptor}, position);
}

// The interfaces, fields and methods of a class in their order.
template <typename Layout>
void printMemberLists(DumpContext* ctx, Layout& layout, const TypeList* interfaces,
                      const DecodedClassData& classData) {
    layout.listBegin(MemberList::kInterfaces);
    for (uint32_t i = 0; interfaces != nullptr && i < interfaces->size; ++i) {
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(interfaces) + kTypeListHeaderSize + 2 * i;
        printInterfaceEntry(ctx, layout, reinterpret_cast<const TypeItem*>(entry), static_cast<int>(i));
    }
    layout.listBegin(MemberList::kStaticFields);
    for (uint32_t i = 0; i < classData.staticFieldsSize; ++i) {
        printStaticFieldEntry(ctx, layout, classData.pStaticFields[i], static_cast<int>(i));
    }
    layout.listBegin(MemberList::kInstanceFields);
    for (uint32_t i = 0; i < classData.instanceFieldsSize; ++i) {
        printInstanceFieldEntry(ctx, layout, classData.pInstanceFields[i], static_cast<int>(i));
    }
    layout.listBegin(MemberList::kDirectMethods);
    for (uint32_t i = 0; i < classData.directMethodsSize; ++i) {
        printMethodEntry(ctx, layout, classData.pDirectMethods[i], static_cast<int>(i));
    }
    layout.listBegin(MemberList::kVirtualMethods);
    for (uint32_t i = 0; i < classData.virtualMethodsSize; ++i) {
        printMethodEntry(ctx, layout, classData.pVirtualMethods[i], static_cast<int>(i));
    }
}

template <typename Layout>
void printClassEntry(DumpContext* ctx, Layout& layout, uint32_t classDefIdx, const ClassDefItem& classDef) {
    if (ctx->settings.publicApiOnly && (classDef.accessFlags & kAccPublic) == 0) return;
    const KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;

    const DecodedClassData* classData = decodeClassDataAtInto(image, classDef.classDataOff, &ctx->classData);
    if (classData == nullptr) {
        out.add("Trouble reading class data (#");
        out.addDecimal(static_cast<int>(classDefIdx));
        out.add(")\n");
        return;
    }

    ImageTexts& texts = ctx->texts;
    const std::string_view classDescriptor = typeText(&texts, classDef.classIdx).value_or(kInvalidText);
    const size_t descLen = classDescriptor.size();
    const bool wellFormed = descLen >= 2 && classDescriptor[0] == 'L' && classDescriptor[descLen - 1] == ';';
    if (!wellFormed) {
        diagnostic("Malformed class name '%s'\n", classDescriptor.data());
    } else {
        layout.enterPackage(classDescriptor);
    }

    std::optional<std::string_view> superclass;
    if (classDef.superclassIdx != NO_INDEX) superclass = typeText(&texts, classDef.superclassIdx).value_or(kInvalidText);
    const TypeList* interfaces = nullptr;
    if (classDef.interfacesOff != 0) {
        interfaces = typeListAt(image, classDef.interfacesOff);
        if (interfaces == nullptr) {
            diagnostic("Trouble reading interfaces of class #%d\n", static_cast<int>(classDefIdx));
        }
    }

    const ClassView view{classDefIdx, classDef, classDescriptor, superclass};
    layout.classBegin(view);
    printMemberLists(ctx, layout, interfaces, *classData);
    layout.classEnd(view);
}

template <typename Layout>
void printClassesIn(DumpContext* ctx, Layout& layout) {
    const KivImage* image = ctx->image();
    layout.begin();
    const int32_t classCount = static_cast<int32_t>(image->pHeader->classDefsSize);
    for (int32_t i = 0; i < classCount; ++i) {
        // An unverified image may claim more class definitions than it holds.
        const ClassDefItem* classDef = classDefAt(image, static_cast<uint32_t>(i));
        if (classDef == nullptr) {
            diagnostic("Trouble reading class definition (#%d)\n", i);
            break;
        }
        if (ctx->settings.showClassDefHeaders) printClassDefHeader(ctx, static_cast<uint32_t>(i));
        printClassEntry(ctx, layout, static_cast<uint32_t>(i), *classDef);
    }
    layout.end();
}

}  // namespace

void printClasses(DumpContext* ctx) {
    if (ctx->settings.layout == LAYOUT_XML) {
        XmlLayout layout(ctx);
        printClassesIn(ctx, layout);
    } else {
        PlainLayout layout(ctx);
        printClassesIn(ctx, layout);
    }
}
