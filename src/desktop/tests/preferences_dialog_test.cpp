// The Preferences dialog in a real window over a settings file in a temporary folder,
// with the shared record standing for the emulation side: what it shows for a file,
// what OK saves and posts, what Cancel undoes, and keys typed by a user.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include "desktop/preferences_dialog.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "frontend/roms.hpp"
#include "platform/config_store.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

namespace fs = std::filesystem;
using frontend::Config;
using test_support::TempFolder;
using testing::OnModal;
using testing::press;

template <class T>
T* control(wxDialog& d, std::string_view name) {
    auto* w = dynamic_cast<T*>(wxWindow::FindWindowByName(to_wx(name), &d));
    EXPECT_TRUE(w) << name;
    return w;
}

void choose(wxDialog& d, std::string_view name, std::string_view label) {
    auto* choice = control<wxChoice>(d, name);
    ASSERT_TRUE(choice);
    ASSERT_TRUE(choice->SetStringSelection(to_wx(label))) << label;
}

void tick(wxDialog& d, std::string_view name, bool on) {
    if (auto* box = control<wxCheckBox>(d, name)) box->SetValue(on);
}

void clear_picker(wxDialog& d, std::string_view name) {
    if (auto* picker = control<wxFilePickerCtrl>(d, name)) picker->GetTextCtrl()->SetValue("");
}

// A user's slider move: the value, then the event the toolkit sends.
void slide(wxDialog& d, std::string_view name, int db) {
    auto* slider = control<wxSlider>(d, name);
    ASSERT_TRUE(slider);
    slider->SetValue(db);
    wxCommandEvent moved(wxEVT_SLIDER, slider->GetId());
    moved.SetEventObject(slider);
    moved.SetInt(db);
    slider->ProcessWindowEvent(moved);
}

std::string selected(wxDialog& d, std::string_view name) {
    auto* choice = control<wxChoice>(d, name);
    return choice ? from_wx(choice->GetStringSelection()) : "";
}

class PreferencesDialog : public ::testing::Test {
protected:
    void SetUp() override { store_ = std::make_shared<platform::ConfigStore>(path_); }
    void save(const Config& c) { ASSERT_TRUE(c.save(*store_)); }
    Config load() { return Config::load(*store_); }
    // Opens the dialog; `act` runs inside its modal loop and must end it.
    void run(std::function<void(wxDialog&)> act) {
        OnModal on(std::move(act));
        show_preferences_dialog(nullptr, ui_, store_);
    }

    TempFolder dir_{"preferences-dialog"};
    fs::path path_ = dir_ / "config.json";
    std::shared_ptr<platform::ConfigStore> store_;
    frontend::UiSharedHandle ui_ = frontend::UiSharedHandle::create();
};

// A stored value, what its control opens with, and what OK then saves.
TEST_F(PreferencesDialog, ShowsTheFileThroughTheValueListsAndOkStoresTheEntry) {
    struct Case {
        std::function<void(Config&)> stored;
        const char* control;
        const char* shown;
        std::function<bool(const Config&)> saved;
    };
    const Case cases[] = {
        {[](Config& c) { c.default_machine = "16k"; }, "Default machine", "ZX Spectrum 16K",
         [](const Config& c) { return c.default_machine == "16k"; }},
        {[](Config& c) { c.default_machine = "pentagon"; }, "Default machine", "ZX Spectrum Next",
         [](const Config& c) { return c.default_machine == "next"; }},
        {[](Config& c) { c.view.scale = 0; }, "Window scale", "×1", [](const Config& c) { return c.view.scale == 1; }},
        {[](Config& c) { c.view.scale = 7; }, "Window scale", "×4", [](const Config& c) { return c.view.scale == 4; }},
        {[](Config& c) { c.view.scanlines = 9; }, "Scanlines", "12.5%",
         [](const Config& c) { return c.view.scanlines == 3; }},
        {[](Config& c) { c.emulation.max_speed = 5; }, "Maximum CPU speed", "28 MHz",
         [](const Config& c) { return c.emulation.max_speed == 3; }},
        {[](Config& c) { c.audio.master = 0.5f; }, "Master volume (dB)", "-6",
         [](const Config& c) { return std::abs(c.audio.master - 0.501187f) < 5e-7f; }},
        {[](Config& c) { c.audio.beeper = 10.0f; }, "Beeper volume (dB)", "12",
         [](const Config& c) { return std::abs(c.audio.beeper - 3.981072f) < 5e-6f; }},
    };
    for (const Case& c : cases) {
        Config stored;
        c.stored(stored);
        save(stored);
        std::string shown;
        run([&](wxDialog& d) {
            if (auto* slider = dynamic_cast<wxSlider*>(wxWindow::FindWindowByName(c.control, &d)))
                shown = std::to_string(slider->GetValue());
            else
                shown = selected(d, c.control);
            press(d, wxID_OK);
        });
        EXPECT_EQ(shown, c.shown) << c.control;
        EXPECT_TRUE(c.saved(load())) << c.control << "\n" << test_support::read_text(path_);
    }
}

