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
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/tests/helpers.hpp"
#include "test_support/nex_writer.hpp"
#include "test_support/png_screen.hpp"
#include "test_support/screen_text.hpp"
#include "test_support/shell.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::cli {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// The firmware's video test card is up by frame 100; NextZXOS's welcome pages of a
// first start by frame 550 whichever mode was chosen, and its main menu some 150
// frames after SPACE. Few frames: the checks run under the sanitizers too.
constexpr uint32_t kTestCardFrame = 100;
constexpr uint32_t kWelcomeFrame = 560;
constexpr uint32_t kMenuBy = 800;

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

// 96 glyphs a program carries for its own text, at `at` in its file.
std::vector<uint8_t> program_font(const fs::path& program, size_t at) {
    std::ifstream in(program, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < at + test_support::kFontBytes) return {};
    return std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + test_support::kFontBytes));
}

std::string screen_of(const fs::path& png, const std::vector<uint8_t>& font) {
    const auto decoded = test_support::decode_png(png);
    if (!decoded) return "(no picture)";
    std::string joined;
    for (const std::string& row : test_support::next_picture_text(*decoded, font)) joined += row + "\n";
    return joined;
}

using test_support::run_shell;
using test_support::ShellRun;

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
    c.screen = screen_of(shot, next_font(data));
    return c;
}

bool shows(const std::string& screen, std::initializer_list<const char*> words) {
    return std::all_of(words.begin(), words.end(), [&](const char* w) { return screen.find(w) != std::string::npos; });
}

std::string mtype(const fs::path& card, bool bare, const std::string& path) {
    const std::string image = card.string() + (bare ? "" : "@@1M");
    const ShellRun r = run_shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '::" + path + "'");
    return r.status == 0 ? r.output : "";
}

// ---- the cards --------------------------------------------------------------------

TEST(NextCards, Made) {
    NEXT_DATA(data);
    for (const char* tool : {"mcopy", "mkfs.fat", "sfdisk"})
        if (run_shell(fmt::format("command -v {} || test -x /usr/sbin/{} || test -x /sbin/{}", tool, tool,
                                           tool))
                .status != 0)
            GTEST_SKIP() << tool << " is not installed (make-card.sh needs mtools, dosfstools and fdisk)";
    // A fresh run: the boot states cached by the last one belong to cards made then.
    fs::remove_all(kCards);
    fs::create_directories(kCards);
    for (const auto& [layout, flag] : {std::pair{"part", ""}, std::pair{"bare", "--bare "}}) {
        const fs::path img = kCards / fmt::format("{}.img", layout);
        const ShellRun r = run_shell(fmt::format(
            "PATH=\"$PATH:/usr/sbin:/sbin\" bash '{}' {}'{}' 128", (data / "make-card.sh").string(), flag, img.string()));
        ASSERT_EQ(r.status, 0) << r.output;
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
    friend void PrintTo(const FirstBoot& b, std::ostream* os) { *os << b.name; }
};

class NextFirstBoot : public ::testing::TestWithParam<FirstBoot> {};

// The card has no CONFIG.INI: the firmware shows its video test card; ENTER and `y`
// choose the mode, it writes CONFIG.INI and resets, and the boot ROM starts the card
// afresh without waiting for the write to reach the disk. NextZXOS then shows its
// welcome pages, and SPACE its main menu. The card is written as a user's is (no
// --sd-ro).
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
    keys += fmt::format("{}:enter {}:y {}:space", at, at + 30, kWelcomeFrame);
    const fs::path state = tmp / "menu.kvst";
    const Capture c = capture(data, tmp, b.board, card, kMenuBy, {"--keys", keys, "--savestate", state.string()});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_TRUE(shows(c.screen, {"NextZXOS", "Browser", "NextBASIC"})) << b.name << ":\n" << c.screen << c.run.err;
    const std::string config = mtype(card, bare, "/machines/next/config.ini");
    EXPECT_NE(config.find(b.timing), std::string::npos) << b.name << ": CONFIG.INI holds\n" << config;
    // The KS2 boots are where the others start from.
    if (std::string_view(b.name) == "ks2_part") {
        fs::copy_file(card, kCards / "configured.img", fs::copy_options::overwrite_existing);
        fs::copy_file(state, kCards / "menu.kvst", fs::copy_options::overwrite_existing);
    }
    if (std::string_view(b.name) == "ks2_bare")
        fs::copy_file(card, kCards / "configured-bare.img", fs::copy_options::overwrite_existing);
}

