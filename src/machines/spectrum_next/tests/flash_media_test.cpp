/*
 * Checks how pages changed in the in-memory flash reach the image file at the end of a frame. Each
 * test attaches a temporary file, changes pages through one helper and calls next_frame_end, then
 * compares the file, the write counter or the media status. A page whose write failed keeps its
 * dirty flag, which is what makes a later frame try again.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/resource.h>

#include "base/log.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using test_support::TempFolder;
using Bytes = std::vector<uint8_t>;

// Page p is the 4096 bytes from p * 4096, so page 5 starts at 20480. Its first byte becomes the
// page's own number, which shows in the file which page landed where; marking that one byte is
// enough to have the page written.
void dirty_pages(SpectrumNext& m, std::initializer_list<uint32_t> pages) {
    for (uint32_t p : pages) {
        m.spi.flash.image[size_t(p) * 4096] = uint8_t(p);
        next::flash_mark_dirty(m.spi.flash, p * 4096, p * 4096 + 1);
    }
}

TEST(NextFlashMedia, AdjacentDirtyPagesGoOutAsOneWrite) {
    TempFolder folder;
    const auto path = folder.bytes("f.img", Bytes(48 * 1024, 0xEE));
    auto m = bare(Board::Ks1);
    ASSERT_TRUE(m->attach_flash(path, false));
    // Pages 5 to 7 touch and form one range; the clean page 8 splits off page 9, which makes two.
    dirty_pages(*m, {5, 6, 7, 9});
    m->next_frame_end(0);
    EXPECT_EQ(m->flash_media.ranges_written(), 2u);
    const Bytes file = platform::read_file(path).value();
    ASSERT_EQ(file.size(), 48u * 1024);
    for (uint32_t p : {5u, 6u, 7u, 9u}) EXPECT_EQ(file[p * 4096], p);
    EXPECT_EQ(file[8 * 4096], 0xEE) << "page 8 was not written";
    m->next_frame_end(0);
    EXPECT_EQ(m->flash_media.ranges_written(), 2u) << "nothing dirty, nothing written";
}

// An image whose mode forbids writing is never written, for root as for anyone: asked
// for writable, the flash runs write-protected with a log line instead of failing.
TEST(NextFlashMedia, AReadOnlyImageRunsWriteProtected) {
    TempFolder folder;
    const auto path = folder.bytes("f.img", Bytes(48 * 1024, 0xEE));
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    logging::CaptureSink log;
    auto m = bare(Board::Ks1);
    ASSERT_TRUE(m->attach_flash(path, false));
    EXPECT_FALSE(m->flash_media.writable());
    const auto info = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        fmt::format("flash: {} is read-only; the flash runs write-protected", path.string())),
              info.end());
    dirty_pages(*m, {5});
    m->next_frame_end(0);
    EXPECT_EQ(platform::read_file(path).value(), Bytes(48 * 1024, 0xEE));
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0444));
}

// A write the file system refuses (here the file-size limit) keeps its pages dirty, shows
// in the media status, and reaches the file at a later frame once writing works again.
TEST(NextFlashMedia, AFailedWriteStaysDirtyAndIsTriedAgain) {
    TempFolder folder;
    logging::CaptureSink log(logging::Level::Error);
    const auto path = folder.bytes("f.img", Bytes(8192, 0xEE));
    auto m = bare(Board::Ks1);
    ASSERT_TRUE(m->attach_flash(path, false));
    dirty_pages(*m, {6});

    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit; ignored, it lets the
    // write fail with an error instead.
    const sighandler_t prior = signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = old;
    // Page 6 starts at 24576, beyond this limit. Only the soft limit drops, so it can be raised
    // again without privileges.
    low.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    for (int i = 0; i < 3; ++i) m->next_frame_end(0);
    const auto status = media_status_json(*m);
    // The limit covers the whole process, so it is lifted before the checks; the status was taken
    // while writes still failed.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, prior);

    EXPECT_EQ(m->spi.flash.dirty[6], 1) << "still dirty";
    EXPECT_EQ(log.messages(logging::Level::Error).size(), 1u) << "logged once while it keeps failing";
    EXPECT_EQ(status["flash"]["mode"], "writable");
    EXPECT_TRUE(status["flash"]["write_error"].is_string()) << status.dump();
    m->next_frame_end(0);
    EXPECT_EQ(m->spi.flash.dirty[6], 0);
    EXPECT_TRUE(media_status_json(*m)["flash"]["write_error"].is_null());
    const Bytes file = platform::read_file(path).value();
    // Writing page 6 extended the 8192-byte file to that page's end, 28672 bytes.
    ASSERT_EQ(file.size(), 7u * 4096);
    EXPECT_EQ(file[6 * 4096], 6);
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
