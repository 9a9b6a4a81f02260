// Pass 2 over the id sections: each item inside the file, each of its
// indices below the size of the table it points into. Everything else about
// an id item is left to pass 3.
#include "verify/id_items.h"

#include <initializer_list>

#include "platform/log.h"

namespace kiv::verify {

using namespace kiv::model;

namespace {

// Checks single id records by their offset in the file. Each validator gets its record through
// checkedRecord, tests the record's index fields, if it has any to test, against the table sizes
// in state->pHeader, and returns the offset just past the record. An empty optional means failure.
// The validators write nothing to the state themselves, but they read pHeader without a null test,
// so it must be set before they run.
constexpr const char* kItemLabel = "item..item + 1";
constexpr const char* kStringIdsBound = "(state->pHeader->stringIdsSize)";
constexpr const char* kTypeIdsBound = "(state->pHeader->typeIdsSize)";
constexpr const char* kProtoIdsBound = "(state->pHeader->protoIdsSize)";

// One index field of an item against its table's size.
struct IndexTest {
    uint32_t value;  // 16-bit fields widened
    uint32_t bound;
    const char* valueLabel;
    const char* boundLabel;
    // Left false, NO_INDEX gets no exemption and goes through the bound test like any other value.
    bool noIndexPasses = false;  // NO_INDEX means none here
};

// The tests in order; the first failure ends them.
bool indicesBelow(std::initializer_list<IndexTest> tests) {
    for (const IndexTest& t : tests) {
        // Must precede the bound test: NO_INDEX is the largest 32-bit value, so it is below no
        // bound. The tests after it still run.
        if (t.noIndexPasses && t.value == NO_INDEX) continue;
        if (!requireIndexBelow(t.value, t.bound, t.valueLabel, t.boundLabel)) return false;
    }
    return true;
}

// Widening item before the addition keeps the sum from wrapping: 0xFFFFFFFC plus an 8-byte record
// gives 0x100000004, not 4.
template <typename Record>
std::optional<uint64_t> endOf(uint32_t item) {
    return uint64_t{item} + sizeof(Record);
}

}  // namespace

// No index is tested here, so getting the record is enough to pass.
std::optional<uint64_t> validateStringIdItem(VerifyState* state, uint32_t item) {
    if (checkedRecord<StringIdItem>(state, item, kItemLabel) == nullptr) return std::nullopt;
    return endOf<StringIdItem>(item);
}

std::optional<uint64_t> validateTypeIdItem(VerifyState* state, uint32_t item) {
    const TypeIdItem* type = checkedRecord<TypeIdItem>(state, item, kItemLabel);
    const HeaderItem* h = state->pHeader;
    // The null test must stay on the left of the ||, since building the test list already reads
    // the record's fields.
    if (type == nullptr ||
        !indicesBelow({{type->descriptorIdx, h->stringIdsSize, "(item->descriptorIdx)", kStringIdsBound}}))
        return std::nullopt;
    return endOf<TypeIdItem>(item);
}

std::optional<uint64_t> validateProtoIdItem(VerifyState* state, uint32_t item) {
    const ProtoIdItem* proto = checkedRecord<ProtoIdItem>(state, item, kItemLabel);
    const HeaderItem* h = state->pHeader;
    if (proto == nullptr ||
        !indicesBelow({{proto->shortyIdx, h->stringIdsSize, "(item->shortyIdx)", kStringIdsBound},
                       {proto->returnTypeIdx, h->typeIdsSize, "(item->returnTypeIdx)", kTypeIdsBound}}))
        return std::nullopt;
    return endOf<ProtoIdItem>(item);
}

std::optional<uint64_t> validateFieldIdItem(VerifyState* state, uint32_t item) {
    const FieldIdItem* field = checkedRecord<FieldIdItem>(state, item, kItemLabel);
    const HeaderItem* h = state->pHeader;
    // The order of the tests decides which bad index is logged when several are bad.
    if (field == nullptr || !indicesBelow({{field->classIdx, h->typeIdsSize, "(item->classIdx)", kTypeIdsBound},
                                           {field->typeIdx, h->typeIdsSize, "(item->typeIdx)", kTypeIdsBound},
                                           {field->nameIdx, h->stringIdsSize, "(item->nameIdx)", kStringIdsBound}}))
        return std::nullopt;
    return endOf<FieldIdItem>(item);
}

std::optional<uint64_t> validateMethodIdItem(VerifyState* state, uint32_t item) {
    const MethodIdItem* method = checkedRecord<MethodIdItem>(state, item, kItemLabel);
    const HeaderItem* h = state->pHeader;
    // Each of the three indices points into a different table, so value, bound and both labels
    // must be changed together.
    if (method == nullptr ||
        !indicesBelow({{method->classIdx, h->typeIdsSize, "(item->classIdx)", kTypeIdsBound},
                       {method->protoIdx, h->protoIdsSize, "(item->protoIdx)", kProtoIdsBound},
                       {method->nameIdx, h->stringIdsSize, "(item->nameIdx)", kStringIdsBound}}))
        return std::nullopt;
    return endOf<MethodIdItem>(item);
}

std::optional<uint64_t> validateClassDefItem(VerifyState* state, uint32_t item) {
    const ClassDefItem* def = checkedRecord<ClassDefItem>(state, item, kItemLabel);
    const HeaderItem* h = state->pHeader;
    // Only the superclass and the source file may be NO_INDEX; the class's own index must name a
    // type. The record's other fields are not looked at here.
    if (def == nullptr ||
        !indicesBelow({{def->classIdx, h->typeIdsSize, "(item->classIdx)", kTypeIdsBound},
                       {def->superclassIdx, h->typeIdsSize, "(item->superclassIdx)", kTypeIdsBound, true},
                       {def->sourceFileIdx, h->stringIdsSize, "(item->sourceFileIdx)", kStringIdsBound, true}}))
        return std::nullopt;
    return endOf<ClassDefItem>(item);
}

}  // namespace kiv::verify
