// The overlay host in scripted frames: each frame runs the windows in a real toolkit
// context of the overlay's (drawn, not painted) and carries their outcomes out.
#include <gtest/gtest.h>
#include <imgui.h>

#include "frontend/config_schema.hpp"
#include "overlay/context.hpp"
#include "overlay/host.hpp"
#include "platform/config_store.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::overlay {
namespace {

using frontend::CommandId;
using frontend::UiRequest;
namespace fs = std::filesystem;

constexpr OverlayNav Up = OverlayNav::Up, Down = OverlayNav::Down, Right = OverlayNav::Right,
                     Activate = OverlayNav::Activate, Back = OverlayNav::Back;
// Both codes lie above 0x10FFFF, the last Unicode code point, so they can travel in one key list
// with typed characters and not be mistaken for any.
constexpr uint32_t kEnter = 0x110002, kBackspace = 0x110000;

// One call of the apply_file_choice service, kept so that a test can check it afterwards.
// locked_meanwhile is true when the shared record could not be locked during the call.
struct FileChoice {
    frontend::FileAction action;
    uint8_t slot;
    fs::path path;
    bool locked_meanwhile;
};

// Stands in for the overlay pass: it owns the host, the shared record and stub services that
// record their calls, and drives them one frame at a time.
class Host {
public:
    // The stubs capture this, so the object must stay where it was built. They read store,
    // follow_up and running when called, so a test may set those at any point before the call.
    Host() {
        services.store = [this] { return store; };
        services.apply_file_choice = [this](const frontend::UiSharedHandle& shared, frontend::FileAction action,
                                            uint8_t slot, fs::path path) -> std::optional<UiRequest> {
            // try_lock does not wait, so a caller still holding the lock is recorded instead of
            // hanging the test.
            choices.push_back({action, slot, path, !shared.try_lock().has_value()});
            return follow_up;
        };
        // Downloads nothing: it notes the folder and marks the progress as running, so the setup
        // stays busy until a test edits that progress.
        services.start_onboarding = [this](fs::path folder, bool, bool, frontend::OnboardingProgressHandle progress) {
            started.push_back(folder);
            progress->edit([](frontend::OnboardingProgress& p) { p.running = true; });
            return progress;
        };
        services.running_onboarding = [this] { return running; };
    }

    // Plays one whole frame: input becomes events and navigation, the windows are planned and
    // drawn, and then the results are applied. The return value is the window planned at the
    // start, so a frame whose input closes a dialog still returns Dialog; the change shows in the
    // next frame.
    ShownWindow frame(std::vector<OverlayNav> pad, std::vector<uint32_t> keys = {}) {
        const std::vector<OverlayEvent> events = overlay_events(pad, keys);
        const std::vector<OverlayNav> nav = navigation(events);
        // The lock is a temporary that ends with this statement, so the record is free again when
        // the results are applied below.
        const std::vector<MenuSection> sections = build_menu_sections(*ui.lock());
        ContextScope scope(*context);
        // ImGui needs a valid display size before NewFrame, and there is no window here to supply
        // one.
        ImGui::GetIO().DisplaySize = ImVec2(1280.0f, 800.0f);
        ImGui::NewFrame();
        WindowsPlan plan = plan_overlay_windows(host, FrameInput{events, nav, has_back(events), sections, {}}, services);
        draw_overlay_windows(*context, host, plan);
        // EndFrame without Render closes the frame and produces no draw data, so no GL context is
        // needed.
        ImGui::EndFrame();
        apply_overlay_results(host, std::move(plan.results), services, ui);
        return plan.shown;
    }
    void request(UiRequest::Value value) { carry_out_request(host, UiRequest{std::move(value)}, services, ui); }
    // Feeds the command in as a menu result, which skips walking the menu to its row.
    void run(CommandId id) {
        FrameResults results;
        results.menu = MenuAction::run(id);
        apply_overlay_results(host, std::move(results), services, ui);
    }

