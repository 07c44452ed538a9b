#include "desktop/preferences_dialog.hpp"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "desktop/controller_page.hpp"
#include "desktop/preferences_values.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/config.hpp"
#include "frontend/roms.hpp"
#include "platform/config_store.hpp"

namespace korvale::desktop {
namespace {

using frontend::SettingField;
using frontend::SettingValue;
using C = PreferenceControl;

constexpr std::string_view kAdvancedNote = "These take effect the next time the machine starts.";

// The handles of the controls, one per row, and the Controller page.
struct PreferenceControls {
    std::vector<std::pair<const PreferenceRow*, wxWindow*>> rows;
    std::array<wxSlider*, 4> sliders{};
    std::unique_ptr<ControllerPage> controller;
};

std::optional<std::filesystem::path> path_in(const SettingValue& v) {
    const auto* p = std::get_if<SettingValue::Path>(&v.value);
    return p ? p->value : std::nullopt;
}

wxString picker_text(const std::optional<std::filesystem::path>& path) { return path ? to_wx(path->string()) : wxString(); }

// What the user typed counts, not only what the picker accepted as a path.
std::optional<std::filesystem::path> picked(wxFileDirPickerCtrlBase* picker) {
    const std::string text = from_wx(picker->GetTextCtrl() ? picker->GetTextCtrl()->GetValue() : picker->GetPath());
    if (text.empty()) return std::nullopt;
    return std::filesystem::path(text);
}

// The native picker drops a path that does not exist now (a card on a disk not mounted):
// its text field keeps the stored path all the same, or OK would unset it.
template <class Picker>
Picker* showing(Picker* picker, const std::optional<std::filesystem::path>& path) {
    if (wxTextCtrl* text = picker->GetTextCtrl(); text && text->GetValue() != picker_text(path))
        text->ChangeValue(picker_text(path));
    return picker;
}

// The ROM folder in use: the one the settings name, else the default one start-up looks in.
std::optional<std::filesystem::path> roms_dir_in_use(const PreferenceValues& values) {
    if (auto path = path_in(values[SettingField::RomsDir])) return path;
    return frontend::default_roms_dir();
}

wxWindow* make_control(wxWindow* page, const PreferenceRow& row, const PreferenceValues& values) {
    const wxString name = to_wx(row.label);
    switch (row.control) {
        case C::Folder: {
            const auto path = *row.field == SettingField::RomsDir ? roms_dir_in_use(values) : path_in(values[*row.field]);
            return showing(new wxDirPickerCtrl(page, wxID_ANY, picker_text(path), "Select a directory",
                                               wxDefaultPosition, wxDefaultSize,
                                               wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST, wxDefaultValidator, name),
                           path);
        }
        case C::CardFile: {
            const auto path = path_in(values[*row.field]);
            return showing(new wxFilePickerCtrl(page, wxID_ANY, picker_text(path), "Select a file", "*.*",
                                                wxDefaultPosition, wxDefaultSize,
                                                wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL,
                                                wxDefaultValidator, name),
                           path);
        }
        case C::Check: {
            auto* box = new wxCheckBox(page, wxID_ANY, name, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name);
            const auto* t = std::get_if<SettingValue::Toggle>(&values[*row.field].value);
            box->SetValue(t && t->on);
            return box;
        }
        case C::Choice: {
            auto* choice = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                        wxDefaultValidator, name);
            for (const std::string_view label : choice_labels(row.field)) choice->Append(to_wx(label));
            choice->SetSelection(row.field ? values.choice(*row.field) : values.board);
            return choice;
        }
        case C::Port: {
            const auto* n = std::get_if<SettingValue::Number>(&values[*row.field].value);
            return new wxSpinCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxSP_ARROW_KEYS, 1, 65535, n ? n->value : 1, name);
        }
        case C::Slider: {
            const auto* n = std::get_if<SettingValue::Number>(&values[*row.field].value);
            return new wxSlider(page, wxID_ANY, n ? n->value : 0, -48, 12, wxDefaultPosition, wxDefaultSize,
                                wxSL_HORIZONTAL | wxSL_VALUE_LABEL, wxDefaultValidator, name);
        }
        case C::Controller: break;
    }
    return nullptr;
}