// Firmware 1.43 knows the boards with ids 0 to 2; a KS3 (id 3) is stopped once the mode
// is chosen, as that firmware stops on the newer board. The card is only read.
TEST(NextFirmware, StopsAKs3WithItsBoardId) {
    NEXT_DATA(data);
    const fs::path made = kCards / "part.img";
    if (!fs::exists(made)) GTEST_SKIP() << made.string() << " was not made (NextCards.Made)";
    TempFolder tmp;
    const Capture c = capture(data, tmp, "ks3", made, 400,
                              {"--sd-ro", "--keys", fmt::format("{}:enter {}:y", kTestCardFrame, kTestCardFrame + 30)});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_TRUE(shows(c.screen, {"Unknown board id: 0x03"})) << c.screen;
}

// A --load on a Next whose boot stops in the firmware is refused, not written over the
// firmware's screen: the capture ends in an error that names the program and says what
// to do. A card without CONFIG.INI stops at the video test card; a KS3 with the
// distribution's firmware at its board id. The cards are only read.
TEST(NextFirmware, ALoadWaitsForNextZxosNotTheFirmwaresStops) {
    NEXT_DATA(data);
    // The test card's modes cycle and never stand still: the bound ends that wait, held
    // short here; the KS3's stop stands still within 100 frames.
    struct Case { const char* board; const char* card; const char* bound; const char* advice; };
    const Case cases[] = {
        {"ks2", "part.img", "150", "answer it once with ENTER and then Y"},
        {"ks3", "configured.img", "1300", "choose board KS2 (--board ks2)"},
    };
    for (const Case& c : cases) {
        const fs::path card = kCards / c.card;
        if (!fs::exists(card)) GTEST_SKIP() << card.string() << " was not made (NextCards.Made and the KS2 boot)";
        TempFolder tmp;
        const fs::path program = tmp.bytes("game.nex", test_support::nex_program({}));
        const Capture run = capture(data, tmp, c.board, card, 10,
                                    {"--sd-ro", "--max-boot-frames", c.bound, "--load", program.string()});
        EXPECT_NE(run.run.status, 0) << c.board << ":\n" << run.run.err;
        EXPECT_NE(run.run.err.find("--load " + program.string() + ": not loaded after"), std::string::npos)
            << run.run.err;
        EXPECT_NE(run.run.err.find(c.advice), std::string::npos) << run.run.err;
        EXPECT_EQ(run.run.err.find("injecting anyway"), std::string::npos) << run.run.err;
    }
}

// ---- from the menu ------------------------------------------------------------------

// The configured card and the savestate at the menu that the KS2 boot left; the card is
// only read from here on, so the tests may share it (and its cached boot).
#define FROM_THE_MENU(data)                                                                           \
    NEXT_DATA(data);                                                                                  \
    if (!fs::exists(kCards / "configured.img") || !fs::exists(kCards / "menu.kvst"))                  \
        GTEST_SKIP() << "the KS2 boot to the menu left no card and savestate in " << kCards.string(); \
    TempFolder tmp

// Typed one key every 15 frames from `first`, each held for 8.
std::string typed(uint32_t first, std::initializer_list<const char*> keys) {
    std::string out;
    for (const char* k : keys) out += fmt::format("{}:{} ", first, k), first += 15;
    return out;
}

TEST(NextFromTheMenu, NextBasicPrintsOnePlusOne) {
    FROM_THE_MENU(data);
    // N on the menu starts NextBASIC; the line is typed letter by letter (no keywords).
    // The savestate was taken at frame kMenuBy, where the frame counter resumes.
    const std::string keys = typed(kMenuBy + 10, {"n"}) +
                             typed(kMenuBy + 60, {"p", "r", "i", "n", "t", "space", "1", "sym+k", "1", "enter"});
    const Capture c = capture(data, tmp, "ks2", kCards / "configured.img", 300,
                              {"--sd-ro", "--loadstate", (kCards / "menu.kvst").string(), "--keys", keys});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    std::vector<std::string> rows;
    for (size_t at = 0, end; (end = c.screen.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(c.screen.substr(at, end - at));
    ASSERT_FALSE(rows.empty()) << c.run.err;
    EXPECT_EQ(rows[0], "2") << c.screen;
    EXPECT_TRUE(shows(c.screen, {"0 OK, 0:1"})) << c.screen;
}

// The Browser's narrow text: 51 cells of 5 display pixels a row, each cell's bits with
// its most frequent colour as paper; a blank cell is all zero.
using Cell = std::array<uint8_t, 8>;
std::vector<Cell> narrow_cells(const test_support::DecodedPng& png, uint32_t row) {
    std::vector<Cell> cells(51);
    auto pixel = [&](uint32_t x, uint32_t y) {
        const size_t at = (size_t(32 + row * 8 + y) * png.width + 64 + 2 * x) * 3;
        return uint32_t(png.rgb[at]) << 16 | uint32_t(png.rgb[at + 1]) << 8 | png.rgb[at + 2];
    };
    for (uint32_t c = 0; c < cells.size(); ++c) {
        std::map<uint32_t, int> counts;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 5; ++x) ++counts[pixel(c * 5 + x, y)];
        const uint32_t paper = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                   return a.second < b.second;
                               })->first;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                if (pixel(c * 5 + x, y) != paper) cells[c][y] |= uint8_t(0x10 >> x);
    }
    return cells;
}

