// The update-available dialog as the start-up check leads to it: shown once for an
// offered release, its buttons, and what it leaves in the settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <wx/button.h>
#include <wx/stattext.h>

#include "base/log.hpp"
#include "desktop/dialog_services.hpp"
#include "desktop/handlers/update_step.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/update_dialog.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/config_update.hpp"
#include "frontend/tests/https_server.hpp"
#include "platform/config_store.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

namespace fs = std::filesystem;
using frontend::ToolEntry;
using testing::click;
using testing::OnModal;
using testing::pump_until;

// A file that is missing reads as an empty string, which lets the line count in the link test
// start at zero before anything has been opened.
std::string settings_file_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The label must match in full, including the ellipsis character. A missing button is recorded as
// a failure and gives null.
wxButton* button_labelled(wxDialog& d, const std::string& label) {
    for (wxWindow* w : d.GetChildren())
        if (auto* b = dynamic_cast<wxButton*>(w); b && from_wx(b->GetLabel()) == label) return b;
    ADD_FAILURE() << "no button " << label;
    return nullptr;
}

// Collects the static texts of the whole window tree, so a text is found even if it sits inside a
// nested panel. A text comes before those of its own children.
std::vector<std::string> texts_of(wxWindow& w) {
    std::vector<std::string> texts;
    for (wxWindow* child : w.GetChildren()) {
        if (auto* t = dynamic_cast<wxStaticText*>(child)) texts.push_back(from_wx(t->GetLabel()));
        for (std::string& t : texts_of(*child)) texts.push_back(std::move(t));
    }
    return texts;
}

// The offer given to the dialog directly: version, channel, release date, notes address and
// download address. The notes address holds an ampersand, so a cut or split at that sign would
// show.
const ToolEntry kOffered{"1.1.0", "stable", "2026-12-01", "https://korvale.org/notes?a=1&b=2",
                         "https://korvale.org/get"};

// The start-up check asks the local server and the offer reaches update_dialog_step, which the
// wait below calls over and over until the dialog has been shown. The handler then presses Skip,
// and the settings file must hold the skipped version.
TEST(UpdateDialog, TheStartUpCheckOffersANewerReleaseOnceAndSkipIsRemembered) {
    test_support::TempFolder dir("update");
    auto server = frontend::https_test::HttpsServer::start(dir.path());
    if (!server) GTEST_SKIP() << "no local HTTPS server (the openssl tool is needed)";
    server->route("/versions.json",
                  {200, R"({"tools": {"korvale": {"latest": "1.1.0", "channel": "stable", "released": "2026-12-01"}}})"});
    auto services = std::make_shared<DialogServices>();
    services->store = std::make_shared<platform::ConfigStore>(dir / "config.json");
    services->feed_site = {server->base_url(), server->cert_pem()};
    // The check below takes no arguments, so the store and the server's address with its
    // certificate have to be installed before it starts.
    install_dialog_services(services);
    ASSERT_TRUE(frontend::update_config(*services->store, [](frontend::Config& c) { c.update.last_check = "2026-11-01"; }));

    start_startup_update_check();
    TickState tick(frontend::UiSharedHandle::create());
    int shown = 0;
    OnModal on([&](wxDialog& d) {
        ++shown;
        EXPECT_EQ(from_wx(d.GetTitle()), "Korvale — update available");
        const std::vector<std::string> texts = texts_of(d);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Korvale 1.1.0 is available"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            "You have 1.0.0 (built 2026-11-01).\nThe new version was released 2026-12-01."),
                  texts.end())
            << ::testing::PrintToString(texts);
        // The ticks inside its modal loop show no second one.
        services->pending_update->put(kOffered);
        // Called from inside the open dialog with a new offer waiting. A second dialog would run
        // this handler again and raise the count to 2.
        update_dialog_step(tick);
        if (wxButton* skip = button_labelled(d, "Skip This Version")) click(*skip);
    });
    EXPECT_TRUE(pump_until([&] {
        update_dialog_step(tick);
        return shown > 0;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(shown, 1);
    // Loaded afresh from the store, so the version must have been written and not just kept in
    // memory.
    EXPECT_EQ(frontend::Config::load(*services->store).update.skip_version, "1.1.0");
    // Never again this run, whatever the slot holds.
    services->pending_update->put(kOffered);
    update_dialog_step(tick);
    // The offer is still in the slot, which shows that the step no longer takes anything out once
    // it has shown its dialog.
    EXPECT_TRUE(services->pending_update->take());
    // Puts an empty set of services in place, so that later code does not go on using this test's
    // folder and server.
    install_dialog_services(std::make_shared<DialogServices>());
}

TEST(UpdateDialog, LaterEscapeAndAnUnreadableFileLeaveTheSettingsAlone) {
    struct Case {
        const char* what;
        bool unreadable;
        std::function<void(wxDialog&)> act;
        const char* warning;
    };
    // The first two ways out must write nothing and log nothing. The third tries to store the
    // skipped version in a file that cannot be read, which must leave the file as it is and log a
    // warning.
    const Case cases[] = {
        {"Later", false, [](wxDialog& d) { click(*button_labelled(d, "Later")); }, nullptr},
        {"Escape", false, testing::press_escape, nullptr},
        {"skip over an unreadable file", true, [](wxDialog& d) { click(*button_labelled(d, "Skip This Version")); },
         "update check: could not persist skip_version: "},
    };
    for (const Case& c : cases) {
        test_support::TempFolder dir("update");
        const fs::path path = dir / "config.json";
        {
            frontend::Config config;
            // A version other than the offered one, so that a wrongly stored skip would change the
            // file's text.
            config.update.skip_version = "0.9.0";
            platform::ConfigStore store(path);
            ASSERT_TRUE(config.save(store));
        }
        // Larger than a settings file may be: it cannot be read, so it is not replaced.
        if (c.unreadable) std::ofstream(path) << std::string(platform::ConfigStore::kMaxFileBytes + 1, ' ');
        // Read after the oversized text has been written, so in the third case it is that text
        // which must survive.
        const std::string before = settings_file_text(path);
        platform::ConfigStore store(path);
        logging::CaptureSink sink;
        OnModal on(c.act);
        // Returns once the handler has closed the dialog, so the file and the warnings are final
        // below.
        show_update_dialog(kOffered, nullptr, &store);
        EXPECT_EQ(settings_file_text(path), before) << c.what;
        const std::vector<std::string> warnings = sink.messages(logging::Level::Warn);
        if (c.warning) {
            // The prefix is compared alone, as the reason after the colon may vary. Exactly one
            // such warning is expected.
            EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                    [&](const std::string& w) { return w.starts_with(c.warning); }),
                      1)
                << c.what << ::testing::PrintToString(warnings);
        } else {
            EXPECT_TRUE(warnings.empty()) << c.what << ::testing::PrintToString(warnings);
        }
    }
}

