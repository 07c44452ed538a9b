// The About dialog as a user meets it: what it says, the board line from the settings
// file, the icons' tint, and when it checks for updates and what it then shows.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include <wx/bmpbuttn.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

#include "desktop/about_dialog.hpp"
#include "desktop/about_text.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/config_update.hpp"
#include "frontend/listings.hpp"
#include "frontend/tests/https_server.hpp"
#include "platform/config_store.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

using frontend::ManualCheckResult;
using frontend::UpdateCheckResult;
using testing::click;
using testing::OnModal;
using testing::pump_until;

// A missing label yields a marker text instead of a crash, so the failed comparison names the
// control that was not found.
std::string text_of(wxDialog& d, const char* name) {
    auto* label = dynamic_cast<wxStaticText*>(d.FindWindow(name));
    return label ? from_wx(label->GetLabel()) : std::string("<no " + std::string(name) + ">");
}

// Records the checks the dialog starts; the test decides when each one answers.
struct FakeChecks {
    std::vector<std::shared_ptr<ManualCheckResult>> started;
    ManualCheckStarter starter() {
        // The starter keeps a pointer to this object, so a FakeChecks must outlive the dialog that
        // uses it. Nothing is answered here: the slot is only stored.
        return [this](std::shared_ptr<ManualCheckResult> slot) { started.push_back(std::move(slot)); };
    }
};

class AboutDialogTest : public ::testing::Test {
protected:
    // Each test gets its own store over a file in its own temporary folder, so settings do not
    // leak from one test to the next.
    void SetUp() override { store_ = std::make_shared<platform::ConfigStore>(dir_ / "config.json"); }
    void settings(bool checks_enabled, frontend::BoardChoice board = frontend::BoardChoice::Ks3) {
        // A failed ASSERT in a helper leaves only the helper, not the test that called it.
        ASSERT_TRUE(frontend::update_config(*store_, [&](frontend::Config& c) {
            c.update.check_enabled = checks_enabled;
            c.emulation.board = board;
            c.emulation.ks1_two_mb = true;
        }));
    }
    test_support::TempFolder dir_{"about"};
    std::shared_ptr<platform::ConfigStore> store_;
};

TEST_F(AboutDialogTest, ShowsTheBuildTheBoardAndAnOfferedRelease) {
    settings(true, frontend::BoardChoice::Ks1);
    FakeChecks checks;
    // The handler is set up before show_about_dialog is called, and closes the dialog itself so
    // that the call can return.
    OnModal on([&](wxDialog& d) {
        EXPECT_EQ(from_wx(d.GetTitle()), "About Korvale");
        EXPECT_EQ(text_of(d, "name"), "Korvale");
        EXPECT_EQ(text_of(d, "tagline"), "Every Spectrum, from the 16K to the Next.");
        EXPECT_EQ(text_of(d, "version"), "Version 1.0.0");
        EXPECT_EQ(text_of(d, "built"), "Built 2026-11-01");
        EXPECT_EQ(text_of(d, "board"), frontend::next_board_description(1));
        // The first check was under way before the dialog showed.
        EXPECT_EQ(text_of(d, "update_status"), "Checking for updates…");
        EXPECT_EQ(checks.started.size(), 1u);
        std::vector<std::string> links;
        // The links are collected in child order, so the comparison below fixes their order as
        // well as their labels and addresses.
        for (wxWindow* w : d.GetChildren())
            if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(w))
                links.push_back(from_wx(link->GetLabel()) + " " + from_wx(link->GetURL()));
        EXPECT_EQ(links, (std::vector<std::string>{"Website https://korvale.org/",
                                                   "Docs https://korvale.org/korvale/docs/"}));
        // The count above is only an EXPECT, which does not stop the handler. This test avoids
        // indexing an empty list and still lets the Escape below close the dialog.
        if (!checks.started.empty())
            checks.started[0]->put({UpdateCheckResult::Kind::Available, {"1.1.0", "stable", "2026-12-01", "", ""}, ""});
        // The answer is put into the slot, not into the label, so events are pumped until the
        // dialog has picked it up.
        EXPECT_TRUE(pump_until([&] { return text_of(d, "update_status") == "⬆ Update available: 1.1.0"; }))
            << text_of(d, "update_status");
        testing::press_escape(d);
    });
    show_about_dialog(nullptr, store_, checks.starter());
    // Counted again after the close: neither the answer nor closing the dialog started another
    // check.
    EXPECT_EQ(checks.started.size(), 1u);
}

