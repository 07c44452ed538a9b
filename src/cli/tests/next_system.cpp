// The Next's own system software, run by the program as a user runs it, from cards that
// the test data's make-card.sh writes (one FAT32 partition, or a volume filling the
// card): the boot ROM, the firmware's video test card on a card without CONFIG.INI,
// NextZXOS's main menu, NextBASIC, the Browser, and --load through NextZXOS's loader.
// Each check reads the text of the ULA screen in a --screenshot against the machine's
// own font. The cards are made once per test run (NextCards.Made, the fixture of the
// others); the first boot to the menu leaves the configured card and a savestate at the
// menu, from which the others start, so that only one test pays for the whole boot.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/tests/helpers.hpp"
#include "test_support/png_screen.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::cli {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// The firmware's test card waits in a busy loop from about frame 140; NextZXOS's menu
// is up and still by about frame 1,500 of a first boot and some 350 frames after a
// configured card's start.
constexpr uint32_t kTestCardFrame = 300;
constexpr uint32_t kMenuBy = 2000;

const fs::path kCards = KORVALE_NEXT_CARDS;

#define NEXT_DATA(var)                                                                                 \
    KORVALE_REQUIRE_TESTDATA(var##_root);                                                              \
    const fs::path var = var##_root / "next";                                                          \
    if (!fs::exists(var / "tbblue_loader.rom") || !fs::is_directory(var / "system"))                   \
        GTEST_SKIP() << "test data not found: " << (var / "tbblue_loader.rom").string() << " and " \
                     << (var / "system").string();

// The font of the machine's own 48K BASIC ROM, the last 16 KiB of the Next's ROM.
std::vector<uint8_t> next_font(const fs::path& data) {
    std::ifstream in(data / "system/machines/next/enNextZX.rom", std::ios::binary);
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.size() != 65536) return {};
    return std::vector<uint8_t>(rom.begin() + 0xC000 + test_support::kRomFontAddress,
                                rom.begin() + 0xC000 + test_support::kRomFontAddress + test_support::kFontBytes);
}

std::string screen_of(const fs::path& png, const fs::path& data) {
    const auto decoded = test_support::decode_png(png);
    if (!decoded) return "(no picture)";
    std::string joined;
    for (const std::string& row : test_support::next_picture_text(*decoded, next_font(data))) joined += row + "\n";
    return joined;
}

}  // namespace
}  // namespace korvale::cli

