// What the About, update-available and first-run dialogs say and decide, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/about_text.hpp"
#include "desktop/first_run_text.hpp"
#include "desktop/update_text.hpp"
#include "frontend/listings.hpp"

namespace korvale::desktop {
namespace {

using frontend::OnboardingProgress;
using frontend::UpdateCheckResult;

TEST(AboutText, IconsAreTintedInTheirFirstSvgElementOnly) {
    EXPECT_EQ(icon_tint(true), "#d0d0d0");
    EXPECT_EQ(icon_tint(false), "#404040");
    struct Case {
        const char* svg;
        const char* tinted;
    };
    // The attribute goes in right after the first "<svg", also when an XML declaration stands
    // before it. A nested element keeps its own attributes, and "<svgx" does not count because the
    // name must end there.
    const Case cases[] = {
        {R"(<svg viewBox="0 0 24 24"><svg x="1"/></svg>)",
         R"(<svg fill="#d0d0d0" viewBox="0 0 24 24"><svg x="1"/></svg>)"},
        {R"(<?xml version="1.0"?><svg a="b"/>)", R"(<?xml version="1.0"?><svg fill="#d0d0d0" a="b"/>)"},
        {"<svgx/>", "<svgx/>"},  // no element to tint: the text is left as it is
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tint_svg(c.svg, "#d0d0d0"), c.tinted) << c.svg;
    // The built-in artwork can all take the tint.
    for (const AboutIcon& icon : kAboutIcons) {
        // The form, with its blank, that the cases above show being tinted; artwork starting
        // otherwise could keep its own colour unnoticed.
        EXPECT_TRUE(icon.svg.starts_with("<svg ")) << icon.name;
        EXPECT_TRUE(icon.address.starts_with("https://")) << icon.name;
    }
}

TEST(AboutText, BoardCodeFollowsTheSettings) {
    struct Case {
        frontend::BoardChoice board;
        bool two_mb;
        uint8_t code;
    };
    // The two-megabyte setting counts for Ks1 alone, where it picks 1 over 0. Ks3 gives 3 with it
    // on or off.
    const Case cases[] = {
        {frontend::BoardChoice::Ks1, true, 1},  {frontend::BoardChoice::Ks1, false, 0},
        {frontend::BoardChoice::Ks2, true, 2},  {frontend::BoardChoice::Ks3, true, 3},
        {frontend::BoardChoice::Ks3, false, 3},
    };
    for (const Case& c : cases) {
        frontend::Config config;
        config.emulation.board = c.board;
        config.emulation.ks1_two_mb = c.two_mb;
        EXPECT_EQ(about_board_code(config), c.code) << int(c.board) << " " << c.two_mb;
    }
    // Codes 0 and 1 are the same board with different memory, so they share one description.
    EXPECT_EQ(frontend::next_board_description(0), frontend::next_board_description(1));
    EXPECT_EQ(about_version_line(), "Version 1.0.0");
    EXPECT_EQ(about_build_date_line(), "Built 2026-11-01");
}

TEST(AboutText, EachOutcomeHasItsLine) {
    UpdateCheckResult available{UpdateCheckResult::Kind::Available, {"1.1.0", "stable", "2026-12-01", "", ""}, ""};
    UpdateCheckResult failed{UpdateCheckResult::Kind::Failed, {}, "http status: 404"};
    // A result left at its defaults reads as up to date, so a failure has to set its kind to be
    // told apart.
    EXPECT_EQ(update_check_status_text({}), "\u2713 You\u2019re up to date");
    EXPECT_EQ(update_check_status_text(available), "\u2b06 Update available: 1.1.0");
    // The reason, here "http status: 404", is not part of the line the user sees.
    EXPECT_EQ(update_check_status_text(failed), "Could not reach the update server");
}

TEST(UpdateText, TheDialogNamesBothVersionsAndTheReleaseDate) {
    // The new version and its date come from the argument, while the body's "You have" line comes
    // from the running build. The suffix "-beta" is shown as given, and neither address appears in
    // the heading or the body.
    const AppDialogSpec spec = update_dialog_spec({"1.2.0-beta", "stable", "2027-01-05", "https://n", "https://d"});
    EXPECT_EQ(spec.title, "Korvale \u2014 update available");
    EXPECT_EQ(spec.heading, "Korvale 1.2.0-beta is available");
    EXPECT_EQ(spec.body, "You have 1.0.0 (built 2026-11-01).\nThe new version was released 2027-01-05.");
    // Asserted rather than expected, because the lines below index into the buttons.
    ASSERT_EQ(spec.buttons.size(), 2u);
    EXPECT_EQ(spec.buttons[0].label, "Skip This Version");
    EXPECT_EQ(spec.buttons[0].id, 100);
    EXPECT_EQ(spec.buttons[1].label, "Later");
    EXPECT_EQ(spec.buttons[1].id, 5101);
    EXPECT_EQ(spec.width, 480);
    EXPECT_EQ(spec.height, 260);
}

TEST(FirstRunText, ADownloadClickIsIgnoredRefusedOrStarted) {
    OnboardingProgress idle;
    OnboardingProgress busy;
    busy.running = true;
    // Copied from busy, so running stays true after a failure or a success. An end is told by the
    // error or by done, and a check of running alone would ignore clicks for good.
    OnboardingProgress failed = busy;
    failed.error = "Failed: cancelled";
    OnboardingProgress done = busy;
    done.done = true;
    // A refused click never started a job, so this one has an error with running still false.
    OnboardingProgress refused;
    refused.error = std::string(kSetupRefusal);
    struct Case {
        const char* what;
        OnboardingProgress progress;
        const char* folder;
        bool roms, sd;
        SetupClick expected;
    };
    // A running job is looked at before the input: a click while busy is ignored even with no
    // folder and no box ticked. Otherwise a start needs a folder that is not empty and at least
    // one box, and an earlier failure, success or refusal does not block it.
    const Case cases[] = {
        {"idle, both", idle, "/r", true, true, SetupClick::Start},
        {"ROMs only", idle, "/r", true, false, SetupClick::Start},
        {"card only", idle, "/r", false, true, SetupClick::Start},
        {"no box", idle, "/r", false, false, SetupClick::Refuse},
        {"no folder", idle, "", true, true, SetupClick::Refuse},
        {"blanks are a folder", idle, "   ", true, false, SetupClick::Start},
        {"busy", busy, "/r", true, true, SetupClick::Ignore},
        {"busy, even with bad input", busy, "", false, false, SetupClick::Ignore},
        {"after a failure", failed, "/r", true, true, SetupClick::Start},
        {"after success", done, "/r", true, true, SetupClick::Start},
        {"after a refusal", refused, "/r", true, true, SetupClick::Start},
    };
    for (const Case& c : cases) EXPECT_EQ(decide_setup_click(c.progress, c.folder, c.roms, c.sd), c.expected) << c.what;

    // A running job without a message yet shows an empty line.
    EXPECT_EQ(setup_status_text(busy), "");
    busy.message = "Downloading ROM pack…";
    EXPECT_EQ(setup_status_text(busy), "Downloading ROM pack…");
    failed.message = "Extracting ROM pack…";
    // An error takes the place of the last progress message, which would otherwise look as if the
    // work went on.
    EXPECT_EQ(setup_status_text(failed), "Failed: cancelled");
}

TEST(FirstRunText, GaugeTruncatesAndSaturates) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        float fraction;
        int32_t value;
    };
    // The value is the fraction times 1000, cut towards zero: 0.9999 gives 999, so the gauge is
    // not full before the end, and -0.0005 gives 0. 3e9 times 1000 does not fit in 32 bits, and
    // converting such a float, or a NaN, to an integer is undefined in C++, so these cases need
    // their fixed results of the limits and 0.
    const Case cases[] = {
        {0.0f, 0},       {0.5f, 500},  {1.0f, 1000}, {0.9999f, 999},  {-0.0005f, 0},
        {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), kMax}, {3e9f, kMax},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(setup_gauge_value(c.fraction), c.value) << c.fraction;
}

}  // namespace
}  // namespace korvale::desktop
