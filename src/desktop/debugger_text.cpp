/*
 * Turns the debugger's state into display text and the user's input into requests.
 * take_debug_snapshot copies the shared record once per update, and the text and marker functions
 * work from such copies. In the other direction, console lines and breakpoint clicks become a
 * DebuggerRequest, which goes into the record's single request slot; wheel movement writes to that
 * slot directly. Nothing here takes the lock, so whoever passes in the record must hold it.
 * ConsoleLines works apart from this, keeping only line lengths to say how a bounded console text
 * must change.
 */
#include "desktop/debugger_text.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvale::desktop {
namespace {

using frontend::DebuggerRequest;
using D = frontend::DebuggerRequest;

constexpr size_t kStatusLimit = 200;  // characters

// Bit 7 comes first and a clear bit shows as a dash: 0x41 has bits 6 and 0 set and gives
// "-Z-----C".
std::string flags_text(uint8_t f) {
    static constexpr char kNames[] = "SZYHXPNC";
    std::string out(8, '-');
    for (int bit = 7; bit >= 0; --bit)
        if (f & (1u << bit)) out[size_t(7 - bit)] = kNames[7 - bit];
    return out;
}

bool is_continuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// Counts the bytes that start a UTF-8 character, so a two-byte letter counts as one.
size_t code_points(std::string_view s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// Where the first white space of `s` starts; the end when there is none.
size_t first_space(std::string_view s) {
    // White space is whatever trim_start would remove, so this split agrees with the trimming
    // around it. Continuation bytes are skipped so that the tested rest starts on a whole
    // character.
    for (size_t i = 0; i < s.size(); ++i)
        if (!is_continuation(s[i]) && text::trim_start(s.substr(i)).size() != s.size() - i) return i;
    return s.size();
}

// Removes every repetition, so "##5" becomes "5". The prefix must not be empty, or the loop would
// never end.
std::string_view strip_leading(std::string_view s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

int32_t saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::optional<uint16_t> parse_breakpoint_id(std::string_view s) {
    const auto id = text::parse_number<uint16_t>(strip_leading(s, "#"), 10);
    if (!id) return std::nullopt;
    return *id;
}

}  // namespace

std::optional<DebugSnapshot> take_debug_snapshot(frontend::UiShared& ui) {
    if (!ui.memory_view_updated) return std::nullopt;
    // Clearing the flag makes the next call return nothing until new data is announced. The
    // console lines below are taken rather than copied, so a snapshot must not be discarded
    // unread.
    ui.memory_view_updated = false;
    DebugSnapshot s;
    s.registers = ui.registers;
    s.disassembly = ui.disassembly;
    s.memory = ui.memory_view;
    s.memory_address = ui.memory_view_address;
    s.breakpoints = ui.breakpoint_list;
    s.status = ui.debugger_status;
    s.console = frontend::take(ui.console_lines);
    return s;
}

std::string register_text(const machines::RegisterSnapshot& r) {
    return fmt::format(
        " A:{:02X}  F:{:02X} {}\n"
        "BC:{:04X}  DE:{:04X}  HL:{:04X}\n"
        "IX:{:04X}  IY:{:04X}\n"
        "SP:{:04X}  PC:{:04X}\n"
        "I:{:02X}   R:{:02X}\n"
        "IM:{}  IFF:{}{}\n"
        "\n"
        "── Shadow ──\n"
        "A:{:02X}  F:{:02X} {}\n"
        "BC:{:04X}  DE:{:04X}  HL:{:04X}",
        r.af >> 8, r.af & 0xFF, flags_text(uint8_t(r.af)), r.bc, r.de, r.hl, r.ix, r.iy, r.sp, r.pc, r.i, r.r, r.im,
        int(r.iff1), int(r.iff2), r.af_alt >> 8, r.af_alt & 0xFF, flags_text(uint8_t(r.af_alt)), r.bc_alt, r.de_alt,
        r.hl_alt);
}

std::string disassembly_text(const std::vector<machines::DisassemblyEntry>& lines) {
    std::string out;
    for (const machines::DisassemblyEntry& e : lines) fmt::format_to(std::back_inserter(out), "{:04X}  {:<12} {}\n", e.address, e.bytes, e.text);
    return out;
}

// Gives one marker for each disassembly line in the same order, so an index serves both lists.
std::vector<LineMarkers> disassembly_markers(const DebugSnapshot& snapshot) {
    std::vector<LineMarkers> markers;
    markers.reserve(snapshot.disassembly.size());
    for (const machines::DisassemblyEntry& e : snapshot.disassembly) {
        const bool breakpoint = std::any_of(snapshot.breakpoints.begin(), snapshot.breakpoints.end(),
                                            [&](const frontend::BreakpointRow& b) { return b.address == e.address; });
        markers.push_back({breakpoint, e.address == snapshot.registers.pc});
    }
    return markers;
}

std::string memory_text(const std::array<uint8_t, 256>& bytes, uint16_t address) {
    std::string out;
    for (size_t row = 0; row < 16; ++row) {
        // Row addresses wrap at 64K: from 0xFFF8 the second row is labelled 0008.
        fmt::format_to(std::back_inserter(out), "{:04X}  ", uint16_t(address + 16 * row));
        for (size_t i = 0; i < 16; ++i) {
            fmt::format_to(std::back_inserter(out), "{:02X} ", bytes[16 * row + i]);
            if (i == 7) out += ' ';
        }
        out += ' ';
        for (size_t i = 0; i < 16; ++i) {
            const uint8_t b = bytes[16 * row + i];
            out += b >= 0x20 && b <= 0x7E ? char(b) : '.';
        }
        out += '\n';
    }
    return out;
}

// Joins the lines into one and limits its length, counted after each line feed has grown to three
// characters.
std::string status_line(std::string_view status) {
    std::string out;
    for (char c : status) {
        if (c == '\n') out += " · ";
        else out += c;
    }
    if (code_points(out) <= kStatusLimit) return out;
    size_t kept = 0, at = 0;
    for (; at < out.size(); ++at) {
        // Stops at the first byte of the 200th character, so 199 whole characters stay and the
        // ellipsis makes 200.
        if (!is_continuation(out[at]) && kept++ == kStatusLimit - 1) break;
    }
    out.resize(at);
    return out + "…";
}

// The prefixes go in this order, so "$0x4000" is read as 4000, while in "0x$4000" the dollar sign
// stays in the text to be parsed.
std::optional<uint16_t> parse_hex_address(std::string_view text) {
    std::string_view s = text::trim(text);
    s = strip_leading(strip_leading(strip_leading(s, "$"), "0x"), "0X");
    const auto value = text::parse_number<uint16_t>(s, 16);
    if (!value) return std::nullopt;
    return *value;
}

// Only the command word is lower-cased; the argument keeps its case, which a symbol file's path
// may need. A known command with an unusable argument gives nothing, whereas an unknown word
// passes the whole trimmed line on as a Command.
std::optional<DebuggerRequest> parse_console_line(std::string_view line) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) return std::nullopt;
    const size_t end = first_space(trimmed);
    const std::string word = text::to_lower(trimmed.substr(0, end));
    const std::string_view arg = text::trim(trimmed.substr(end));
    const auto is = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), word) != names.end();
    };
    const auto with_address = [&](auto make) -> std::optional<DebuggerRequest> {
        const std::optional<uint16_t> address = parse_hex_address(arg);
        if (!address) return std::nullopt;
        return DebuggerRequest{make(*address)};
    };
    if (is({"p", "pause"})) return DebuggerRequest{D::Pause{}};
    if (is({"c", "r", "run", "cont", "continue"})) return DebuggerRequest{D::Continue{}};
    if (is({"s", "step"})) return DebuggerRequest{D::Step{}};
    if (is({"n", "next", "over"})) return DebuggerRequest{D::StepOver{}};
    if (is({"sb", "back", "stepback"})) return DebuggerRequest{D::StepBack{}};
    if (is({"b", "break"})) return with_address([](uint16_t a) { return D::AddBreakpoint{a}; });
    if (is({"m", "mem"})) return with_address([](uint16_t a) { return D::ShowMemory{a}; });
    if (is({"d", "dis"})) return with_address([](uint16_t a) { return D::DisassembleAt{a}; });
    if (is({"bd", "del", "delete"})) {
        const std::optional<uint16_t> id = parse_breakpoint_id(arg);
        if (!id) return std::nullopt;
        return DebuggerRequest{D::RemoveBreakpoint{*id}};
    }
    if (is({"sym", "symbols"})) {
        if (arg.empty()) return std::nullopt;
        return DebuggerRequest{D::LoadSymbols{std::filesystem::path(std::string(arg))}};
    }
    return DebuggerRequest{D::Command{std::string(trimmed)}};
}

