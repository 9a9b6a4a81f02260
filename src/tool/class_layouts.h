// The two layouts of the class listing: what the one walk over classes and
// members (class_printers.cpp) hands each of them, and the plain and xml
// renderers that turn it into text.
//
// The walk decides what is printed (the public-API filter, the class data,
// the ids and texts of each member, the notices about what cannot be read)
// and in which order; a layout only writes. Each layout is a plain struct
// whose calls the walk makes directly, as a template parameter: the plain
// one writes the listing with its headings and, for a method with code, the
// code summary; the xml one the API description, with the frame of "<api>"
// and the package elements, whose open package it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/class_data.h"
#include "model/kiv_format.h"
#include "tool/dump_context.h"

// One class definition as the walk hands it on.
struct ClassView {
    uint32_t index;                              // of the class definition
    const ClassDefItem& def;
    std::string_view descriptor;                 // the class's descriptor text
    std::optional<std::string_view> superclass;  // none without a superclass
};

// One field or method, with the texts of its id.
struct FieldView {
    const FieldEntry& entry;
    const FieldIdItem& id;
    std::string_view name;
    std::string_view type;  // the field's type descriptor
};
struct MethodView {
    const MethodEntry& entry;
    const MethodIdItem& id;
    std::string_view name;
    std::string_view descriptor;  // the method descriptor
};

// The lists of a class, in the order they are walked.
enum class MemberList {
    kInterfaces,
    kStaticFields,
    kInstanceFields,
    kDirectMethods,
    kVirtualMethods,
};

// Positions are counted from 0 over the whole list, members left out by the
// filter included.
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
