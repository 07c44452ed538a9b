/*
 * Supplies the About dialog's wording and artwork as plain values. Each icon's SVG is written as
 * adjacent raw strings that the compiler joins into one, and tint_svg puts a fill, such as the
 * colour icon_tint picks, into its root element. The text functions build a new string on each
 * call from the version constants or from the result passed in, so no state is kept between calls.
 */
#include "desktop/about_text.hpp"

#include <fmt/format.h>

#include "base/version.hpp"
#include "frontend/args.hpp"

namespace korvale::desktop {

// Simple marks of the four services, drawn for a 24 × 24 box in one colour.
const std::array<AboutIcon, 4> kAboutIcons = {{
    {"Discord", "https://discord.gg/korvale",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
     R"(<path d="M5 6c2-1.5 4-2 5-2l.5 1h3l.5-1c1 0 3 .5 5 2 1.5 3 2.5 6.5 2 11-1.5 1.2-3 2-4.5 2.3l-1-1.8c.8-.3 )"
     R"(1.5-.7 2-1.1-3.3 1.6-7.7 1.6-11 0 .5.4 1.2.8 2 1.1l-1 1.8C5.5 19 4 18.2 2.5 17 2 12.5 3 9 5 6z)"
     R"(M9 11.5a1.5 1.7 0 1 0 0 3.4 1.5 1.7 0 1 0 0-3.4zm6 0a1.5 1.7 0 1 0 0 3.4 1.5 1.7 0 1 0 0-3.4z"/></svg>)"},
    {"Bluesky", "https://bsky.app/profile/korvale.org",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
     R"(<path d="M12 11C10.5 8 7 4 4 3.5 2.5 3.3 2 4.5 2 6c0 1.5.8 5 2 6 1.5 1.2 4 1 5 .8-2 .5-4.5 1.5-3 4 )"
     R"(1.5 2.5 4 1.5 6-2.5 2 4 4.5 5 6 2.5 1.5-2.5-1-3.5-3-4 1 .2 3.5.4 5-.8 1.2-1 2-4.5 2-6 0-1.5-.5-2.7-2-2.5 )"
     R"(C17 4 13.5 8 12 11z"/></svg>)"},
    {"Mastodon", "https://mastodon.social/@korvale",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
     R"(<path d="M21 8.5c0-4-2.6-5.2-2.6-5.2C17 2.7 14.6 2.4 12 2.4h-.1c-2.6 0-5 .3-6.4.9 0 0-2.6 1.2-2.6 5.2 )"
     R"(0 5.5-.3 11.5 7.5 13 1.8.4 3.5.4 5 .3 1.7-.1 2.6-.6 2.6-.6l-.1-1.8s-1.3.4-2.7.4c-1.4 0-3-.2-3.2-2 )"
     R"(4 .9 7.3.6 8.5-.6 1.2-1.2 1.5-2.8 1.5-4.9V8.5zM17.5 13.8h-2.4V8.6c0-1.1-.5-1.6-1.4-1.6-1 0-1.5.6-1.5 )"
     R"(1.9v2.7h-2.4V8.9c0-1.3-.5-1.9-1.5-1.9-.9 0-1.4.5-1.4 1.6v5.2H4.5V8.4c0-1.1.3-2 .8-2.6.6-.6 1.3-1 )"
     R"(2.3-1 1.1 0 1.9.4 2.5 1.3L12 7l.6-.9c.6-.9 1.4-1.3 2.5-1.3 1 0 1.7.3 2.3 1 .5.6.8 1.5.8 2.6v5.4z"/></svg>)"},
    {"Patreon", "https://www.patreon.com/korvale",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
     R"(<circle cx="15" cy="9.5" r="6.5"/><rect x="3" y="3" width="3.5" height="18"/></svg>)"},
}};

std::string about_version_line() { return fmt::format("Version {}", kVersion); }
std::string about_build_date_line() { return fmt::format("Built {}", kBuildDate); }

std::string_view icon_tint(bool dark) { return dark ? "#d0d0d0" : "#404040"; }

std::string tint_svg(std::string_view svg, std::string_view colour) {
    std::string text(svg);
    // The five characters matched include the trailing space, and the replacement ends in a space
    // as well, so the new fill attribute stays apart from the xmlns attribute that follows it.
    // Only the first match is changed, and text without one is returned as it came.
    if (const size_t at = text.find("<svg "); at != std::string::npos)
        text.replace(at, 5, fmt::format("<svg fill=\"{}\" ", colour));
    return text;
}

// The settings are resolved by configured_board, so no second mapping from settings to code is
// kept here.
uint8_t about_board_code(const frontend::Config& config) { return frontend::configured_board(config).code(); }

std::string update_check_status_text(const frontend::UpdateCheckResult& result) {
    using Kind = frontend::UpdateCheckResult::Kind;
    switch (result.kind) {
        case Kind::UpToDate: return "✓ You’re up to date";
        // The entry is read only for this kind.
        case Kind::Available: return fmt::format("⬆ Update available: {}", result.entry.latest);
        // Failure leaves the switch for the return below it, which also gives the function a value
        // should the kind match no case.
        case Kind::Failed: break;
    }
    return "Could not reach the update server";
}

}  // namespace korvale::desktop
