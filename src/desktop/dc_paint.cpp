#include "desktop/dc_paint.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/rawbmp.h>
#include <wx/window.h>

#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

// The picture goes into a bitmap made once for the canvas's size and written in place:
// a new bitmap a paint, with its buffers, costs more than all the scaling.
bool fill_bitmap(wxBitmap& bitmap, const std::vector<uint8_t>& rgba, int w, int h) {
    if (!bitmap.IsOk() || bitmap.GetWidth() != w || bitmap.GetHeight() != h) {
        bitmap = wxBitmap(w, h, 24);
        if (!bitmap.IsOk()) return false;
    }
    wxNativePixelData data(bitmap);
    if (!data) return false;
    wxNativePixelData::Iterator row(data);
    const uint8_t* in = rgba.data();
    for (int y = 0; y < h; ++y) {
        wxNativePixelData::Iterator p = row;
        for (int x = 0; x < w; ++x, ++p, in += 4) {
            p.Red() = in[0];
            p.Green() = in[1];
            p.Blue() = in[2];
        }
        row.OffsetY(data, 1);
    }
    return true;
}

void draw_rgba(wxDC& dc, wxBitmap& bitmap, const std::vector<uint8_t>& rgba, int w, int h) {
    if (fill_bitmap(bitmap, rgba, w, h)) dc.DrawBitmap(bitmap, 0, 0, false);
}

std::optional<wxFont> screen_font(int size) {
    wxFont font(std::max(size, 8), wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxString());
    if (!font.IsOk()) return std::nullopt;
    return font;
}

}  // namespace

void draw_static_screen(wxDC& dc, wxBitmap& bitmap, int w, int h, uint32_t seed, std::string_view message) {
    if (w <= 0 || h <= 0) return;
    draw_rgba(dc, bitmap, static_noise(uint32_t(w), uint32_t(h), seed), w, h);
    dc.SetBackgroundMode(wxTRANSPARENT);

    const StaticTextSizes sizes = static_text_sizes(h);
    struct Line {
        wxString text;
        int size;
        int height = 0;
    };
    std::vector<Line> lines{{"No Input", sizes.title}};
    for (const std::string& text : message_lines(message)) lines.push_back({to_wx(text), sizes.line});
    int block = 0;
    for (Line& line : lines) {
        if (std::optional<wxFont> font = screen_font(line.size)) {
            dc.SetFont(*font);
            line.height = dc.GetTextExtent(line.text).y;
            block += line.height + line.height / 4;
        }
    }
    int y = h - sizes.margin - block;
    for (const Line& line : lines) {
        std::optional<wxFont> font = screen_font(line.size);
        if (!font) continue;
        dc.SetFont(*font);
        dc.SetTextForeground(wxColour(0, 0, 0));
        dc.DrawText(line.text, sizes.margin + 2, y + 2);
        dc.SetTextForeground(wxColour(0x33, 0xFF, 0x66));
        dc.DrawText(line.text, sizes.margin, y);
        y += line.height + line.height / 4;
    }
    dc.SetFont(wxNullFont);
}

void paint_dc_canvas(DcPaintState& state) {
    wxPaintDC dc(state.canvas);
    const wxSize size = dc.GetSize();
    if (size.x <= 0 || size.y <= 0) return;
    const PictureSnapshot s = copy_picture(*state.ui.lock());
    state.last_frame = s.frame;
    state.last_static = s.static_screen;
    if (s.static_screen) {
        draw_static_screen(dc, state.bitmap, size.x, size.y, noise_seed(state.static_paint_count++), s.static_text);
        return;
    }
    if (!s.frame) return;
    const FrameInput input{*s.frame, s.width, s.height, s.kind, s.maintain_aspect, s.scanlines};
    if (!render_frame(state.cache, input, uint32_t(size.x), uint32_t(size.y))) return;
    draw_rgba(dc, state.bitmap, state.cache.pixels, size.x, size.y);
}

PictureSnapshot copy_picture(const frontend::UiShared& ui) {
    PictureSnapshot s{ui.frame, ui.frame_width, ui.frame_height, ui.scanlines, ui.machine_kind, ui.maintain_aspect,
                      ui.static_screen, {}};
    if (s.static_screen) s.static_text = ui.static_screen_text;
    return s;
}

bool dc_needs_repaint(const DcPaintState& state) {
    frontend::UiLock l = state.ui.lock();
    return l->frame != state.last_frame || l->static_screen || state.last_static;
}

}  // namespace korvale::desktop