TEST_F(AboutDialogTest, WithChecksOffOnlyTheButtonChecks) {
    settings(false);
    FakeChecks checks;
    OnModal on([&](wxDialog& d) {
        // With checks disabled, opening starts nothing and the status stays empty until the button
        // is pressed.
        EXPECT_TRUE(checks.started.empty());
        EXPECT_EQ(text_of(d, "update_status"), "");
        wxWindow* button = d.FindWindow("check_for_updates");
        ASSERT_TRUE(button);
        click(*button);
        EXPECT_EQ(text_of(d, "update_status"), "Checking for updates…");
        ASSERT_EQ(checks.started.size(), 1u);
        // A default-made result stands for a check that found nothing newer.
        checks.started[0]->put({});
        EXPECT_TRUE(pump_until([&] { return text_of(d, "update_status") == "✓ You’re up to date"; }));
        // Each press starts one more, on the same slot; the last to answer is shown.
        click(*button);
        click(*button);
        ASSERT_EQ(checks.started.size(), 3u);
        EXPECT_EQ(checks.started[1], checks.started[2]);
        EXPECT_EQ(text_of(d, "update_status"), "Checking for updates…");
        // Both presses share this slot, so one answer is enough to replace the "Checking" text.
        // The detail "http status: 404" is not shown; the label carries a general sentence
        // instead.
        checks.started[1]->put({UpdateCheckResult::Kind::Failed, {}, "http status: 404"});
        EXPECT_TRUE(pump_until([&] { return text_of(d, "update_status") == "Could not reach the update server"; }));
        d.Close();
    });
    show_about_dialog(nullptr, store_, checks.starter());
}

TEST_F(AboutDialogTest, ACheckThatAnswersAfterTheCloseShowsNothing) {
    settings(true);
    FakeChecks checks;
    // Closes at once, while the check started on opening is still unanswered.
    OnModal on([&](wxDialog& d) { testing::press_escape(d); });
    show_about_dialog(nullptr, store_, checks.starter());
    // An ASSERT, because the lines below index the first entry.
    ASSERT_EQ(checks.started.size(), 1u);
    // The worker's reference keeps the slot; nothing reads it any more.
    checks.started[0]->put({UpdateCheckResult::Kind::Available, {"1.1.0", "stable", "2026-12-01", "", ""}, ""});
    // Gives any timer or event left over from the dialog a chance to run before the checks below.
    testing::pump(30);
    EXPECT_FALSE(testing::shown_modal_dialog());
    // The list holds the last reference, which shows that the closed dialog has let go of its
    // slot.
    EXPECT_EQ(checks.started[0].use_count(), 1);
}

