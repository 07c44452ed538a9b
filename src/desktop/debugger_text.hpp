// The debugger window's texts and decisions, without a window: what each view shows
// of a published snapshot, what a console line or a wheel turn posts, and how the
// console keeps its last lines. The window (debugger_window) only hands these to the
// toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ui_shared.hpp"

namespace korvale::desktop {

// The copy of the published debugger view that the window shows. The window answers
// the user from this copy, not from the shared record, whose lines may be newer than
// what is on screen.
struct DebugSnapshot {
    machines::RegisterSnapshot registers;
    std::vector<machines::DisassemblyEntry> disassembly;
    std::array<uint8_t, 256> memory{};
    uint16_t memory_address = 0;
    std::vector<frontend::BreakpointRow> breakpoints;
    std::string status;
    std::vector<std::string> console;  // moved out of the record
};

// When the view changed since the last take: clears the flag and copies the view, the
// console lines moved out (the record's list is left empty). The caller holds the lock.
std::optional<DebugSnapshot> take_debug_snapshot(frontend::UiShared& ui);

// Ten lines, the last without a line feed.
std::string register_text(const machines::RegisterSnapshot& r);
// One line per entry: address, two blanks, the bytes in 12 columns, a blank, the text.
std::string disassembly_text(const std::vector<machines::DisassemblyEntry>& lines);
struct LineMarkers {
    bool breakpoint = false;
    bool pc = false;
    friend bool operator==(const LineMarkers&, const LineMarkers&) = default;
};
// The markers of each disassembly line.
std::vector<LineMarkers> disassembly_markers(const DebugSnapshot& snapshot);
// 16 rows of 16 bytes from `address` (wrapping at 64K): hex, then the printable characters.
std::string memory_text(const std::array<uint8_t, 256>& bytes, uint16_t address);
// The status bar's text: line feeds as " · ", at most 200 characters (code points).
std::string status_line(std::string_view status);

// "$", "0x" and "0X" prefixes, then hex digits that fit 16 bits; white space around.
std::optional<uint16_t> parse_hex_address(std::string_view text);
// What a console line posts; none for a blank line or a verb whose argument is missing
// or does not parse.
std::optional<frontend::DebuggerRequest> parse_console_line(std::string_view line);

// Whole wheel notches of a wheel event; a smooth-scroll fraction counts as none.
int wheel_notches(int rotation, int delta);

// Posts a request of the window, dropping one not yet served.
void post_debugger_request(frontend::UiShared& ui, frontend::DebuggerRequest request);
// A disassembly wheel turn: three lines a notch, away from the user towards lower
// addresses. It adds to a pending scroll and is dropped while another request waits.
void post_disassembly_scroll(frontend::UiShared& ui, int notches);
// A memory wheel turn: 48 bytes a notch, at once in the record, and the memory asked for.
void move_memory_view(frontend::UiShared& ui, int notches);
// The breakpoint toggle at a disassembly line of the shown snapshot; none past its lines.
std::optional<frontend::DebuggerRequest> breakpoint_toggle(const DebugSnapshot& shown, size_t line);

// The console's lines as shown, oldest first, keeping the last `limit`: a chatty
// script must not grow the view without end.
class ConsoleLines {
public:
    static constexpr size_t kLimit = 5000;
    explicit ConsoleLines(std::string_view initial, size_t limit = kLimit);

    // What the view does for new entries (each shown with a line feed after it): remove
    // `remove` characters from its start, then append `append`.
    struct Edit {
        size_t remove = 0;  // in characters (code points), as the toolkit counts positions
        std::string append;
    };
    Edit add(const std::vector<std::string>& entries);
    size_t size() const { return lengths_.size(); }

private:
    size_t limit_;
    std::deque<size_t> lengths_;  // characters of each line, its line feed included
    size_t total_ = 0;
};

}  // namespace korvale::desktop
