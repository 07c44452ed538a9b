/*
 * Works out from measurements and a product name whether a display is small and how far to scale
 * and zoom, with fixed fallbacks for unusable measurements. The functions keep no state.
 */
#include "overlay/display.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/text.hpp"

namespace korvale::overlay {

bool is_small_display(const DisplayInfo& info) {
    // 800 px at 200 ppi is 4.0 inches, so small; the product name is then not looked at.
    if (info.ppi > 0.0f && info.ppi != 96.0f) return float(info.height_px) / info.ppi < 5.0f;
    if (!info.product) return false;
    std::string_view name = text::trim(*info.product);
    return name == "Jupiter" || name == "Galileo";
}

std::string shortest(float value) { return fmt::format("{}", value); }

std::string display_line(std::string_view name, const DisplayInfo& info) {
    int32_t whole = int32_t(info.ppi);
    std::string density = whole <= 0 || whole == 96 ? std::string("nominal density")
                                                    : fmt::format("{:.1f} in", float(info.height_px) / info.ppi);
    return fmt::format("display: {} {}px tall at {} ppi ({}), product {}: {}", name, info.height_px,
                       shortest(info.ppi), density, info.product ? *info.product : std::string("unknown"),
                       is_small_display(info) ? "small" : "not small");
}

float display_scale(int32_t width_px, int32_t width_units) {
    if (width_units <= 0) return 1.0f;
    float scale = float(width_px) / float(width_units);
    return scale < 1.0f ? 1.0f : scale;
}

float fitted_zoom(uint32_t canvas_height_px, float menu_points, float scale) {
    // The negated comparisons send NaN to the default too.
    if (!(scale > 0.0f) || !(menu_points > 0.0f)) return kDefaultZoom;
    // An 800 px canvas, a 384-point menu and scale 1 give 768 / 384 = 2.0; 32 px or less leaves
    // nothing positive and takes the default.
    float zoom = (float(canvas_height_px) - 32.0f) / (menu_points * scale);
    return zoom > 0.0f ? zoom : kDefaultZoom;
}

}  // namespace korvale::overlay