    std::shared_ptr<OverlayContext> context = overlay_create_context();
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    OverlayHost host;
    HostServices services;
    std::shared_ptr<platform::ConfigStore> store;
    std::vector<FileChoice> choices;
    // What the file choice stub returns; while empty, a choice leads to no further request.
    std::optional<UiRequest> follow_up;
    std::vector<fs::path> started;
    frontend::OnboardingProgressHandle running;
};

TEST(OverlayHostDialogs, TheQuitQuestionsBackOnlyClosesItAndQuitClosesTheWindow) {
    Host h;
    h.run(CommandId::Exit);
    ASSERT_TRUE(h.host.dialog.has_value());
    EXPECT_EQ(h.host.dialog->dialog.heading, "Quit Korvale?");
    EXPECT_EQ(h.frame({}), ShownWindow::Dialog);
    // The dialog was still up when this frame was planned, hence Dialog here, though the Back has
    // removed it by the next line.
    EXPECT_EQ(h.frame({Back}), ShownWindow::Dialog);
    EXPECT_FALSE(h.host.dialog.has_value());
    EXPECT_FALSE(h.ui.lock()->close_window_request);
    EXPECT_EQ(h.frame({}), ShownWindow::Menu);

    h.run(CommandId::Exit);
    h.frame({Activate});  // "Cancel", selected first
    EXPECT_FALSE(h.host.dialog.has_value());
    EXPECT_FALSE(h.ui.lock()->close_window_request);
    h.run(CommandId::Exit);
    // Moves from "Cancel" at index 0 to "Quit" at index 1, the button that acts.
    h.frame({Right});
    h.frame({Activate});
    EXPECT_TRUE(h.ui.lock()->close_window_request);
}

TEST(OverlayHostDialogs, AMessageGoesOnActivateOrBackSettingNothing) {
    Host h;
    // Both ways of answering must end the same, since a lone OK is also the cancel button.
    for (OverlayNav answer : {Activate, Back}) {
        h.request(UiRequest::Message{"body", "Title", "Heading", 2});
        ASSERT_TRUE(h.host.dialog.has_value());
        EXPECT_EQ(h.host.dialog->dialog.buttons, std::vector<std::string>{"OK"});
        // With a single button there is nowhere to move, so the answer that follows still lands on
        // OK.
        h.frame({Right});
        h.frame({answer});
        EXPECT_FALSE(h.host.dialog.has_value());
        auto ui = h.ui.lock();
        EXPECT_FALSE(ui->close_window_request);
        EXPECT_FALSE(ui->sd_reformat_request.has_value());
    }
    h.run(CommandId::About);
    EXPECT_EQ(h.host.dialog->dialog.heading, "Korvale");
    EXPECT_FALSE(h.ui.lock()->pending_ui_request.has_value()) << "the overlay shows it itself";
}

TEST(OverlayHostDialogs, TheScanRunsUnlockedAndOnlyAnUnhealthyCardIsOfferedItsReformat) {
    Host h;
    bool scanned_unlocked = false;
    // The stub returns this variable by reference capture, so assigning to it later changes what
    // the next scan finds.
    Result<sdcard::ScanReport> report = sdcard::ScanReport{{"cannot read a FAT filesystem: no partition"}, 0, 0, 0, false};
    h.services.scan_card = [&](const fs::path& image) {
        // The lock taken by try_lock is released at the end of the statement; success proves that
        // the scan runs without holding up other users of the record.
        scanned_unlocked = h.ui.try_lock().has_value();
        EXPECT_EQ(image, "/cards/second.img");
        return report;
    };
    // No path is set for the slot yet, so this takes the branch for an empty slot.
    h.run(CommandId::Sd1Scan);
    EXPECT_EQ(h.host.dialog->dialog.heading, "Nothing to scan");
    h.frame({Back});

    h.ui.lock()->sd1_path = "/cards/second.img";
    h.run(CommandId::Sd1Scan);
    EXPECT_TRUE(scanned_unlocked);
    ASSERT_TRUE(h.host.dialog.has_value());
    EXPECT_EQ(h.host.dialog->dialog.kind, uint8_t(DialogKind::Error));
    EXPECT_EQ(h.host.dialog->dialog.buttons, (std::vector<std::string>{"Cancel", "Reformat\u2026"}));
    // A card swapped in meanwhile is not the one erased: the request names the image.
    h.ui.lock()->sd1_path = "/cards/other.img";
    // "Cancel" is selected first, so one step right reaches the reformat button.
    h.frame({Right});
    h.frame({Activate});
    EXPECT_EQ(h.ui.lock()->sd_reformat_request, (frontend::SdReformat{1, "/cards/second.img"}));

    // Cleared so that the checks in the loop below cannot be met or broken by the request just
    // made.
    h.ui.lock()->sd_reformat_request.reset();
    // The scan stub expects this image, so the swapped path has to be put back before scanning
    // again.
    h.ui.lock()->sd1_path = "/cards/second.img";
    // The two outcomes that must offer no reformat: an image that could not be read and a healthy
    // card. Both are spelled as Result because a braced list in a range-for needs a single element
    // type.
    for (Result<sdcard::ScanReport> r :
         {Result<sdcard::ScanReport>(Error("cannot open /cards/second.img")),
          Result<sdcard::ScanReport>(sdcard::ScanReport{{}, 3, 1, 2'000'000, true})}) {
        report = r;
        h.run(CommandId::Sd1Scan);
        ASSERT_TRUE(h.host.dialog.has_value());
        EXPECT_EQ(h.host.dialog->dialog.kind, uint8_t(DialogKind::Info));
        EXPECT_EQ(h.host.dialog->dialog.buttons, std::vector<std::string>{"OK"}) << h.host.dialog->dialog.heading;
        // Tries to reach a second button; if one were offered, the Activate after it would set the
        // request checked below.
        h.frame({Right});
        h.frame({Activate});
        EXPECT_FALSE(h.ui.lock()->sd_reformat_request.has_value());
    }
}

TEST(OverlayHostBrowser, BackInTheNameKeyboardCancelsItAloneAndTheNextBackTheBrowser) {
    Host h;
    test_support::TempFolder dir{"host"};
    dir.file("kept.kvst", "old");
    // Makes the browser start in the temporary folder, where kept.kvst already exists.
    h.host.remembered_folder = dir.path();
    h.request(UiRequest::FileDialog{{"Save State", "States|*.kvst", "state.kvst", frontend::FileAction::SaveState, 0}});
    EXPECT_EQ(h.frame({}), ShownWindow::Browser);
    h.frame({Activate});  // "Name:  state.kvst"
    // The keyboard opened by the previous frame's result is first shown in this one.
    EXPECT_EQ(h.frame({}), ShownWindow::Keyboard);
    h.frame({Back});
    EXPECT_EQ(h.frame({}), ShownWindow::Browser) << "the keyboard alone went";
    h.frame({Back});
    EXPECT_FALSE(h.host.browser.has_value());
    EXPECT_TRUE(h.choices.empty());

    // Typed on the keyboard: a name that would leave the folder is refused.
    h.request(UiRequest::FileDialog{{"Save State", "States|*.kvst", "state.kvst", frontend::FileAction::SaveState, 0}});
    h.frame({Activate});
    // "state.kvst" has ten characters, so ten backspaces empty the field before the new name is
    // typed.
    std::vector<uint32_t> retype(10, kBackspace);
    // The cast to uint8_t keeps a char with its high bit set from being sign-extended into a huge
    // key code.
    for (char c : std::string("../x.kvst")) retype.push_back(uint8_t(c));
    retype.push_back(kEnter);
    h.frame({}, retype);
    // The refusal leaves the earlier name in place, which is why ten backspaces are right again
    // for the next name.
    EXPECT_EQ(h.host.browser->state.save_name, "state.kvst");
    EXPECT_TRUE(h.host.browser->state.refused.has_value());

    // Saving over a file asks; Back keeps the browser, Replace goes ahead.
    h.frame({Activate});
    retype.assign(10, kBackspace);
    for (char c : std::string("kept.kvst")) retype.push_back(uint8_t(c));
    retype.push_back(kEnter);
    h.frame({}, retype);
    h.frame({Down, Activate});  // "Save here"
    ASSERT_TRUE(h.host.dialog.has_value());
    EXPECT_EQ(h.host.dialog->dialog.heading, "Replace kept.kvst?");
    // Back answers the question only: the browser stays open and no choice has been passed on.
    EXPECT_EQ(h.frame({Back}), ShownWindow::Dialog);
    EXPECT_TRUE(h.host.browser.has_value());
    EXPECT_TRUE(h.choices.empty());
    // "Save here" is still selected, so this asks the same question again.
    h.frame({Activate});
    // Set just before the answer, so that the stub hands it back when Replace applies the choice.
    h.follow_up = UiRequest{UiRequest::Message{"b", "t", "h", 0}};
    h.frame({Right});
    h.frame({Activate});
    ASSERT_EQ(h.choices.size(), 1u);
    EXPECT_EQ(h.choices[0].action, frontend::FileAction::SaveState);
    EXPECT_EQ(h.choices[0].path, dir / "kept.kvst");
    EXPECT_FALSE(h.choices[0].locked_meanwhile) << "called with the lock free";
    EXPECT_FALSE(h.host.browser.has_value());
    EXPECT_TRUE(h.ui.lock()->pending_ui_request.has_value()) << "the follow-up goes to the desktop";
}

TEST(OverlayHostSetup, ABusySetupIgnoresBackAndAFailedOneCloses) {
    Host h;
    h.request(UiRequest::Setup{});
    ASSERT_TRUE(h.host.setup.has_value());
    // Three rows down is the one that starts the download; the stub then marks it running, which
    // makes Back have no effect.
    h.frame({Down, Down, Down, Activate});
    ASSERT_EQ(h.started.size(), 1u);
    EXPECT_EQ(h.frame({Back}), ShownWindow::Setup);
    ASSERT_TRUE(h.host.setup.has_value()) << "busy";
    // The running flag is left set, so the error alone is enough to let Back close the setup.
    h.host.setup->progress->edit([](frontend::OnboardingProgress& p) { p.error = "Failed: offline"; });
    h.frame({Back});
    EXPECT_FALSE(h.host.setup.has_value());

    // Opened while a download runs, it joins that one instead of starting a second.
    h.running = frontend::SharedOnboardingProgress::create();
    h.running->edit([](frontend::OnboardingProgress& p) { p.running = true; });
    h.request(UiRequest::Setup{});
    h.frame({Down, Down, Down, Activate});
    h.frame({Back});
    // The count stays at the one start from the first half, so the second setup called no new
    // download.
    EXPECT_EQ(h.started.size(), 1u);
    ASSERT_TRUE(h.host.setup.has_value());
    EXPECT_EQ(h.host.setup->progress, h.running);
}

TEST(OverlayHostSetup, TheInstallFolderIsChosenInAFoldersOnlyBrowser) {
    Host h;
    test_support::TempFolder dir{"host"};
    dir.file("roms/48.rom");
    h.request(UiRequest::Setup{});
    h.host.setup->folder = dir.path();
    // A different folder on purpose: the browser must start from the setup's own folder and not
    // from the remembered one.
    h.host.remembered_folder = "/elsewhere";
    h.frame({Activate});  // "Install to:"
    ASSERT_TRUE(h.host.browser.has_value());
    EXPECT_EQ(h.host.browser->state.folder, dir.path());
    EXPECT_TRUE(h.host.browser->state.folders_only);
    // Entering roms/ puts the selection back on the first row, so the next Activate takes "Use
    // this folder" without moving.
    h.frame({Down, Down, Activate});  // roms/
    h.frame({Activate});              // "Use this folder"
    EXPECT_FALSE(h.host.browser.has_value());
    EXPECT_EQ(h.host.setup->folder, dir / "roms");
}

TEST(OverlayHostSettings, APathChosenInTheBrowserIsSavedAndTheNextBrowserStartsThere) {
    Host h;
    test_support::TempFolder dir{"host"};
    dir.sized_file("cards/boot.img", 512);
    h.store = std::make_shared<platform::ConfigStore>(dir / "config.json");
    frontend::Config config;
    // Saved before the settings open, because no folder is remembered yet and the browser then
    // falls back to this one.
    config.roms_dir = dir / "cards";
    ASSERT_TRUE(config.save(*h.store));
    h.run(CommandId::Preferences);
    ASSERT_TRUE(h.host.settings.has_value());

    // The page and row of the slot-0 card, reached as a user would.
    size_t page = 0, row = 0;
    // Looks the row up by its field, so the test survives reordered settings. Page 2 and row 1,
    // for example, would become Down, Down, Activate and then Down, Activate.
    for (size_t p = 0; p < h.host.settings->pages.size(); ++p)
        for (size_t r = 0; r < h.host.settings->pages[p].entries.size(); ++r)
            if (h.host.settings->pages[p].entries[r].field == frontend::SettingField::Sd0) page = p, row = r;
    std::vector<OverlayNav> to_page(page, Down), to_row(row, Down);
    to_page.push_back(Activate);
    to_row.push_back(Activate);
    EXPECT_EQ(h.frame({}), ShownWindow::Settings);
    h.frame(to_page);
    h.frame(to_row);
    ASSERT_TRUE(h.host.browser.has_value());
    EXPECT_EQ(h.host.browser->state.folder, dir / "cards") << "the configured ROM folder, first time";
    EXPECT_EQ(h.frame({Down, Activate}), ShownWindow::Browser);  // boot.img
    EXPECT_FALSE(h.host.browser.has_value());
    // Loading from the store again shows that the choice was written out and not just kept in the
    // open window.
    EXPECT_EQ(frontend::Config::load(*h.store).paths.sd0, dir / "cards" / "boot.img");
    // Besides being saved, the new card is queued for attaching to slot 0.
    EXPECT_EQ(h.ui.lock()->sd_attach_queue, (std::vector<frontend::SdAttach>{{0, dir / "cards" / "boot.img"}}));

    // With the settings and a dialog both open, the dialog alone takes the navigation.
    h.request(UiRequest::Message{"b", "t", "h", 0});
    // A copy of the panel's state, compared after the Down to show that the window underneath did
    // not move.
    const SettingsPanelState before = h.host.settings->panel;
    EXPECT_EQ(h.frame({Down}), ShownWindow::Dialog);
    EXPECT_EQ(h.host.settings->panel, before);
    // Three Backs undo three layers in turn: the dialog, the settings page, then the settings
    // window.
    h.frame({Back});
    h.frame({Back});  // to the list
    h.frame({Back});  // closed
    EXPECT_FALSE(h.host.settings.has_value());

    h.run(CommandId::TapeInsert);
    ASSERT_TRUE(h.host.browser.has_value());
    EXPECT_EQ(h.host.browser->state.folder, dir / "cards");
}

TEST(OverlayHostMenu, OpenFromTheFileMenuOpensTheOverlaysBrowser) {
    Host h;
    h.host.remembered_folder = "/";
    EXPECT_EQ(h.frame({Activate}), ShownWindow::Menu);  // File
    h.frame({Activate});                                // Open…
    ASSERT_TRUE(h.host.browser.has_value());
    EXPECT_FALSE(h.ui.lock()->pending_ui_request.has_value()) << "no desktop file dialog";
    EXPECT_EQ(h.frame({}), ShownWindow::Browser);
    h.frame({Back});
    // The browser is gone, so this Back closes the File group and the next one hides the overlay.
    // Both frames were planned with the menu up and return Menu.
    EXPECT_EQ(h.frame({Back}), ShownWindow::Menu);
    EXPECT_EQ(h.frame({Back}), ShownWindow::Menu);
    EXPECT_FALSE(h.ui.lock()->show_overlay);
}

TEST(OverlayHostTidy, HidingTheOverlayKeepsTheBrowsersFolderABusySetupAndADialog) {
    Host h;
    h.host.remembered_folder = "/";
    h.request(UiRequest::FileDialog{{"Open", "", std::nullopt, frontend::FileAction::Open, 0}});
    h.frame({Down, Activate});  // into a folder of the root
    // Which folder comes first under the root depends on the machine, so the path is read back
    // instead of written out.
    const fs::path shown = h.host.browser->state.folder;
    h.run(CommandId::Preferences);
    h.request(UiRequest::Setup{});
    h.frame({});  // the browser is first: the setup waits
    // A progress handle that is neither done nor failed counts as busy, even without a download
    // behind it.
    h.host.setup->progress = frontend::SharedOnboardingProgress::create();  // under way
    // Moves the menu off its default state, so that the reset checked below can be seen.
    h.host.menu.open_group = 2;
    h.request(UiRequest::Message{"b", "t", "h", 0});
    tidy_overlay_host(h.host);
    EXPECT_EQ(h.host.menu, MenuState{});
    EXPECT_FALSE(h.host.browser.has_value());
    EXPECT_EQ(h.host.remembered_folder, shown);
    EXPECT_FALSE(h.host.settings.has_value());
    EXPECT_TRUE(h.host.setup.has_value()) << "busy";
    EXPECT_TRUE(h.host.dialog.has_value());
    // Finished progress no longer protects the setup, so the second tidy drops it.
    h.host.setup->progress->edit([](frontend::OnboardingProgress& p) { p.done = true; });
    tidy_overlay_host(h.host);
    EXPECT_FALSE(h.host.setup.has_value());
}

}  // namespace
}  // namespace korvale::overlay
