// The display canvas's painter when the window presents without OpenGL: the latest
// picture letterboxed and scaled on the CPU, in one pass, straight into a canvas-sized
// buffer that the window system paints as it lies, kept from paint to paint; or,
// while the emulation has no picture to show, the animated static-noise screen with
// "No Input" and the emulation's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <wx/bitmap.h>

#include "desktop/present.hpp"
#include "frontend/ui_shared.hpp"

typedef struct _cairo_surface cairo_surface_t;
class wxDC;
class wxWindow;

namespace korvale::desktop {

// What a paint draws from, copied from the shared record under its lock.
struct PictureSnapshot {
    frontend::SharedFrame frame;
    uint64_t width = 0;
    uint64_t height = 0;
    uint8_t scanlines = 0;
    machines::MachineKind kind = machines::MachineKind::Spectrum48K;
    bool maintain_aspect = true;
    bool static_screen = false;
    std::string static_text;  // copied only while the static screen shows
};
PictureSnapshot copy_picture(const frontend::UiShared& ui);

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const;
};

struct DcPaintState {
    explicit DcPaintState(frontend::UiSharedHandle shared) : ui(std::move(shared)) {}
    wxWindow* canvas = nullptr;  // owned by the frame; the paint binding lives with it
    frontend::UiSharedHandle ui;
    ScaleCache cache;
    wxBitmap bitmap;  // the canvas-sized bitmap, where the window system draws no surface
    // The window system's surface over `cache.pixels`, made once for each canvas size.
    std::unique_ptr<cairo_surface_t, SurfaceRelease> surface;
    uint32_t static_paint_count = 0;  // seeds the noise; wraps
    // What the last paint showed. The frame is held, so that the frame loop cannot fill
    // this very buffer with a newer picture while the tick compares it.
    frontend::SharedFrame last_frame;
    bool last_static = false;
    // Pictures painted since `window_start`, for the once-a-second debug line.
    uint32_t presents = 0;
    std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
};

// The canvas's paint handler.
void paint_dc_canvas(DcPaintState& state);
// Draws the canvas at once, outside a paint event, where the window system allows it
// (a shown window on X11); false where it does not, and a repaint is to be asked for.
bool paint_dc_now(DcPaintState& state);

// Whether the tick should ask for a paint: a new frame, or the static screen, whose
// noise moves at every paint. A paint costs a canvas-sized bitmap, so an unchanged
// picture is not painted again; the window system's own paint events still are.
bool dc_needs_repaint(const DcPaintState& state);

// The static-noise screen for w × h pixels, drawn into `dc` from its top-left corner:
// the noise of the paint's seed (through `bitmap`, kept by the caller), then "No Input"
// and the message's lines in the lower-left corner.
void draw_static_screen(wxDC& dc, wxBitmap& bitmap, int w, int h, uint32_t seed, std::string_view message);

}  // namespace korvale::desktop
