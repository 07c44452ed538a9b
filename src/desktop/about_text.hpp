// What the About dialog shows and decides, without the toolkit: its fixed texts, the
// web addresses and icon artwork the build carries, the icons' tint, the Next board
// the settings select, and the line that reports an update check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/config_schema.hpp"
#include "frontend/update_check.hpp"

namespace korvale::desktop {

inline constexpr std::string_view kAboutTitle = "About Korvale";
inline constexpr std::string_view kAboutTagline = "Every Spectrum, from the 16K to the Next.";
inline constexpr std::string_view kAboutNotice = "© 2026 The Korvale developers";
inline constexpr std::string_view kCheckingForUpdates = "Checking for updates…";

inline constexpr std::string_view kWebsiteAddress = "https://korvale.org/";
inline constexpr std::string_view kLicencesAddress = "https://korvale.org/korvale/licences/";

// One icon button: its tooltip, the page it opens and its monochrome artwork (a 24 × 24
// view box whose root element begins "<svg ", so that a fill can be put there).
struct AboutIcon {
    std::string_view name;
    std::string_view address;
    std::string_view svg;
};
extern const std::array<AboutIcon, 4> kAboutIcons;

std::string about_version_line();     // "Version 1.0.0"
std::string about_build_date_line();  // "Built 2026-11-01"

// The icons' colour: light grey on a dark appearance, dark grey otherwise.
std::string_view icon_tint(bool dark);

// The SVG with fill="<colour>" put into its first "<svg " element; the rest unchanged.
std::string tint_svg(std::string_view svg, std::string_view colour);

// The board code the settings select: ks1 is 1 with two megabytes and 0 without, ks2 2, ks3 3.
uint8_t about_board_code(const frontend::Config& config);

// The status line for a manual check's outcome; a failure's reason is not shown.
std::string update_check_status_text(const frontend::UpdateCheckResult& result);

}  // namespace korvale::desktop
