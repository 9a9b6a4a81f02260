// Class data is read where it lies, entry by entry, by the verifier and the
// printers alike: one class data of millions of entries (cost family f)
// costs no memory for its entries.
#include <string>

#include "e2e_fixture.h"
#include "model/class_data.h"
#include "support/cost_families.h"
#include "support/sanitizer.h"

using namespace kiv::model;

namespace {

using namespace kivtest;

#ifndef KIV_TEST_ASAN
// The family's image with its field made private: the xml layout then
// reads every entry and prints none. Only the address-limited test uses it,
// and a sanitizer build cannot run that one.
Bytes withPrivateField(const Bytes& bytes) {
    BuiltImage image;
    image.bytes = bytes;
    const std::optional<KivImage> parsed = parseKivImage(image.data(), image.size(), 0);
    EXPECT_TRUE(parsed);
    if (!parsed) return {};
    const uint32_t item = classDefAt(&*parsed, 0)->classDataOff;
    ClassDataCursor cursor;
    EXPECT_TRUE(openClassDataAt(&cursor, &*parsed, item));
    while (cursor.atField()) {
        FieldEntry field;
        if (!cursor.readField(&field)) break;
        // The flags are the entry's last byte.
        image.bytes[item + cursor.offset() - 1] = kAccPrivate;
    }
    image.fixChecksum();
    return image.bytes;
}
#endif

TEST_F(E2eTest, MillionsOfClassDataEntriesUnderAnAddressSpaceLimit) {
#ifdef KIV_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#else
    // Eight MB of class data, four million entries: decoded into entries of
    // eight bytes each, 32 MB more than the limit leaves.
    constexpr uint64_t kSize = 8u << 20;
    constexpr rlim_t kLimit = 24u << 20;
    const Bytes bytes = costRepeatedField(kSize);
    const std::string path = put("fields.kiv", bytes);
    ExpectedStream verified({{"Processing '" + path + "'...\nChecksum verified\n", 1}});
    EXPECT_EQ(runUnderAddressLimit({"-c", path}, kLimit, &verified), 0);
    EXPECT_TRUE(verified.complete());

    const std::string privatePath = put("private.kiv", withPrivateField(bytes));
    ExpectedStream api({{R"(<api>
<package name="cost"
>
<class name="Fields"
 abstract="false"
 static="false"
 final="false"
 visibility="public"
>
</class>
</package>
</api>
)",
                         1}});
    EXPECT_EQ(runUnderAddressLimit({"-l", "xml", privatePath}, kLimit, &api), 0);
    EXPECT_TRUE(api.complete()) << api.received() << " bytes as expected";
#endif
}

// At a small size, the plain listing: one block for each entry.
TEST_F(E2eTest, ARepeatedFieldIsListedOncePerEntry) {
    const Bytes bytes = costRepeatedField(16 * 1024);
    const std::string path = put("fields.kiv", bytes);
    const std::optional<KivImage> parsed = parseKivImage(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    ASSERT_TRUE(parsed);
    ClassDataCursor cursor;
    ASSERT_TRUE(openClassDataAt(&cursor, &*parsed, classDefAt(&*parsed, 0)->classDataOff));
    const uint32_t entries = cursor.count(ClassDataList::kInstanceFields);
    ASSERT_GT(entries, 7000u);
    std::string fields;
    for (uint32_t n = 0; n < entries; ++n) {
        fields += textf(R"(    #%u              : (in Lcost/Fields;)
      name          : 'value'
      type          : 'I'
      access        : 0x0001 (PUBLIC)
)",
                        n);
    }
    const ToolResult r = runKivdump({path});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fill(R"(Processing '{path}'...
Opened '{path}', KIV version '035'
Class #0            -
  Class descriptor  : 'Lcost/Fields;'
  Access flags      : 0x0001 (PUBLIC)
  Interfaces        -
  Static fields     -
  Instance fields   -
{fields}  Direct methods    -
  Virtual methods   -
  source_file_idx   : -1 (unknown)

)",
                          {{"path", path}, {"fields", fields}}));
}

}  // namespace
