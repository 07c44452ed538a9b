#include "desktop/dc_paint.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/rawbmp.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "base/log.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kDcPaintTarget = "desktop::dc_paint";

// Once a second, at debug level, how many pictures were painted: what the window's
// cost is measured against.
void count_present(DcPaintState& state, int w, int h) {
    state.presents += 1;
    const auto now = std::chrono::steady_clock::now();
    if (now - state.window_start < std::chrono::seconds(1)) return;
    if (logging::enabled(kDcPaintTarget, logging::Level::Debug))
        logging::debug(kDcPaintTarget, "dc: {} presents/s at {}x{}", state.presents, w, h);
    state.presents = 0;
    state.window_start = now;
}

// Where the window system gives no drawing context of its own, the picture goes into a
// bitmap made once for the canvas's size and written in place: a new bitmap a paint,
// with its buffers, costs more than all the scaling. `rgb(i)` gives pixel i's colour.
template <class Rgb>
bool fill_bitmap(wxBitmap& bitmap, int w, int h, Rgb rgb) {
    if (!bitmap.IsOk() || bitmap.GetWidth() != w || bitmap.GetHeight() != h) {
        bitmap = wxBitmap(w, h, 24);
        if (!bitmap.IsOk()) return false;
    }
    wxNativePixelData data(bitmap);
    if (!data) return false;
    wxNativePixelData::Iterator row(data);
    size_t i = 0;
    for (int y = 0; y < h; ++y) {
        wxNativePixelData::Iterator p = row;
        for (int x = 0; x < w; ++x, ++p, ++i) {
            const std::array<uint8_t, 3> c = rgb(i);
            p.Red() = c[0];
            p.Green() = c[1];
            p.Blue() = c[2];
        }
        row.OffsetY(data, 1);
    }
    return true;
}

void draw_rgba(wxDC& dc, wxBitmap& bitmap, const std::vector<uint8_t>& rgba, int w, int h) {
    const auto rgb = [&](size_t i) { return std::array{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]}; };
    if (fill_bitmap(bitmap, w, h, rgb)) dc.DrawBitmap(bitmap, 0, 0, false);
}

// The cache's canvas pixels are in the layout of the window system's own 24-bit
// surfaces, so they are painted from where they lie: no copy, no conversion.
bool paint_surface(DcPaintState& state, wxDC& dc, int w, int h) {
    auto* cr = static_cast<cairo_t*>(dc.GetImpl() ? dc.GetImpl()->GetCairoContext() : nullptr);
    if (!cr || cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w) != w * 4) return false;
    if (!state.surface) {
        auto* data = reinterpret_cast<unsigned char*>(state.cache.pixels.data());
        cairo_surface_t* made = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, w, h, w * 4);
        if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(made);
            return false;
        }
        state.surface.reset(made);
    }
    // The pixels were written behind the surface's back.
    cairo_surface_mark_dirty(state.surface.get());
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, state.surface.get(), 0, 0);
    // Should the context scale (a dense display), pixels stay whole.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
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

namespace {

void paint_on(DcPaintState& state, wxDC& dc) {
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
    // The surface lies over the cache's buffer: it goes before the buffer can move,
    // which only a new canvas size does.
    if (state.surface && (cairo_image_surface_get_width(state.surface.get()) != size.x ||
                          cairo_image_surface_get_height(state.surface.get()) != size.y))
        state.surface.reset();
    const FrameInput input{*s.frame, s.width, s.height, s.kind, s.maintain_aspect, s.scanlines};
    if (!render_frame(state.cache, input, uint32_t(size.x), uint32_t(size.y))) return;
    count_present(state, size.x, size.y);
    if (paint_surface(state, dc, size.x, size.y)) return;
    const std::vector<uint32_t>& pixels = state.cache.pixels;
    const auto rgb = [&](size_t i) {
        const uint32_t p = pixels[i];
        return std::array{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    };
    if (fill_bitmap(state.bitmap, size.x, size.y, rgb)) dc.DrawBitmap(state.bitmap, 0, 0, false);
}

}  // namespace

void paint_dc_canvas(DcPaintState& state) {
    wxPaintDC dc(state.canvas);
    paint_on(state, dc);
}

bool paint_dc_now(DcPaintState& state) {
    // Only where the window system draws straight into a shown window (X11): there a
    // new picture skips the toolkit's paint cycle, which would first lay an off-screen
    // copy of the window under it and then copy that copy out again.
    if (!state.canvas || !state.canvas->IsShownOnScreen()) return false;
#ifdef __WXGTK__
    if (wxGetDisplayInfo().type != wxDisplayX11) return false;
    wxClientDC dc(state.canvas);
    if (!dc.IsOk() || !dc.GetImpl() || !dc.GetImpl()->GetCairoContext()) return false;
    paint_on(state, dc);
    return true;
#else
    return false;
#endif
}

void SurfaceRelease::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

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
