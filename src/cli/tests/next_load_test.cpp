// The Next's --load end to end: the first start boots from the card, caches the settled
// boot and loads the program; the second restores the cached boot and loads at once.
#include <csignal>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "cli/tests/helpers.hpp"
#include "test_support/next_stand_in_rom.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::cli {
namespace {

using test_support::TempFolder;

// A .nex file with bank 5 only, which starts at a loop in it.
std::vector<uint8_t> small_nex() {
    std::vector<uint8_t> f(512 + 0x4000, 0);
    f[0] = 'N', f[1] = 'e', f[2] = 'x', f[3] = 't', f[4] = 'V', f[5] = '1', f[6] = '.', f[7] = '2';
    f[9] = 1;                   // one bank
    f[14] = 0x00, f[15] = 0x60;  // PC 0x6000
    f[18 + 5] = 1;
    f[512 + 0x2000] = 0x18, f[512 + 0x2001] = 0xFE;  // JR $
    return f;
}

// Runs the headless Next until its log holds `until` (or a minute passes), then stops it.
testing::RunResult run_until(const std::vector<std::string>& args, const TempFolder& tmp, const std::string& until) {
    const testing::Started s = testing::start_program(args, tmp, {"HOME=" + (tmp / "home").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           test_support::read_text(s.err_path).find(until) == std::string::npos &&
           test_support::read_text(s.err_path).find("cannot start") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(s.pid, SIGTERM);
    return testing::wait_program(s);
}

TEST(DeferredLoad, TheNextCachesItsSettledBootAndReusesIt) {
    TempFolder tmp;
    tmp.folder("home");
    const auto roms = tmp.folder("roms");
    const auto card = tmp / "card.img";
    std::filesystem::resize_file(tmp.sized_file("card.img", 0), 64u << 20);
    const auto game = tmp.bytes("game.nex", small_nex());
    const std::vector<std::string> args = {"--config",    (tmp / "c.json").string(), "--roms-dir", roms.string(),
                                           "--machine",   "next",   "--headless", "--sd",    card.string(),
                                           "--load",      game.string(),            "--max-boot-frames", "150"};

    // A boot ROM that hands over and runs through its memory never goes idle: what it
    // leaves at the bound is not a boot to come back to, so nothing is cached.
    tmp.bytes("roms/tbblue_loader.rom", test_support::next_stand_in_rom(test_support::StandIn::Restless));
    const testing::RunResult restless = run_until(args, tmp, "boot frames");
    EXPECT_NE(restless.err.find("--load: loaded " + game.string() + " after 150 boot frames"), std::string::npos)
        << restless.err;
    EXPECT_EQ(restless.err.find("boot state: cached"), std::string::npos) << restless.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "boot-states")) << "a boot that never went idle is not cached";

    // One that sits in a loop goes idle at once, takes ENTER and is idle again.
    tmp.bytes("roms/tbblue_loader.rom", test_support::next_stand_in_rom(test_support::StandIn::Still));
    const testing::RunResult first = run_until(args, tmp, "boot frames");
    EXPECT_EQ(first.status, 0) << first.err;
    std::smatch cached;
    ASSERT_TRUE(std::regex_search(first.err, cached, std::regex("boot state: cached (\\S+) \\(([0-9]+) KB\\)")))
        << first.err;
    const std::filesystem::path state = cached[1].str();
    EXPECT_EQ(state.parent_path(), tmp / "boot-states");
    EXPECT_TRUE(std::regex_match(state.filename().string(), std::regex("[0-9a-f]{16}\\.state")));
    EXPECT_NE(first.err.find("--load: loaded " + game.string() + " after 109 boot frames"), std::string::npos)
        << first.err;

    const testing::RunResult second = run_until(args, tmp, "cached boot state");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("boot state: reusing " + state.string()), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("--load: " + game.string() + " started from the cached boot state"), std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("boot frames"), std::string::npos) << "no boot the second time";

    // --no-boot-cache neither reads nor writes the cache: the file stays as it is.
    const auto written = std::filesystem::last_write_time(state);
    std::vector<std::string> uncached = args;
    uncached.push_back("--no-boot-cache");
    const testing::RunResult third = run_until(uncached, tmp, "boot frames");
    EXPECT_EQ(third.err.find("boot state:"), std::string::npos) << third.err;
    EXPECT_NE(third.err.find("--load: booting NextZXOS, then loading " + game.string() + " once it settles"),
              std::string::npos)
        << third.err;
    EXPECT_EQ(std::filesystem::last_write_time(state), written);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "boot-states"), {}), 1);
}

}  // namespace
}  // namespace korvale::cli
