// The overlay's folder browser: the desktop's file and folder dialogs for a gamepad. It
// lists one folder at a time; the user walks the tree, picks a file (open mode), picks
// the folder shown ("Use this folder", folder mode), or names a file with the
// on-screen keyboard and saves it in the folder shown ("Name:  {}" and "Save here",
// save mode). A typed name stays inside the folder: one holding "/" or NUL, or "." or
// "..", is refused and the old name kept.
//
// One frame is a decision over the state (plan_browser) and its drawing; the rows'
// focus is the browser's own (rows.hpp). Within a frame, entering a folder beats every
// other choice, and a file beats the buttons.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/listings.hpp"
#include "overlay/input.hpp"
#include "overlay/keyboard.hpp"
#include "overlay/rows.hpp"

namespace korvale::overlay {

class OverlayContext;

using BrowserEntry = frontend::ListedEntry;

struct BrowserState {
    std::filesystem::path folder;
    std::vector<BrowserEntry> entries;
    std::vector<std::string> extensions;  // lower case; empty lists every file
    std::optional<std::string> save_name;  // present: save mode
    std::optional<KeyboardState> name_entry;  // present while the name is typed
    std::optional<std::string> select_name;   // the entry to focus first; none: the first
    bool folders_only = false;
    bool focus_placed = false;
    std::optional<size_t> focused_row;  // over the buttons, then the entries
    std::optional<std::string> refused;  // why the last typed name was not taken
};

struct BrowserResult {
    enum class Kind : uint8_t { None, Chosen, Cancelled };
    Kind kind = Kind::None;
    std::filesystem::path path;  // Chosen
    static BrowserResult chosen(std::filesystem::path p) { return {Kind::Chosen, std::move(p)}; }
    friend bool operator==(const BrowserResult&, const BrowserResult&) = default;
};

// The extensions a file-dialog wildcard ("Tapes (*.tap;*.tzx)|*.tap;*.tzx|All files
// (*.*)|*.*") lets through: its pattern pieces' extensions, lowered. A "*" extension, a
// pattern without ".", or an empty one empties the list: every file is listed.
std::vector<std::string> wildcard_extensions(std::string_view wildcard);

// The folder's listing with the state's extensions; in folder mode the folders alone.
std::vector<BrowserEntry> list_browser_folder(const BrowserState& state);

// Why a typed name cannot be saved under in the folder; none when it can.
std::optional<std::string> refused_name(std::string_view name);

// The keyboard's end: a confirmed name, trimmed, replaces the old one unless nothing is
// left or it is refused; either way the keyboard goes and the focus returns to the name.
void finish_name_entry(BrowserState& state, const KeyboardResult& result);

struct BrowserFrame {
    std::string folder_line;
    std::vector<ListRow> buttons;  // "Use this folder"; "Name:  {}" and "Save here"
    std::vector<ListRow> entries;
    bool scroll = false;
    BrowserResult result;
};

// One frame's decision: the focus placed or moved, the rows activated and what they
// lead to (another folder is listed here, at once).
BrowserFrame plan_browser(BrowserState& state, std::span<const OverlayNav> nav);

// Draws the frame in the browser's window, titled `title`.
void overlay_folder_dialog(const OverlayContext& context, std::string_view title, const BrowserState& state,
                           const BrowserFrame& frame);

}  // namespace korvale::overlay
