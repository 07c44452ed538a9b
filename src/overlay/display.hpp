// The overlay pass's decisions about the screen it is drawn on, as plain functions: is
// the display a small (handheld) one, what scale the window system applies, and how far
// the overlay is zoomed. The pass measures; these decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::overlay {

struct DisplayInfo {
    std::optional<std::string> product;  // the host's product name
    uint32_t height_px = 0;
    float ppi = 0.0f;  // vertical pixels per inch as the window system reports it
};

// Under five inches tall; when the density is not reported (0) or is the nominal 96,
// only the two handhelds known by product name count as small.
bool is_small_display(const DisplayInfo& info);

// "display: {name} {h}px tall at {ppi} ppi ({inches}), product {p}: {small}".
std::string display_line(std::string_view name, const DisplayInfo& info);

// Physical pixels per window unit, never below 1.
float display_scale(int32_t width_px, int32_t width_units);

inline constexpr float kDefaultZoom = 1.6f;

// The zoom a small display gets: the menu's top level fills the canvas height less 32
// pixels. `menu_points` is the measured height; 0 when it could not be measured.
float fitted_zoom(uint32_t canvas_height_px, float menu_points, float scale);

// The setting when it is positive, else the default on a normal display, else fitted.
// `menu_points` is asked for only on a small display without a setting.
template <class MeasureMenu>
float overlay_zoom(std::optional<float> setting, bool small, uint32_t canvas_height_px, float scale,
                   MeasureMenu&& menu_points) {
    if (setting && *setting > 0.0f) return *setting;
    if (!small) return kDefaultZoom;
    return fitted_zoom(canvas_height_px, menu_points(), scale);
}

// A float in its shortest form that reads back the same: 1 for 1.0, 1.25, 96.
std::string shortest(float value);

}  // namespace korvale::overlay
