// The OpenGL canvas's paint cycle: statistics, loading OpenGL and the presenter on first
// use, one snapshot of the shared record, the change test, the picture, the overlay's
// turn, the swap. The tick paints directly (and skips an unchanged picture); a paint
// event of the canvas always draws, since the window system has lost what was shown.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/gl_present.hpp"
#include "frontend/ui_shared.hpp"
#include "overlay/pass.hpp"

class wxGLCanvas;
class wxGLContext;

namespace korvale::desktop {

struct PaintStats {
    std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
    std::chrono::nanoseconds dc_time{0};  // the picture's upload and draw
    std::chrono::nanoseconds paint_time{0};
    std::chrono::nanoseconds swap_time{0};
    std::chrono::nanoseconds worst_time{0};
    uint32_t paints = 0;
    uint32_t presents = 0;
    uint32_t overlay_presents = 0;
};

// What a paint took for the overlay under its one lock.
using OverlaySnapshot = overlay::OverlaySnapshot;

// Where the overlay comes in; empty members do nothing. Each runs with the canvas's
// context current and without the shared record's lock.
struct OverlayHooks {
    // After the picture is drawn and before the swap, in every paint while the overlay
    // is shown; dw × dh is the canvas in physical pixels.
    std::function<void(OverlaySnapshot& snapshot, uint32_t dw, uint32_t dh, wxGLCanvas& canvas)> pass;
    // On the first paint after the overlay was closed.
    std::function<void()> closed;
    // At teardown, after the presenter's objects are deleted: the overlay's own GL objects.
    std::function<void()> release;
};

// The painter's state, made with the canvas; UI thread only.
struct GlPaintState {
    explicit GlPaintState(frontend::UiSharedHandle shared) : ui(std::move(shared)) {}
    GlPaintState(const GlPaintState&) = delete;
    GlPaintState& operator=(const GlPaintState&) = delete;

    OverlayHooks overlay;
    std::optional<std::string> dmi_product_name;  // the host's, for the overlay's display watch
    std::optional<GlPresenter> presenter;
    PaintStats stats;
    frontend::UiSharedHandle ui;
    uint32_t last_width = 0;
    uint32_t last_height = 0;
    wxGLCanvas* canvas = nullptr;  // owned by the frame; cleared when it goes
    std::shared_ptr<wxGLContext> context;
    // The buffer drawn last, held so that the frame loop cannot reuse it for a newer
    // picture while this compares it: identity, not content, tells a new frame.
    frontend::SharedFrame last_frame;
    uint32_t load_attempts = 0;
    bool overlay_was_shown = false;
    bool first_frame_logged = false;
    bool last_static = false;  // the static screen was drawn last
    uint64_t presents_total = 0;  // since the canvas was made
    bool in_use = false;  // a paint is under way: a second one is skipped
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    // The static screen's paints so far; seeds its noise.
    uint32_t static_paint_count = 0;
};

enum class PaintCause {
    Tick,    // may skip when nothing changed
    Expose,  // a paint event: always draws
};

// The statistics window's debug line: counts, then each paint's mean times and the
// worst, in milliseconds with two decimals.
std::string paint_statistics_line(const PaintStats& stats, uint32_t width, uint32_t height);

// One paint; skipped when one is already under way.
void paint_gl_canvas(GlPaintState& state, PaintCause cause);

// Deletes the presenter's and the overlay's GL objects with the context current, then
// lets the context go. Runs while the canvas still exists; later paints do nothing.
void destroy_gl_presenter(GlPaintState& state);

}  // namespace korvale::desktop
