/*
 * Runs the setup dialog against a fake download. plan_setup applies a frame's events to an
 * OverlaySetupState and returns the rows, label and fraction to draw, calling the start function
 * when Download is activated. The progress handle is shared by the dialog and the worker, so edits
 * made through it decide what the next frame shows and whether setup_busy holds.
 */
#include "overlay/setup.hpp"

#include <gtest/gtest.h>

#include "frontend/config_schema.hpp"
#include "frontend/roms.hpp"
#include "overlay/tests/nav.hpp"
#include "platform/config_store.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::overlay {
namespace {

using namespace nav;
using frontend::OnboardingProgress;
using frontend::OnboardingProgressHandle;

std::vector<std::string> captions(const SetupFrame& frame) {
    std::vector<std::string> out;
    for (const ListRow& row : frame.rows) out.push_back(row.caption);
    return out;
}

TEST(OverlaySetup, FreshDialogTogglesRefusesNothingAndFollowsTheDownload) {
    test_support::TempFolder dir{"setup"};
    platform::ConfigStore store(dir / "config.json");
    frontend::Config config;
    config.roms_dir = "/roms/here";
    ASSERT_TRUE(config.save(store));
    // The folder comes from the saved roms_dir when a store is given, and from default_roms_dir
    // without one.
    OverlaySetupState state = overlay_default_folder(&store, nullptr);
    EXPECT_EQ(state.folder, "/roms/here");
    EXPECT_EQ(overlay_default_folder(nullptr, nullptr).folder, frontend::default_roms_dir());

    std::vector<std::tuple<std::filesystem::path, bool, bool>> started;
    OnboardingProgressHandle worker;
    // Stands in for the real download: it records its arguments, marks the progress as running and
    // keeps the handle in worker, through which the test later plays the download's part. It
    // captures by reference, so started and worker must outlive it.
    StartOnboarding start = [&](std::filesystem::path folder, bool roms, bool sd, OnboardingProgressHandle progress) {
        started.emplace_back(folder, roms, sd);
        progress->edit([](OnboardingProgress& p) { p.running = true; });
        worker = progress;
        return progress;
    };
    SetupFrame frame = plan_setup(state, {}, start);
    EXPECT_EQ(captions(frame), (std::vector<std::string>{"Install to:  /roms/here", "[x]  ZX Spectrum ROMs",
                                                         "[x]  Spectrum Next SD card image", "Download"}));
    EXPECT_TRUE(frame.rows[0].focused);
    EXPECT_FALSE(frame.fraction.has_value());

    EXPECT_TRUE(plan_setup(state, std::vector{Activate}, start).choose_folder);
    EXPECT_FALSE(plan_setup(state, {}, start).choose_folder) << "in that frame only";
    // Focus carries over between calls: this clears the ROMs on row 1, the next call clears the SD
    // card image on row 2, and the third reaches Download on row 3.
    plan_setup(state, std::vector{Down, Activate}, start);
    frame = plan_setup(state, std::vector{Down, Activate}, start);
    EXPECT_EQ(frame.rows[1].caption, "[ ]  ZX Spectrum ROMs");
    EXPECT_EQ(frame.rows[2].caption, "[ ]  Spectrum Next SD card image");
    // With both boxes clear the start function is not called; the refusal appears as a label with
    // a fraction of 0.
    frame = plan_setup(state, std::vector{Down, Activate}, start);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(frame.label, "Tick at least one thing to download.");
    EXPECT_EQ(frame.fraction, 0.0f);
    EXPECT_TRUE(frame.rows[3].enabled) << "a refusal is not busy";

    // Tick the ROMs and download: the rows go dim, Back and Activate do nothing.
    plan_setup(state, std::vector{Up, Up, Activate}, start);
    // Two rows down from the ROMs box is Download, which passes on the folder and both ticks: ROMs
    // true, SD card false.
    frame = plan_setup(state, std::vector{Down, Down, Activate}, start);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_tuple(std::filesystem::path("/roms/here"), true, false));
    EXPECT_TRUE(setup_busy(state));
    worker->edit([](OnboardingProgress& p) {
        p.message = "Fetching the ROMs";
        p.fraction = 0.25f;
    });
    frame = plan_setup(state, std::vector{Activate}, start);
    EXPECT_EQ(started.size(), 1u) << "no second download";
    for (const ListRow& row : frame.rows) EXPECT_FALSE(row.enabled || row.focused);
    EXPECT_EQ(frame.fraction, 0.25f);
    EXPECT_EQ(frame.label, "Fetching the ROMs");

    // A failure shows its text and gives the rows back, the focus on the row left.
    worker->edit([](OnboardingProgress& p) { p.error = "Failed: no network"; });
    frame = plan_setup(state, {}, start);
    EXPECT_FALSE(setup_busy(state));
    EXPECT_EQ(frame.label, "Failed: no network");
    EXPECT_TRUE(frame.rows[3].focused);

    // Only the folder changes; the focus stays on Download.
    overlay_set_text(state, "/elsewhere");
    frame = plan_setup(state, {}, start);
    EXPECT_EQ(frame.rows[0].caption, "Install to:  /elsewhere");
    EXPECT_TRUE(frame.rows[3].focused);
}

TEST(OverlaySetup, ADialogOpenedDuringADownloadShowsItBusy) {
    auto running = frontend::SharedOnboardingProgress::create();
    running->edit([](OnboardingProgress& p) { p.running = true; });
    // The dialog takes over the handle of a download it did not start, so it is busy from its
    // first frame.
    OverlaySetupState state = overlay_default_folder(nullptr, running);
    EXPECT_TRUE(setup_busy(state));
    int starts = 0;
    StartOnboarding start = [&](std::filesystem::path, bool, bool, OnboardingProgressHandle p) {
        ++starts;
        return p;
    };
    // These moves would reach Download and start it if the dialog were idle.
    plan_setup(state, std::vector{Down, Down, Down, Activate}, start);
    EXPECT_EQ(starts, 0);
    // As with an error, done ends the busy state although running was never cleared.
    running->edit([](OnboardingProgress& p) { p.done = true; });
    EXPECT_FALSE(setup_busy(state));
}

}  // namespace
}  // namespace korvale::overlay
