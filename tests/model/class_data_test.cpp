#include "model/class_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/reader_fixture.h"

namespace {

// Decodes bytes that end exactly at the limit (a heap block of their size)
// into a store of its own.
struct Decoded {
    std::unique_ptr<ClassDataStore> store = std::make_unique<ClassDataStore>();
    const DecodedClassData* data = nullptr;
    size_t used = 0;
};
Decoded decodeBytes(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    const uint8_t* p = block.get();
    Decoded d;
    d.data = decodeClassDataInto(&p, block.get() + bytes.size(), d.store.get());
    d.used = static_cast<size_t>(p - block.get());
    return d;
}

TEST(ClassData, NullPointerGivesEmptyHead) {
    const uint8_t* p = nullptr;
    ClassDataStore store;
    const DecodedClassData* data = decodeClassDataInto(&p, nullptr, &store);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(data->staticFieldsSize + data->instanceFieldsSize + data->directMethodsSize +
                  data->virtualMethodsSize,
              0u);
    EXPECT_EQ(data->pStaticFields, nullptr);
    EXPECT_EQ(data->pInstanceFields, nullptr);
    EXPECT_EQ(data->pDirectMethods, nullptr);
    EXPECT_EQ(data->pVirtualMethods, nullptr);
}

TEST(ClassData, FourZeroCounts) {
    Decoded d = decodeBytes({0, 0, 0, 0});
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(d.used, 4u);
    EXPECT_EQ(d.data->pStaticFields, nullptr);
    EXPECT_EQ(d.data->pVirtualMethods, nullptr);
}

TEST(ClassData, DeltaCodingPerListAndLayout) {
    ByteWriter w;
    w.uleb(3).uleb(1).uleb(2).uleb(1);
    w.uleb(3).uleb(0x1).uleb(1).uleb(0x8).uleb(2).uleb(0x10008);  // static: 3, 4, 6
    w.uleb(5).uleb(0x2);                                           // instance starts again: 5
    w.uleb(7).uleb(0x10001).uleb(0x100).uleb(1).uleb(0x2).uleb(0);  // direct: 7, 8
    w.uleb(0xffffffff).uleb(0x1).uleb(0x2000);                      // virtual: wraps to 0xffffffff
    Decoded d = decodeBytes(w.bytes);
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(d.used, w.bytes.size());
    const DecodedClassData& c = *d.data;
    ASSERT_EQ(c.staticFieldsSize, 3u);
    ASSERT_EQ(c.instanceFieldsSize, 1u);
    ASSERT_EQ(c.directMethodsSize, 2u);
    ASSERT_EQ(c.virtualMethodsSize, 1u);
    EXPECT_EQ(c.pStaticFields[0].fieldIdx, 3u);
    EXPECT_EQ(c.pStaticFields[1].fieldIdx, 4u);
    EXPECT_EQ(c.pStaticFields[2].fieldIdx, 6u);
    EXPECT_EQ(c.pStaticFields[2].accessFlags, 0x10008u);
    EXPECT_EQ(c.pInstanceFields[0].fieldIdx, 5u);
    EXPECT_EQ(c.pInstanceFields[0].accessFlags, 0x2u);
    EXPECT_EQ(c.pDirectMethods[0].methodIdx, 7u);
    EXPECT_EQ(c.pDirectMethods[0].accessFlags, 0x10001u);
    EXPECT_EQ(c.pDirectMethods[0].codeOff, 0x100u);
    EXPECT_EQ(c.pDirectMethods[1].methodIdx, 8u);
    EXPECT_EQ(c.pDirectMethods[1].codeOff, 0u);
    EXPECT_EQ(c.pVirtualMethods[0].methodIdx, 0xffffffffu);
    EXPECT_EQ(c.pVirtualMethods[0].codeOff, 0x2000u);
    // The two field lists share one array, the two method lists another.
    EXPECT_EQ(c.pInstanceFields, c.pStaticFields + 3);
    EXPECT_EQ(c.pVirtualMethods, c.pDirectMethods + 2);
}

TEST(ClassData, RefusedItems) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"counts cut short", {0, 0, 0}},
        {"count with fifth byte above 0x0f", {0x80, 0x80, 0x80, 0x80, 0x10, 0, 0, 0}},
        // third direct method cut short by the limit: the block of the first two is freed
        {"entry cut short", {0, 0, 3, 0, 0x81, 0x01, 1, 0, 1, 1, 0, 1, 1}},
        // 0x20000000 static fields, far more than the bytes left could hold
        {"huge field count", {0x80, 0x80, 0x80, 0x80, 0x02, 0, 0, 0, 1, 2, 3, 4}},
        {"huge method counts", {0, 0, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xff, 0xff, 0xff, 0xff, 0x0f}},
        // two fields need at least four bytes
        {"one byte short of the smallest encoding", {2, 0, 0, 0, 1, 1, 1}},
        {"entry with fifth byte above 0x0f", {1, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0x1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeBytes(c.bytes).data, nullptr);
    }
}

