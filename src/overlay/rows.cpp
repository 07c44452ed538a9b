/*
 * Moves the focus through a list of rows and draws the list in a scroll area sized to its content.
 * A window first runs the frame's events through navigate_rows, which steps with next_enabled_row,
 * and then draws the rows between begin_row_area and end_row_area. Those two share open_area, and
 * the height measured at the end of one frame sizes the area in the next.
 */
#include "overlay/rows.hpp"

#include <imgui.h>

#include <algorithm>

#include "overlay/layout.hpp"

namespace korvale::overlay {

std::optional<size_t> next_enabled_row(const std::vector<bool>& enabled, std::optional<size_t> from, int step) {
    const size_t n = enabled.size();
    if (n == 0) return std::nullopt;
    // Without a valid start the position is one step before the wanted end: n - 1 for Down, so
    // that row 0 is tried first.
    const size_t at = from && *from < n ? *from : (step > 0 ? n - 1 : 0);
    // The start itself is tried last, so a lone enabled row finds itself. With three rows, Up from
    // row 0 first tries (0 + 3 - 1) % 3 = 2.
    for (size_t k = 1; k <= n; ++k) {
        const size_t i = step > 0 ? (at + k) % n : (at + n - k % n) % n;
        if (enabled[i]) return i;
    }
    return std::nullopt;
}

RowClicks navigate_rows(const std::vector<bool>& enabled, std::optional<size_t> focused, std::span<const OverlayNav> nav) {
    RowClicks out;
    out.focused = focused && *focused < enabled.size() ? focused : std::nullopt;
    for (OverlayNav event : nav) {
        if (event == OverlayNav::Up || event == OverlayNav::Down) {
            if (auto row = next_enabled_row(enabled, out.focused, event == OverlayNav::Down ? 1 : -1)) {
                out.moved = out.moved || row != out.focused;
                out.focused = row;
            }
        } else if (event == OverlayNav::Activate && out.focused && enabled[*out.focused]) {
            out.clicked.push_back(*out.focused);
        }
    }
    return out;
}

void draw_rows(std::span<const ListRow> rows, bool scroll) {
    for (const ListRow& row : rows) {
        ImGui::BeginDisabled(!row.enabled);
        selectable_button(row.caption, false, row.focused, row.focused && scroll);
        ImGui::EndDisabled();
        if (row.hint) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
            ImGui::SetWindowFontScale(0.85f);
            ImGui::TextWrapped("%s", row.hint->c_str());
            ImGui::SetWindowFontScale(1.0f);
            ImGui::PopStyleColor();
        }
    }
}

namespace {

// Where the open area keeps its height for the next frame: in its parent's storage.
struct OpenArea {
    ImGuiStorage* storage = nullptr;
    ImGuiID key = 0;
};
// A single slot, so areas cannot nest: a second begin would overwrite the key of the first.
OpenArea open_area;

}  // namespace

void begin_row_area(const char* id, size_t rows, size_t hints, float max_points) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Taken before BeginChild, because inside the child both calls would refer to the child
    // window.
    open_area = {ImGui::GetStateStorage(), ImGui::GetID(id)};
    float height = open_area.storage->GetFloat(open_area.key, 0.0f);
    if (height <= 0.0f) {
        const float row = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
        height = row * float(rows) + row * 1.7f * float(hints) + style.WindowPadding.y * 2.0f;
    }
    // One text line is the floor, even when max_points is smaller.
    height = std::max(ImGui::GetTextLineHeight(), std::min(height, max_points));
    ImGui::BeginChild(id, ImVec2(0.0f, height), false, ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysUseWindowPadding);
}

void end_row_area() {
    // The content's height: the cursor below the last row, and the padding under it.
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y;
    ImGui::EndChild();
    // Stored without the cap, which the next begin_row_area applies afresh.
    if (open_area.storage) open_area.storage->SetFloat(open_area.key, content);
    open_area = {};
}

}  // namespace korvale::overlay
