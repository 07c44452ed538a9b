// The focus of a window that lists rows (the browser, the settings panel, the setup
// dialog): placed once when the list is shown, moved by Up and Down over the enabled
// rows, wrapping at either end as the menu's does, and Activate clicks the row that has
// the focus at that moment. Several Activates in one frame click each row they land on,
// in order; the window decides which click counts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "overlay/input.hpp"

namespace korvale::overlay {

// One row as the window draws it.
struct ListRow {
    std::string caption;
    bool enabled = true;
    bool focused = false;
    std::optional<std::string> hint;  // a dimmed small line under the row
    friend bool operator==(const ListRow&, const ListRow&) = default;
};

// The next enabled row from `from` in direction `step` (+1 or -1), wrapping; from no row,
// the first (Down) or the last (Up). None when no row is enabled.
std::optional<size_t> next_enabled_row(const std::vector<bool>& enabled, std::optional<size_t> from, int step);

struct RowClicks {
    std::optional<size_t> focused;  // after the frame's moves
    std::vector<size_t> clicked;    // in the order of the Activates
    bool moved = false;
};

// The frame's Up, Down and Activate over the rows, from the focus `focused`; other
// events are left to the window.
RowClicks navigate_rows(const std::vector<bool>& enabled, std::optional<size_t> focused, std::span<const OverlayNav> nav);

// Draws the rows, each a selectable button (never selected; the focus frame shows the
// current one), disabled rows dimmed; `scroll` brings the focused row into view.
void draw_rows(std::span<const ListRow> rows, bool scroll);

// A scroll area as tall as what it held the frame before (a guess from the rows and
// hints the first time), up to `max_points`, for draw_rows. Paired with end_row_area.
void begin_row_area(const char* id, size_t rows, size_t hints, float max_points);
void end_row_area();

}  // namespace korvale::overlay
