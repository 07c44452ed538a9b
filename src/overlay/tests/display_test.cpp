/*
 * Pins the arithmetic that decides how large the overlay is drawn. is_small_display classifies a
 * display from its height, density and product name, overlay_zoom turns that answer into a zoom,
 * and display_scale relates pixels to window units. The tests use plain numbers and need no real
 * display.
 */
#include "overlay/display.hpp"

#include <gtest/gtest.h>

namespace korvale::overlay {
namespace {

TEST(OverlayDisplay, SmallDisplaysByDensityElseByProductName) {
    struct Case {
        const char* what;
        DisplayInfo info;
        bool small;
        const char* line;
    };
    // A density other than 0 or the nominal 96 gives the height in inches: 800 / 200 = 4.0 is
    // small, 1001 / 200 = 5.005 is not. Otherwise the product name decides, trimmed for the
    // comparison but printed untrimmed, which explains the double spaces in one line. A null line
    // means that just the classification is checked.
    const Case cases[] = {
        {"200 ppi, 800 px: 4 inches", {std::nullopt, 800, 200.0f}, true,
         "display: D 800px tall at 200 ppi (4.0 in), product unknown: small"},
        {"nominal 96 ppi without a product", {std::nullopt, 800, 96.0f}, false,
         "display: D 800px tall at 96 ppi (nominal density), product unknown: not small"},
        {"nominal density on a handheld, name trimmed", {" Jupiter ", 800, 96.0f}, true,
         "display: D 800px tall at 96 ppi (nominal density), product  Jupiter : small"},
        {"density not reported", {"Galileo", 1080, 0.0f}, true,
         "display: D 1080px tall at 0 ppi (nominal density), product Galileo: small"},
        {"names compare exactly", {"jupiter", 800, 0.0f}, false, nullptr},
        {"a reported density outranks the name", {"Jupiter", 1080, 110.0f}, false,
         "display: D 1080px tall at 110 ppi (9.8 in), product Jupiter: not small"},
        {"a fraction of an inch over five", {std::nullopt, 1001, 200.0f}, false, nullptr},
        {"fractional density in its shortest form", {std::nullopt, 720, 162.5f}, true,
         "display: D 720px tall at 162.5 ppi (4.4 in), product unknown: small"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_small_display(c.info), c.small) << c.what;
        if (c.line) {
            EXPECT_EQ(display_line("D", c.info), c.line) << c.what;
        }
    }
}

TEST(OverlayDisplay, ZoomIsTheSettingElseTheDefaultElseFittedToTheMenu) {
    // Counts the calls of menu, to show that the menu is measured only when its height is needed.
    int measured = 0;
    auto menu = [&] {
        ++measured;
        return 240.0f;
    };
    // The menu fills the canvas height less 32 pixels.
    EXPECT_FLOAT_EQ(overlay_zoom(std::nullopt, true, 800, 1.0f, menu), 3.2f);
    // (800 - 32) / 240 = 3.2 at a scale of 1; doubling the scale halves the zoom to 1.6.
    EXPECT_FLOAT_EQ(overlay_zoom(std::nullopt, true, 800, 2.0f, menu), 1.6f);
    EXPECT_EQ(measured, 2);
    // A set zoom and a normal display never measure.
    EXPECT_FLOAT_EQ(overlay_zoom(2.0f, true, 800, 1.0f, menu), 2.0f);
    EXPECT_FLOAT_EQ(overlay_zoom(std::nullopt, false, 800, 1.0f, menu), kDefaultZoom);
    EXPECT_EQ(measured, 2);
    // A zoom of 0 or less is no setting; a menu that cannot be measured, or a canvas too
    // short to hold it, falls back to the default.
    EXPECT_FLOAT_EQ(overlay_zoom(0.0f, false, 800, 1.0f, menu), kDefaultZoom);
    EXPECT_FLOAT_EQ(fitted_zoom(800, 0.0f, 1.0f), kDefaultZoom);
    // Here 20 - 32 is negative, which would give a negative zoom without the fallback.
    EXPECT_FLOAT_EQ(fitted_zoom(20, 240.0f, 1.0f), kDefaultZoom);
}

// 640 / 1280 = 0.5 is raised to 1, and a window width of 0 also gives 1, which avoids the
// division.
TEST(OverlayDisplay, DisplayScaleIsPixelsPerWindowUnitAtLeastOne) {
    EXPECT_FLOAT_EQ(display_scale(2560, 1280), 2.0f);
    EXPECT_FLOAT_EQ(display_scale(1600, 1280), 1.25f);
    EXPECT_FLOAT_EQ(display_scale(640, 1280), 1.0f);
    EXPECT_FLOAT_EQ(display_scale(640, 0), 1.0f);
    EXPECT_EQ(shortest(1.0f), "1");
    EXPECT_EQ(shortest(1.25f), "1.25");
}

}  // namespace
}  // namespace korvale::overlay
