// The desktop's decisions that need no window: layouts, the icon's filter and decode,
// the card pictures, and what the end of a windowed run writes back.
#include <gtest/gtest.h>

#include <numeric>

#include "base/log.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/canvas.hpp"
#include "desktop/names.hpp"
#include "desktop/sd_card_images.hpp"
#include "desktop/status_bar.hpp"
#include "desktop/windowed.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

using machines::MachineKind;
using Path = std::filesystem::path;

// Pins the field order and fixed widths for each machine kind. Only the +3 has a disk field, which
// sits at index 3 and pushes the icon and speed fields up to 4 and 5; only the Next has card
// fields, at 5 and 6, after the speed field.
TEST(StatusBarWidths, OneLayoutPerKindOfMachine) {
    struct Case {
        MachineKind kind;
        std::vector<int32_t> widths;
        // Total of the fixed widths, with the stretching field counted as zero. For the 48K that
        // is 150 + 110 + 22 + 104 + 14 = 400.
        int fixed_sum;
        std::optional<int> disk;
        int icon, speed;
        std::optional<std::pair<int, int>> sd;
    };
    const Case cases[] = {
        {MachineKind::Spectrum16K, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::Spectrum48K, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::Spectrum128K, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::SpectrumPlus2A, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::SpectrumPlus3, {150, 110, -1, 70, 22, 104, 14}, 470, 3, 4, 5, {}},
        {MachineKind::SpectrumNext, {150, 110, -1, 22, 104, 26, 26, 14}, 452, {}, 3, 4, std::pair{5, 6}},
    };
    for (const Case& c : cases) {
        const StatusBarLayout l = status_bar_widths(c.kind);
        const auto name = machines::machine_name(c.kind);
        EXPECT_EQ(l.widths, c.widths) << name;
        // The stretching status field is stored as -1, so adding 1 cancels it: 399 + 1 = 400. This
        // holds only while exactly one field in the layout is -1.
        EXPECT_EQ(std::accumulate(l.widths.begin(), l.widths.end(), 0) + 1, c.fixed_sum) << name;
        EXPECT_EQ(l.machine_field, 0) << name;
        EXPECT_EQ(l.mode_field, 1) << name;
        EXPECT_EQ(l.status_field, 2) << name;
        EXPECT_EQ(l.disk_field, c.disk) << name;
        EXPECT_EQ(l.icon_field, c.icon) << name;
        EXPECT_EQ(l.speed_field, c.speed) << name;
        EXPECT_EQ(l.sd_fields, c.sd) << name;
    }
}

// Each text field takes the larger of its layout width and the width its text needs. When the bar
// is too narrow, fields drop to 0 whole, in a fixed order: status, cursor mode, machine name. The
// disk, icon, speed and card fields keep their widths.
TEST(StatusBarWidths, TextFieldsFitTheirTextsAndGiveWayInOrder) {
    struct Case {
        const char* what;
        MachineKind kind;
        int32_t bar;
        // Text widths in the order machine name, cursor mode, speed, disk. The +3 case shows it: a
        // need of 90 leaves the speed field at 104, while a need of 80 widens the disk field from
        // 70.
        StatusTextNeeds needs;
        std::vector<int32_t> widths;
    };
    // The 426 case is the exact boundary: 150 + 110 + 22 + 130 + 14 = 426 leaves nothing for the
    // status text, so it gets 0 and the last field becomes -1 to stretch instead. At 400 the mode
    // field goes to 0 rather than shrinking by 26. On the Next at 300, the name's 150 on top of 22
    // + 130 + 26 + 26 + 14 = 218 would make 368, so the name goes too.
    const Case cases[] = {
        {"room for all", MachineKind::Spectrum48K, 900, {120, 80, 130, 0}, {150, 110, -1, 22, 130, 14}},
        {"longer texts widen their fields", MachineKind::SpectrumPlus3, 900, {170, 120, 90, 80},
         {170, 120, -1, 80, 22, 104, 14}},
        {"the status field alone gives way", MachineKind::Spectrum48K, 426, {0, 0, 130, 0}, {150, 110, 0, 22, 130, -1}},
        {"then the cursor mode", MachineKind::Spectrum48K, 400, {0, 0, 130, 0}, {150, 0, 0, 22, 130, -1}},
        {"then the machine's name; the cards stay", MachineKind::SpectrumNext, 300, {0, 0, 130, 0},
         {0, 0, 0, 22, 130, 26, 26, -1}},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> widths = fitted_status_widths(status_bar_widths(c.kind), c.bar, c.needs);
        EXPECT_EQ(widths, c.widths) << c.what;
    }
}

