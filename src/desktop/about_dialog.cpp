/*
 * Builds and runs the modal About dialog, and brings the outcome of an update check from a worker
 * thread to a label. The worker never touches a window: it leaves its outcome in a shared slot,
 * and a timer in the dialog empties the slot and rewrites the label. The check on opening and
 * those from the button use the same slot and the same starter. The starter is passed in, so the
 * dialog does not depend on how a check is made.
 */
#include "desktop/about_dialog.hpp"

#include <wx/bmpbndl.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "base/log.hpp"
#include "desktop/about_text.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/dialog_services.hpp"
#include "desktop/open_url.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/commands.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/listings.hpp"
#include "platform/config_store.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::dialogs::about";

// The parent window owns the label and the sizer only places it, so the returned pointer is good
// for as long as the parent lives.
wxStaticText* add_text(wxWindow* parent, wxSizer* column, std::string_view text, int side, int border,
                       const char* name) {
    auto* label = new wxStaticText(parent, wxID_ANY, to_wx(text), wxDefaultPosition, wxDefaultSize, 0, name);
    column->Add(label, 0, side, border);
    return label;
}

// One icon button per entry that renders; an entry that does not is left out, closed up.
void add_icon_buttons(wxWindow* parent, wxSizer* row, const wxCursor& hand) {
    // The tint is chosen once, when the dialog is built, to stand out against a light or dark
    // system theme.
    const std::string_view colour = icon_tint(wxSystemSettings::GetAppearance().IsDark());
    for (const AboutIcon& icon : kAboutIcons) {
        const std::string svg = tint_svg(icon.svg, colour);
        const wxBitmapBundle bundle = wxBitmapBundle::FromSVG(svg.c_str(), wxSize(22, 22));
        // A bundle that failed to parse yields an empty bitmap, so the one test below covers both
        // a bad SVG and a failed rendering.
        const wxBitmap bitmap = bundle.IsOk() ? bundle.GetBitmap(wxSize(22, 22)) : wxBitmap();
        if (!bitmap.IsOk()) {
            logging::warn(kTarget, "about: the {} icon could not be drawn; it is left out", icon.name);
            continue;
        }
        auto* button = new wxBitmapButton(parent, wxID_ANY, bitmap, wxDefaultPosition, wxDefaultSize, 0,
                                          wxDefaultValidator, to_wx(icon.name));
        button->SetToolTip(to_wx(icon.name));
        button->SetCursor(hand);
        // The address is captured by value because the handler runs long after this pass of the
        // loop has ended.
        button->Bind(wxEVT_BUTTON, [address = icon.address](wxCommandEvent&) { open_url(address); });
        row->Add(button, 0, wxRIGHT, 8);
    }
}

// The label's new text takes the room it needs.
void set_status(wxStaticText* label, std::string_view text) {
    label->SetLabel(to_wx(text));
    // Layout places the controls anew inside the dialog's present size; the dialog itself does not
    // grow.
    if (wxWindow* top = wxGetTopLevelParent(label)) top->Layout();
}

}  // namespace

// The starter reports failures the same way as results: with no store or no thread it puts a
// Failed outcome in the slot itself. Otherwise nothing would ever replace the "checking" text on
// the label.
ManualCheckStarter feed_check_starter(std::shared_ptr<platform::ConfigStore> store, frontend::DownloadSite site) {
    return [store = std::move(store), site = std::move(site)](std::shared_ptr<frontend::ManualCheckResult> slot) {
        if (!store) {
            slot->put({frontend::UpdateCheckResult::Kind::Failed, {}, "there is no settings store"});
            return;
        }
        // Each worker holds the slot, which outlives the dialog if the check does.
        if (!start_worker("update check",
                          [store, site, slot] { frontend::check_for_updates_now(store, slot, site); }))
            slot->put({frontend::UpdateCheckResult::Kind::Failed, {}, "no worker thread"});
    };
}

void request_update_check(const ManualCheckStarter& start_check,
                          const std::shared_ptr<frontend::ManualCheckResult>& slot, wxStaticText* label) {
    set_status(label, kCheckingForUpdates);
    // No outcome is returned here. Even a check that could not start is shown through the slot, at
    // a later timer tick.
    start_check(slot);
}

void show_update_check_result(frontend::ManualCheckResult& slot, wxStaticText* label) {
    // Most ticks find the slot empty and leave the label alone; taking the outcome means it is
    // shown once.
    if (std::optional<frontend::UpdateCheckResult> outcome = slot.take())
        set_status(label, update_check_status_text(*outcome));
}

void show_about_dialog(wxWindow* parent) {
    // The services must be installed before this is called, as the pointer is used unchecked; the
    // store inside it may be null.
    const std::shared_ptr<DialogServices>& services = dialog_services();
    show_about_dialog(parent, services->store, feed_check_starter(services->store, services->feed_site));
}

