// The line icons of the toolbars and the status bar: small SVG documents drawn in
// `currentColor`, tinted for the light or dark appearance when they are made into
// bitmaps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::desktop {

// In the numbering the commands use for their toolbar icon.
enum class ToolbarIcon : uint8_t {
    Open = 0, Reset, Power, Screenshot, Pause, Play, Stop, Rewind, Step, StepOver, StepBack, Breakpoint,
    BreakpointClear, Symbols, Debugger, Scanlines, Cpu,
};
inline constexpr uint8_t kToolbarIconCount = 17;

// The icon of a command's number; none for 255 or any other number past the last.
std::optional<ToolbarIcon> toolbar_icon_of(uint8_t number);

std::string_view toolbar_icon_name(ToolbarIcon icon);

// The icon's SVG text, 24 by 24, stroked in currentColor.
std::string_view icon_document(ToolbarIcon icon);

// "#303030" on a light appearance, "#e6e6e6" on a dark one.
std::string_view icon_colour(bool dark);

// The document with every stroke="currentColor" made the appearance's colour.
std::string tinted_icon_document(ToolbarIcon icon, bool dark);

}  // namespace korvale::desktop