// The real check on its worker, against a feed of the test's own.
TEST_F(AboutDialogTest, TheFeedCheckReportsANewerRelease) {
    auto server = frontend::https_test::HttpsServer::start(dir_.path());
    // Without a server there is nothing to test against, so the test is skipped rather than
    // failed.
    if (!server) GTEST_SKIP() << "no local HTTPS server (the openssl tool is needed)";
    server->route("/versions.json",
                  {200, R"({"tools": {"korvale": {"latest": "1.1.0", "channel": "stable", "released": "2026-12-01"}}})"});
    // Checks on opening are off, so the one request counted at the end can only come from the
    // button.
    settings(false);
    OnModal on([&](wxDialog& d) {
        EXPECT_EQ(server->requests("/versions.json"), 0) << "checks are off: opening fetches nothing";
        click(*d.FindWindow("check_for_updates"));
        // The longer limit allows for a real worker thread and a real HTTPS exchange.
        EXPECT_TRUE(pump_until([&] { return text_of(d, "update_status") == "⬆ Update available: 1.1.0"; },
                               std::chrono::seconds(30)))
            << text_of(d, "update_status");
        d.Close();
    });
    // The starter is given the local server's address and certificate, so the feed is read from
    // this test's own server.
    show_about_dialog(nullptr, store_, feed_check_starter(store_, {server->base_url(), server->cert_pem()}));
    EXPECT_EQ(server->requests("/versions.json"), 1);
}

// Runs inside the programs started by the test below, once per appearance.
TEST(AboutDialogTint, IconsAreDrawnInTheAppearancesGrey) {
    // The variable is set only by the parent test. In an ordinary run of the whole suite this test
    // skips itself.
    const char* want = std::getenv("KORVALE_EXPECT_TINT");
    if (!want) GTEST_SKIP() << "run by AboutDialog.IconTintFollowsTheAppearance";
    test_support::TempFolder dir("about");
    auto store = std::make_shared<platform::ConfigStore>(dir / "config.json");
    OnModal on([&](wxDialog& d) {
        int buttons = 0;
        for (wxWindow* w : d.GetChildren()) {
            auto* button = dynamic_cast<wxBitmapButton*>(w);
            if (!button) continue;
            // Every bitmap button is counted, but only one has its colour sampled.
            ++buttons;
            if (from_wx(button->GetName()) != "Patreon") continue;
            EXPECT_EQ(from_wx(button->GetToolTipText()), "Patreon");
            // Inside the bar at the left of the mark: a whole pixel of the tint.
            const wxImage image = button->GetBitmap().ConvertToImage();
            // The size is asserted first, since the sampled point (4, 11) lies on the mark only at
            // the expected scale.
            ASSERT_EQ(image.GetWidth(), 22);
            // Two lower-case hex digits for each component, to match the form of the expected
            // text: three times 0x40 gives "#404040".
            const std::string colour = fmt::format("#{:02x}{:02x}{:02x}", image.GetRed(4, 11),
                                                   image.GetGreen(4, 11), image.GetBlue(4, 11));
            EXPECT_EQ(colour, want);
        }
        EXPECT_EQ(buttons, 4);
        testing::press_escape(d);
    });
    // The starter ignores its slot: this test looks only at the icons, so no check needs an
    // answer.
    show_about_dialog(nullptr, store, [](std::shared_ptr<ManualCheckResult>) {});
}

// GTK takes GTK_THEME from the environment when it starts, so each appearance needs a fresh
// process. The test starts its own executable again, filtered to the tint test above.
TEST(AboutDialog, IconTintFollowsTheAppearance) {
    char self[4096] = {};
    // readlink writes no terminator. Reading one byte less than the zeroed buffer holds keeps the
    // path terminated.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    struct Case {
        const char* theme;
        const char* tint;
    };
    for (const Case& c : {Case{"Adwaita", "#404040"}, Case{"Adwaita:dark", "#d0d0d0"}}) {
        const std::string out = ::testing::TempDir() + "tint.txt";
        // The paths and the tint are quoted for the shell. Error output joins the same file, so a
        // failure can be printed in full below.
        const std::string command = std::string("GTK_THEME=") + c.theme + " KORVALE_EXPECT_TINT='" + c.tint + "' '" +
                                    self + "' --gtest_filter=AboutDialogTint.* > '" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // std::system returns a wait status, not an exit code, so it is decoded first; a child
        // ended by a signal fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.theme << "\n" << text;
        // Exit code 0 is not enough: a run whose only test was skipped also ends with 0, but it
        // reports no passed test.
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace korvale::desktop
