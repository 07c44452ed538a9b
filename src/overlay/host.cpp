/*
 * Drives the overlay's windows in three steps a frame: planning feeds the input to one window and
 * records its outcome, drawing paints the plan, and applying the outcome opens, closes or edits
 * windows for the next frame. OverlayHost holds the state that lasts between frames, and an empty
 * optional there means the window is closed. Windows can stay open beneath the one shown, which is
 * how a browser hands its path back to the settings or setup window that asked for it. Locks on
 * the shared record are kept short, and card scans and service calls are started with none held.
 */
#include "overlay/host.hpp"

#include <imgui.h>

#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "frontend/commands.hpp"
#include "frontend/file_choice.hpp"
#include "frontend/roms.hpp"
#include "overlay/context.hpp"
#include "platform/config_store.hpp"

namespace korvale::overlay {
namespace {

using frontend::UiRequest;

constexpr const char* kTarget = "desktop::overlay_host";
constexpr const char* kKeyboardWindow = "korvale.keyboard";
constexpr const char* kDialogWindow = "korvale.dialog";

// An unset function and one that returns null both end as a null pointer, which callers take to
// mean that there is no settings file.
std::shared_ptr<platform::ConfigStore> store_of(const HostServices& services) {
    return services.store ? services.store() : nullptr;
}

std::filesystem::path start_dir(const HostServices& services) {
    if (auto store = store_of(services)) return frontend::dialog_start_dir(*store);
    return frontend::dialog_start_dir_for(std::nullopt);
}

// There is one overload for each alternative and no catch-all, so a new kind of request does not
// compile until it is given a title here.
std::string browser_title(const BrowserRequest& request) {
    struct Title {
        std::string operator()(const BrowserRequest::FileDialog& r) const { return r.spec.title; }
        std::string operator()(const BrowserRequest::SettingPath& r) const { return r.title; }
        std::string operator()(const BrowserRequest::InstallFolder&) const { return "Install to"; }
    };
    return std::visit(Title{}, request.value);
}

// Replaces a dialog that is already open. The empty navigation state makes the new one start as
// not yet shown, and the slot and path stay blank because Message and Quit do not use them.
void show_dialog(OverlayHost& host, OverlayDialog dialog, HostDialog::Purpose purpose = HostDialog::Purpose::Message) {
    host.dialog = HostDialog{std::move(dialog), purpose, {}, 0, {}};
}

// The card's name as the report shows it: its file name, else the whole path.
std::string card_name(const std::filesystem::path& image) {
    const std::filesystem::path name = image.filename();
    return text::utf8_lossy(name.empty() ? image.native() : name.native());
}

void scan_slot(OverlayHost& host, uint8_t requested, const HostServices& services, const frontend::UiSharedHandle& ui) {
    // Any number other than 0 means the second slot: 0 stays 0, while 1 and 5 both become 1.
    const uint8_t slot = requested == 0 ? 0 : 1;
    std::optional<std::filesystem::path> image;
    {
        // The path is copied out so that the lock can go before the scan; a change of card in the
        // meantime does not affect the copy.
        frontend::UiLock l = ui.lock();
        image = slot == 0 ? l->sd0_path : l->sd1_path;
    }
    if (!image) return show_dialog(host, sd_scan_no_card_text(slot));
    // The scan reads the image with nobody waiting on the lock.
    Result<sdcard::ScanReport> scanned =
        services.scan_card ? services.scan_card(*image) : Result<sdcard::ScanReport>(sdcard::scan_card(*image));
    // An image that cannot be read gets a plain message. Reformatting is offered further down, for
    // a card that was read and found unhealthy.
    if (!scanned) {
        logging::warn(kTarget, "SD slot {}: {}", slot, scanned.error().to_string());
        return show_dialog(host, sd_scan_unreadable_text(slot, card_name(*image), scanned.error().to_string()));
    }
    const sdcard::ScanReport& r = *scanned;
    OverlayDialog d = sd_scan_report_text(slot, card_name(*image), r.healthy, r.files, r.folders, r.bytes, r.errors);
    if (r.healthy) return show_dialog(host, std::move(d));
    d.kind = uint8_t(DialogKind::Error);
    // The slot and image that were scanned travel with the dialog, so a later yes names that image
    // even if the slot has been given another one meanwhile.
    host.dialog = HostDialog{std::move(d), HostDialog::Purpose::Reformat, {}, slot, *image};
}

void open_settings(OverlayHost& host, const HostServices& services) {
    // The old window goes first and the new one is built in a local, so the host gets it with
    // configuration and pages matching. No SD slot counts as touched in the new window.
    host.settings.reset();
    std::shared_ptr<platform::ConfigStore> store = store_of(services);
    OverlaySettings settings;
    // Read with no lock held; a file that cannot be read shows the defaults, and an edit
    // of them is refused rather than written over it.
    if (store) settings.config = frontend::Config::load(*store);
    settings.pages = frontend::build_preferences_model(settings.config);
    host.settings = std::move(settings);
}

// The browser's choice, where its request sends it; the browser closes.
void route_choice(OverlayHost& host, std::filesystem::path chosen, const HostServices& services,
                  const frontend::UiSharedHandle& ui) {
    // The caller must have checked that a browser is open, as it is dereferenced untested. It is
    // moved out and closed before its request is carried out, and its folder is remembered for all
    // three kinds of request, so choosing an install folder also moves where the next file dialog
    // starts.
    OpenBrowser browser = std::move(*host.browser);
    host.browser.reset();
    host.remembered_folder = browser.state.folder;
    if (auto* file = std::get_if<BrowserRequest::FileDialog>(&browser.request.value)) {
        auto apply = services.apply_file_choice;
        // No lock is held here, because the service locks the record itself. An unset service
        // falls back to the frontend's own function.
        std::optional<UiRequest> follow_up =
            apply ? apply(ui, file->spec.action, file->spec.slot, std::move(chosen))
                  : frontend::apply_file_choice(ui, file->spec.action, file->spec.slot, std::move(chosen));
        // The follow-up is not carried out by the overlay but left in the shared record, where it
        // takes the place of a request still pending there.
        if (follow_up) ui.lock()->pending_ui_request = std::move(*follow_up);
    } else if (auto* setting = std::get_if<BrowserRequest::SettingPath>(&browser.request.value)) {
        // The path belongs to the settings window that asked for it; if that has closed since, the
        // choice is dropped.
        if (host.settings) {
            const frontend::SettingValue value{frontend::SettingValue::Path{std::move(chosen), ""}};
            // The temporary shared pointer lives until the end of this statement, so the raw
            // pointer stays valid for the whole call.
            apply_overlay_setting(*host.settings, setting->field, value, store_of(services).get(), ui);
        }
    } else if (host.setup) {
        // What remains is an install folder, which goes into the setup dialog's text and is
        // dropped if that dialog has closed.
        overlay_set_text(*host.setup, std::move(chosen));
    }
}

// The link itself is looked at, not its target, so a symbolic link that points nowhere still
// counts as a file in the way. With the error code passed in, a failed lookup does not throw a
// filesystem error.
bool file_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

// The card scan is left unset, which makes scan_slot use the sdcard library directly. The store
// function is set but returns null, so settings start from their defaults until the caller
// supplies a store.
HostServices default_host_services(frontend::UiSharedHandle ui) {
    HostServices services;
    services.store = [] { return std::shared_ptr<platform::ConfigStore>(); };
    services.apply_file_choice = [](const frontend::UiSharedHandle& shared, frontend::FileAction action, uint8_t slot,
                                    std::filesystem::path path) {
        return frontend::apply_file_choice(shared, action, slot, std::move(path));
    };
    // The lambda keeps its own copy of the handle, since it runs long after this function has
    // returned.
    services.start_onboarding = [ui](std::filesystem::path folder, bool roms, bool sd,
                                      frontend::OnboardingProgressHandle progress) {
        return frontend::start_onboarding(std::move(folder), roms, sd, std::move(progress), ui, nullptr);
    };
    services.running_onboarding = [] { return frontend::running_onboarding(); };
    return services;
}

void open_overlay_browser(OverlayHost& host, BrowserRequest request, const HostServices& services) {
    // The request is already held by value, so the old browser can go first. Its folder is not
    // remembered on this path.
    host.browser.reset();
    BrowserState state;
    // An install folder starts from what the setup dialog holds now and leaves the remembered
    // folder alone.
    if (std::holds_alternative<BrowserRequest::InstallFolder>(request.value)) {
        state.folder = host.setup ? host.setup->folder : start_dir(services);
        state.folders_only = true;
    } else {
        // The start folder is looked up once and then kept. From there on the remembered folder
        // wins, until a choice or tidy_overlay_host changes it.
        if (!host.remembered_folder) host.remembered_folder = start_dir(services);
        state.folder = *host.remembered_folder;
        if (auto* file = std::get_if<BrowserRequest::FileDialog>(&request.value)) {
            state.extensions = wildcard_extensions(file->spec.filter);
            // A save name marks the browser as saving, which later makes apply_overlay_results ask
            // before replacing a file.
            state.save_name = file->spec.default_name;
        } else {
            state.extensions = wildcard_extensions(std::get<BrowserRequest::SettingPath>(request.value).wildcard);
        }
    }
    // Listing comes last because it is handed the whole state, so the folder and filters have to
    // be filled in by now.
    state.entries = list_browser_folder(state);
    host.browser = OpenBrowser{std::move(request), std::move(state)};
}

void carry_out_request(OverlayHost& host, UiRequest request, const HostServices& services,
                       const frontend::UiSharedHandle& ui) {
    // The visitor takes a reference into this function's own request, so its strings can be moved
    // out. An alternative that no branch names is silently dropped, so a new kind of request needs
    // a branch here.
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, UiRequest::FileDialog>) {
                open_overlay_browser(host, BrowserRequest{BrowserRequest::FileDialog{std::move(r.spec)}}, services);
            } else if constexpr (std::is_same_v<R, UiRequest::Message>) {
                show_dialog(host, ok_message_dialog(std::move(r.title), std::move(r.heading), std::move(r.body)));
            } else if constexpr (std::is_same_v<R, UiRequest::Preferences>) {
                open_settings(host, services);
            } else if constexpr (std::is_same_v<R, UiRequest::About>) {
                show_dialog(host, about_text());
            } else if constexpr (std::is_same_v<R, UiRequest::Setup>) {
                std::shared_ptr<platform::ConfigStore> store = store_of(services);
                // A job that is already running is passed along, so setup opened in the middle of
                // a download is built with that job's progress.
                host.setup = overlay_default_folder(store.get(),
                                                    services.running_onboarding ? services.running_onboarding() : nullptr);
            } else if constexpr (std::is_same_v<R, UiRequest::OpenUrl>) {
                // The address goes back into the shared record for the desktop to open; no overlay
                // window is involved.
                ui.lock()->pending_ui_request = UiRequest{std::move(r)};
            } else if constexpr (std::is_same_v<R, UiRequest::SdScan>) {
                scan_slot(host, r.slot, services, ui);
            } else if constexpr (std::is_same_v<R, UiRequest::Exit>) {
                // This only asks. The window is told to close in apply_overlay_results, once the
                // button that is not cancel has been chosen.
                show_dialog(host, quit_confirm_text(), HostDialog::Purpose::Quit);
            }
        },
        request.value);
}

