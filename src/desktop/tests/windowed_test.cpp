// What the end of a windowed run writes back: the cards the command line named stay out
// of the configuration, player mode leaves the window and the view alone, and --sd-ro
// holds for the run only.
#include <gtest/gtest.h>

#include "desktop/windowed.hpp"

namespace korvale::desktop {
namespace {

using Path = std::filesystem::path;

// Each row gives the configured image, the one named by --sd, what the slot holds at exit and what
// should be stored. Only a slot that still holds the named card gives back the configured path; in
// the other rows the result equals the slot, empty included.
TEST(PersistSlotPath, KeepsWhatTheCommandLineNamedAndStoresTheRest) {
    const Path a = "/cards/a.img", b = "/cards/b.img", c = "/cards/c.img";
    struct Case { const char* what; std::optional<Path> configured, cli, slot, stored; };
    // In the second row /cards//a.img has to count as the same image as /cards/a.img, so b stays
    // stored; a plain text comparison would store the command line's card instead.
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

// The stored and the exit values differ in scale, window, card path and read-only flag, so each
// assertion shows which side won.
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
    frontend::Config player = config;
    // The empty choices mean no card named and no --sd-ro, so the slot's path and flag go straight
    // into the configuration.
    apply_exit_state(player, exit, {});
    EXPECT_EQ(player.view, config.view);
    EXPECT_EQ(player.window, config.window);
    EXPECT_EQ(player.paths.sd0, Path("/cards/c.img"));
    EXPECT_FALSE(player.paths.sd0_read_only);

    exit.player_mode = false;
    frontend::Config windowed = config;
    apply_exit_state(windowed, exit, {});
    EXPECT_EQ(windowed.view, exit.view);
    EXPECT_EQ(windowed.window, exit.window);
    // A window never reported keeps the stored one.
    exit.window.reset();
    // Starts again from the untouched config, because windowed already carries the exit state's
    // window and would hide a wrong overwrite.
    frontend::Config unreported = config;
    apply_exit_state(unreported, exit, {});
    EXPECT_EQ(unreported.window, config.window);
}

TEST(ApplyExitState, SdReadOnlyForTheRunOnlyKeepsTheConfiguredFlags) {
    // Third row traced: under --sd-ro the result is configured && now, so false && true stores
    // false and the run's forced read-only state does not leak into the settings.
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

}  // namespace
}  // namespace korvale::desktop