// Division drops a partial notch: 60 of 120 gives 0, and -240 gives -2. A delta below 1 counts as
// 1, which avoids dividing by zero.
int wheel_notches(int rotation, int delta) { return rotation / std::max(delta, 1); }

// Replaces a request still waiting in the slot.
void post_debugger_request(frontend::UiShared& ui, DebuggerRequest request) { ui.debugger_request = std::move(request); }

void post_disassembly_scroll(frontend::UiShared& ui, int notches) {
    if (notches == 0) return;
    // Three lines a notch, against the wheel's sign: 2 notches give -6. The 64-bit product cannot
    // overflow before it is clamped.
    const int32_t step = saturate(-3 * int64_t(notches));
    if (!ui.debugger_request) {
        ui.debugger_request = DebuggerRequest{D::ScrollDisassembly{step}};
    } else if (auto* pending = std::get_if<D::ScrollDisassembly>(&ui.debugger_request->value)) {
        // Scrolls add up while one is still waiting, so -6 and then -3 leaves -9. A waiting
        // request of another kind is kept and this scroll is dropped.
        pending->lines = saturate(int64_t(pending->lines) + step);
    }
}

void move_memory_view(frontend::UiShared& ui, int notches) {
    if (notches == 0) return;
    const int64_t moved = int64_t(ui.memory_view_address) - 48 * int64_t(notches);
    // A notch is 48 bytes, three rows, and the address wraps: 0x0010 less 48 is -32, which becomes
    // 0xFFE0. Storing it at once lets the next notch start from there.
    ui.memory_view_address = uint16_t(uint64_t(moved) & 0xFFFF);
    ui.debugger_request = DebuggerRequest{D::ShowMemory{ui.memory_view_address}};
}

