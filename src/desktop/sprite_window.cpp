/*
 * Builds the sprite window from a row of controls, a picture panel and a status bar, and links it
 * to the shared record. The controls' handlers write flags there under the lock. Drawing goes the
 * other way: refresh marks the panel dirty, and the paint handler later fetches the current
 * picture, renders it at the panel's size and draws it. The state is held in a shared block, which
 * the handlers keep alive by their own references.
 */
#include "desktop/sprite_window.hpp"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/weakref.h>

#include "desktop/rgba_bitmap.hpp"
#include "desktop/tool_frame.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {

// The toolkit owns the widgets and may destroy them first. The weak references then turn null,
// which is why they are tested before use.
struct SpriteWindow::Parts {
    explicit Parts(frontend::UiSharedHandle shared) : ui(std::move(shared)) {}
    frontend::UiSharedHandle ui;
    wxWeakRef<wxFrame> frame;
    wxWeakRef<wxCheckBox> live;
    wxWeakRef<wxButton> refresh;
    wxWeakRef<wxPanel> picture;
};

namespace {

using PartsPtr = std::shared_ptr<SpriteWindow::Parts>;

// The picture is scaled afresh for every paint: nothing scaled outlives it.
void paint_sprite_window(const PartsPtr& p) {
    if (!p->picture) return;
    // A paint handler must create its wxPaintDC even if it draws nothing, so this comes before the
    // size test.
    wxPaintDC dc(p->picture);
    const wxSize size = p->picture->GetClientSize();
    if (size.x < 1 || size.y < 1) return;
    // Only the reference is taken under the lock: the picture itself never changes.
    const std::shared_ptr<const machines::FrameImage> image = p->ui.lock()->sprite_sheet;
    const std::vector<uint8_t> rgba = render_sprite_panel(image.get(), uint32_t(size.x), uint32_t(size.y));
    if (std::optional<wxBitmap> bitmap = bitmap_from_rgba(rgba, uint32_t(size.x), uint32_t(size.y)))
        dc.DrawBitmap(*bitmap, 0, 0, false);
}

// Wide enough for the longest of its status texts, which the 360 pixels cut off in the
// usual fonts; never narrower than that.
void fit_status_texts(wxFrame& frame) {
    const wxStatusBar* bar = frame.GetStatusBar();
    if (!bar) return;
    int widest = 0;
    for (const SpriteStatus status : {SpriteStatus::NoPicture, SpriteStatus::Live, SpriteStatus::Frozen})
        widest = std::max(widest, bar->GetTextExtent(to_wx(sprite_status_text(status))).x);
    // The field's margins, and the frame's borders beside its client area.
    constexpr int kFieldMargins = 48;
    // A status field is measured inside the frame, so the borders are added on top: a 400-pixel
    // text needs a client width of 448.
    const int width = widest + kFieldMargins + (frame.GetSize().x - frame.GetClientSize().x);
    if (width > frame.GetSize().x) frame.SetSize(width, frame.GetSize().y);
}

}  // namespace

SpriteWindow::SpriteWindow(frontend::UiSharedHandle ui) : parts_(std::make_shared<Parts>(std::move(ui))) {
    const PartsPtr& p = parts_;
    wxFrame* frame = make_tool_frame("Korvale — Sprite RAM", wxSize(360, 440), "spr_status", p->ui,
                                     &frontend::UiShared::sprite_window_visible);
    p->frame = frame;

    auto* controls = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* live = new wxCheckBox(controls, wxID_ANY, to_wx("Live"));
    // SetValue sends no checkbox event, so this sets only the box and leaves the shared
    // sprite_live as it is.
    live->SetValue(true);
    auto* refresh = new wxButton(controls, wxID_ANY, to_wx("Refresh"));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(live, 0, wxLEFT | wxTOP | wxBOTTOM, 6);
    row->Add(refresh, 0, wxLEFT | wxTOP | wxBOTTOM, 6);
    controls->SetSizer(row);
    p->live = live;
    p->refresh = refresh;

    auto* picture = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "spr_picture");
    p->picture = picture;

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(controls, 0, wxEXPAND);
    column->Add(picture, 1, wxEXPAND);
    frame->SetSizer(column);
    // Runs once the frame has its status bar, since the text is measured in that bar's font.
    fit_status_texts(*frame);

    // The capture copies the shared pointer behind p, not the reference, so the handlers stay
    // valid after the constructor returns.
    live->Bind(wxEVT_CHECKBOX, [p](wxCommandEvent&) {
        const bool checked = p->live && p->live->GetValue();
        p->ui.lock()->sprite_live = checked;
    });
    // Only a request is left here; the picture changes when a new one is published.
    refresh->Bind(wxEVT_BUTTON, [p](wxCommandEvent&) { p->ui.lock()->sprite_refresh_request = true; });
    picture->Bind(wxEVT_PAINT, [p](wxPaintEvent&) { paint_sprite_window(p); });
}

SpriteWindow::~SpriteWindow() {
    // A direct delete takes effect now, where Destroy would put it off to idle time.
    if (wxFrame* frame = parts_->frame) delete frame;
}

void SpriteWindow::refresh(SpriteStatus status) {
    // This only queues a paint event; paint_sprite_window does the drawing when it arrives.
    if (parts_->picture) parts_->picture->Refresh(true);
    if (parts_->frame) parts_->frame->SetStatusText(to_wx(sprite_status_text(status)), 0);
}

void SpriteWindow::set_shown(bool shown) { show_tool_frame(parts_->frame, shown); }

wxFrame* SpriteWindow::frame() const { return parts_->frame; }
wxCheckBox* SpriteWindow::live_box() const { return parts_->live; }
wxButton* SpriteWindow::refresh_button() const { return parts_->refresh; }
wxPanel* SpriteWindow::picture() const { return parts_->picture; }

}  // namespace korvale::desktop