TEST_F(PreferencesDialog, OkWithoutChangesSavesAndPostsAllButCardsAndBoard) {
    Config stored;
    stored.view.scale = 3;
    stored.input.mouse_enabled = false;
    stored.emulation.board = frontend::BoardChoice::Ks2;
    stored.emulation.ks1_two_mb = false;
    stored.paths.sd0 = dir_ / "a.img";
    save(stored);
    {
        frontend::UiLock l = ui_.lock();
        l->mouse_captured = true;
    }
    int pages = 0;
    std::vector<std::string> titles;
    run([&](wxDialog& d) {
        EXPECT_EQ(from_wx(d.GetTitle()), "Preferences");
        EXPECT_GE(d.GetSize().x, 520);
        EXPECT_FALSE(d.HasFlag(wxRESIZE_BORDER));
        for (wxWindow* w : d.GetChildren())
            if (auto* book = dynamic_cast<wxNotebook*>(w)) {
                pages = int(book->GetPageCount());
                int tabs = 0;
                for (size_t i = 0; i < book->GetPageCount(); ++i) {
                    titles.push_back(from_wx(book->GetPageText(i)));
                    tabs += book->GetTextExtent(book->GetPageText(i)).x + 2 * 12;
                }
                // Every tab in sight, with its padding: no scroll arrows.
                EXPECT_GE(book->GetSize().x, tabs);
            }
        // The folder in use, though the file names none; OK keeps it unnamed.
        auto* roms = dynamic_cast<wxDirPickerCtrl*>(wxWindow::FindWindowByName("ROM directory", &d));
        ASSERT_TRUE(roms && roms->GetTextCtrl());
        EXPECT_EQ(from_wx(roms->GetTextCtrl()->GetValue()), frontend::default_roms_dir().string());
        {
            const frontend::UiLock l = ui_.lock();
            EXPECT_TRUE(l->preferences_open);
            EXPECT_EQ(l->mouse_capture_request, false);  // released while open
        }
        // Another writer's bookkeeping lands while the dialog is open.
        EXPECT_TRUE(frontend::update_config(*store_, [](Config& c) { c.update.last_check = "2026-12-17"; }));
        press(d, wxID_OK);
    });
    EXPECT_EQ(pages, 9);
    EXPECT_EQ(titles, (std::vector<std::string>{"General", "Media", "Display", "Input", "Controller", "Audio", "Debug",
                                                "Advanced", "Updates"}));
    Config expected = stored;
    expected.update.last_check = "2026-12-17";
    EXPECT_EQ(load(), expected) << test_support::read_text(path_);

    const frontend::UiLock l = ui_.lock();
    EXPECT_FALSE(l->preferences_open);
    EXPECT_FALSE(l->binding_capture);
    // The mouse is now off: the pointer stays free rather than being captured again.
    EXPECT_EQ(l->mouse_capture_request, false);
    EXPECT_EQ(l->zoom_request, 3);
    EXPECT_EQ(l->mix_levels_request, stored.audio);
    EXPECT_EQ(l->mouse_enabled_request, false);
    EXPECT_TRUE(l->next_joystick_modes_request);
    EXPECT_TRUE(l->classic_kempston_request);
    EXPECT_TRUE(l->classic_interface_request);
    EXPECT_TRUE(l->video_output_request);
    EXPECT_EQ(l->controller_update, stored.controller);
    EXPECT_TRUE(l->sd_attach_queue.empty());
    EXPECT_TRUE(l->sd_eject_queue.empty());
    EXPECT_EQ(l->next_board_request, std::nullopt);
    EXPECT_EQ(l->pending_ui_request, std::nullopt);
}

