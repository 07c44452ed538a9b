/*
 * Turns one frame's input into the browser's next state and a drawable frame, then draws that
 * frame. Buttons and entries share one row numbering, buttons first, so the focus and the clicks
 * are plain row indices that plan_browser splits at the button count. plan_browser changes the
 * state and fills the BrowserFrame, while overlay_folder_dialog only reads both. Entering a folder
 * or closing the keyboard clears focus_placed, and the next plan then places the focus afresh.
 */
#include "overlay/browser.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/text.hpp"
#include "overlay/context.hpp"
#include "overlay/layout.hpp"

namespace korvale::overlay {
namespace {

constexpr const char* kBrowserWindow = "korvale.browser";

// UTF-8 bytes above 0x7F can be negative chars; here they just compare unequal, where std::isspace
// would be undefined for them.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The parts are views into `s`, which must outlive them. Empty parts are kept: "a||b" at '|' gives
// "a", "" and "b", and an empty string gives one empty part.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
        const size_t to = s.find(at, from);
        parts.push_back(s.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        if (to == std::string_view::npos) return parts;
        from = to + 1;
    }
}

// The folder's own name, for the focus after "..": none for a path that ends in ".." or
// has no name at all.
std::string last_component(const std::filesystem::path& folder) {
    // A trailing separator yields an empty last part, so "/games/tapes/" still gives "tapes";
    // relative_path drops the root, so "/" gives nothing.
    std::filesystem::path last;
    for (const std::filesystem::path& part : folder.relative_path())
        if (!part.empty() && part != ".") last = part;
    if (last.empty() || last == "..") return "";
    return text::utf8_lossy(last.native());
}

// The chosen file of save mode: the folder and the name; none when the name would leave it.
std::optional<std::filesystem::path> save_path(const BrowserState& state) {
    // Checked here too, since save_name is a plain field that can be set without passing through
    // finish_name_entry.
    if (!state.save_name || refused_name(*state.save_name)) return std::nullopt;
    return state.folder / *state.save_name;
}

enum class Button : uint8_t { UseFolder, Name, SaveHere };

// The order here is the row order: plan_browser uses a row below the button count as an index into
// this list.
std::vector<Button> buttons_of(const BrowserState& state) {
    std::vector<Button> buttons;
    if (state.folders_only) buttons.push_back(Button::UseFolder);
    if (state.save_name) {
        buttons.push_back(Button::Name);
        buttons.push_back(Button::SaveHere);
    }
    return buttons;
}

std::string caption_of(Button button, const BrowserState& state) {
    switch (button) {
        case Button::UseFolder: return "Use this folder";
        case Button::Name: return fmt::format("Name:  {}", state.save_name.value_or(""));
        case Button::SaveHere: return "Save here";
    }
    return "";
}

}  // namespace

std::vector<std::string> wildcard_extensions(std::string_view wildcard) {
    std::vector<std::string> extensions;
    const std::vector<std::string_view> pieces = split(wildcard, '|');
    // Descriptions sit at even places and patterns at odd ones: "Tapes|*.tap;*.tzx" has its
    // patterns in piece 1. Without any '|' the loop never runs, and the empty result lists every
    // file.
    for (size_t i = 1; i < pieces.size(); i += 2) {
        for (std::string_view pattern : split(pieces[i], ';')) {
            pattern = trim(pattern);
            const size_t dot = pattern.rfind('.');
            // The last dot decides, so "*.tar.gz" gives "gz". One catch-all pattern discards what
            // was gathered before it, and so does the empty pattern that a trailing ';' leaves.
            if (dot == std::string_view::npos || pattern.substr(dot + 1) == "*") return {};
            std::string extension(pattern.substr(dot + 1));
            for (char& c : extension)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            extensions.push_back(std::move(extension));
        }
    }
    return extensions;
}

std::vector<BrowserEntry> list_browser_folder(const BrowserState& state) {
    std::vector<BrowserEntry> entries = frontend::list_dir_filtered(state.folder, state.extensions);
    if (state.folders_only)
        std::erase_if(entries, [](const BrowserEntry& e) { return !e.is_dir; });
    return entries;
}

std::optional<std::string> refused_name(std::string_view name) {
    // Joined to the folder, a separator or a "."/".." name would land the file elsewhere,
    // and a NUL would cut the name short where the system reads it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return fmt::format("\"{}\" cannot be a file name here: the name was not changed.",
                           text::utf8_lossy(name));
    return std::nullopt;
}

void finish_name_entry(BrowserState& state, const KeyboardResult& result) {
    // Without an outcome nothing is touched, not even an earlier refusal.
    if (result.kind == KeyboardResult::Kind::None) return;
    state.refused.reset();
    if (result.kind == KeyboardResult::Kind::Done) {
        // This views result.text, so the accepted name is copied into save_name below.
        const std::string_view name = trim(result.text);
        if (!name.empty()) {
            state.refused = refused_name(name);
            if (!state.refused) state.save_name = std::string(name);
        }
    }
    state.name_entry.reset();
    // The next plan puts the focus on row 0, which is the name's row in save mode unless
    // folders_only adds its button above it.
    state.focus_placed = false;
    state.focused_row.reset();
}