// Judges by the snapshot on display, so the click acts on the line the user saw. With several
// breakpoints at the address, the first is removed.
std::optional<DebuggerRequest> breakpoint_toggle(const DebugSnapshot& shown, size_t line) {
    if (line >= shown.disassembly.size()) return std::nullopt;
    const uint16_t address = shown.disassembly[line].address;
    for (const frontend::BreakpointRow& b : shown.breakpoints)
        if (b.address == address) return DebuggerRequest{D::RemoveBreakpoint{b.id}};
    return DebuggerRequest{D::AddBreakpoint{address}};
}

// One final line feed is cut off because add puts one after each entry. An empty text therefore
// counts as one empty line.
ConsoleLines::ConsoleLines(std::string_view initial, size_t limit) : limit_(std::max<size_t>(limit, 1)) {
    (void)add({std::string(initial.substr(0, initial.ends_with('\n') ? initial.size() - 1 : initial.size()))});
}

ConsoleLines::Edit ConsoleLines::add(const std::vector<std::string>& entries) {
    std::vector<std::string_view> lines;  // each with its line feed
    std::string joined;
    for (const std::string& e : entries) {
        joined += e;
        joined += '\n';
    }
    // The views point into `joined`, so it must be complete before this loop. It ends with a line
    // feed if it holds anything, so the search always finds one.
    for (size_t start = 0; start < joined.size();) {
        const size_t end = joined.find('\n', start) + 1;
        lines.push_back(std::string_view(joined).substr(start, end - start));
        start = end;
    }
    Edit edit;
    size_t first = 0;
    // The new lines alone fill the limit, so all the old text goes: with a limit of 3, five new
    // lines remove everything and append the last three.
    if (lines.size() >= limit_) {
        first = lines.size() - limit_;
        edit.remove = total_;
        lengths_.clear();
        total_ = 0;
    }
    for (size_t i = first; i < lines.size(); ++i) {
        edit.append += lines[i];
        lengths_.push_back(code_points(lines[i]));
        total_ += lengths_.back();
    }
    // Only old lines can go here, since fewer new ones than the limit were added. With a limit of
    // 3 and old lengths 4 and 6, two new lines give a `remove` of 4. `total_` stays the sum of
    // `lengths_`.
    while (lengths_.size() > limit_) {
        edit.remove += lengths_.front();
        total_ -= lengths_.front();
        lengths_.pop_front();
    }
    return edit;
}

}  // namespace korvale::desktop