void apply_overlay_setting(OverlaySettings& settings, frontend::SettingField field, const frontend::SettingValue& value,
                           platform::ConfigStore* store, const frontend::UiSharedHandle& ui) {
    // A card the Next would turn down is not taken; the user hears why at once.
    if (std::optional<UiRequest> refusal = frontend::refused_sd_setting(settings.config, field, value)) {
        ui.lock()->pending_ui_request = std::move(refusal);
        // Leaving here keeps the configuration, the touched slots and the pages as they were, so
        // the window goes on showing the old card.
        return;
    }
    // Starting from an error means that the branch without a store, which never assigns it, still
    // ends in the log line below although the edit itself is applied.
    Status saved = Error("no settings file");
    if (store) {
        saved = frontend::apply_and_save_setting(settings.config, field, value, *store, ui, &settings.sd_touched);
    } else {
        // The board code is read before the edit because apply_setting changes this same
        // configuration; afterwards the old code could no longer be told from the new one.
        const uint8_t board_before = frontend::next_board_code(settings.config.emulation);
        const frontend::SdSlotsChanged slots = frontend::apply_setting(settings.config, field, value);
        // Touched slots add up over the life of the window. With {true, false} from earlier edits
        // and {false, true} from this one, the result is {true, true}.
        for (size_t k = 0; k < slots.size(); ++k) settings.sd_touched[k] = settings.sd_touched[k] || slots[k];
        // The temporary lock is held until the call returns, so the settings are mirrored as one
        // step.
        frontend::mirror_settings(*ui.lock(), settings.config, {settings.sd_touched, board_before});
    }
    if (!saved) logging::error(kTarget, "settings: could not save config: {}", saved.error().to_string());
    // The pages are a copy made from the configuration, so they are rebuilt even when saving
    // failed; otherwise the window would go on showing the old value.
    settings.pages = frontend::build_preferences_model(settings.config);
}