BrowserFrame plan_browser(BrowserState& state, std::span<const OverlayNav> nav) {
    BrowserFrame frame;
    frame.folder_line = text::utf8_lossy(state.folder.native());
    const std::vector<Button> buttons = buttons_of(state);
    // With two buttons and three entries, rows 0 and 1 are the buttons, rows 2 to 4 the entries,
    // and row 3 is entries[1].
    const size_t first_entry = buttons.size();
    const size_t rows = first_entry + state.entries.size();

    if (!state.focus_placed) {
        state.focus_placed = true;
        frame.scroll = true;
        state.focused_row.reset();
        if (!buttons.empty()) {
            state.focused_row = 0;  // "Use this folder", else "Name:  {}"
        } else if (!state.entries.empty()) {
            // select_name matters only when there are no buttons; a name not found in the list
            // leaves the first entry focused.
            size_t selected = 0;
            if (state.select_name)
                for (size_t i = 0; i < state.entries.size(); ++i)
                    if (state.entries[i].name == *state.select_name) {
                        selected = i;
                        break;
                    }
            state.focused_row = first_entry + selected;
        }
    }
    const std::vector<bool> enabled(rows, true);
    RowClicks clicks = navigate_rows(enabled, state.focused_row, nav);
    state.focused_row = clicks.focused;
    frame.scroll = frame.scroll || clicks.moved;

    // Several rows can be activated in one frame, so the clicks are only noted here and ranked
    // after the loop. Among clicks of the same sort the last one wins.
    std::optional<BrowserResult> by_button;
    bool edit_name = false;
    const BrowserEntry* folder_clicked = nullptr;
    const BrowserEntry* file_clicked = nullptr;
    for (size_t row : clicks.clicked) {
        if (row >= first_entry) {
            const BrowserEntry& entry = state.entries[row - first_entry];
            (entry.is_dir ? folder_clicked : file_clicked) = &entry;
            continue;
        }
        switch (buttons[row]) {
            case Button::UseFolder: by_button = BrowserResult::chosen(state.folder); break;
            case Button::Name: edit_name = true; break;
            case Button::SaveHere:
                if (auto path = save_path(state)) by_button = BrowserResult::chosen(*path);
                break;
        }
    }

    if (folder_clicked) {
        // A copy, because folder_clicked points into state.entries, which is replaced below.
        const BrowserEntry entry = *folder_clicked;
        // Must run before state.folder changes: going up from "/games/tapes" remembers "tapes", so
        // the parent's list can focus the folder just left.
        state.select_name = entry.name == ".." ? std::optional<std::string>(last_component(state.folder)) : std::nullopt;
        state.folder = entry.path;
        state.entries = list_browser_folder(state);
        state.focus_placed = false;
        state.focused_row.reset();
        // Planned again without input, so the presses that opened this folder are not applied to
        // its rows. The frame returned already shows the new folder, and this frame's other clicks
        // are dropped.
        return plan_browser(state, {});
    }
    if (file_clicked) {
        if (state.save_name) {
            if (auto path = save_path(state)) frame.result = BrowserResult::chosen(*path);
        } else {
            frame.result = BrowserResult::chosen(file_clicked->path);
        }
    } else if (by_button) {
        frame.result = *by_button;
    }
    // The keyboard opens only when the frame has not already ended in a choice, and starts from
    // the current name.
    if (edit_name && frame.result.kind == BrowserResult::Kind::None)
        state.name_entry = KeyboardState::open(state.save_name.value_or(""));

    for (size_t i = 0; i < buttons.size(); ++i)
        frame.buttons.push_back({caption_of(buttons[i], state), true, state.focused_row == i, std::nullopt});
    for (size_t i = 0; i < state.entries.size(); ++i) {
        const BrowserEntry& e = state.entries[i];
        // The "/" is for display only; the state keeps the bare name, which select_name is
        // compared with.
        frame.entries.push_back({e.is_dir ? e.name + "/" : e.name, true, state.focused_row == first_entry + i,
                                 std::nullopt});
    }
    return frame;
}

void overlay_folder_dialog(const OverlayContext& context, std::string_view title, const BrowserState& state,
                           const BrowserFrame& frame) {
    begin_overlay_window(kBrowserWindow, kWindowWidth);
    window_layout(context, title);
    ImGui::TextUnformatted(frame.folder_line.data(), frame.folder_line.data() + frame.folder_line.size());
    ImGui::Separator();
    if (!frame.buttons.empty()) {
        draw_rows(frame.buttons, frame.scroll);
        if (state.refused) {
            float rgba[4];
            dialog_heading_colour(uint8_t(DialogKind::Warning), rgba);
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]));
            // Passed through "%s", so a '%' in the typed name is not read as a format.
            ImGui::TextWrapped("%s", state.refused->c_str());
            ImGui::PopStyleColor();
        }
        ImGui::Separator();
    }
    // The list scrolls within most of the screen's height, under the window's own rows.
    const std::string area = "entries/" + frame.folder_line;
    // The folder's path is part of the area's name, so entering another folder does not reuse the
    // area of the one just left.
    begin_row_area(area.c_str(), frame.entries.size(), 0, ImGui::GetIO().DisplaySize.y * 0.6f);
    draw_rows(frame.entries, frame.scroll);
    end_row_area();
    end_overlay_window();
}

}  // namespace korvale::overlay