// The title uses the short machine name, and the speed is written as a plain whole percentage
// without padding, as the 7 shows.
TEST(Names, TitleAndStatusTexts) {
    EXPECT_EQ(main_window_title(MachineKind::Spectrum48K, 100), "Korvale — 48K — 100%");
    EXPECT_EQ(main_window_title(MachineKind::SpectrumPlus2A, 7), "Korvale — +2A — 7%");
    EXPECT_EQ(short_machine_name(MachineKind::SpectrumNext), "Next");
    EXPECT_EQ(long_machine_name(MachineKind::SpectrumPlus3), "ZX Spectrum +3");
    EXPECT_EQ(cursor_mode_name(frontend::CursorMode::NextNav), "Next Nav");
}

// The pixels are RGBA, four bytes each, row by row, so the vector must hold w × h × 4 bytes;
// nothing here checks that.
AppIcon icon_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) { return AppIcon{rgba, w, h}; }

TEST(ReduceIcon, WeighsColoursByAlphaOverEachBlock) {
    // One opaque pixel among three clear ones: its colour, a quarter of its alpha.
    const AppIcon one_of_four = icon_of(2, 2, {200, 100, 50, 255, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0});
    // The clear pixels' 9s have no weight, so the colour stays 200, 100, 50 instead of being
    // dragged towards 9. Alpha is the plain mean cut down to a whole number: 255 / 4 = 63.75 gives
    // 63.
    EXPECT_EQ(reduce_icon(one_of_four, 1), (std::vector<uint8_t>{200, 100, 50, 63}));
    // Nothing visible at all: nothing, colour included.
    const AppIcon clear = icon_of(2, 2, {7, 8, 9, 0, 7, 8, 9, 0, 7, 8, 9, 0, 7, 8, 9, 0});
    EXPECT_EQ(reduce_icon(clear, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// At 256 to 56 a block spans about 4.57 columns. Its start is rounded down and its end up, so
// block 1, from 4.57 to 9.14, covers columns 4 to 9 and shares column 4 with block 0.
TEST(ReduceIcon, BlocksShareTheirEdgeWhenTheRatioIsNotWhole) {
    // A 256-pixel row whose alpha is its column number, and colour 255 throughout: the
    // output alpha is the mean column of the block, so the block's bounds show.
    std::vector<uint8_t> rgba(256 * 4);
    for (uint32_t x = 0; x < 256; ++x) {
        rgba[x * 4] = rgba[x * 4 + 1] = rgba[x * 4 + 2] = 255;
        rgba[x * 4 + 3] = uint8_t(x);
    }
    const AppIcon row = icon_of(256, 1, rgba);
    const std::vector<uint8_t> out = reduce_icon(AppIcon{row.rgba, 256, 1}, 56);
    // 56 × 56 from a 1-pixel-high source: every output row repeats source row 0.
    ASSERT_EQ(out.size(), size_t(56 * 56 * 4));
    EXPECT_EQ(out[3], (0 + 1 + 2 + 3 + 4) / 5);          // columns 0-4
    EXPECT_EQ(out[4 + 3], (4 + 5 + 6 + 7 + 8 + 9) / 6);  // columns 4-9: column 4 shared
    // The last block starts at 55 × 256 / 56 = 251.4, so it takes columns 251 to 255 and must stop
    // there rather than read past the row.
    EXPECT_EQ(out[55 * 4 + 3], (251 + 252 + 253 + 254 + 255) / 5);
    // Row 55, column 1 must match row 0, column 1, since both draw on the single source row.
    EXPECT_EQ(out[(55 * 56 + 1) * 4 + 3], out[4 + 3]);
}

// With one source pixel per block, weighting by alpha and dividing it out again must give back the
// exact bytes. A clear pixel has no weight to divide by and becomes four zeros, whatever colour it
// carried.
TEST(ReduceIcon, AtItsOwnSizeOnlyClearPixelsChange) {
    const std::optional<AppIcon>& icon = app_icon();
    // Has to be an ASSERT: the lines below dereference the optional, which an EXPECT would let
    // them reach while empty.
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    const std::vector<uint8_t> same = reduce_icon(*icon, 256);
    size_t clear = 0, opaque = 0;
    for (size_t i = 0; i < same.size(); i += 4) {
        if (icon->rgba[i + 3] == 0) {
            // ORing the four bytes checks in one go that all are zero; i / 4 reports the pixel's
            // index on failure.
            EXPECT_EQ(same[i] | same[i + 1] | same[i + 2] | same[i + 3], 0) << i / 4;
            ++clear;
        } else {
            if (icon->rgba[i + 3] == 255) ++opaque;
            EXPECT_TRUE(std::equal(same.begin() + long(i), same.begin() + long(i) + 4, icon->rgba.begin() + long(i)))
                << i / 4;
        }
    }
    // A rounded square: clear corners, an opaque middle.
    EXPECT_GT(clear, 1000u);
    // Both counts make sure that each branch of the loop really ran. An icon with no clear pixels,
    // or with hardly any opaque ones, would otherwise pass without testing much. The whole image
    // has 65536 pixels.
    EXPECT_GT(opaque, 40000u);
}

TEST(DecodeIconPng, RefusesWhatIsNotAnEightBitRgbaPng) {
    // A 1 × 1 8-bit RGB PNG, zlib-compressed scanline "0 0 0 0".
    const std::vector<uint8_t> rgb_png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
        0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0x00,
        0x00, 0x00, 0x04, 0x00, 0x01, 0xF6, 0x17, 0x38, 0x55, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
        0x44, 0xAE, 0x42, 0x60, 0x82};
    // The first 200 bytes keep the header intact, so the failure must come from the pixel data and
    // carry the second message, not the header one.
    std::vector<uint8_t> cut(kAppIconPng.begin(), kAppIconPng.begin() + 200);
    struct Case { const char* what; std::vector<uint8_t> bytes; std::string starts; };
    const Case cases[] = {
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "app icon: PNG header decode failed: "},
        {"cut short", cut, "app icon: PNG decode failed: "},
        {"RGB", rgb_png, "app icon: expected 8-bit RGBA PNG, got Rgb/Eight — using default icon"},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so the count of one warning below covers that case alone.
        logging::CaptureSink sink;
        EXPECT_FALSE(decode_icon_png(c.bytes)) << c.what;
        const auto warnings = sink.messages(logging::Level::Warn);
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        // Only the start is compared, because the first two messages go on with the decoder's own
        // error text.
        EXPECT_TRUE(warnings[0].starts_with(c.starts)) << c.what << ": " << warnings[0];
    }
}

TEST(SdCardImage, OutlineContactsAndCross) {
    const Rgb green = sd_card_colour(2, false);
    const std::vector<uint8_t> card = draw_sd_card_image(green, false);
    // Reads one RGBA pixel from an image 16 pixels wide, stored row by row. It does no bounds
    // check, so x must stay below 16 or it silently lands in the next row.
    const auto px = [](const std::vector<uint8_t>& img, uint32_t x, uint32_t y) {
        const uint8_t* p = &img[(y * 16 + x) * 4];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    using P = std::array<uint8_t, 4>;
    EXPECT_EQ(px(card, 5, 0), (P{0, 0, 0, 0}));     // row 0 empty
    EXPECT_EQ(px(card, 13, 1), (P{0, 0, 0, 0}));    // the cut corner
    EXPECT_EQ(px(card, 12, 1), (P{0x2E, 0xC9, 0x40, 255}));
    EXPECT_EQ(px(card, 0, 10), (P{0, 0, 0, 0}));
    EXPECT_EQ(px(card, 14, 10), (P{0x2E, 0xC9, 0x40, 255}));
    EXPECT_EQ(px(card, 1, 18), (P{0, 0, 0, 0}));
    // Each channel is halved with the remainder dropped, and alpha stays at 255: 0xC9 is 201, and
    // 201 / 2 gives 100, which is 0x64.
    EXPECT_EQ(px(card, 6, 15), (P{0x17, 0x64, 0x20, 255}));  // a contact: halved
    EXPECT_EQ(px(card, 7, 15), (P{0x2E, 0xC9, 0x40, 255}));
    EXPECT_EQ(px(card, 5, 19), (P{0, 0, 0, 0}));
    const std::vector<uint8_t> failed = draw_sd_card_image(sd_card_colour(5, false), true);
    const P cross{0xF2, 0xF2, 0xF2, 255};
    // The cross covers rows 8 to 16, with i as the row offset. Each stroke is two pixels wide: on
    // row 8 they start at x = 4 and x = 11, and by row 16 they have swapped sides, moving 7
    // columns over 8 rows. Pixel 6 on row 8 lies between them and keeps the card's colour.
    EXPECT_EQ(px(failed, 4, 8), cross);   // i = 0
    EXPECT_EQ(px(failed, 5, 8), cross);
    EXPECT_EQ(px(failed, 12, 8), cross);
    EXPECT_EQ(px(failed, 11, 16), cross);  // i = 8: 4 + 7 = 11
    EXPECT_EQ(px(failed, 4, 16), cross);   // 11 - 7 = 4
    EXPECT_EQ(px(failed, 6, 8), (P{0xC0, 0x2A, 0x2A, 255}));
    // The flag selects a different colour for the same state number: state 0 is 0x55 grey with it
    // and 0xB2 grey without.
    EXPECT_EQ(sd_card_colour(0, true), (Rgb{0x55, 0x55, 0x55}));
    EXPECT_EQ(sd_card_colour(1, true), (Rgb{0xCC, 0xCC, 0xCC}));
    EXPECT_EQ(sd_card_colour(0, false), (Rgb{0xB2, 0xB2, 0xB2}));
}

// If the slot still holds the card named on the command line, the configured path is kept, so a
// choice for one run does not overwrite the setting. Otherwise the slot's content is stored, and
// an empty slot clears the setting.
TEST(PersistSlotPath, KeepsWhatTheCommandLineNamedAndStoresTheRest) {
    const Path a = "/cards/a.img", b = "/cards/b.img", c = "/cards/c.img";
    struct Case { const char* what; std::optional<Path> configured, cli, slot, stored; };
    // The second case needs a comparison as paths: "/cards//a.img" and "/cards/a.img" differ as
    // strings but name the same elements, so b must still be kept.
    const Case cases[] = {
        {"--sd A still in the slot", b, a, a, b},
        {"--sd A, same path spelt differently", b, a, Path("/cards//a.img"), b},
        {"--sd A, then C chosen in the window", b, a, c, c},
        {"--sd A, then ejected", b, a, {}, {}},
        {"no --sd, card changed", b, {}, c, c},
        {"no --sd, nothing configured", {}, {}, a, a},
        {"no --sd, ejected", b, {}, {}, {}},
    };
    for (const Case& k : cases) EXPECT_EQ(persist_slot_path(k.configured, k.cli, k.slot), k.stored) << k.what;
}

TEST(ApplyExitState, PlayerModeLeavesWindowAndViewAndStillStoresCards) {
    frontend::Config config;
    config.view.scale = 3;
    config.view.fullscreen = true;
    config.window = frontend::Window{1, 2, 3, 4};
    config.paths.sd0 = "/cards/b.img";
    config.paths.sd0_read_only = true;
    frontend::ExitViewState exit;
    exit.view.scale = 1;
    exit.window = frontend::Window{10, 20, 700, 600};
    exit.sd0_path = "/cards/c.img";
    exit.sd0_read_only = false;

    exit.player_mode = true;
    // apply_exit_state changes the config it is given, so each scenario works on its own copy and
    // config stays as the reference for the comparisons.
    frontend::Config player = config;
    apply_exit_state(player, exit, {});
    EXPECT_EQ(player.view, config.view);
    EXPECT_EQ(player.window, config.window);
    EXPECT_EQ(player.paths.sd0, Path("/cards/c.img"));
    // The stored flag was true, so false proves that it came from the exit state along with the
    // path. The empty run choices passed above mean no command line option holds it back.
    EXPECT_FALSE(player.paths.sd0_read_only);

    exit.player_mode = false;
    frontend::Config windowed = config;
    apply_exit_state(windowed, exit, {});
    EXPECT_EQ(windowed.view, exit.view);
    EXPECT_EQ(windowed.window, exit.window);
    // A window never reported keeps the stored one.
    exit.window.reset();
    frontend::Config unreported = config;
    apply_exit_state(unreported, exit, {});
    EXPECT_EQ(unreported.window, config.window);
}

// The configured flag is kept only when the run forced read-only and the slot is still read-only,
// since that state may come from the option alone. In every other case the slot's present flag is
// stored, so making the card writable during a forced run does reach the config.
TEST(ApplyExitState, SdReadOnlyForTheRunOnlyKeepsTheConfiguredFlags) {
    struct Case { const char* what; bool sd_ro, configured, now, stored; };
    const Case cases[] = {
        {"no --sd-ro: the slot's flag", false, false, true, true},
        {"no --sd-ro: made writable", false, true, false, false},
        {"--sd-ro, still read-only, configured writable", true, false, true, false},
        {"--sd-ro, still read-only, configured read-only", true, true, true, true},
        {"--sd-ro, made writable", true, true, false, false},
    };
    for (const Case& c : cases) {
        frontend::Config config;
        config.paths.sd1_read_only = c.configured;
        frontend::ExitViewState exit;
        exit.sd1_read_only = c.now;
        RunSdChoices run;
        run.read_only = c.sd_ro;
        apply_exit_state(config, exit, run);
        EXPECT_EQ(config.paths.sd1_read_only, c.stored) << c.what;
    }
}

TEST(ReadTrimmed, CutsWhiteSpaceAndFailsQuietlyWithoutAFile) {
    test_support::TempFolder tmp;
    const Path name = tmp.file("product_name", "  Board X1\n");
    // Only the ends are trimmed: the two leading spaces and the newline go, the space inside the
    // name stays.
    EXPECT_EQ(read_trimmed(name), "Board X1");
    // A missing file gives an empty optional, not an empty string, so callers can tell the two
    // apart.
    EXPECT_EQ(read_trimmed(tmp / "missing"), std::nullopt);
}

}  // namespace
}  // namespace korvale::desktop
