// The first-run setup dialog as a new user meets it: opened by the first tick, what it
// refuses, the folder chooser, and a download that a second dialog joins rather than
// starting another into the same folder.
#include <gtest/gtest.h>

#include <thread>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "desktop/dialog_services.hpp"
#include "desktop/first_run_dialog.hpp"
#include "desktop/first_run_text.hpp"
#include "desktop/handlers/first_run.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/roms.hpp"
#include "frontend/tests/https_server.hpp"
#include "platform/config_store.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

namespace fs = std::filesystem;
using testing::click;
using testing::OnModal;
using testing::pump_until;

template <class T>
T& control(wxDialog& d, const char* name) {
    auto* w = dynamic_cast<T*>(d.FindWindow(name));
    if (!w) throw std::runtime_error(std::string("no control ") + name);
    return *w;
}
std::string status_of(wxDialog& d) { return from_wx(control<wxStaticText>(d, "status").GetLabel()); }

class FirstRunDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = frontend::https_test::HttpsServer::start(dir_.path());
        if (!server_) GTEST_SKIP() << "no local HTTPS server (the openssl tool is needed)";
        auto services = std::make_shared<DialogServices>();
        services->store = std::make_shared<platform::ConfigStore>(dir_ / "config.json");
        frontend::OnboardingSite& site = services->onboarding_site;
        site.site = {server_->base_url(), server_->cert_pem()};
        // Digests that no body here matches: nothing is ever unpacked.
        site.rom_pack = {std::string(64, 'a'), kArchiveBytes, kArchiveBytes, kArchiveBytes};
        site.next_sd = site.rom_pack;
        site.stall_timeout = std::chrono::seconds(60);  // only the test ends a stalled download
        install_dialog_services(services);
        ui_.lock()->first_run_prompt = true;
    }
    void TearDown() override {
        // The window's close ends the process's one job; the next case starts clean.
        ui_.lock()->close_requested = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frontend::running_onboarding() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(frontend::running_onboarding());
        install_dialog_services(std::make_shared<DialogServices>());
    }

    static constexpr uint64_t kArchiveBytes = 512u << 10;
    test_support::TempFolder dir_{"first-run"};
    std::unique_ptr<frontend::https_test::HttpsServer> server_;
    frontend::UiSharedHandle ui_ = frontend::UiSharedHandle::create();
};

TEST_F(FirstRunDialogTest, TheFirstTickOpensItAndItRefusesMissingInput) {
    TickState tick(ui_);
    OnModal on([&](wxDialog& d) {
        EXPECT_EQ(from_wx(d.GetTitle()), "Korvale — first-run setup");
        auto& folder = control<wxTextCtrl>(d, "folder");
        EXPECT_EQ(from_wx(folder.GetValue()), frontend::default_roms_dir().string());
        EXPECT_TRUE(control<wxCheckBox>(d, "roms").GetValue());
        EXPECT_TRUE(control<wxCheckBox>(d, "sd").GetValue());
        EXPECT_EQ(control<wxGauge>(d, "gauge").GetRange(), 1000);
        EXPECT_EQ(status_of(d), "");
        // A tick inside its modal loop opens no second one.
        EXPECT_FALSE(first_run_step(tick));

        folder.SetValue("");
        click(control<wxButton>(d, "download"));
        EXPECT_TRUE(pump_until([&] { return status_of(d) == "Pick a folder and at least one item to download."; }));
        folder.SetValue((dir_ / "roms").string());
        control<wxCheckBox>(d, "roms").SetValue(false);
        control<wxCheckBox>(d, "sd").SetValue(false);
        click(control<wxButton>(d, "download"));
        testing::pump(10);
        EXPECT_EQ(status_of(d), "Pick a folder and at least one item to download.");
        EXPECT_EQ(control<wxGauge>(d, "gauge").GetValue(), 0);
        EXPECT_FALSE(frontend::running_onboarding());
        d.Close();  // the close box
    });
    EXPECT_TRUE(first_run_step(tick));
    EXPECT_FALSE(ui_.lock()->first_run_prompt) << "start-up goes on";
    EXPECT_FALSE(first_run_step(tick)) << "only the first tick";
    EXPECT_EQ(server_->requests("/downloads/korvale-classic-roms.zip"), 0);
}