// The links open the feed's addresses whole, as often as pressed, and leave the dialog up.
TEST(UpdateDialog, LinksOpenTheFeedsAddressesAndLeaveItOpen) {
    test_support::TempFolder tmp("update");
    const fs::path log = tmp / "argv.txt";
    tmp.folder("bin");
    // Stands in for the desktop's opener and adds one line per call, with the number of arguments
    // and the first one in brackets. A leading 1 shows that the address came as a single argument
    // and was not split at its ampersand.
    const fs::path opener = tmp.file("bin/xdg-open", "#!/bin/sh\necho \"$#[$1]\" >> '" + log.string() + "'\n");
    chmod(opener.c_str(), 0755);
    test_support::ScopedEnv path("PATH", ((tmp / "bin").string() + ":/usr/bin:/bin").c_str());
    const auto lines = [&] {
        const std::string text = settings_file_text(log);
        return std::count(text.begin(), text.end(), '\n');
    };
    platform::ConfigStore store(tmp / "config.json");
    OnModal on([&](wxDialog& d) {
        click(*button_labelled(d, "Release Notes…"));
        click(*button_labelled(d, "Release Notes…"));
        click(*button_labelled(d, "Download…"));
        // The openers are processes of their own, so their lines are waited for while the dialog
        // is still up, before it is checked to be modal.
        EXPECT_TRUE(pump_until([&] { return lines() == 3; }, std::chrono::seconds(20)));
        EXPECT_TRUE(d.IsModal());
        // Ends the modal loop, without which show_update_dialog would not return.
        click(*button_labelled(d, "Later"));
    });
    show_update_dialog(kOffered, nullptr, &store);
    std::vector<std::string> opened;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) opened.push_back(line);
    std::sort(opened.begin(), opened.end());  // the openers run side by side
    EXPECT_EQ(opened, (std::vector<std::string>{"1[https://korvale.org/get]", "1[https://korvale.org/notes?a=1&b=2]",
                                                "1[https://korvale.org/notes?a=1&b=2]"}));
    // Neither the links nor Later may create a settings file where there was none.
    EXPECT_FALSE(fs::exists(tmp / "config.json"));
}

}  // namespace
}  // namespace korvale::desktop
