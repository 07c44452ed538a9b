// The overlay pass of the canvas's paint: while the overlay is shown, every paint draws
// it over the freshly drawn picture, between the picture and the buffer swap, with the
// canvas's GL context current and without UiShared's lock held.
//
// One paint: watch which display the canvas is on (is it a small one?), work out the
// display scale and the zoom, make the overlay object on first use, turn the queued pad
// and key input into the frame's events, run one toolkit frame with the overlay's
// windows, paint it, and carry out what the windows asked for. The first paint after the
// overlay was hidden tidies the windows up (host.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ui_shared.hpp"
#include "overlay/display.hpp"
#include "overlay/host.hpp"
#include "overlay/input.hpp"
#include "overlay/menu.hpp"
#include "overlay/painter.hpp"

class wxWindow;

namespace korvale::overlay {

// What one paint hands the overlay, copied or taken under the lock.
struct OverlaySnapshot {
    bool shown = false;
    std::vector<OverlayNav> pad;  // taken
    std::vector<uint32_t> keys;   // taken
    std::vector<MenuSection> sections;
    std::vector<frontend::DebugEndpoint> endpoints;
    std::optional<float> zoom;  // the overlay.zoom setting
};

// Takes the overlay's input queues and copies what its windows show. The caller holds
// the lock.
OverlaySnapshot take_overlay_snapshot(frontend::UiShared& ui);

struct DisplayMeasurement {
    std::string name;
    int32_t height_px = 0;  // negative counts as 0
    float ppi = 0.0f;
};

// The canvas as the pass sees it; the wx form below fills it from the window.
struct CanvasView {
    uint32_t width_px = 0, height_px = 0;  // the framebuffer
    int32_t width_units = 0;               // the window's width in window units
    std::optional<uint32_t> display;       // the display the window is on; none: off every display
    std::function<DisplayMeasurement(uint32_t)> measure;
};

class OverlayPass {
public:
    // `product` is the host's product name, which tells the handhelds apart.
    // `services` reach the settings file, the card scan and the download; without them
    // the frontend's own, with no settings file.
    OverlayPass(frontend::UiSharedHandle ui, std::optional<std::string> product,
                std::optional<HostServices> services = std::nullopt);
    ~OverlayPass();
    OverlayPass(const OverlayPass&) = delete;
    OverlayPass& operator=(const OverlayPass&) = delete;

    // Called on every paint, shown or not, with the GL context current.
    void paint(OverlaySnapshot snapshot, const CanvasView& canvas);
    void paint(OverlaySnapshot snapshot, wxWindow& canvas, uint32_t width_px, uint32_t height_px);

    // Deletes the overlay's GL objects (the context current) and then the overlay object.
    // Call it before the GL context goes; a second call does nothing.
    void teardown();

    const MenuState& menu() const { return host_.menu; }
    const OverlayHost& host() const { return host_; }
    bool small_display() const;
    float zoom() const { return zoom_; }
    bool has_overlay() const { return ui_object_.has_value(); }

private:
    void watch_display(const CanvasView& canvas);
    float menu_height(const OverlaySnapshot& snapshot);

    frontend::UiSharedHandle shared_;
    std::optional<std::string> product_;
    std::optional<uint32_t> display_index_;
    std::optional<DisplayInfo> display_info_;
    struct MenuHeight {
        size_t groups = 0, info_lines = 0;
        float points = 0.0f;
    };
    std::optional<MenuHeight> menu_height_cache_;
    std::optional<OverlayUi> ui_object_;
    HostServices services_;
    OverlayHost host_;
    bool was_shown_ = false;
    float zoom_ = 0.0f;
};

}  // namespace korvale::overlay
