#include "overlay/rows.hpp"

#include <imgui.h>

#include <algorithm>

#include "overlay/layout.hpp"

namespace korvale::overlay {

std::optional<size_t> next_enabled_row(const std::vector<bool>& enabled, std::optional<size_t> from, int step) {
    const size_t n = enabled.size();
    if (n == 0) return std::nullopt;
    const size_t at = from && *from < n ? *from : (step > 0 ? n - 1 : 0);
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

void begin_row_area(const char* id, size_t rows, size_t hints, float max_points) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
    // A hint may wrap to a second line.
    const float wanted = row * float(rows) + row * 1.7f * float(hints) + style.WindowPadding.y;
    const float height = std::max(row, std::min(wanted, max_points));
    ImGui::BeginChild(id, ImVec2(0.0f, height), false, ImGuiWindowFlags_NoNav);
}

void end_row_area() { ImGui::EndChild(); }

}  // namespace korvale::overlay
