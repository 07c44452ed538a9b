/*
 * Paints the canvas from a GlPaintState that lives from paint to paint. A paint makes the context
 * current, creates the presenter if there is none yet, copies the shared record under one lock
 * and, with the lock released, draws the frame or the static screen, gives the overlay its turn
 * and swaps. The state remembers the last frame, size, static flag and overlay flag, and a tick is
 * compared with them to decide whether it can be skipped. Teardown empties the same state, and the
 * missing context is what stops later paints.
 */
#include "desktop/gl_paint.hpp"

// Before the canvas header, which pulls in the system's GL header.
#include <epoxy/gl.h>

#include <cmath>

#include <fmt/format.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/glcanvas.h>
#include <wx/image.h>

#include "base/log.hpp"
#include "desktop/dc_paint.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kPaintTarget = "desktop::gl_paint";
constexpr uint32_t kGiveUpAttempts = 60;

using Clock = std::chrono::steady_clock;

// The canvas in physical pixels, each side rounded to the nearest whole pixel.
std::pair<int, int> physical_size(const wxGLCanvas& canvas) {
    const wxSize client = canvas.GetClientSize();
    const double scale = canvas.GetContentScaleFactor();
    return {int(std::lround(client.x * scale)), int(std::lround(client.y * scale))};
}

// The toolkit refuses to make a context current on a canvas whose window is not yet
// realised, and says so with an assertion: ask first.
bool make_current(GlPaintState& s) {
    return s.canvas && s.context && s.canvas->GetXWindow() != 0 && s.context->SetCurrent(*s.canvas);
}

// Runs only from a paint, so a window lasts at least a second and closes at the first paint after
// that. The counters are reset whether or not the line is logged.
void statistics_window(PaintStats& st, uint32_t width, uint32_t height) {
    const Clock::time_point now = Clock::now();
    if (now - st.window_start < std::chrono::seconds(1)) return;
    if (logging::enabled(kPaintTarget, logging::Level::Debug))
        logging::debug(kPaintTarget, "{}", paint_statistics_line(st, width, height));
    st = PaintStats{};
    st.window_start = now;
}

struct Snapshot : PictureSnapshot {
    bool overlay_shown = false;
    OverlaySnapshot overlay;
};

Snapshot take_snapshot(const frontend::UiSharedHandle& ui) {
    Snapshot s;
    frontend::UiLock l = ui.lock();
    // The queues are taken whether or not anything reads them, so they never grow.
    s.overlay = overlay::take_overlay_snapshot(*l);
    s.overlay_shown = s.overlay.shown;
    // Assigns the base part alone, leaving the overlay fields set above as they are. The lock is
    // held until the return, so picture and overlay come from the same moment.
    static_cast<PictureSnapshot&>(s) = copy_picture(*l);
    return s;
}

// The static screen is drawn as the device-context painter draws it, into a bitmap that
// then fills the canvas as a frame of its own size.
void draw_static(GlPaintState& s, const Snapshot& snap, uint32_t dw, uint32_t dh) {
    wxBitmap bitmap(int(dw), int(dh), 24);
    if (!bitmap.IsOk()) return;
    {
        wxMemoryDC dc(bitmap);
        wxBitmap noise;
        // The count moves on with each static paint, so each one gets a new seed and the noise
        // changes.
        draw_static_screen(dc, noise, int(dw), int(dh), noise_seed(s.static_paint_count++), snap.static_text);
        // The bitmap has to be out of the device context before its pixels are read below.
        dc.SelectObject(wxNullBitmap);
    }
    const wxImage image = bitmap.ConvertToImage();
    if (!image.IsOk()) return;
    const std::span<const uint8_t> rgb(image.GetData(), size_t(dw) * dh * 3);
    // Source, canvas and rectangle are the same size, so each texel fills one pixel; weight 0
    // leaves out the scanline gaps.
    s.presenter->draw(rgb, dw, dh, dw, dh, PresentRect{0, 0, dw, dh}, 0);
}

}  // namespace

std::string paint_statistics_line(const PaintStats& st, uint32_t width, uint32_t height) {
    const auto millis = [](std::chrono::nanoseconds d) { return double(d.count()) / 1e6; };
    // The divisor is presents, not paints, because skipped paints add nothing to the times. It is
    // at least 1, so a window without a present does not divide by zero; 50 presents taking 100 ms
    // together print as 2.00ms each.
    const int64_t n = std::max<uint32_t>(st.presents, 1);
    return fmt::format("gl: {} presents/s ({} with overlay) of {} paints at {}x{} — {:.2f}ms each ({:.2f}ms dc, "
                       "{:.2f}ms swap), worst {:.2f}ms",
                       st.presents, st.overlay_presents, st.paints, width, height, millis(st.paint_time / n),
                       millis(st.dc_time / n), millis(st.swap_time / n), millis(st.worst_time));
}

