/*
 * Runs the input-file mapping code on real files in a temporary directory and checks addresses,
 * lengths, page protection and log text. A test gets a descriptor, maps or measures through it,
 * and may close it as soon as the map exists, because a mapping outlives its descriptor. Refusals
 * show as -1 together with log lines caught by a LogCapture, which has to be in scope before the
 * failing call. The page span arithmetic is checked apart from any file, over a table of starts,
 * lengths and page sizes.
 */
#include "io/input_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/run_tool.h"

using namespace kiv::platform;
using namespace kiv::io;

namespace {

class MappingTest : public testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override { removeTree(dir_); }

    // The caller owns the descriptor and closes it. The file is named "f" every time, so a second
    // call in one test overwrites the first file. The check is EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    int openWith(const std::vector<unsigned char>& bytes) {
        std::string path = dir_ + "/f";
        writeFile(path, bytes);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        return fd;
    }

    std::string dir_;
};

TEST_F(MappingTest, MapsTheWholeFileSealedReadOnly) {
    // 5000 is no multiple of a page, so the lengths below must be the file's own, not rounded up.
    // The odd last byte shows that the tail is mapped too.
    std::vector<unsigned char> bytes(5000, 0xab);
    bytes[4999] = 0x01;
    int fd = openWith(bytes);
    InputMapping m{};
    ASSERT_EQ(mapFileCopyOnWrite(fd, &m), 0);
    close(fd);
    EXPECT_EQ(m.data(), m.mapped());
    EXPECT_EQ(m.dataLength(), 5000u);
    EXPECT_EQ(m.mappedLength(), 5000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.mapped()) % systemPageSize(), 0u);
    EXPECT_EQ(std::memcmp(m.data(), bytes.data(), bytes.size()), 0);

    // Writable around a change, private: the file never sees it.
    EXPECT_EQ(protectMapRange(m.data(), m.dataLength(), 1, &m), 0);
    // This store would fault if the call before it had not made the page writable.
    m.data()[0] = 0;
    EXPECT_EQ(protectMapRange(m.data(), m.dataLength(), 0, &m), 0);
    EXPECT_EQ(readFile(dir_ + "/f")[0], 0xab);

    m.release();
    EXPECT_EQ(m.mapped(), nullptr);
    EXPECT_EQ(m.mappedLength(), 0u);
    m.release();  // a second release does nothing
}

TEST_F(MappingTest, ProtectChecksOnlyTheStartAddress) {
    int fd = openWith(std::vector<unsigned char>(100, 1));
    InputMapping m{};
    ASSERT_EQ(mapFileCopyOnWrite(fd, &m), 0);
    close(fd);
    LogCapture capture;
    // Offset 99 is the last byte of the map and is accepted though it is not page aligned. Offset
    // 100 is refused although it lies on the same page, since the end of the map is exclusive.
    EXPECT_EQ(protectMapRange(m.data() + 99, 1, 1, &m), 0);
    EXPECT_EQ(capture.lines().size(), 0u);
    EXPECT_EQ(protectMapRange(m.data() + 100, 1, 1, &m), -1);
    char expected[128];
    std::snprintf(expected, sizeof expected, "Attempted to change %p; map is %p - %p\n",
                  static_cast<void*>(m.data() + 100), static_cast<void*>(m.mapped()),
                  static_cast<void*>(m.mapped() + 100));
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{LOG_ERROR, expected}}));
    m.release();
}

TEST_F(MappingTest, MeasureFromTheCursorAndRefuseEmpty) {
    int fd = openWith(std::vector<unsigned char>(300, 7));
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    // Both start at 1 so that the results must have been written: 300 bytes with the cursor at 100
    // leave 200.
    uint32_t start = 1, length = 1;
    ASSERT_EQ(measureFileFromCursor(fd, &start, &length), 0);
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(length, 200u);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);  // the position is kept

    // With the cursor at the end nothing remains, which counts as an empty file even though it
    // holds 300 bytes. The failure leaves start at the 100 of the earlier call.
    ASSERT_EQ(lseek(fd, 300, SEEK_SET), 300);
    LogCapture capture;
    EXPECT_EQ(measureFileFromCursor(fd, &start, &length), -1);
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{LOG_ERROR, "file is empty\n"}}));
    close(fd);

    capture.clear();
    EXPECT_EQ(measureFileFromCursor(-1, &start, &length), -1);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{LOG_ERROR, "could not determine length of file\n"}}));
}