namespace korvale::cli::testing {
namespace {

// A shell command line (make-card.sh, mtools), its output kept.
RunResult run_shell(const std::string& command) {
    RunResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace
}  // namespace korvale::cli::testing

namespace korvale::cli {
namespace {

struct Capture {
    testing::RunResult run;
    std::string screen;  // the ULA screen's text at the end of the run
};

// One headless run of the Next with the test data's boot ROM, to a screenshot.
Capture capture(const fs::path& data, const TempFolder& tmp, const std::string& board, const fs::path& card,
                uint32_t frames, std::vector<std::string> extra) {
    const fs::path shot = tmp / "screen.png";
    std::vector<std::string> args = {"--config", (tmp / "config.json").string(), "--roms-dir", data.string(),
                                     "--machine", "next", "--board", board, "--sd", card.string(),
                                     "--screenshot", shot.string(), "--screenshot-frames", std::to_string(frames)};
    args.insert(args.end(), extra.begin(), extra.end());
    Capture c;
    c.run = testing::wait_program(
        testing::start_program(args, tmp, {"HOME=" + tmp.path().string(), "KORVALE_LOG_STYLE=never"}),
        std::chrono::seconds(1500));
    c.screen = screen_of(shot, data);
    return c;
}

bool shows(const std::string& screen, std::initializer_list<const char*> words) {
    return std::all_of(words.begin(), words.end(), [&](const char* w) { return screen.find(w) != std::string::npos; });
}

std::string mtype(const fs::path& card, bool bare, const std::string& path) {
    const std::string image = card.string() + (bare ? "" : "@@1M");
    const testing::RunResult r = testing::run_shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '::" + path + "'");
    return r.status == 0 ? r.out : "";
}

// ---- the cards --------------------------------------------------------------------

TEST(NextCards, Made) {
    NEXT_DATA(data);
    for (const char* tool : {"mcopy", "mkfs.fat", "sfdisk"})
        if (testing::run_shell(fmt::format("command -v {} || test -x /usr/sbin/{} || test -x /sbin/{}", tool, tool,
                                           tool))
                .status != 0)
            GTEST_SKIP() << tool << " is not installed (make-card.sh needs mtools, dosfstools and fdisk)";
    fs::create_directories(kCards);
    for (const auto& [layout, flag] : {std::pair{"part", ""}, std::pair{"bare", "--bare "}}) {
        const fs::path img = kCards / fmt::format("{}.img", layout);
        const testing::RunResult r = testing::run_shell(fmt::format(
            "PATH=\"$PATH:/usr/sbin:/sbin\" bash '{}' {}'{}' 128", (data / "make-card.sh").string(), flag, img.string()));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(fs::exists(img)) << img;
    }
}

// ---- the first boot: video test card, ENTER, y, the menu -----------------------

struct FirstBoot {
    const char* name;
    const char* board;
    const char* layout;
    const char* mode_keys;  // before ENTER at the test card: V for the VGA modes
    const char* timing;     // what CONFIG.INI records for the mode chosen
};

class NextFirstBoot : public ::testing::TestWithParam<FirstBoot> {};

// The card has no CONFIG.INI: the firmware shows its video test card; ENTER and `y`
// choose the mode, it writes CONFIG.INI and resets, and the boot ROM starts the card
// afresh without waiting for the write to reach the disk. NextZXOS then comes up to
// its main menu. The card is written as a user's is (no --sd-ro).
TEST_P(NextFirstBoot, ComesUpToTheNextZxosMenu) {
    const FirstBoot& b = GetParam();
    NEXT_DATA(data);
    const bool bare = std::string_view(b.layout) == "bare";
    const fs::path made = kCards / fmt::format("{}.img", b.layout);
    if (!fs::exists(made)) GTEST_SKIP() << made.string() << " was not made (NextCards.Made)";
    TempFolder tmp;
    const fs::path card = tmp / "card.img";
    fs::copy_file(made, card);
    std::string keys;
    uint32_t at = kTestCardFrame;
    for (const char* k = b.mode_keys; *k; ++k, at += 30) keys += fmt::format("{}:{} ", at, *k);
    keys += fmt::format("{}:enter {}:y", at, at + 30);
    const fs::path state = tmp / "menu.kvst";
    const Capture c = capture(data, tmp, b.board, card, kMenuBy, {"--keys", keys, "--savestate", state.string()});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_TRUE(shows(c.screen, {"NextZXOS", "Browser", "NextBASIC"})) << b.name << ":\n" << c.screen << c.run.err;
    const std::string config = mtype(card, bare, "/machines/next/config.ini");
    EXPECT_NE(config.find(b.timing), std::string::npos) << b.name << ": CONFIG.INI holds\n" << config;
    // The KS2 boot on the partitioned card is where the others start from.
    if (std::string_view(b.name) == "ks2_part") {
        fs::copy_file(card, kCards / "configured.img", fs::copy_options::overwrite_existing);
        fs::copy_file(state, kCards / "menu.kvst", fs::copy_options::overwrite_existing);
    }
}

const FirstBoot kFirstBoots[] = {
    {"ks2_part", "ks2", "part", "", "timing=7"},
    {"ks2_bare", "ks2", "bare", "", "timing=7"},
    {"ks2_vga0", "ks2", "part", "v", "timing=0"},
    {"ks1_bare", "ks1", "bare", "", "timing=7"},
};
INSTANTIATE_TEST_SUITE_P(Cards, NextFirstBoot, ::testing::ValuesIn(kFirstBoots),
                         [](const ::testing::TestParamInfo<FirstBoot>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace korvale::cli