// The order of the tests is the order of precedence: the first open window takes the input, and
// those beneath it are left untouched. Result slots of the other windows keep their defaults,
// which apply_overlay_results reads as nothing to do. Planning also advances the shown window's
// own state, so it must run once per frame.
WindowsPlan plan_overlay_windows(OverlayHost& host, const FrameInput& input, const HostServices& services) {
    WindowsPlan plan;
    FrameResults& out = plan.results;
    if (host.dialog) {
        plan.shown = ShownWindow::Dialog;
        const DialogStep step = dialog_navigate(host.dialog->nav, host.dialog->dialog, input.nav);
        plan.drawn = step.draw;
        // Copied after the navigation step, so the drawn highlight already reflects this frame's
        // input.
        plan.dialog_selection = host.dialog->nav.selection;
        out.dialog = step.outcome ? DialogOutcome{DialogOutcome::Kind::Chosen, *step.outcome}
                                  : DialogOutcome{DialogOutcome::Kind::Shown, 0};
        return plan;
    }
    if (host.browser) {
        BrowserState& state = host.browser->state;
        out.browser = BrowserResult{};
        // The keyboard comes before the test for Back, so Escape during typing goes to the
        // keyboard and does not cancel the browser. It reads the raw events because navigation
        // leaves typed text out.
        if (state.name_entry) {
            plan.shown = ShownWindow::Keyboard;
            const KeyboardResult typed = keyboard_step(*state.name_entry, input.events);
            // The frame that ends the typing draws nothing and leaves the browser open, whether or
            // not the name was accepted.
            if (typed.kind != KeyboardResult::Kind::None) {
                finish_name_entry(state, typed);
                plan.drawn = false;
            }
            return plan;
        }
        plan.shown = ShownWindow::Browser;
        if (input.back) {
            out.browser = BrowserResult{BrowserResult::Kind::Cancelled, {}};
            plan.drawn = false;
            return plan;
        }
        plan.browser_title = browser_title(host.browser->request);
        plan.browser = plan_browser(state, input.nav);
        out.browser = plan.browser->result;
        return plan;
    }
    if (host.setup) {
        plan.shown = ShownWindow::Setup;
        if (input.back && !setup_busy(*host.setup)) {
            out.setup = SetupOutcome::Close;
            plan.drawn = false;
            return plan;
        }
        // A busy dialog ignores Back, and its rows take nothing.
        plan.setup = plan_setup(*host.setup, input.nav, services.start_onboarding);
        // Unlike Close, this still draws the setup dialog for the frame; the browser opens when
        // the results are applied.
        if (plan.setup->choose_folder) out.setup = SetupOutcome::ChooseFolder;
        return plan;
    }
    if (host.settings) {
        plan.shown = ShownWindow::Settings;
        if (input.back) {
            // The panel decides what Back means, and its answer is carried out like any other
            // settings action.
            out.settings = settings_back(host.settings->panel);
            plan.drawn = false;
            return plan;
        }
        plan.settings = plan_settings(host.settings->panel, host.settings->pages, input.nav);
        out.settings = plan.settings->action;
        return plan;
    }
    // The menu has no open flag of its own: it is what shows when nothing else is open. It is
    // handed Back as well and settles for itself whether the frame is drawn.
    plan.shown = ShownWindow::Menu;
    plan.menu = plan_menu(host.menu, input.sections, input.endpoints, input.nav, input.back);
    plan.drawn = plan.menu->drawn;
    out.menu = plan.menu->action;
    return plan;
}

