// The one walk over classes and members of the class listing, and what it
// hands the layout that writes them.
//
// The walk decides what is printed (the public-API filter, the class data,
// the ids and texts of each member, the notices about what cannot be read)
// and in which order; a layout only writes. A layout is a plain struct with
// these calls, which the walk makes directly (it is the walk's template
// parameter): begin(); enterPackage(classDescriptor) for a well-formed class;
// classBegin(ClassView); listBegin(MemberList) before each list;
// interfaceEntry(descriptor, position), fieldEntry(FieldView, position) and
// methodEntry(MethodView, position) for the entries; classEnd(ClassView);
// end(). Positions are counted from 0 over the whole list, members left out
// by the filter included. Each layout's own file instantiates the walk with
// it (plain_layout.cpp, xml_layout.cpp), so that its calls inline.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/class_data.h"
#include "model/image_texts.h"
#include "model/kiv_format.h"
#include "platform/diagnostics.h"
#include "tool/class_data_summary.h"
#include "tool/dump_context.h"
#include "tool/header_printers.h"
#include "tool/output.h"
#include "tool/printer_texts.h"

namespace kiv::tool {

// One class definition as the walk hands it on.
struct ClassView {
    uint32_t index;                              // of the class definition
    const model::ClassDefItem& def;
    std::string_view descriptor;                 // the class's descriptor text
    std::optional<std::string_view> superclass;  // none without a superclass
};

// One field or method, with the texts of its id.
struct FieldView {
    const model::FieldEntry& entry;
    const model::FieldIdItem& id;
    std::string_view name;
    std::string_view type;  // the field's type descriptor
};
struct MethodView {
    const model::MethodEntry& entry;
    const model::MethodIdItem& id;
    std::string_view name;
    std::optional<model::BuiltText> descriptor;  // the method descriptor; none when it cannot be made
};

// The lists of a class, in the order they are walked: the interfaces, then
// the lists of the class data in theirs.
enum class MemberList {
    kInterfaces,
    kStaticFields,
    kInstanceFields,
    kDirectMethods,
    kVirtualMethods,
};

namespace class_walk_detail {

// The id item of a field or method to print, or null: when the public-API
// filter leaves the member out, or when its index names no id item of the
// image (a notice on standard error names the kind, the index and the
// member's position).
template <typename IdItem>
const IdItem* memberIdToPrint(DumpContext* ctx, uint32_t accessFlags, uint32_t idx, int position, const char* kind,
                              const IdItem* (*idAt)(const model::KivImage*, uint32_t)) {
    if (ctx->settings.publicApiOnly && leftOutOfPublicApi(accessFlags)) return nullptr;
    const IdItem* id = idAt(ctx->image(), idx);
    if (id == nullptr) platform::diagnostic("Invalid %s index %u (#%d)\n", kind, idx, position);
    return id;
}

template <typename Layout>
void printInterfaceEntry(DumpContext* ctx, Layout& layout, const model::TypeItem* typeItem, int position) {
    layout.interfaceEntry(model::typeText(&ctx->texts, typeItem->typeIdx).value_or(kInvalidText), position);
}

template <typename Layout>
void printStaticFieldEntry(DumpContext* ctx, Layout& layout, const model::FieldEntry& field, int position) {
    const model::FieldIdItem* fieldId =
        memberIdToPrint(ctx, field.accessFlags, field.fieldIdx, position, "field", model::fieldIdAt);
    if (fieldId == nullptr) return;
    model::ImageTexts& texts = ctx->texts;
    const std::string_view name = model::stringText(&texts, fieldId->nameIdx).value_or(kInvalidText);
    const std::string_view type = model::typeText(&texts, fieldId->typeIdx).value_or(kInvalidText);
    layout.fieldEntry(FieldView{field, *fieldId, name, type}, position);
}

// Instance fields print as static fields do.
template <typename Layout>
void printInstanceFieldEntry(DumpContext* ctx, Layout& layout, const model::FieldEntry& field, int position) {
    printStaticFieldEntry(ctx, layout, field, position);
}

template <typename Layout>
void printMethodEntry(DumpContext* ctx, Layout& layout, const model::MethodEntry& method, int position) {
    const model::MethodIdItem* methodId =
        memberIdToPrint(ctx, method.accessFlags, method.methodIdx, position, "method", model::methodIdAt);
    if (methodId == nullptr) return;
    model::ImageTexts& texts = ctx->texts;
    const std::optional<model::BuiltText> descriptor = model::methodDescriptorText(&texts, methodId->protoIdx);
    const std::string_view name = model::stringText(&texts, methodId->nameIdx).value_or(kInvalidText);
    layout.methodEntry(MethodView{method, *methodId, name, descriptor}, position);
}

// The interfaces, fields and methods of a class in their order, the fields
// and methods read from the class data, whose summary says it can be read
// whole; the runs of members that the summary gives as left out are jumped
// over.
template <typename Layout>
void printMemberLists(DumpContext* ctx, Layout& layout, const model::TypeList* interfaces, uint32_t classDataOff,
                      const ClassDataSummary& summary) {
    layout.listBegin(MemberList::kInterfaces);
    for (uint32_t i = 0; interfaces != nullptr && i < interfaces->size; ++i) {
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(interfaces) + model::kTypeListHeaderSize + 2 * i;
        printInterfaceEntry(ctx, layout, reinterpret_cast<const model::TypeItem*>(entry), static_cast<int>(i));
    }
    model::ClassDataCursor cursor;
    if (!model::openClassDataAt(&cursor, ctx->image(), classDataOff)) return;
    const LeftOutRun* run = ctx->classData.runs.data() + summary.firstRun;
    const LeftOutRun* const runsEnd = run + summary.runCount;
    for (int l = 0; l < 4; ++l) {
        const model::ClassDataList list = static_cast<model::ClassDataList>(l);
        layout.listBegin(static_cast<MemberList>(l + 1));
        while (cursor.list == list) {
            if (run != runsEnd && cursor.offset() == run->start) {
                cursor.resume(run->after);
                ++run;
                continue;
            }
            const int position = static_cast<int>(cursor.position);
            if (cursor.atField()) {
                model::FieldEntry field;
                if (!cursor.readField(&field)) return;
                if (list == model::ClassDataList::kStaticFields) {
                    printStaticFieldEntry(ctx, layout, field, position);
                } else {
                    printInstanceFieldEntry(ctx, layout, field, position);
                }
            } else {
                model::MethodEntry method;
                if (!cursor.readMethod(&method)) return;
                printMethodEntry(ctx, layout, method, position);
            }
        }
    }
}

template <typename Layout>
void printClassEntry(DumpContext* ctx, Layout& layout, uint32_t classDefIdx, const model::ClassDefItem& classDef) {
    if (ctx->settings.publicApiOnly && (classDef.accessFlags & model::kAccPublic) == 0) return;
    const model::KivImage* image = ctx->image();
    OutputWriter& out = *ctx->out;

    const ClassDataSummary& classData = ctx->classDataSummary(classDef.classDataOff);
    if (!classData.readable) {
        out.add("Trouble reading class data (#");
        out.addDecimal(static_cast<int>(classDefIdx));
        out.add(")\n");
        return;
    }

    model::ImageTexts& texts = ctx->texts;
    const std::string_view classDescriptor = model::typeText(&texts, classDef.classIdx).value_or(kInvalidText);
    const size_t descLen = classDescriptor.size();
    const bool wellFormed = descLen >= 2 && classDescriptor[0] == 'L' && classDescriptor[descLen - 1] == ';';
    if (!wellFormed) {
        platform::diagnostic("Malformed class name '%s'\n", classDescriptor.data());
    } else {
        layout.enterPackage(classDescriptor);
    }

    std::optional<std::string_view> superclass;
    if (classDef.superclassIdx != model::NO_INDEX) {
        superclass = model::typeText(&texts, classDef.superclassIdx).value_or(kInvalidText);
    }
    const model::TypeList* interfaces = nullptr;
    if (classDef.interfacesOff != 0) {
        interfaces = model::typeListAt(image, classDef.interfacesOff);
        if (interfaces == nullptr) {
            platform::diagnostic("Trouble reading interfaces of class #%d\n", static_cast<int>(classDefIdx));
        }
    }

    const ClassView view{classDefIdx, classDef, classDescriptor, superclass};
    layout.classBegin(view);
    printMemberLists(ctx, layout, interfaces, classDef.classDataOff, classData);
    layout.classEnd(view);
}

}  // namespace class_walk_detail

// Walks every class definition of the image that ctx serves, in file order,
// with its header block first under -h, handing what it finds to layout.
template <typename Layout>
void walkClasses(DumpContext* ctx, Layout& layout) {
    using namespace class_walk_detail;
    const model::KivImage* image = ctx->image();
    layout.begin();
    const int32_t classCount = static_cast<int32_t>(image->pHeader->classDefsSize);
    for (int32_t i = 0; i < classCount; ++i) {
        // An unverified image may claim more class definitions than it holds.
        const model::ClassDefItem* classDef = model::classDefAt(image, static_cast<uint32_t>(i));
        if (classDef == nullptr) {
            platform::diagnostic("Trouble reading class definition (#%d)\n", i);
            break;
        }
        if (ctx->settings.showClassDefHeaders) printClassDefHeader(ctx, static_cast<uint32_t>(i));
        printClassEntry(ctx, layout, static_cast<uint32_t>(i), *classDef);
    }
    layout.end();
}

}  // namespace kiv::tool