TEST_F(PreferencesDialog, CancelPutsBackTheOpeningLevelsAndLeavesTheFile) {
    Config stored;
    stored.audio = {0.5f, 1.0f, 2.0f, 0.25f};
    save(stored);
    const std::string before = test_support::read_text(path_);
    {
        frontend::UiLock l = ui_.lock();
        l->mouse_enabled = true;
        l->mouse_captured = true;
    }
    std::optional<frontend::Audio> preview;
    run([&](wxDialog& d) {
        EXPECT_EQ(ui_.lock()->mouse_capture_request, false);
        slide(d, "Master volume (dB)", -48);
        preview = ui_.lock()->mix_levels_request;
        press(d, wxID_CANCEL);
    });
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->master, 0.0f);
    EXPECT_NEAR(preview->ay, 1.995262f, 5e-6f);  // 6 dB, as the slider shows 2.0
    EXPECT_EQ(ui_.lock()->mix_levels_request, stored.audio);
    EXPECT_EQ(ui_.lock()->mouse_capture_request, true);  // captured again after
    EXPECT_EQ(test_support::read_text(path_), before);
}

TEST_F(PreferencesDialog, CardsAndBoardArePostedAsChanged) {
    Config stored;
    stored.paths.sd0 = dir_ / "a.img";
    stored.paths.sd1 = dir_ / "b.img";
    stored.emulation.board = frontend::BoardChoice::Ks2;
    save(stored);
    {
        frontend::UiLock l = ui_.lock();
        l->sd0_path = dir_ / "a.img";
        l->sd1_path = dir_ / "b.img";
    }
    run([&](wxDialog& d) {
        clear_picker(d, "SD card slot 0");
        tick(d, "Read-only (slot 1)", true);
        choose(d, "Next board", "KS1 (issue 2), 1 MB");
        press(d, wxID_OK);
    });
    const Config after = load();
    EXPECT_EQ(after.paths.sd0, std::nullopt);
    EXPECT_TRUE(after.paths.sd1_read_only);
    EXPECT_EQ(after.emulation.board, frontend::BoardChoice::Ks1);
    EXPECT_FALSE(after.emulation.ks1_two_mb);
    const frontend::UiLock l = ui_.lock();
    EXPECT_EQ(l->sd_eject_queue, std::vector<uint8_t>{0});
    EXPECT_EQ(l->sd_attach_queue, (std::vector<frontend::SdAttach>{{1, dir_ / "b.img"}}));
    EXPECT_EQ(l->next_board_request, 0);
}

TEST_F(PreferencesDialog, AnUnreadableFileIsLeftAsItWasAndTheEditsStillApply) {
    const std::string text(platform::ConfigStore::kMaxFileBytes + 1, ' ');
    dir_.file("config.json", text);
    run([&](wxDialog& d) {
        choose(d, "Window scale", "×3");
        press(d, wxID_OK);
    });
    EXPECT_EQ(test_support::read_text(path_), text);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"config.json"});
    const frontend::UiLock l = ui_.lock();
    EXPECT_EQ(l->zoom_request, 3);
    ASSERT_TRUE(l->pending_ui_request);
    const auto* message = std::get_if<frontend::UiRequest::Message>(&l->pending_ui_request->value);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->heading, "Settings not saved");
    EXPECT_NE(message->body.find("could not be read, so it is left as it was"), std::string::npos) << message->body;
}

// As a user sent to fix the ROM folder does it: type the folder, Shift+Tab twice, Space.
TEST_F(PreferencesDialog, TypingTheRomFolderAndPressingOkSavesIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display for xdotool";
    const fs::path roms = dir_.folder("my roms");
    save(Config{});
    bool typed = false;
    std::thread keys;
    run([&](wxDialog& d) {
        // Typed while the dialog runs its loop, as a person types.
        keys = std::thread([&] {
            // Separate runs: keys chained after a window search go to that window as sent
            // events, which the toolkit does not navigate by; these go through XTEST.
            const std::string focus = "xdotool search --sync --onlyvisible --pid " + std::to_string(getpid()) +
                                      " --name '^Preferences$' windowfocus --sync";
            // The first key after the focus moves can reach the toolkit before its own focus
            // has followed, and be lost: it is Ctrl+A, which selects the field's text for
            // the typing to replace, so the folder is typed whole either way.
            typed = std::system(focus.c_str()) == 0 && std::system("xdotool key --delay 100 ctrl+a") == 0 &&
                    std::system(("xdotool type --delay 10 '" + roms.string() + "'").c_str()) == 0 &&
                    std::system("xdotool key --delay 100 shift+Tab shift+Tab space") == 0;
        });
        if (!testing::pump_until([&] { return !d.IsModal(); }, std::chrono::seconds(20))) {
            ADD_FAILURE() << "the keys did not press OK";
            press(d, wxID_CANCEL);
        }
    });
    keys.join();
    EXPECT_TRUE(typed);
    EXPECT_EQ(load().roms_dir, roms);
}

}  // namespace
}  // namespace korvale::desktop