// The same items decoded into one store, one after another: the same
// results as in a fresh store, and no new room for an item that fits.
TEST(ClassData, IntoAReusedStore) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"two fields and a direct method", {2, 0, 1, 0, 1, 1, 1, 1, 4, 5, 6}, true},
        {"four zero counts", {0, 0, 0, 0}, true},
        {"entry cut short", {0, 0, 3, 0, 0x81, 0x01, 1, 0, 1, 1, 0, 1, 1}, false},
        {"huge field count", {0x80, 0x80, 0x80, 0x80, 0x02, 0, 0, 0, 1, 2, 3, 4}, false},
        {"one instance field and two virtual methods", {0, 1, 0, 2, 3, 2, 1, 1, 0, 1, 0x80, 0x08, 0}, true},
    };
    ClassDataStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded fresh = decodeBytes(c.bytes);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
        const uint8_t* p = bytes.get();
        const DecodedClassData* data = decodeClassDataInto(&p, bytes.get() + c.bytes.size(), &store);
        ASSERT_EQ(data != nullptr, c.decodes);
        ASSERT_EQ(fresh.data != nullptr, c.decodes);
        if (data == nullptr) {
            EXPECT_EQ(p, bytes.get());
            continue;
        }
        EXPECT_EQ(data, &store.head);
        EXPECT_EQ(static_cast<size_t>(p - bytes.get()), fresh.used);
        const DecodedClassData& d = *data;
        const DecodedClassData& b = *fresh.data;
        ASSERT_EQ(d.staticFieldsSize, b.staticFieldsSize);
        ASSERT_EQ(d.instanceFieldsSize, b.instanceFieldsSize);
        ASSERT_EQ(d.directMethodsSize, b.directMethodsSize);
        ASSERT_EQ(d.virtualMethodsSize, b.virtualMethodsSize);
        EXPECT_EQ(d.pStaticFields == nullptr, b.pStaticFields == nullptr);
        EXPECT_EQ(d.pVirtualMethods == nullptr, b.pVirtualMethods == nullptr);
        for (uint32_t i = 0; i < d.staticFieldsSize; ++i)
            EXPECT_EQ(d.pStaticFields[i].fieldIdx, b.pStaticFields[i].fieldIdx);
        for (uint32_t i = 0; i < d.instanceFieldsSize; ++i)
            EXPECT_EQ(d.pInstanceFields[i].accessFlags, b.pInstanceFields[i].accessFlags);
        for (uint32_t i = 0; i < d.directMethodsSize; ++i)
            EXPECT_EQ(d.pDirectMethods[i].codeOff, b.pDirectMethods[i].codeOff);
        for (uint32_t i = 0; i < d.virtualMethodsSize; ++i) {
            EXPECT_EQ(d.pVirtualMethods[i].methodIdx, b.pVirtualMethods[i].methodIdx);
            EXPECT_EQ(d.pVirtualMethods[i].codeOff, b.pVirtualMethods[i].codeOff);
        }
    }
    // The arrays grew only to the largest counts that fit (the huge count
    // was refused before any room was made) and were kept for smaller items.
    EXPECT_EQ(store.fieldCapacity, 2u);
    EXPECT_EQ(store.methodCapacity, 3u);

    const uint8_t* none = nullptr;
    const DecodedClassData* empty = decodeClassDataInto(&none, nullptr, &store);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->staticFieldsSize + empty->virtualMethodsSize, 0u);
    EXPECT_EQ(empty->pVirtualMethods, nullptr);
}

TEST(ClassData, CountsThatJustFitAreDecoded) {
    Decoded d = decodeBytes({2, 0, 1, 0, 1, 1, 1, 1, 4, 5, 6});
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(d.used, 11u);
    EXPECT_EQ(d.data->pStaticFields[1].fieldIdx, 2u);
    EXPECT_EQ(d.data->pDirectMethods[0].codeOff, 6u);
}

TEST(ClassData, NoLimitIsRefused) {
    const uint8_t bytes[] = {0, 0, 0, 0};
    const uint8_t* p = bytes;
    ClassDataStore store;
    EXPECT_EQ(decodeClassDataInto(&p, nullptr, &store), nullptr);
}

TEST(ClassData, FailedEntryLeavesEverythingUntouched) {
    const uint8_t bytes[] = {0x05, 0x81};
    const uint8_t* p = bytes;
    FieldEntry field{11, 12};
    uint32_t running = 9;
    EXPECT_FALSE(readFieldEntry(&p, bytes + 2, &field, &running));
    EXPECT_EQ(p, bytes);
    EXPECT_EQ(field.fieldIdx, 11u);
    EXPECT_EQ(field.accessFlags, 12u);
    EXPECT_EQ(running, 9u);

    const uint8_t method[] = {0x01, 0x02};
    MethodEntry entry{1, 2, 3};
    p = method;
    EXPECT_FALSE(readMethodEntry(&p, method + 2, &entry, &running));
    EXPECT_EQ(p, method);
    EXPECT_EQ(entry.codeOff, 3u);
    EXPECT_EQ(running, 9u);

    const uint8_t counts[] = {1, 2, 3};
    uint32_t a = 7, b = 7, c = 7, d = 7;
    p = counts;
    EXPECT_FALSE(readClassDataCounts(&p, counts + 3, &a, &b, &c, &d));
    EXPECT_EQ(p, counts);
    EXPECT_EQ(a + b + c + d, 28u);
}

TEST(ClassData, AtImageOffsetIsBoundedByTheImage) {
    TinyImageSpec spec;
    TinyImage img(spec);
    ByteWriter good;
    good.uleb(1).uleb(0).uleb(0).uleb(0).uleb(4).uleb(1);
    const uint32_t goodOff = img.append(good.bytes);
    // Last in the image: a field entry whose flags run to the end.
    const uint32_t cutOff = img.append({1, 0, 0, 0, 4, 0x81});

    ClassDataStore store;
    const DecodedClassData* none = decodeClassDataAtInto(&img.image, 0, &store);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->staticFieldsSize, 0u);
    const DecodedClassData* data = decodeClassDataAtInto(&img.image, goodOff, &store);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->pStaticFields[0].fieldIdx, 4u);
    EXPECT_EQ(decodeClassDataAtInto(&img.image, cutOff, &store), nullptr);
    EXPECT_EQ(decodeClassDataAtInto(&img.image, img.image.imageLength, &store), nullptr);
    EXPECT_EQ(decodeClassDataAtInto(&img.image, 0xffffffffu, &store), nullptr);
}

}  // namespace