// B on the menu opens the Browser on the card's root: one row per entry, in name order
// from the third row on, a folder's row ending in the "<DIR>" mark. The rows are read
// as the card's own listing (the system folder the card was made from): how many, and
// which carry the mark, the first row's mark (DOT, a folder) standing for all.
TEST(NextFromTheMenu, TheBrowserListsTheCardsRoot) {
    FROM_THE_MENU(data);
    std::vector<std::pair<std::string, bool>> root;
    for (const auto& e : fs::directory_iterator(data / "system")) {
        std::string name = e.path().filename().string();
        for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        root.emplace_back(name, e.is_directory());
    }
    std::sort(root.begin(), root.end());
    std::string expected;
    for (const auto& [name, folder] : root) expected += folder ? 'D' : 'F';
    ASSERT_EQ(expected.substr(0, 1), "D") << "the first entry of the system folder is dot/";

    const Capture c = capture(data, tmp, "ks2", kCards / "configured.img", 200,
                              {"--sd-ro", "--loadstate", (kCards / "menu.kvst").string(), "--keys",
                               typed(kMenuBy + 10, {"b"})});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    const auto png = test_support::decode_png(tmp / "screen.png");
    ASSERT_TRUE(png && png->width == 640 && png->height == 256);
    const Cell blank{};
    const std::vector<Cell> first = narrow_cells(*png, 2);
    const std::vector<Cell> mark(first.end() - 5, first.end());
    ASSERT_NE(mark.back(), blank) << "no <DIR> mark at the end of the first row";
    std::string listed;
    for (uint32_t row = 2; row < 24; ++row) {
        const std::vector<Cell> cells = narrow_cells(*png, row);
        if (std::all_of(cells.begin(), cells.end(), [&](const Cell& x) { return x == blank; })) break;
        listed += std::equal(mark.begin(), mark.end(), cells.end() - 5) ? 'D' : 'F';
    }
    EXPECT_EQ(listed, expected) << "D: a folder's row, F: a file's";
}

// ---- --load through the Next's loader ---------------------------------------------

struct Load {
    const char* name;
    const char* program;  // under system/
    const char* route;
    const char* shown;    // text the program puts on the screen
    size_t font_at;       // where in the program's file its own font lies
    const char* logged;   // how the load was reported
    const char* card = "configured.img";
    friend void PrintTo(const Load& l, std::ostream* os) { *os << l.name; }
};

class NextLoad : public ::testing::TestWithParam<Load> {};