void show_about_dialog(wxWindow* parent, std::shared_ptr<platform::ConfigStore> store, ManualCheckStarter start_check) {
    // The file as it is now, not the running machine's settings.
    frontend::Config config;
    // Without a store the default settings stand, and they then decide both the board line and
    // whether a check starts on opening.
    if (store) config = frontend::Config::load(*store);

    // The dialog is made on the heap and owns the controls created below, which go when it is
    // destroyed at the end.
    auto* dialog = new wxDialog(parent, wxID_ANY, to_wx(kAboutTitle), wxDefaultPosition, wxDefaultSize,
                                wxDEFAULT_DIALOG_STYLE);
    auto* main_row = new wxBoxSizer(wxHORIZONTAL);
    // The logo is optional; without it the row simply begins with the text column.
    if (wxStaticBitmap* logo = make_app_logo(dialog, 88)) main_row->Add(logo, 0, wxALL, 10);
    auto* info = new wxBoxSizer(wxVERTICAL);
    main_row->Add(info, 1, wxALL | wxEXPAND, 12);

    wxStaticText* name = add_text(dialog, info, "Korvale", wxTOP, 10, "name");
    if (wxFont font(wxFontInfo(20).Family(wxFONTFAMILY_SWISS).Bold()); font.IsOk()) name->SetFont(font);
    add_text(dialog, info, kAboutTagline, wxTOP, 2, "tagline");
    add_text(dialog, info, about_version_line(), wxTOP, 10, "version");
    add_text(dialog, info, about_build_date_line(), wxTOP, 2, "built");
    add_text(dialog, info, frontend::next_board_description(about_board_code(config)), wxTOP, 2, "board");
    // A check is under way from before the dialog shows, or none was started: the label
    // claims nothing until one is.
    const bool check_on_open = config.update.check_enabled;
    // The label is created even when it has no text yet, because the button and timer handlers
    // below write to it.
    wxStaticText* status =
        add_text(dialog, info, check_on_open ? kCheckingForUpdates : std::string_view(), wxTOP, 10, "update_status");

    auto* links = new wxBoxSizer(wxHORIZONTAL);
    links->Add(new wxHyperlinkCtrl(dialog, wxID_ANY, "Website", to_wx(kWebsiteAddress)), 0, wxRIGHT, 16);
    links->Add(new wxHyperlinkCtrl(dialog, wxID_ANY, "Docs", to_wx(frontend::kDocumentationAddress)), 0, wxRIGHT, 16);
    info->Add(links, 0, wxTOP, 12);

    const wxCursor hand(wxCURSOR_HAND);
    auto* icons = new wxBoxSizer(wxHORIZONTAL);
    add_icon_buttons(dialog, icons, hand);
    info->Add(icons, 0, wxTOP, 8);
    add_text(dialog, info, kAboutNotice, wxTOP, 12, "notice");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The spacer takes all the spare width and so pushes the buttons to the right.
    buttons->AddStretchSpacer(1);
    auto* check = new wxButton(dialog, wxID_ANY, "Check for updates", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "check_for_updates");
    auto* licences = new wxButton(dialog, wxID_ANY, to_wx("Licences…"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "licences");
    buttons->Add(check, 0, wxALL, 4);
    buttons->Add(licences, 0, wxALL, 4);
    // wxID_CANCEL lets wxWidgets end the modal loop for this button and for Escape, so no handler
    // is bound.
    buttons->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 4);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(main_row, 1, wxEXPAND, 0);
    outer->Add(buttons, 0, wxALL | wxEXPAND, 6);
    // This measures the controls to size the dialog, so it has to follow the last one added.
    dialog->SetSizerAndFit(outer);

    auto slot = std::make_shared<frontend::ManualCheckResult>();
    if (check_on_open) start_check(slot);
    // The handler shares ownership of the slot but holds the label as a plain pointer, which is
    // enough because both belong to the same dialog.
    check->Bind(wxEVT_BUTTON, [start_check, slot, status](wxCommandEvent&) {
        request_update_check(start_check, slot, status);
    });
    licences->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { open_url(kLicencesAddress); });
    // The timer sends its events to the dialog, and binding by its id keeps other timers out of
    // the handler. It can live on the stack because ShowModal returns only once the dialog has
    // closed.
    wxTimer timer(dialog);
    dialog->Bind(wxEVT_TIMER, [slot, status](wxTimerEvent&) { show_update_check_result(*slot, status); },
                 timer.GetId());
    timer.Start(200, wxTIMER_CONTINUOUS);

    dialog->ShowModal();
    // A check still running finishes into the slot, which nobody reads any more.
    timer.Stop();
    // A top-level window is deleted a little later, from the event loop, and not within this call,
    // which is why the timer has to be stopped first.
    dialog->Destroy();
}

}  // namespace korvale::desktop