// The free ROM is offered where the system folder holds it, and taking it closes the
// dialog with a 48K asked for, which start-up (or the running loop) then builds.
TEST_F(FirstRunDialogTest, TheFreeRomIsOfferedWhereItIsInstalled) {
    const fs::path system = dir_.folder("system-roms");
    for (const bool installed : {false, true}) {
        if (installed) dir_.file("system-roms/opense.rom", std::string(16384, '\0'));
        test_support::ScopedEnv env("KORVALE_SYSTEM_ROMS", system.c_str());
        ui_.lock()->first_run_prompt = true;
        TickState tick(ui_);
        OnModal on([&](wxDialog& d) {
            auto& button = control<wxButton>(d, "free_rom");
            EXPECT_EQ(from_wx(button.GetLabel()), "Start a 48K with the free ROM");
            EXPECT_EQ(button.IsEnabled(), installed);
            if (installed) click(button);
            else d.Close();
        });
        EXPECT_TRUE(first_run_step(tick));
        frontend::UiLock l = ui_.lock();
        EXPECT_FALSE(l->first_run_prompt);
        EXPECT_EQ(l->free_rom_start_request, installed);
        EXPECT_EQ(l->machine_request, installed ? std::optional(machines::MachineKind::Spectrum48K) : std::nullopt);
    }
}

// The chooser is the system's own: what it was asked, and what it gives back. The
// GTK chooser reports its folder only after a real choice, so a confirmation that
// comes back without one stands for a chooser that gave none.
class AnswerChooser : public wxExpectModalBase<wxDirDialog, AnswerChooser> {
public:
    explicit AnswerChooser(int id) : id_(id) {}

protected:
    int OnInvoked(wxDirDialog* chooser) const override {
        EXPECT_EQ(from_wx(chooser->GetMessage()), "Choose where to install the ROMs & SD image");
        return id_;
    }

private:
    int id_;
};

TEST_F(FirstRunDialogTest, BrowseKeepsTheFolderUnlessOneIsChosen) {
    wxDialog dialog(nullptr, wxID_ANY, "setup");
    auto* folder = new wxTextCtrl(&dialog, wxID_ANY, "/typed/here");
    for (const int id : {wxID_CANCEL, wxID_OK}) {
        wxTEST_DIALOG(choose_install_folder(&dialog, folder), AnswerChooser(id));
        EXPECT_EQ(folder->GetValue(), "/typed/here") << id;
    }
}

TEST_F(FirstRunDialogTest, ASecondDialogJoinsTheRunningDownload) {
    const std::string route = "/downloads/korvale-classic-roms.zip";
    frontend::https_test::Route stalled(200, std::string(kArchiveBytes, 'z'));
    stalled.stall_after = kArchiveBytes / 2;  // one progress step, then nothing
    server_->route(route, stalled);
    test_support::ScopedEnv tmp("TMPDIR", dir_.folder("tmp").c_str());

    OnModal first([&](wxDialog& d) {
        // Blanks are a folder name; it is never unpacked into, as the digest never matches.
        control<wxTextCtrl>(d, "folder").SetValue("   ");
        control<wxCheckBox>(d, "sd").SetValue(false);
        click(control<wxButton>(d, "download"));
        EXPECT_TRUE(pump_until([&] { return control<wxGauge>(d, "gauge").GetValue() == 500; },
                               std::chrono::seconds(30)))
            << control<wxGauge>(d, "gauge").GetValue();
        EXPECT_EQ(status_of(d), "Downloading ROM pack…");
        // A click while it runs does nothing.
        click(control<wxButton>(d, "download"));
        testing::pump(10);
        EXPECT_EQ(server_->requests(route), 1);
        testing::press_escape(d);
    });
    show_first_run_setup(nullptr, ui_);
    EXPECT_FALSE(ui_.lock()->first_run_prompt);
    const frontend::OnboardingProgressHandle job = frontend::running_onboarding();
    ASSERT_TRUE(job) << "closing the dialog does not stop the download";

    ui_.lock()->first_run_prompt = true;
    OnModal second([&](wxDialog& d) {
        EXPECT_EQ(status_of(d), "Downloading ROM pack…") << "busy from the first sight";
        EXPECT_EQ(control<wxGauge>(d, "gauge").GetValue(), 500);
        control<wxTextCtrl>(d, "folder").SetValue((dir_ / "other").string());
        click(control<wxButton>(d, "download"));
        testing::pump(10);
        EXPECT_EQ(frontend::running_onboarding(), job);
        EXPECT_EQ(server_->requests(route), 1) << "no second download";
        testing::press_escape(d);
    });
    show_first_run_setup(nullptr, ui_);
    EXPECT_FALSE(ui_.lock()->first_run_prompt);
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

}  // namespace
}  // namespace korvale::desktop