// A program given with --load starts on the booted NextZXOS, written into memory or
// through .nexload from the card, and its start is logged; no loader error follows.
TEST_P(NextLoad, StartsAfterTheBoot) {
    const Load& l = GetParam();
    FROM_THE_MENU(data);
    const fs::path card = kCards / l.card;
    if (!fs::exists(card)) GTEST_SKIP() << "the KS2 boot left no " << card.string();
    // The boot cache beside the cards: the first load boots, the others restore it.
    const fs::path config = kCards / "config.json";
    const fs::path shot = tmp / "screen.png";
    const std::vector<std::string> args = {
        "--config", config.string(), "--roms-dir", data.string(), "--machine", "next", "--board", "ks2",
        "--sd", card.string(), "--sd-ro", "--load", (data / "system" / l.program).string(),
        "--nex-route", l.route, "--screenshot", shot.string(), "--screenshot-frames", "150"};
    const testing::RunResult r = testing::wait_program(
        testing::start_program(args, tmp, {"HOME=" + tmp.path().string(), "KORVALE_LOG_STYLE=never"}),
        std::chrono::seconds(1500));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string screen = screen_of(shot, program_font(data / "system" / l.program, l.font_at));
    EXPECT_TRUE(shows(screen, {l.shown})) << l.name << ":\n" << screen << r.err;
    EXPECT_NE(r.err.find(l.logged), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find("boot frames") != std::string::npos ||
                r.err.find("started from the cached boot state") != std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("never went idle"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("esxDOS error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERR_NR"), std::string::npos) << r.err;
}

const Load kLoads[] = {
    {"nex_inject", "tools/dev/TileEditor/TileEditor.nex", "inject", "0000 Map=00,00", 27867, ".nex loaded: PC="},
    {"nex_nexload", "tools/dev/TileEditor/TileEditor.nex", "nexload", "0000 Map=00,00", 27867,
     "loads through .nexload from /tmp/TileEditor.nex"},
    {"sna_extras", "extras/keyboardtester/KeyboardTester.sna", "auto", "Keyboard Tester", 18234, "--load: "},
    // The card without a partition table takes the program as NextZXOS reads it.
    {"nex_nexload_bare", "tools/dev/TileEditor/TileEditor.nex", "nexload", "0000 Map=00,00", 27867,
     "loads through .nexload from /tmp/TileEditor.nex", "configured-bare.img"},
};
INSTANTIATE_TEST_SUITE_P(Programs, NextLoad, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<Load>& i) { return std::string(i.param.name); });

// ---- a .nex program by both roads ------------------------------------------------