void paint_gl_canvas(GlPaintState& s, PaintCause cause) {
    if (s.in_use || !s.context) return;  // no context: torn down
    s.in_use = true;
    // Clears the flag on every early return below as well as at the end; a flag left set would
    // block all later paints.
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{s.in_use};

    const Clock::time_point t0 = Clock::now();
    s.stats.paints += 1;
    statistics_window(s.stats, s.last_width, s.last_height);

    if (!s.presenter) {
        s.load_attempts += 1;
        // A context that cannot tell its version is no context to draw with.
        if (make_current(s) && glGetString(GL_VERSION) != nullptr) s.presenter = GlPresenter::create();
        if (!s.presenter) {
            // Equality, not at least: the error is logged once, while later paints go on trying to
            // create the presenter.
            if (s.load_attempts == kGiveUpAttempts)
                logging::error(kPaintTarget,
                               "gl: no usable context after 60 paints — the display will stay blank. Set "
                               "KORVALE_NO_GL=1 to present without OpenGL.");
            return;
        }
        if (logging::enabled(kPaintTarget, logging::Level::Info))
            logging::info(kPaintTarget, "gl: presenter ready on paint {}", s.load_attempts);
    }
    if (!make_current(s)) return;

    Snapshot snap = take_snapshot(s.ui);
    if (snap.width == 0 || snap.height == 0) return;

    // A tick paints only what changed; the static screen's noise moves at every paint.
    auto [mw, mh] = physical_size(*s.canvas);
    // Every condition must hold for a skip. With the same frame buffer and an unchanged 800x600
    // canvas a tick returns here, but if the overlay was shown at the last paint it goes on, so
    // that the picture is drawn without it and the closed hook runs.
    if (cause == PaintCause::Tick && !snap.static_screen && !s.last_static && uint32_t(mw) == s.last_width &&
        snap.frame == s.last_frame && uint32_t(mh) == s.last_height && !snap.overlay_shown && !s.overlay_was_shown)
        return;
    if (mw <= 0 || mh <= 0) return;
    const uint32_t dw = uint32_t(mw), dh = uint32_t(mh);
    s.last_frame = snap.frame;
    s.last_width = dw;
    s.last_height = dh;
    s.last_static = snap.static_screen;

    const Clock::time_point td = Clock::now();
    if (snap.static_screen) {
        draw_static(s, snap, dw, dh);
    } else if (snap.frame && snap.width <= UINT32_MAX && snap.height <= UINT32_MAX) {
        const PresentRect rect = present_rect(dw, dh, snap.width, snap.height, snap.kind, snap.maintain_aspect);
        s.presenter->draw(*snap.frame, uint32_t(snap.width), uint32_t(snap.height), dw, dh, rect, snap.scanlines);
    }
    s.stats.dc_time += Clock::now() - td;

    // The flag is updated right after this, so the closed hook runs once per closing and not on
    // each paint without an overlay.
    if (snap.overlay_shown) {
        if (s.overlay.pass) s.overlay.pass(snap.overlay, dw, dh, *s.canvas);
    } else if (s.overlay_was_shown && s.overlay.closed) {
        s.overlay.closed();
    }
    s.overlay_was_shown = snap.overlay_shown;

    const Clock::time_point ts = Clock::now();
    if (s.canvas->SwapBuffers() && !s.first_frame_logged) {
        s.first_frame_logged = true;
        const auto [fw, fh] = physical_size(*s.canvas);
        if (logging::enabled(kPaintTarget, logging::Level::Info))
            logging::info(kPaintTarget, "gl: first frame presented, {}x{} physical", fw, fh);
    }

    const Clock::time_point end = Clock::now();
    // Measured from before the snapshot, so waiting for the shared record's lock counts in the
    // paint time but in neither the dc nor the swap time.
    const std::chrono::nanoseconds d = end > t0 ? end - t0 : std::chrono::nanoseconds(0);
    s.stats.presents += 1;
    s.presents_total += 1;
    if (snap.overlay_shown) s.stats.overlay_presents += 1;
    s.stats.paint_time += d;
    s.stats.swap_time += end - ts;
    s.stats.worst_time = std::max(s.stats.worst_time, d);
}

void destroy_gl_presenter(GlPaintState& s) {
    // Deleting GL objects needs the context current, and make_current needs both canvas and
    // context, so this comes before either is cleared. When it fails the deletes are skipped, and
    // the objects are left to go with the context.
    if (s.context && make_current(s)) {
        if (s.presenter) s.presenter->destroy();
        if (s.overlay.release) s.overlay.release();
    }
    s.presenter.reset();
    s.context.reset();
    s.canvas = nullptr;
    s.last_frame.reset();
    s.dmi_product_name.reset();
    s.overlay = OverlayHooks{};
}

}  // namespace korvale::desktop
