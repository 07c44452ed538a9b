// A card's acknowledged writes survive the sudden death of the process that made them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "test_support/temp_folder.hpp"
#include "platform/file.hpp"
#include "sdcard/open.hpp"
#include "sdcard/tests/helpers.hpp"

namespace korvale::sdcard {
namespace {

using namespace sdtest;
using korvale::test_support::TempFolder;

constexpr uint32_t kSectors = 2000;

// Writes every sector through the card's byte exchange, reporting each one the card
// acknowledged with 0x05 on the pipe. Runs in the child; never returns.
[[noreturn]] void write_all(const std::filesystem::path& img, int report) {
    auto card = open_image(img, false);
    if (!card) _exit(2);
    for (uint32_t n = 0; n < kSectors; ++n) {
        transfer(*card, cat({cmd(24, n), ff(3), {0xFE}, sector_bytes(n, 0x3C), {0, 0}}));
        if (card->exchange_byte(0xFF) != 0x05) _exit(3);
        // Busy bytes until the card is ready again (a flush may be running).
        for (int i = 0; i < 1'000'000 && card->exchange_byte(0xFF) != 0xFF; ++i) {
        }
        if (::write(report, &n, sizeof n) != sizeof n) _exit(4);
    }
    _exit(0);
}

TEST(SdKill, AcknowledgedSectorsAreInTheFile) {
    TempFolder dir("sdkill");
    const auto img = dir / "card.img";
    write_file(img, Bytes(size_t{2048} * 512, 0));
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const uint32_t kill_after = std::uniform_int_distribution<uint32_t>(1, kSectors - 1)(rng);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        write_all(img, fds[1]);
    }
    ::close(fds[1]);
    std::vector<uint32_t> acked;
    uint32_t n;
    while (::read(fds[0], &n, sizeof n) == sizeof n) {
        acked.push_back(n);
        if (acked.size() == kill_after) ::kill(child, SIGKILL);
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    ASSERT_GE(acked.size(), kill_after);

    auto file = platform::File::open(img, platform::File::Mode::Read);
    ASSERT_TRUE(file);
    Bytes got(512);
    for (uint32_t s : acked) {
        ASSERT_TRUE(file->read_exact_at(uint64_t{s} * 512, got));
        ASSERT_EQ(got, sector_bytes(s, 0x3C)) << "sector " << s << " was acknowledged but is not in the file";
    }
}

}  // namespace
}  // namespace korvale::sdcard
