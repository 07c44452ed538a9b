// The Next's configuration flash and savestates as a user meets them: a headless run of
// a boot ROM that erases and programs flash page 3 with --flash, and runs split by a
// savestate that match one run straight through.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "cli/tests/helpers.hpp"
#include "platform/file.hpp"

namespace korvale::cli {
namespace {

using testing::RunResult;
using testing::TempFolder;
using Bytes = std::vector<uint8_t>;

using testing::kNextTestRoms;
// Byte offset of page 3 with pages of 4096 bytes: 3 * 4096 = 12288, so the page ends just before
// 16384.
constexpr size_t kPage3 = 3 * 4096;
// 16 characters at the start of the page, which leaves 4080 bytes that must read 0xFF.
const std::string kMessage = "KORVALE FLASH OK";

// Written to be polled while the program runs: a failed read or a short file means "not yet" and
// is no test failure. The images start as zeroes and programming flash can only clear bits, so
// 0xFF after the message proves that the page was erased first.
bool page3_programmed(const std::filesystem::path& path) {
    const auto bytes = platform::read_file(path);
    if (!bytes || bytes->size() < kPage3 + 4096) return false;
    if (std::string(bytes->begin() + kPage3, bytes->begin() + kPage3 + ptrdiff_t(kMessage.size())) != kMessage)
        return false;
    // The rest of the page was erased.
    return std::all_of(bytes->begin() + kPage3 + ptrdiff_t(kMessage.size()), bytes->begin() + kPage3 + 4096,
                       [](uint8_t b) { return b == 0xFF; });
}

// Arguments shared by the runs here. Settings and ROMs come from the scratch folder, and `frames`
// sets how long the run lasts. Runs whose pictures are compared need different names for them.
std::vector<std::string> next_run(const TempFolder& tmp, const std::filesystem::path& roms, uint32_t frames,
                                  const std::string& picture = "s.png") {
    return {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "next", "--board", "ks3",
            "--screenshot", (tmp / picture).string(), "--screenshot-frames", std::to_string(frames)};
}

std::vector<std::string> with(std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
}

// SIGKILL leaves the program no chance to write anything on its way out, so the page must reach
// the file while the guest is still running.
TEST(NextFlash, APageTheGuestProgramsIsInTheFileWhileItRunsAndAfterAKill) {
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(kNextTestRoms / "next_flash.rom", roms / "tbblue_loader.rom");
    const auto flash = tmp.bytes("f.img", Bytes(64 * 1024, 0x00));
    const std::vector<std::string> env = {"HOME=" + tmp.folder("home").string()};

    // A million frames keep the run from ending by itself before the page is seen.
    auto started = testing::start_program(with(next_run(tmp, roms, 1'000'000), {"--flash", flash.string()}), tmp, env);
    ASSERT_GT(started.pid, 0);
    bool seen = false;
    // At most 6000 waits of 10 ms, about a minute, and the loop stops as soon as the page is
    // there.
    for (int i = 0; i < 6000 && !seen; ++i) {
        seen = page3_programmed(flash);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(started.pid, SIGKILL);
    // Collects the killed process before the ASSERT, so that a failure leaves no child behind and
    // can show its error output.
    const RunResult r = testing::wait_program(started);
    ASSERT_TRUE(seen) << r.err;
    // 128 + 9 = 137, the form wait_program gives to death by a signal; a run that had ended by
    // itself would show its own exit status.
    EXPECT_EQ(r.status, 128 + SIGKILL) << "still running when it was seen";
    EXPECT_TRUE(page3_programmed(flash));
    const Bytes after = platform::read_file(flash).value();
    EXPECT_EQ(after.size(), 64u * 1024);
    // Pages 0 to 2 are still zero, so the erase kept to its own page.
    EXPECT_TRUE(std::all_of(after.begin(), after.begin() + kPage3, [](uint8_t b) { return b == 0; }));

    // Read-only: the run programs its flash in memory and leaves the file as it was.
    const auto ro = tmp.bytes("ro.img", Bytes(64 * 1024, 0x00));
    const RunResult r2 = testing::run_program(with(next_run(tmp, roms, 20), {"--flash", ro.string(), "--flash-ro"}),
                                              tmp, env);
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(platform::read_file(ro).value(), Bytes(64 * 1024, 0x00));
}

// The straight run and the split one each have a flash image of their own, equal at the start. The
// second half must go on with f2 as the first half left it, since the flash files are compared at
// the end too.
TEST(NextFlash, SixtyFramesSavedLoadedAndSixtyMoreMatchAHundredAndTwentyStraight) {
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(kNextTestRoms / "next_flash.rom", roms / "tbblue_loader.rom");
    const std::vector<std::string> env = {"HOME=" + tmp.folder("home").string()};
    const auto f1 = tmp.bytes("f1.img", Bytes(64 * 1024, 0x00));
    const auto f2 = tmp.bytes("f2.img", Bytes(64 * 1024, 0x00));

    // Both states that are compared are written with --savestate-raw; the halfway one uses
    // --savestate and is only loaded again.
    const RunResult straight = testing::run_program(
        with(next_run(tmp, roms, 120, "straight.png"),
             {"--flash", f1.string(), "--savestate-raw", (tmp / "straight.kvst").string()}),
        tmp, env);
    ASSERT_EQ(straight.status, 0) << straight.err;
    const RunResult first = testing::run_program(
        with(next_run(tmp, roms, 60), {"--flash", f2.string(), "--savestate", (tmp / "half.kvst").string()}), tmp,
        env);
    ASSERT_EQ(first.status, 0) << first.err;
    const RunResult second = testing::run_program(
        with(next_run(tmp, roms, 60, "split.png"), {"--flash", f2.string(), "--loadstate", (tmp / "half.kvst").string(),
                                                    "--savestate-raw", (tmp / "split.kvst").string()}),
        tmp, env);
    ASSERT_EQ(second.status, 0) << second.err;

    const Bytes a = platform::read_file(tmp / "straight.kvst").value();
    const Bytes b = platform::read_file(tmp / "split.kvst").value();
    EXPECT_EQ(a.size(), b.size());
    // Compared as a plain bool, so a mismatch prints this message and not the bytes.
    EXPECT_TRUE(a == b) << "the savestates differ";
    EXPECT_EQ(platform::read_file(tmp / "straight.png").value(), platform::read_file(tmp / "split.png").value());
    EXPECT_EQ(platform::read_file(f1).value(), platform::read_file(f2).value());
}

}  // namespace
}  // namespace korvale::cli
