/*
 * Fills the main frame's toolbar from the slot table. Each slot's command is looked up, its icon
 * number turned into a tinted SVG bitmap, and a tool added under the command's menu item id. A
 * slot that fails at any of these steps is logged and skipped, so the other tools still appear.
 */
#include "desktop/toolbar.hpp"

#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/toolbar.h>

#include "base/log.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/commands.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::toolbar";

}  // namespace

std::optional<wxBitmapBundle> tint_svg_icon(ToolbarIcon icon, int size, bool dark) {
    const std::string svg = tinted_icon_document(icon, dark);
    wxBitmapBundle bundle = wxBitmapBundle::FromSVG(svg.c_str(), wxSize(size, size));
    if (!bundle.IsOk()) return std::nullopt;
    return bundle;
}

wxToolBar* build_toolbar(wxFrame* frame) {
    if (!frame) return nullptr;
    wxToolBar* toolbar = frame->CreateToolBar(wxTB_HORIZONTAL, wxID_ANY, "toolbar");
    if (!toolbar) return nullptr;
    for (const int32_t slot : kToolbarSlots) {
        // Negative slots must be caught before the cast, since they are not command ids.
        if (slot < 0) {
            toolbar->AddSeparator();
            continue;
        }
        const auto id = frontend::CommandId(slot);
        const frontend::CommandRegistration* r = frontend::find_command(id);
        if (!r) {
            logging::warn(kTarget, "toolbar: no command registered for {}", id);
            continue;
        }
        const frontend::UiCommand& c = r->factory();
        const std::optional<ToolbarIcon> icon = toolbar_icon_of(c.toolbar_icon());
        if (!icon) {
            logging::warn(kTarget, "toolbar: {} has no toolbar icon", id);
            continue;
        }
        const bool dark = wxSystemSettings::GetAppearance().IsDark();
        const std::optional<wxBitmapBundle> bitmap = tint_svg_icon(*icon, 24, dark);
        if (!bitmap) {
            logging::warn(kTarget, "toolbar: icon {} failed to build a bitmap bundle", toolbar_icon_name(*icon));
            continue;
        }
        toolbar->AddTool(frontend::menu_item_id(id), to_wx(c.toolbar_label()), *bitmap, to_wx(c.tooltip()));
    }
    // Tools added to a wxToolBar take effect only once it is realized, so this follows the loop.
    toolbar->Realize();
    return toolbar;
}

void set_toolbar_shown(wxFrame* frame, wxToolBar* toolbar, wxWindow* canvas, bool shown) {
    if (toolbar) toolbar->Show(shown);
    // A size of -1 leaves the canvas dimension as it is, which is what happens without a frame.
    wxSize size(-1, -1);
    if (frame) {
        // The layout runs after the toolbar's visibility changed and before the client size is
        // read, so the canvas gets the new free area.
        frame->Layout();
        size = frame->GetClientSize();
    }
    if (canvas) canvas->SetSize(size);
}

}  // namespace korvale::desktop