TEST_F(MappingTest, FilesOfFourGibibytesAreRefusedNotTruncated) {
    std::string path = dir_ + "/huge";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A sparse file one byte past 4 GiB: its length does not fit 32 bits.
    ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 1), 0);
    InputMapping m{};
    LogCapture capture;
    // Cut to 32 bits, this length would be 1 and a one-byte map would seem to succeed.
    EXPECT_EQ(mapFileCopyOnWrite(fd, &m), -1);
    close(fd);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].priority, LOG_ERROR);
}

// Whether any page of [address, address + length) is mapped.
bool isMapped(const uint8_t* address, size_t length) {
    // msync fails with ENOMEM when the range has an unmapped page, so it probes without touching
    // the memory. The address must be page aligned, or the call fails for that reason instead.
    return msync(const_cast<uint8_t*>(address), length, MS_ASYNC) == 0;
}

TEST_F(MappingTest, OneOwnerUnmapsWhenItGoesAndAnEmptyRecordMakesNoCall) {
    int fd = openWith(std::vector<unsigned char>(9000, 3));
    InputMapping first;
    ASSERT_EQ(mapFileCopyOnWrite(fd, &first), 0);
    close(fd);
    // Kept apart because the move below clears the record that holds the address.
    const uint8_t* at = first.mapped();
    ASSERT_TRUE(isMapped(at, 9000));
    {
        InputMapping second = std::move(first);
        EXPECT_EQ(second.mapped(), at);
        EXPECT_EQ(second.data()[8999], 3);
        EXPECT_EQ(first.mapped(), nullptr);
        EXPECT_EQ(first.mappedLength(), 0u);
        LogCapture capture;
        // The moved-from record must not unmap what second now owns; the map goes only when second
        // leaves the block.
        first.release();
        InputMapping().release();
        EXPECT_TRUE(capture.lines().empty());
        EXPECT_TRUE(isMapped(at, 9000));
    }
    EXPECT_FALSE(isMapped(at, 9000));
}

TEST(PageSpan, RoundsTheStartDownToThePageAndKeepsTheEnd) {
    EXPECT_EQ(systemPageSize(), static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
    // Per case, the start that each page size of 4, 16 and 64 KiB gives.
    struct Case {
        uint64_t start, length;
        uint64_t pageStart[3];
    };
    // For example, 20000 with length 5 at 4 KiB pages starts at 16384, with adjust 3616 and length
    // 3621; at 64 KiB it starts at 0, with adjust 20000 and length 20005. In the last row the
    // length grows to 0x100000FFE at 4 KiB, which no longer fits 32 bits.
    const Case cases[] = {
        {0, 100, {0, 0, 0}},
        {1, 0, {0, 0, 0}},
        {4095, 1, {0, 0, 0}},
        {4096, 10, {4096, 0, 0}},
        {20000, 5, {16384, 16384, 0}},
        {65535, 65536, {61440, 49152, 0}},
        {65536, 0, {65536, 65536, 65536}},
        {0x12345678, 0x1000, {0x12345000, 0x12344000, 0x12340000}},
        {0xFFFFFFFF, 0xFFFFFFFF, {0xFFFFF000, 0xFFFFC000, 0xFFFF0000}},
    };
    const uint32_t pageSizes[] = {4096, 16384, 65536};
    for (const Case& c : cases) {
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(c.start) + " at pages of " + std::to_string(pageSizes[i]));
            const PageSpan span = pageSpanOf(c.start, c.length, pageSizes[i]);
            EXPECT_EQ(span.start, c.pageStart[i]);
            EXPECT_EQ(span.adjust, c.start - c.pageStart[i]);
            EXPECT_EQ(span.length, c.length + span.adjust);
        }
    }
}

}  // namespace
