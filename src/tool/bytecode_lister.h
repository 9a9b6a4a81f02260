// The bytecode listing of the plain layout (-d): a header line naming the
// method, then one line per instruction with its offset in the image, its
// first code units, its index, its mnemonic and its operands, string, type,
// field and method indices resolved to their texts.
#pragma once

#include <cstdint>

#include "bytecode/decoder.h"
#include "model/kiv_format.h"
#include "model/kiv_image.h"
#include "tool/dump_context.h"

struct MethodEntry;

// A resolved field or method reference. For a field all three texts point
// into the image. For a method from lookupMethodRef, classDescriptor and name
// point into the image and signature is a heap text that the caller frees.
struct MemberRefInfo {
    const char* classDescriptor = nullptr;
    const char* name = nullptr;
    // A field's type descriptor, or a method's descriptor "(" parameters ")" return.
    const char* signature = nullptr;
};

// Lists the code of a method that has code (codeOff not 0). Instructions or
// payloads that would reach past the end of the code, and zero-width
// opcodes, end the listing with a notice on standard error.
void listMethodBytecode(DumpContext* ctx, const KivImage* image, const MethodEntry* method);

// Prints the line of the instruction at index i of code, width code units
// long (positive), decoded into op. Units that lie past the end of the code
// are never read.
void printInstructionLine(DumpContext* ctx, const KivImage* image, const CodeItem* code, int32_t i, int32_t width,
                          const DecodedOp* op);

// 1 after filling info with field fieldIdx; 0, info untouched, when the index
// is not below fieldIdsSize or a text of the field cannot be reached.
int lookupFieldRef(DumpContext* ctx, const KivImage* image, uint32_t fieldIdx, MemberRefInfo* info);

// 1 after filling info with method methodIdx (the caller frees signature); 0,
// info untouched, when the index is not below methodIdsSize or a text of the
// method cannot be reached.
int lookupMethodRef(DumpContext* ctx, const KivImage* image, uint32_t methodIdx, MemberRefInfo* info);

// The descriptor text of type typeIdx; null when the index is not below
// typeIdsSize or its text cannot be reached.
const char* typeDescriptorOf(DumpContext* ctx, const KivImage* image, uint32_t typeIdx);
