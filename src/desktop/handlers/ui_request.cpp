/*
 * Dispatches one request by the type its variant holds, either to a dialog or to a function in
 * UiRequestServices. File requests take a longer path: the chosen file goes to apply_file_choice,
 * which may answer with another request, and that one runs through the same dispatch before the
 * first call returns. Since the dialogs are modal, a call can last as long as the user leaves one
 * open.
 */
#include "desktop/handlers/ui_request.hpp"

#include <wx/filedlg.h>
#include <wx/frame.h>

#include "base/log.hpp"
#include "desktop/about_dialog.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/dialog_services.hpp"
#include "desktop/first_run_dialog.hpp"
#include "desktop/open_url.hpp"
#include "desktop/preferences_dialog.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/file_choice.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::handlers::ui_request";

using frontend::UiRequest;

void not_built_yet(std::string_view what) { logging::info(kTarget, "{}: the dialog is not built yet", what); }

void run_file_dialog(TickState& state, const frontend::FileDialogSpec& spec, const UiRequestServices& services) {
    // A default name is what marks a save; a specification without one opens an existing file.
    const bool save = spec.default_name.has_value();
    // A save dialog asks before it replaces a file: a savestate or disk image chosen by a
    // slip of the mouse is not lost unasked.
    const long style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN;
    wxFileDialog dialog(state.frame, to_wx(spec.title), wxString(), save ? to_wx(*spec.default_name) : wxString(),
                        to_wx(spec.filter), style);
    // Cancelling ends the request here: apply_file_choice is not called and nothing follows.
    if (dialog.ShowModal() != wxID_OK) return;
    const wxString chosen = dialog.GetPath();
    if (chosen.empty()) return;
    // The file system's own bytes, not a text conversion that could change the name.
    std::filesystem::path path(std::string(chosen.fn_str()));
    std::optional<UiRequest> follow_up = services.apply_file_choice(state.ui, spec.action, spec.slot, std::move(path));
    // This nests one run_ui_request inside another. It passes the same services on, so a test's
    // fakes also serve the follow-up, and the dialog above stays alive until the follow-up is
    // done.
    if (follow_up) run_ui_request(state, std::move(*follow_up), services);
}

}  // namespace

UiRequestServices default_ui_request_services() {
    UiRequestServices services;
    services.apply_file_choice = [](const frontend::UiSharedHandle& ui, frontend::FileAction action, uint8_t slot,
                                    std::filesystem::path path) {
        return frontend::apply_file_choice(ui, action, slot, std::move(path));
    };
    services.scan_card = [](const std::filesystem::path& image) { return sdcard::scan_card(image); };
    services.open_url = [](std::string_view address) { open_url(address); };
    // The store is looked up at each call, not when the services are built. The default services
    // are built once and kept, so a store captured here would stay whatever it was at that moment.
    services.show_preferences = [](wxWindow* parent, const frontend::UiSharedHandle& ui) {
        // The windowed run installs the store before the window exists; without one there
        // is no file to show or save.
        if (std::shared_ptr<platform::ConfigStore> store = dialog_services()->store)
            show_preferences_dialog(parent, ui, std::move(store));
        else
            logging::warn(kTarget, "preferences: no settings file to show");
    };
    services.show_about = [](wxWindow* parent) { show_about_dialog(parent); };
    services.show_setup = [](wxWindow* parent, const frontend::UiSharedHandle& ui) { show_first_run_setup(parent, ui); };
    return services;
}

void run_ui_request(TickState& state, UiRequest request) {
    // Built at the first request and reused for the rest of the run; nothing in it is tied to a
    // particular TickState.
    static const UiRequestServices services = default_ui_request_services();
    run_ui_request(state, std::move(request), services);
}

void run_ui_request(TickState& state, UiRequest request, const UiRequestServices& services) {
    // The weak reference yields null once the frame is gone, and the dialogs are then called with
    // no parent.
    wxWindow* parent = state.frame;
    // The request was taken by value, so the visitor gets a mutable reference and can move the
    // message texts out instead of copying them. A new request type needs its own branch: the
    // chain has no final else, so a type without one would compile and do nothing.
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, UiRequest::FileDialog>) {
                run_file_dialog(state, r.spec, services);
            } else if constexpr (std::is_same_v<R, UiRequest::Message>) {
                show_app_dialog({std::move(r.title), std::move(r.heading), std::move(r.body), ok_button_list(), 480, 240},
                                parent);
            } else if constexpr (std::is_same_v<R, UiRequest::Preferences>) {
                if (services.show_preferences) services.show_preferences(parent, state.ui);
                else not_built_yet("Preferences");
            } else if constexpr (std::is_same_v<R, UiRequest::About>) {
                if (services.show_about) services.show_about(parent);
                else not_built_yet("About");
            } else if constexpr (std::is_same_v<R, UiRequest::Setup>) {
                if (services.show_setup) services.show_setup(parent, state.ui);
                else not_built_yet("first-run setup");
            } else if constexpr (std::is_same_v<R, UiRequest::OpenUrl>) {
                // Unlike the dialog entries, this one is called without a check, so a set of
                // services must fill it: calling an empty std::function throws. The same holds for
                // apply_file_choice.
                services.open_url(r.address);
            } else if constexpr (std::is_same_v<R, UiRequest::SdScan>) {
                // The scan function comes from the services, so a test can supply a result without
                // a real card image.
                show_sd_scan_report(parent, state.ui, r.slot, services.scan_card);
            } else if constexpr (std::is_same_v<R, UiRequest::Exit>) {
                // An ordinary close, as from the title bar: the close handler decides.
                if (state.frame) state.frame->Close(false);
            }
        },
        request.value);
}

}  // namespace korvale::desktop