// The host is read only here. The plan is a separate argument, so each case checks again that what
// it needs is present before using it.
void draw_overlay_windows(const OverlayContext& context, const OverlayHost& host, const WindowsPlan& plan) {
    if (!plan.drawn) return;
    switch (plan.shown) {
        case ShownWindow::Dialog:
            if (host.dialog) {
                begin_overlay_window(kDialogWindow, kWindowWidth);
                std::optional<size_t> clicked;
                overlay_dialog(context, host.dialog->dialog, plan.dialog_selection, clicked);
                end_overlay_window();
            }
            break;
        case ShownWindow::Keyboard:
            if (host.browser && host.browser->state.name_entry) {
                begin_overlay_window(kKeyboardWindow, kWindowWidth);
                overlay_keyboard(context, "Save as", *host.browser->state.name_entry);
                end_overlay_window();
            }
            break;
        case ShownWindow::Browser:
            if (host.browser && plan.browser)
                overlay_folder_dialog(context, plan.browser_title, host.browser->state, *plan.browser);
            break;
        case ShownWindow::Setup:
            if (plan.setup) overlay_setup_dialog(context, *plan.setup);
            break;
        case ShownWindow::Settings:
            if (plan.settings) overlay_settings_window(context, *plan.settings);
            break;
        case ShownWindow::Menu:
            if (plan.menu) draw_menu(context, *plan.menu);
            break;
    }
}

