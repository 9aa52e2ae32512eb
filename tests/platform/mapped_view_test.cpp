// Reads through a mapping of a file: the bytes as read_at gives them, past
// the mapped length too, and a file shortened under the mapping read as the
// file service reads it (short), never a signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "platform/file_service.h"
#include "platform/mapped_view.h"
#include "support/platform/temp_dir.h"

namespace vm::platform {
namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST(MappedView, ReadsAsReadAtDoesAndAFileShortenedUnderItReadsShortWithoutASignal) {
    test::TempDir dir;
    const std::string path = dir.file("F");
    const std::vector<uint8_t> bytes = pattern(3 * 4096 + 100);
    test::write_file(path, bytes);
    PosixFileService posix;
    set_files(&posix);
    Handle h = kNoHandle;
    ASSERT_EQ(files().open(path, false, h), 0);
    MappedView view;
    view.map(h);
    ASSERT_TRUE(view.mapped());
    std::vector<uint8_t> buf(200);
    size_t got = 0;
    ASSERT_EQ(view.read(h, 4000, buf.data(), buf.size(), got), 0);
    EXPECT_EQ(got, buf.size());
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 4000));
    // Past the file's end: as read_at gives it, short.
    ASSERT_EQ(view.read(h, bytes.size() - 50, buf.data(), buf.size(), got), 0);
    EXPECT_EQ(got, 50u);
    // Appended since the mapping: read through the service.
    const std::vector<uint8_t> more = pattern(300);
    size_t put = 0;
    ASSERT_EQ(files().write_at(h, bytes.size(), more.data(), more.size(), put), 0);
    ASSERT_EQ(view.read(h, bytes.size(), buf.data(), buf.size(), got), 0);
    EXPECT_EQ(got, buf.size());
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), more.begin()));
    // Shortened by another program to one page: the mapped pages beyond it
    // fault; the read comes back short, as the file holds it.
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ftruncate(other, 4096), 0);
    ::close(other);
    ASSERT_EQ(view.read(h, 2 * 4096, buf.data(), buf.size(), got), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(view.read(h, 4000, buf.data(), buf.size(), got), 0);
    EXPECT_EQ(got, 96u);
    files().close(h);
    set_files(nullptr);
}

TEST(MappedView, GuardedCopyTellsAFaultFromACopy) {
    test::TempDir dir;
    const std::string path = dir.file("G");
    test::write_file(path, pattern(2 * 4096));
    PosixFileService posix;
    set_files(&posix);
    Handle h = kNoHandle;
    ASSERT_EQ(files().open(path, false, h), 0);
    const uint8_t* base = files().map(h, 2 * 4096);
    ASSERT_NE(base, nullptr);
    uint8_t buf[16];
    EXPECT_TRUE(guarded_copy(buf, base + 4096, sizeof buf));
    ASSERT_EQ(::ftruncate(h, 100), 0);
    EXPECT_FALSE(guarded_copy(buf, base + 4096, sizeof buf));  // the page is gone: a fault, caught
    EXPECT_TRUE(guarded_copy(buf, base, sizeof buf));          // the first page is still there
    ::munmap(const_cast<uint8_t*>(base), 2 * 4096);
    files().close(h);
    set_files(nullptr);
}

}  // namespace
}  // namespace vm::platform