// One run from the cached boot with the program loaded by `route`: the picture and the
// machine's state at its end.
struct RoadRun {
    testing::RunResult run;
    std::optional<test_support::DecodedPng> picture;
    std::string state;  // the state as JSON
};
RoadRun by_road(const fs::path& data, const TempFolder& tmp, const fs::path& program, const std::string& route,
                uint32_t frames) {
    const fs::path shot = tmp / (route + ".png"), state = tmp / (route + ".json");
    const std::vector<std::string> args = {
        "--config", (kCards / "config.json").string(), "--roms-dir", data.string(), "--machine", "next",
        "--board", "ks2", "--sd", (kCards / "configured.img").string(), "--sd-ro", "--load", program.string(),
        "--nex-route", route, "--screenshot", shot.string(), "--screenshot-frames", std::to_string(frames),
        "--state-json", state.string()};
    RoadRun r;
    r.run = testing::wait_program(
        testing::start_program(args, tmp, {"HOME=" + tmp.path().string(), "KORVALE_LOG_STYLE=never"}),
        std::chrono::seconds(1500));
    r.picture = test_support::decode_png(shot);
    std::ifstream in(state);
    r.state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// The number a field of the state holds, found by its name after `within` (the first
// occurrence of both); -1 when it is not there.
long state_field(const std::string& state, const std::string& within, const std::string& name) {
    const size_t from = state.find("\"" + within + "\"");
    if (from == std::string::npos) return -1;
    const size_t at = state.find("\"" + name + "\":", from);
    if (at == std::string::npos) return -1;
    size_t v = at + name.size() + 3;
    while (v < state.size() && state[v] == ' ') ++v;
    if (state.compare(v, 4, "true") == 0) return 1;
    if (state.compare(v, 5, "false") == 0) return 0;
    return std::strtol(state.c_str() + v, nullptr, 10);
}

class NexRoads : public ::testing::TestWithParam<test_support::NexScreenChoice> {};

// The test program with each kind of loading screen, written into memory and loaded by
// the card's own .nexload: the same picture and the same start state.
TEST_P(NexRoads, TheDirectLoadShowsWhatTheCardsLoaderShows) {
    const test_support::NexScreenChoice& k = GetParam();
    FROM_THE_MENU(data);
    test_support::NexProgram p;
    p.flags = k.flags, p.flags2 = k.flags2;
    p.file_handle = 0;
    const fs::path program = tmp.bytes(fmt::format("{}.nex", k.name), test_support::nex_program(p));
    const RoadRun direct = by_road(data, tmp, program, "inject", 60);
    const RoadRun card = by_road(data, tmp, program, "nexload", 200);
    ASSERT_EQ(direct.run.status, 0) << direct.run.err;
    ASSERT_EQ(card.run.status, 0) << card.run.err;
    EXPECT_EQ(card.run.err.find("esxDOS error"), std::string::npos) << card.run.err;
    ASSERT_TRUE(direct.picture && card.picture);
    size_t differ = 0;
    for (size_t i = 0; i < direct.picture->rgb.size(); ++i) differ += direct.picture->rgb[i] != card.picture->rgb[i];
    EXPECT_EQ(differ, 0u) << k.name << ": bytes of the pictures that differ";
    for (const char* reg : {"pc", "sp", "iy"})
        EXPECT_EQ(state_field(direct.state, "registers", reg), state_field(card.state, "registers", reg))
            << k.name << ": " << reg;
    for (const char* field : {"interrupt_mode", "iff1"})
        EXPECT_EQ(state_field(direct.state, "registers", field), state_field(card.state, "registers", field))
            << k.name << ": " << field;
    for (const char* field : {"border", "port_ff"})
        EXPECT_EQ(state_field(direct.state, "bus", field), state_field(card.state, "bus", field))
            << k.name << ": " << field;
}

// The kinds before V1.3: the distribution's .nexload (v16) takes files up to V1.2 and
// stops on a V1.3 file with "Update .nexload", so the later kinds are held to the
// machine's own table only.
std::vector<test_support::NexScreenChoice> classic_screens() {
    std::vector<test_support::NexScreenChoice> kinds;
    for (const auto& k : test_support::kNexScreens)
        if (!(k.flags & 0x40)) kinds.push_back(k);
    return kinds;
}
INSTANTIATE_TEST_SUITE_P(Screens, NexRoads, ::testing::ValuesIn(classic_screens()),
                         [](const ::testing::TestParamInfo<test_support::NexScreenChoice>& i) {
                             return std::string(i.param.name);
                         });

// The card's own .nexload, typed in NextBASIC as a user types it, refuses a V1.3 file
// itself: the distribution's v16 takes files up to V1.2, whatever its help says. So the
// later kinds of screen cannot be held to the card's road.
TEST(NexCardRoad, TheDistributionsLoaderRefusesAV13FileItself) {
    FROM_THE_MENU(data);
    test_support::NexProgram p;
    p.flags = 0x40, p.flags2 = 1;  // Layer 2 320 x 256: a V1.3 file
    const fs::path program = tmp.bytes("new.nex", test_support::nex_program(p));
    const fs::path card = tmp / "card.img";
    fs::copy_file(kCards / "configured.img", card);
    const ShellRun copied = run_shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + card.string() + "@@1M' '" +
                                      program.string() + "' ::/NEW.NEX");
    ASSERT_EQ(copied.status, 0) << copied.output;
    const std::string keys = typed(kMenuBy + 10, {"n"}) +
                             typed(kMenuBy + 60, {"sym+m", "n", "e", "x", "l", "o", "a", "d", "space", "n", "e", "w",
                                                  "sym+m", "n", "e", "x", "enter"});
    const Capture c = capture(data, tmp, "ks2", card, 600,
                              {"--sd-ro", "--loadstate", (kCards / "menu.kvst").string(), "--keys", keys});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_TRUE(shows(c.screen, {"This is a V1.3 file", "Update .nexload"})) << c.screen;
}

// A program with no banks to start that asks for its file handle: the card's loader
// shows its screen and goes back to the system, which has the machine again.
TEST(NexCardRoad, AReturnHandsTheMachineBackToTheSystem) {
    FROM_THE_MENU(data);
    test_support::NexProgram p;
    p.flags = 0x02;
    std::vector<uint8_t> empty = test_support::nex_program(p);
    empty.resize(512 + 6912);
    empty[9] = 0, empty[18] = empty[20] = 0;  // no banks
    empty[14] = empty[15] = 0;              // and no start address
    empty[140] = 0x00, empty[141] = 0x40;   // the handle to 0x4000
    const fs::path returns = tmp.bytes("empty.nex", empty);
    const RoadRun back = by_road(data, tmp, returns, "auto", 200);
    ASSERT_EQ(back.run.status, 0) << back.run.err;
    EXPECT_NE(back.run.err.find("nexload returned to NextZXOS without an error"), std::string::npos)
        << back.run.err;
    const long pc = state_field(back.state, "registers", "pc");
    EXPECT_TRUE(pc < 0xBE00 || pc > 0xBFFF) << "parked at " << pc << "\n" << back.run.err;
    EXPECT_EQ(state_field(back.state, "registers", "iff1"), 1) << "the system runs with its interrupts";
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