FrameResults run_overlay_windows(const OverlayContext& context, OverlayHost& host, const FrameInput& input,
                                 const HostServices& services) {
    WindowsPlan plan = plan_overlay_windows(host, input, services);
    draw_overlay_windows(context, host, plan);
    // Drawing still reads the plan, so the results leave it last. The explicit move is needed
    // because a member of a local is not moved by a plain return.
    return std::move(plan.results);
}

void apply_overlay_results(OverlayHost& host, FrameResults results, const HostServices& services,
                           const frontend::UiSharedHandle& ui) {
    // 1. The dialog: any button closes it; the other button of a question acts.
    if (results.dialog.kind == DialogOutcome::Kind::Chosen && host.dialog) {
        // Taken out of the host before acting, so the dialog is closed whatever the chosen action
        // does next.
        HostDialog dialog = std::move(*host.dialog);
        host.dialog.reset();
        const size_t i = results.dialog.index;
        // With two buttons and a cancel index of 1, index 0 acts and index 1 merely closes. A
        // dialog with one button never gets past this test.
        if (dialog.dialog.buttons.size() >= 2 && i != dialog.dialog.cancel_index) {
            switch (dialog.purpose) {
                case HostDialog::Purpose::Message: break;
                case HostDialog::Purpose::Quit: ui.lock()->close_window_request = true; break;
                case HostDialog::Purpose::Reformat:
                    // Nothing is erased here; the request is left in the shared record with the
                    // slot and image that were scanned.
                    ui.lock()->sd_reformat_request = frontend::SdReformat{dialog.slot, dialog.path};
                    break;
                case HostDialog::Purpose::Replace:
                    // The browser stayed open under the question, and its request still says where
                    // the path goes.
                    if (host.browser) route_choice(host, dialog.path, services, ui);
                    break;
            }
        }
    }
    // 2. The browser.
    if (results.browser && host.browser) {
        if (results.browser->kind == BrowserResult::Kind::Cancelled) {
            host.browser.reset();
        } else if (results.browser->kind == BrowserResult::Kind::Chosen) {
            std::filesystem::path chosen = std::move(results.browser->path);
            // Saving over a file there already asks first; the browser stays meanwhile.
            if (host.browser->state.save_name && file_exists(chosen)) {
                // Braced initialisers run from left to right, so the name is read from the path
                // before the last one moves it away. Keep that order if the fields change.
                host.dialog = HostDialog{replace_file_text(card_name(chosen)), HostDialog::Purpose::Replace, {}, 0,
                                         std::move(chosen)};
            } else {
                route_choice(host, std::move(chosen), services, ui);
            }
        }
    }
    // 3. The setup dialog.
    if (results.setup == SetupOutcome::ChooseFolder) {
        // Setup stays open beneath the browser, so that it supplies the starting folder and can
        // receive the chosen one.
        open_overlay_browser(host, BrowserRequest{BrowserRequest::InstallFolder{}}, services);
    } else if (results.setup == SetupOutcome::Close) {
        host.setup.reset();  // a running download keeps its own record
    }
    // 4. The settings window's action, while it is open.
    if (host.settings) {
        SettingsAction& action = results.settings;
        switch (action.kind) {
            case SettingsAction::Kind::None: break;
            case SettingsAction::Kind::Set:
                apply_overlay_setting(*host.settings, action.field, action.value, store_of(services).get(), ui);
                break;
            case SettingsAction::Kind::BrowsePath: {
                std::optional<std::string> title;
                // The first entry with this field gives the title, copied as a string so that it
                // does not depend on the pages. Without a match the title is "Choose".
                for (const frontend::SettingsPage& page : host.settings->pages)
                    for (const frontend::SettingEntry& entry : page.entries)
                        if (entry.field == action.field && !title) title = std::string(entry.label);
                open_overlay_browser(
                    host, BrowserRequest{BrowserRequest::SettingPath{title.value_or("Choose"), action.wildcard, action.field}},
                    services);
                break;
            }
            // This drops the configuration and the touched slots as well; the next opening loads
            // them afresh.
            case SettingsAction::Kind::Close: host.settings.reset(); break;
        }
    }
    // 5. The menu.
    if (results.menu.code == MenuAction::Close) {
        ui.lock()->show_overlay = false;
    } else if (results.menu.is_run()) {
        std::optional<UiRequest> request;
        {
            // The command runs under the lock, but its request is carried out after this block
            // because carry_out_request may take the lock again.
            frontend::UiLock l = ui.lock();
            request = frontend::choose_command(*l, frontend::CommandId(results.menu.code));
        }
        if (request) carry_out_request(host, std::move(*request), services, ui);
    }
}

void tidy_overlay_host(OverlayHost& host) {
    host.menu = MenuState{};
    if (host.browser) {
        host.remembered_folder = host.browser->state.folder;
        host.browser.reset();
    }
    host.settings.reset();
    // A busy setup dialog is kept, so a running download shows again when the overlay returns.
    if (host.setup && !setup_busy(*host.setup)) host.setup.reset();
}

}  // namespace korvale::overlay