PreferenceControls build_preference_pages(wxNotebook* notebook, const frontend::Config& initial,
                                          const frontend::UiSharedHandle& ui) {
    const PreferenceValues values = preference_values(initial);
    PreferenceControls controls;
    for (const std::string_view title : preference_page_titles()) {
        auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        notebook->AddPage(page, to_wx(title), false);
        for (const PreferenceRow& row : preference_rows()) {
            if (row.page != title) continue;
            if (row.control == C::Controller) {
                controls.controller = std::make_unique<ControllerPage>(page, sizer, initial.controller, ui);
                continue;
            }
            wxWindow* control = make_control(page, row, values);
            if (row.control == C::Check) {
                sizer->Add(control, 0, wxLEFT | wxTOP, 6);
            } else {
                sizer->Add(new wxStaticText(page, wxID_ANY, to_wx(row.label)), 0, wxLEFT | wxTOP, 6);
                sizer->Add(control, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
            }
            if (row.control == C::Slider) {
                const size_t i = size_t(*row.field) - size_t(SettingField::VolumeMaster);
                controls.sliders[i] = static_cast<wxSlider*>(control);
            }
            controls.rows.emplace_back(&row, control);
        }
        if (title == "Advanced") sizer->Add(new wxStaticText(page, wxID_ANY, to_wx(kAdvancedNote)), 0, wxLEFT | wxTOP, 6);
        page->SetSizer(sizer);
    }
    return controls;
}

std::array<int32_t, 4> slider_decibels(const std::array<wxSlider*, 4>& sliders) {
    std::array<int32_t, 4> db{};
    for (size_t i = 0; i < sliders.size(); ++i) db[i] = sliders[i] ? sliders[i]->GetValue() : 0;
    return db;
}

// The controls' values over the ones they opened with.
PreferenceValues read_controls(const PreferenceControls& controls, const frontend::Config& initial) {
    PreferenceValues values = preference_values(initial);
    for (const auto& [row, control] : controls.rows) {
        if (!row->field) {
            values.board = static_cast<wxChoice*>(control)->GetSelection();
            continue;
        }
        SettingValue& v = values[*row->field];
        switch (row->control) {
            case C::Folder:
            case C::CardFile:
                std::get<SettingValue::Path>(v.value).value = picked(static_cast<wxFileDirPickerCtrlBase*>(control));
                break;
            case C::Check: std::get<SettingValue::Toggle>(v.value).on = static_cast<wxCheckBox*>(control)->GetValue(); break;
            case C::Choice: values.set_choice(*row->field, static_cast<wxChoice*>(control)->GetSelection()); break;
            case C::Port: std::get<SettingValue::Number>(v.value).value = static_cast<wxSpinCtrl*>(control)->GetValue(); break;
            case C::Slider: std::get<SettingValue::Number>(v.value).value = static_cast<wxSlider*>(control)->GetValue(); break;
            case C::Controller: break;
        }
    }
    if (controls.controller) values.controller = controls.controller->working_copy();
    // The default folder is shown for what it is; left as it was, it stays unset in the
    // file, so that the default keeps following the home folder.
    const PreferenceValues opened = preference_values(initial);
    if (!path_in(opened[SettingField::RomsDir]) && path_in(values[SettingField::RomsDir]) == roms_dir_in_use(opened))
        std::get<SettingValue::Path>(values[SettingField::RomsDir].value).value.reset();
    return values;
}

}  // namespace

void show_preferences_dialog(wxWindow* parent, frontend::UiSharedHandle ui, std::shared_ptr<platform::ConfigStore> store) {
    bool captured_at_open = false;
    {
        frontend::UiLock l = ui.lock();
        l->preferences_open = true;
        captured_at_open = l->mouse_captured;
        if (captured_at_open) l->mouse_capture_request = false;
    }
    const frontend::Config initial = frontend::Config::load(*store);

    auto* dialog = new wxDialog(parent, wxID_ANY, to_wx(kPreferencesTitle), wxDefaultPosition, wxDefaultSize,
                                wxDEFAULT_DIALOG_STYLE);
    auto* notebook = new wxNotebook(dialog, wxID_ANY);
    PreferenceControls controls = build_preference_pages(notebook, initial, ui);
    // Bound only now that the sliders hold their start values: only the user's moves preview.
    for (wxSlider* slider : controls.sliders)
        if (slider)
            slider->Bind(wxEVT_SLIDER, [ui, sliders = controls.sliders](wxCommandEvent&) {
                const frontend::Audio levels = slider_levels(slider_decibels(sliders));
                ui.lock()->mix_levels_request = levels;
            });

    // Made in the order they stand, so that Tab goes Cancel, OK, and Shift+Tab from the
    // notebook reaches OK first.
    auto* cancel = new wxButton(dialog, wxID_CANCEL, "Cancel");
    auto* ok = new wxButton(dialog, wxID_OK, "OK");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(1);
    buttons->Add(cancel, 0, wxALL, 4);
    buttons->Add(ok, 0, wxALL, 4);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(notebook, 1, wxEXPAND | wxALL, 6);
    column->Add(buttons, 0, wxEXPAND, 0);
    dialog->SetSizerAndFit(column);
    const wxSize fitted = dialog->GetSize();
    // GTK gives a row of tabs wider than its notebook scroll arrows rather than widening
    // it: the dialog is made as wide as every tab's title with the tab's padding.
    constexpr int kTabPadding = 2 * 12 + 8;
    int tabs = 0;
    for (size_t page = 0; page < notebook->GetPageCount(); ++page)
        tabs += notebook->GetTextExtent(notebook->GetPageText(page)).x + kTabPadding;
    const int around = fitted.x - dialog->GetClientSize().x + 2 * 6 + 2 * 8;
    const int width = std::max(preferences_width(fitted.x), tabs + around);
    if (width != fitted.x) dialog->SetSize(width, fitted.y);

    // The ROM folder is what a user sent here by a missing ROM comes to type. Given once
    // the dialog is up: the toolkit picks a focus of its own when it shows the dialog.
    if (!controls.rows.empty())
        if (auto* picker = dynamic_cast<wxFileDirPickerCtrlBase*>(controls.rows.front().second); picker && picker->GetTextCtrl())
            dialog->CallAfter([field = wxWeakRef<wxTextCtrl>(picker->GetTextCtrl())] {
                if (field) field->SetFocus();
            });

    if (dialog->ShowModal() == wxID_OK) {
        const PreferenceValues values = read_controls(controls, initial);
        if (Status saved = accept_preferences(*store, ui, initial, values); !saved)
            ui.lock()->pending_ui_request = frontend::UiRequest{frontend::UiRequest::Message{
                "Your changes are in use for this session, but the settings file was not changed: " +
                    saved.error().to_string(),
                std::string(kPreferencesTitle), "Settings not saved", 2}};
    } else {
        cancel_preferences(ui, initial);
    }
    if (controls.controller) controls.controller->stop();
    {
        frontend::UiLock l = ui.lock();
        l->binding_capture = false;
        l->preferences_open = false;
    }
    dialog->Destroy();
    // Not for a mouse just switched off: nothing would release the pointer again.
    if (captured_at_open) {
        frontend::UiLock l = ui.lock();
        if (l->mouse_enabled) l->mouse_capture_request = true;
    }
}

}  // namespace korvale::desktop
