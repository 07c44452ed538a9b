// The debugger window: its texts from fixed snapshots, what each input posts into the
// shared record, and the window itself on the toolkit, fed by the tick's step.
#include <gtest/gtest.h>

#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/stc/stc.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "base/log.hpp"
#include "desktop/debugger_window.hpp"
#include "desktop/handlers/tick.hpp"
#include "desktop/handlers/tool_windows.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

using frontend::BreakpointRow;
using frontend::DebuggerRequest;
using frontend::UiSharedHandle;
using machines::DisassemblyEntry;
using D = frontend::DebuggerRequest;
using Request = std::optional<DebuggerRequest>;

// The values are picked so that the formatted text shows its parts. F is 0xC5, binary 11000101,
// which sets bits 7, 6, 2 and 0 and so reads "SZ---P-C"; the shadow F is 0x2A, binary 00101010,
// which reads "--Y-X-N-". The two interrupt flip-flops differ, so "IFF:10" also fixes their order.
machines::RegisterSnapshot sample_registers() {
    machines::RegisterSnapshot r;
    r.af = 0x12C5, r.bc = 0x0102, r.de = 0xBEEF, r.hl = 0x4000, r.ix = 0xFFFF, r.iy = 0x5C3A;
    r.sp = 0xFF4A, r.pc = 0x8003;
    r.af_alt = 0xA02A, r.bc_alt = 0x1111, r.de_alt = 0x2222, r.hl_alt = 0x0000;
    r.i = 0x3F, r.r = 0x07, r.im = 1, r.iff1 = true, r.iff2 = false;
    return r;
}

// Four lines from 0x8000; PC on the second; breakpoints with ids 4, 7, 9, one at PC
// and one without an address.
DebugSnapshot sample_snapshot() {
    DebugSnapshot s;
    s.registers = sample_registers();
    // The third entry's byte text is 17 characters long, more than the 12 the column is padded to,
    // so it tests a row that outgrows its column.
    s.disassembly = {{0x8000, "F3", "DI"},
                     {0x8003, "21 00 40", "LD HL,$4000"},
                     {0x8006, "DD 21 34 12 00 00", "LD IX,$1234"},
                     {0x800A, "C9", "RET"}};
    // Each byte holds its own index, so a row of the dump shows by its contents which part of the
    // array it came from.
    for (size_t i = 0; i < s.memory.size(); ++i) s.memory[i] = uint8_t(i);
    // Sixteen bytes below the top of the address space, so the second row of the dump has to start
    // again at 0x0000.
    s.memory_address = 0xFFF0;
    // The ids differ from both the row index and the row number, so code that sends a row where an
    // id is wanted fails the tests below.
    s.breakpoints = {{"PC $8003", 0x8003, 4}, {"write $4000", std::nullopt, 7}, {"PC $800A", 0x800A, 9}};
    s.status = "paused at $8003";
    return s;
}

TEST(DebuggerText, RegistersDisassemblyAndMemory) {
    // AF is split into A and F, with the flags spelled out by letter, and the last line has no
    // line feed. The window test further down counts its rows with that in mind.
    EXPECT_EQ(register_text(sample_registers()),
              " A:12  F:C5 SZ---P-C\n"
              "BC:0102  DE:BEEF  HL:4000\n"
              "IX:FFFF  IY:5C3A\n"
              "SP:FF4A  PC:8003\n"
              "I:3F   R:07\n"
              "IM:1  IFF:10\n"
              "\n"
              "── Shadow ──\n"
              "A:A0  F:2A --Y-X-N-\n"
              "BC:1111  DE:2222  HL:0000");

    const DebugSnapshot s = sample_snapshot();
    // The bytes are padded to 12 characters and followed by one space. The six-byte entry overruns
    // the padding, so it keeps just the one space and pushes its mnemonic to the right instead of
    // being cut.
    EXPECT_EQ(disassembly_text(s.disassembly),
              "8000  F3           DI\n"
              "8003  21 00 40     LD HL,$4000\n"
              "8006  DD 21 34 12 00 00 LD IX,$1234\n"
              "800A  C9           RET\n");
    const std::vector<LineMarkers> markers = disassembly_markers(s);
    // The first flag of a pair is the breakpoint and the second is PC. Address 0x8003 has both,
    // 0x800A has a breakpoint alone, and the breakpoint without an address marks no line.
    EXPECT_EQ(markers, (std::vector<LineMarkers>{{false, false}, {true, true}, {false, false}, {true, false}}));

    // Rows wrap at the top of memory; a blank after the eighth byte; the bytes 0x20 to
    // 0x7E as characters.
    const std::string memory = memory_text(s.memory, s.memory_address);
    std::vector<std::string> rows;
    // Splits the dump at its line feeds. The last row must end in one too: the assertion stops the
    // test there, before the npos could be used as a length.
    for (size_t at = 0; at < memory.size();) {
        const size_t end = memory.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        rows.push_back(memory.substr(at, end - at));
        at = end + 1;
    }
    // 256 bytes at 16 to a row.
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0], "FFF0  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................");
    EXPECT_EQ(rows[1], "0000  10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F  ................");
    EXPECT_EQ(rows[2], "0010  20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F   !\"#$%&'()*+,-./");
    EXPECT_EQ(rows[7], "0060  70 71 72 73 74 75 76 77  78 79 7A 7B 7C 7D 7E 7F  pqrstuvwxyz{|}~.");
}

TEST(DebuggerText, StatusLineCountsCharactersNotBytes) {
    // Repeats a whole piece rather than one char, since "é" takes two bytes in UTF-8 and could not
    // be given as a single char.
    const auto repeat = [](std::string_view piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case { std::string status, shown; };
    // The limit is 200 characters with the ellipsis counted, so 250 become 199 and "…", while
    // exactly 200 stay whole. Line feeds turn into " · " before the cut: 50 times "ab\n" becomes
    // 50 times 5 characters, and the first 199 are 39 whole groups (195) plus "ab ·" (4).
    const Case cases[] = {
        {repeat("x", 250), repeat("x", 199) + "…"},
        {repeat("é", 250), repeat("é", 199) + "…"},
        {repeat("x", 200), repeat("x", 200)},
        {"one\ntwo", "one · two"},
        {repeat("ab\n", 50), repeat("ab · ", 39) + "ab ·…"},  // 250 characters once joined
    };
    for (const Case& c : cases) EXPECT_EQ(status_line(c.status), c.shown) << c.status;
}

TEST(DebuggerText, ConsoleLinesAndAddresses) {
    struct Case { std::string_view line; Request posted; };
    // The first word is matched whole and without regard to case. A known word with a missing or
    // bad argument posts nothing, while an unknown word sends the trimmed line on as a Command
    // with its case and inner white space kept; "breakx 10" is therefore a Command and not a
    // breakpoint. Addresses are hexadecimal and breakpoint ids decimal, both up to 65535. In
    // "0X0xFF" the pass for "0x" finds nothing in front, the pass for "0X" then leaves "0xFF", and
    // its x is no hex digit.
    const Case cases[] = {
        {"  BREAK  $0x8000 ", DebuggerRequest{D::AddBreakpoint{0x8000}}},
        {"b 0x10000", std::nullopt},
        {"b", std::nullopt},
        {"b zz", std::nullopt},
        {"bd #3", DebuggerRequest{D::RemoveBreakpoint{3}}},
        {"del +3", DebuggerRequest{D::RemoveBreakpoint{3}}},
        {"delete ##65535", DebuggerRequest{D::RemoveBreakpoint{65535}}},
        {"bd 65536", std::nullopt},
        {"bd -1", std::nullopt},
        {"HELP", DebuggerRequest{D::Command{"HELP"}}},
        {"  regs\t all ", DebuggerRequest{D::Command{"regs\t all"}}},
        {"   ", std::nullopt},
        {"\u3000p\u00A0", DebuggerRequest{D::Pause{}}},  // Unicode white space around the word
        {"Cont", DebuggerRequest{D::Continue{}}},
        {"r", DebuggerRequest{D::Continue{}}},
        {"s now", DebuggerRequest{D::Step{}}},
        {"over", DebuggerRequest{D::StepOver{}}},
        {"sb", DebuggerRequest{D::StepBack{}}},
        {"m\u2003$$4000", DebuggerRequest{D::ShowMemory{0x4000}}},
        {"dis 0X0xFF", std::nullopt},  // "0x" pairs go before "0X" pairs
        {"dis 0x0XfF", DebuggerRequest{D::DisassembleAt{0xFF}}},
        {"d +1a", DebuggerRequest{D::DisassembleAt{0x1A}}},
        {"sym  my file.sld ", DebuggerRequest{D::LoadSymbols{"my file.sld"}}},
        {"sym", std::nullopt},
        {"breakx 10", DebuggerRequest{D::Command{"breakx 10"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_console_line(c.line), c.posted) << c.line;

    struct Address { std::string_view text; std::optional<uint16_t> value; };
    // The limit is on the value and not on the number of digits, so "0000012" passes and "10000"
    // does not. One plus sign is allowed, but two are refused, as is a blank between the prefix
    // and the digits.
    const Address addresses[] = {
        {"FFFF", 0xFFFF}, {" $0x0x1234 ", 0x1234}, {"$$ff", 0xFF}, {"0000012", 0x12}, {"+8000", 0x8000},
        {"10000", std::nullopt}, {"", std::nullopt}, {"$", std::nullopt}, {"0x", std::nullopt},
        {"x12", std::nullopt}, {"12h", std::nullopt}, {"++1", std::nullopt}, {"$ 12", std::nullopt},
    };
    for (const Address& a : addresses) EXPECT_EQ(parse_hex_address(a.text), a.value) << a.text;
}

TEST(DebuggerText, PostingReplacesButTheWheelAdds) {
    frontend::UiShared ui;
    // The record has one slot for a request, so the later of two posts before the next tick wins.
    post_debugger_request(ui, DebuggerRequest{D::Step{}});
    post_debugger_request(ui, DebuggerRequest{D::StepOver{}});
    EXPECT_EQ(ui.debugger_request, DebuggerRequest{D::StepOver{}});

    // A wheel turn while another request waits is dropped; scrolls add up.
    post_disassembly_scroll(ui, 1);
    EXPECT_EQ(ui.debugger_request, DebuggerRequest{D::StepOver{}});
    ui.debugger_request.reset();
    // A notch upwards scrolls three lines back, so three turns of one notch add up to -9 in the
    // single waiting request.
    for (int i = 0; i < 3; ++i) post_disassembly_scroll(ui, wheel_notches(120, 120));
    EXPECT_EQ(ui.debugger_request, DebuggerRequest{D::ScrollDisassembly{-9}});
    // One notch down adds 3 to the waiting -9.
    post_disassembly_scroll(ui, -1);
    EXPECT_EQ(ui.debugger_request, DebuggerRequest{D::ScrollDisassembly{-6}});
    // This turn alone is worth -3 times 2^30, or -3221225472, which is below the 32-bit minimum of
    // -2147483648 before the waiting -6 is even added.
    post_disassembly_scroll(ui, 1 << 30);  // saturates rather than wrapping round
    EXPECT_EQ(ui.debugger_request, DebuggerRequest{D::ScrollDisassembly{INT32_MIN}});

    struct Notch { int rotation, delta, notches; };
    // Part of a notch is dropped towards zero: 250/120 gives 2 and -119/120 gives 0, not -1. A
    // delta of 0 must not be divided by, and the rotation then counts as it is.
    for (const Notch n : {Notch{120, 120, 1}, Notch{-360, 120, -3}, Notch{60, 120, 0}, Notch{-119, 120, 0},
                          Notch{5, 0, 5}, Notch{250, 120, 2}})
        EXPECT_EQ(wheel_notches(n.rotation, n.delta), n.notches) << n.rotation << "/" << n.delta;

    ui.debugger_request.reset();
    // A notch moves the view by 0x30 bytes, three rows of the dump, and the address wraps at 16
    // bits: 0x0010 - 0x30 is 0xFFE0, and two notches down from there give 0xFFE0 + 0x60 = 0x0040.
    // The new address goes both into the record and into the request.
    ui.memory_view_address = 0x0010;
    move_memory_view(ui, 1);
    EXPECT_EQ(ui.memory_view_address, 0xFFE0);
    EXPECT_EQ(ui.debugger_request, DebuggerRequest{D::ShowMemory{0xFFE0}});
    move_memory_view(ui, -2);
    EXPECT_EQ(ui.memory_view_address, 0x0040);
    ui.debugger_request.reset();
    // A turn of less than a notch arrives here as 0 and must not ask for the memory again.
    move_memory_view(ui, 0);
    EXPECT_EQ(ui.debugger_request, std::nullopt);
}

TEST(DebuggerText, BreakpointToggleAndConsoleLimit) {
    const DebugSnapshot s = sample_snapshot();
    // A line with a breakpoint at its address gives a removal by that breakpoint's id, and a line
    // without one gives an addition at its address.
    EXPECT_EQ(breakpoint_toggle(s, 0), Request(DebuggerRequest{D::AddBreakpoint{0x8000}}));
    EXPECT_EQ(breakpoint_toggle(s, 1), Request(DebuggerRequest{D::RemoveBreakpoint{4}}));
    EXPECT_EQ(breakpoint_toggle(s, 3), Request(DebuggerRequest{D::RemoveBreakpoint{9}}));
    EXPECT_EQ(breakpoint_toggle(s, 4), std::nullopt);  // the empty line after the last line feed

    // Lengths in characters, as the toolkit's positions count; an entry of several lines
    // counts as its lines.
    ConsoleLines console("héllo\n", 3);
    ConsoleLines::Edit edit = console.add({"a\nb"});
    // One line shown and two added make three, exactly the limit, so nothing is trimmed yet.
    EXPECT_EQ(edit.remove, 0u);
    EXPECT_EQ(edit.append, "a\nb\n");
    edit = console.add({"ccc", ""});
    // Three lines shown and two new ones, one of them empty, are two over the limit, so the two
    // oldest go from the head.
    EXPECT_EQ(edit.remove, 6u + 2u);  // "héllo\n", then "a\n"
    EXPECT_EQ(edit.append, "ccc\n\n");
    EXPECT_EQ(console.size(), 3u);
    edit = console.add({"1", "2", "3", "4"});
    // Four lines do not fit in three. The shown "b", "ccc" and the empty line all go, and "1" is
    // dropped before it is ever appended, so the text and the count still agree.
    EXPECT_EQ(edit.remove, 2u + 4u + 1u);  // everything shown
    EXPECT_EQ(edit.append, "2\n3\n4\n");
}

// ---- the window ----

std::optional<wxBitmapBundle> plain_icon(DebuggerIcon, int size, bool) {
    // A blank bitmap of the size asked for, so the window tests do not depend on the artwork.
    return wxBitmapBundle::FromBitmap(wxBitmap(size, size));
}

// The request left in the record, taken.
Request taken(const UiSharedHandle& ui) { return frontend::take(ui.lock()->debugger_request); }

// Puts the text in and sends the Enter event straight to the control's handler. ProcessEvent
// returns after the handlers have run, so a caller can look at the record at once without pumping
// events.
void enter_line(DebuggerWindow& w, std::string_view line) {
    wxTextCtrl* input = w.command_input();
    input->SetValue(to_wx(line));
    wxCommandEvent event(wxEVT_TEXT_ENTER, input->GetId());
    event.SetEventObject(input);
    input->GetEventHandler()->ProcessEvent(event);
}

void turn_wheel(wxWindow* target, int rotation) {
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.m_wheelRotation = rotation;
    // With a delta of 120, a rotation of 120 is one notch up and -120 is one notch down.
    event.m_wheelDelta = 120;
    event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    event.SetEventObject(target);
    target->GetEventHandler()->ProcessEvent(event);
}

void click_tool(DebuggerWindow& w, int id) {
    // In wxWidgets a tool click is the same event type as a menu command, so sending it to the
    // frame with the tool's id stands for a click on the toolbar.
    wxCommandEvent event(wxEVT_MENU, id);
    w.frame()->GetEventHandler()->ProcessEvent(event);
}

void double_click_line(DebuggerWindow& w, int line) {
    wxStyledTextCtrl* view = w.disassembly_view();
    // The event below carries no position, so the caret is moved first to stand for the clicked
    // line.
    view->GotoLine(line);
    wxStyledTextEvent event(wxEVT_STC_DOUBLECLICK, view->GetId());
    event.SetEventObject(view);
    view->GetEventHandler()->ProcessEvent(event);
}

TEST(DebuggerWindow, BuiltHiddenWithItsToolbarAndPlaceholders) {
    const UiSharedHandle ui = UiSharedHandle::create();
    DebuggerWindow w(ui, plain_icon);
    ASSERT_TRUE(w.frame());
    EXPECT_FALSE(w.frame()->IsShown());
    EXPECT_EQ(from_wx(w.frame()->GetTitle()), "Korvale — Debugger");
    EXPECT_EQ(w.frame()->GetSize(), wxSize(900, 600));
    EXPECT_EQ(from_wx(w.frame()->GetStatusBar()->GetStatusText(0)), "F5 pause · type a command or 'help'");
    EXPECT_EQ(w.frame()->GetStatusBar()->GetName(), "dbg_status");
    EXPECT_EQ(from_wx(w.registers_view()->GetValue()), "(pause emulation to see registers)");
    EXPECT_EQ(from_wx(w.memory_view()->GetValue()), "(pause emulation to see memory)");
    EXPECT_EQ(from_wx(w.console_view()->GetValue()), "Korvale debugger — type 'help' for commands.\n");
    EXPECT_EQ(w.breakpoint_list()->GetColumnCount(), 2);

    wxToolBar* toolbar = w.toolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->GetToolsCount(), 10u);  // eight tools and two separators
    // Walks the ids as a range, so the tools' ids have to stay consecutive from the first to the
    // last.
    for (int id = debugger_id::kPauseContinue; id <= debugger_id::kLoadSymbols; ++id)
        EXPECT_TRUE(toolbar->FindById(id)) << id;
    EXPECT_EQ(from_wx(toolbar->GetToolShortHelp(debugger_id::kPauseContinue)), "Pause or resume emulation  (F5)");
    EXPECT_EQ(from_wx(toolbar->GetToolShortHelp(debugger_id::kReset)), "Hard reset the machine");

    // An icon that cannot be made leaves its tool out, with a warning naming it.
    logging::CaptureSink log(logging::Level::Warn);
    DebuggerWindow sparse(ui, [](DebuggerIcon icon, int size, bool dark) -> std::optional<wxBitmapBundle> {
        if (icon == DebuggerIcon::StepBack) return std::nullopt;
        return plain_icon(icon, size, dark);
    });
    EXPECT_FALSE(sparse.toolbar()->FindById(debugger_id::kStepBack));
    EXPECT_TRUE(sparse.toolbar()->FindById(debugger_id::kStep));
    const auto warnings = log.messages(logging::Level::Warn);
    EXPECT_EQ(warnings, std::vector<std::string>{"debugger toolbar: icon StepBack failed to build a bitmap bundle"});
}

// Shown at its first size: every register line whole in its pane, the console with room
// for a reply, and the main window's function keys taken whichever pane has the keyboard.
TEST(DebuggerWindow, AtItsFirstSizeTheRegistersAndTheConsoleShowAndItsKeysWork) {
    const UiSharedHandle ui = UiSharedHandle::create();
    DebuggerWindow w(ui, plain_icon);
    w.refresh(sample_snapshot());
    w.set_shown(true);
    // Sizes are read only once the window is really on screen, with some more pumping to let the
    // layout settle.
    ASSERT_TRUE(testing::pump_until([&] { return w.frame()->IsShownOnScreen(); }));
    testing::pump(20);
    wxTextCtrl* registers = w.registers_view();
    const wxSize pane = registers->GetClientSize();
    const int line = registers->GetTextExtent("Xg").y;
    const std::string text = register_text(sample_registers());
    int lines = 0;
    // The text does not end in a line feed, so "<=" and the clamp to its size let the last row be
    // counted; the next start is then one past the size and ends the loop.
    for (size_t at = 0; at <= text.size(); ++lines) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string row = text.substr(at, end - at);
        // The row must fit with four pixels to spare, so that it is neither wrapped nor cut at the
        // edge.
        EXPECT_LE(registers->GetTextExtent(to_wx(row)).x + 4, pane.x) << row;
        at = end + 1;
    }
    EXPECT_EQ(lines, 10);
    EXPECT_GE(pane.y, lines * line);
    EXPECT_GE(w.console_view()->GetClientSize().y, 6 * w.console_view()->GetTextExtent("Xg").y);

    // The hook event goes to the frame but names the command input as its source, as if the user
    // were typing there.
    const auto press_key = [&](int code) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = code;
        key.SetEventObject(w.command_input());
        w.frame()->ProcessWindowEvent(key);
    };
    press_key(WXK_F8);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::Step{}}));
    press_key(WXK_F10);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::StepOver{}}));
    // F5 reads the record's paused flag at the moment of the key, so a paused machine gets
    // Continue.
    ui.lock()->paused = true;
    press_key(WXK_F5);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::Continue{}}));
    // F1 acts on the visibility flag alone; the tick's step is what shows or hides the window from
    // it.
    ui.lock()->debugger_visible = true;
    press_key(WXK_F1);
    EXPECT_FALSE(ui.lock()->debugger_visible);
    // Other keys are the pane's own.
    press_key('A');
    EXPECT_EQ(taken(ui), std::nullopt);
}

TEST(DebuggerWindow, ShowsASnapshotWithItsMarkers) {
    const UiSharedHandle ui = UiSharedHandle::create();
    DebuggerWindow w(ui, plain_icon);
    DebugSnapshot s = sample_snapshot();
    // Longer than the status bar's limit, to see that the window passes the status through the
    // same shortening as status_line.
    s.status = std::string(250, 'x');
    s.console = {"> regs", "line one\nline two"};
    // refresh takes the snapshot by move, so the expected texts are worked out from a copy.
    const DebugSnapshot kept = s;
    w.refresh(std::move(s));

    EXPECT_EQ(from_wx(w.registers_view()->GetValue()), register_text(kept.registers));
    wxStyledTextCtrl* view = w.disassembly_view();
    EXPECT_EQ(from_wx(view->GetText()), disassembly_text(kept.disassembly));
    EXPECT_TRUE(view->GetReadOnly());
    const int expected_markers[] = {0, 3, 0, 1, 0};  // bit 0 breakpoint, bit 1 PC; the empty last line none
    for (int line = 0; line < 5; ++line) EXPECT_EQ(view->MarkerGet(line), expected_markers[line]) << line;
    EXPECT_EQ(from_wx(w.memory_view()->GetValue()), memory_text(kept.memory, kept.memory_address));

    wxListCtrl* list = w.breakpoint_list();
    ASSERT_EQ(list->GetItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        // The first column is the row number counted from 1, not the breakpoint's id, which for
        // these rows is 4, 7 and 9.
        EXPECT_EQ(from_wx(list->GetItemText(row, 0)), std::to_string(row + 1));
        EXPECT_EQ(from_wx(list->GetItemText(row, 1)), kept.breakpoints[size_t(row)].label);
    }
    EXPECT_EQ(from_wx(w.frame()->GetStatusBar()->GetStatusText(0)), std::string(199, 'x') + "…");
    EXPECT_EQ(from_wx(w.console_view()->GetValue()),
              "Korvale debugger — type 'help' for commands.\n> regs\nline one\nline two\n");

    // A second snapshot replaces the markers and the rows, and adds to the console.
    DebugSnapshot next = sample_snapshot();
    next.breakpoints.clear();
    next.registers.pc = 0x8000;
    next.console = {"more"};
    w.refresh(std::move(next));
    for (int line = 0; line < 4; ++line) EXPECT_EQ(view->MarkerGet(line), line == 0 ? 2 : 0) << line;
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_TRUE(from_wx(w.console_view()->GetValue()).ends_with("line two\nmore\n"));
}

TEST(DebuggerWindow, InputsPostRequests) {
    const UiSharedHandle ui = UiSharedHandle::create();
    DebuggerWindow w(ui, plain_icon);
    w.refresh(sample_snapshot());

    enter_line(w, "  BREAK  $0x8000 ");
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::AddBreakpoint{0x8000}}));
    EXPECT_TRUE(w.command_input()->GetValue().empty());
    // Planted by hand so that the blank line below has something it could wrongly overwrite.
    ui.lock()->debugger_request = DebuggerRequest{D::Step{}};
    enter_line(w, "   ");  // posts nothing, leaves the pending request, clears the input
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::Step{}}));
    EXPECT_TRUE(w.command_input()->GetValue().empty());
    enter_line(w, "HELP");
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::Command{"HELP"}}));

    for (int i = 0; i < 3; ++i) turn_wheel(w.disassembly_view(), 120);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::ScrollDisassembly{-9}}));
    // A waiting request that is not a scroll must survive the wheel, or a turn just after a click
    // on Step would lose the step.
    ui.lock()->debugger_request = DebuggerRequest{D::Step{}};
    turn_wheel(w.disassembly_view(), -120);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::Step{}}));
    ui.lock()->memory_view_address = 0x0010;
    turn_wheel(w.memory_view(), 120);
    EXPECT_EQ(ui.lock()->memory_view_address, 0xFFE0);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::ShowMemory{0xFFE0}}));

    // One button serves both ways, and the record's paused flag at the time of the click decides
    // which request it posts.
    ui.lock()->paused = true;
    click_tool(w, debugger_id::kPauseContinue);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::Continue{}}));
    ui.lock()->paused = false;
    click_tool(w, debugger_id::kPauseContinue);
    click_tool(w, debugger_id::kStepBack);  // the second click replaces the first
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::StepBack{}}));
    click_tool(w, debugger_id::kRemoveAllBreakpoints);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::ClearBreakpoints{}}));
    click_tool(w, debugger_id::kReset);
    // A reset has a flag of its own in the record and leaves the debugger's request slot empty.
    EXPECT_TRUE(frontend::take(ui.lock()->reset_request));
    EXPECT_EQ(taken(ui), std::nullopt);

    // The toggle answers from the lines on screen, even when the record's are newer.
    ui.lock()->disassembly = {{0x9000, "00", "NOP"}, {0x9001, "00", "NOP"}};
    double_click_line(w, 1);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::RemoveBreakpoint{4}}));
    // The toolbar's toggle works on the caret's line, here 0x8006, which has no breakpoint.
    w.disassembly_view()->GotoLine(2);
    click_tool(w, debugger_id::kToggleBreakpoint);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::AddBreakpoint{0x8006}}));
    double_click_line(w, 4);
    EXPECT_EQ(taken(ui), std::nullopt);

    // "Remove breakpoint" acts on the selected row, and on nothing without one.
    click_tool(w, debugger_id::kRemoveBreakpoint);
    EXPECT_EQ(taken(ui), std::nullopt);
    // Row index 2 is the third breakpoint, and the request carries its id 9 rather than the row.
    w.breakpoint_list()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    click_tool(w, debugger_id::kRemoveBreakpoint);
    EXPECT_EQ(taken(ui), Request(DebuggerRequest{D::RemoveBreakpoint{9}}));
}

// Checks what the symbol dialog offers, and cancels it.
class CancelSymbolDialog : public wxExpectModalBase<wxFileDialog> {
protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        EXPECT_EQ(from_wx(dialog->GetMessage()), "Load Symbol File");
        EXPECT_EQ(from_wx(dialog->GetWildcard()),
                  "Symbol files (*.map;*.sym;*.sld)|*.map;*.sym;*.sld|All files (*.*)|*.*");
        // Handed back as the result of ShowModal, so the code under test sees a user who
        // cancelled.
        return wxID_CANCEL;
    }
};

TEST(DebuggerWindow, SymbolFileDialogOffersSldFiles) {
    const UiSharedHandle ui = UiSharedHandle::create();
    DebuggerWindow w(ui, plain_icon);
    // The macro answers the modal dialog through the expectation and fails the test if none is
    // opened. A cancelled dialog must post no LoadSymbols.
    wxTEST_DIALOG(click_tool(w, debugger_id::kLoadSymbols), CancelSymbolDialog());
    EXPECT_EQ(taken(ui), std::nullopt);
}

// The tick's step: the window built on the first step, shown and hidden with the flag,
// fed each new snapshot once; its close box hides it and clears the flag.
TEST(DebuggerWindow, FollowsTheRecordThroughTheTick) {
    const UiSharedHandle ui = UiSharedHandle::create();
    TickState state(ui);
    // Put in place before the first step, so that the step works on windows built with the plain
    // icons.
    state.tool_windows = build_tool_windows(ui, plain_icon);
    // Refers to an object the tool windows own, so it must not be used after destroy_tool_windows
    // below.
    DebuggerWindow& w = *state.tool_windows->debugger;

    {
        // Held just for this block: the step that follows reads and clears the same record.
        frontend::UiLock l = ui.lock();
        l->debugger_visible = true;
        l->registers = sample_registers();
        // This flag marks a new snapshot; without it the step leaves the views as they are.
        l->memory_view_updated = true;
        for (int i = 0; i < 6000; ++i) l->console_lines.push_back("line " + std::to_string(i));
    }
    step_tool_windows(state);
    EXPECT_TRUE(w.frame()->IsShown());
    EXPECT_EQ(from_wx(w.registers_view()->GetValue()), register_text(sample_registers()));
    {
        frontend::UiLock l = ui.lock();
        // The step takes the snapshot and the console lines out of the record, so the next one
        // does not show them twice.
        EXPECT_FALSE(l->memory_view_updated);
        EXPECT_TRUE(l->console_lines.empty());
    }
    const std::string console = from_wx(w.console_view()->GetValue());
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 5000);
    EXPECT_TRUE(console.starts_with("line 1000\n")) << console.substr(0, 40);
    EXPECT_TRUE(console.ends_with("line 5999\n"));
    // Trimming an old head keeps the rest of the text in step with the count.
    ui.lock()->console_lines = {"newest"};
    ui.lock()->memory_view_updated = true;
    step_tool_windows(state);
    const std::string after = from_wx(w.console_view()->GetValue());
    EXPECT_TRUE(after.starts_with("line 1001\n")) << after.substr(0, 40);
    EXPECT_TRUE(after.ends_with("line 5999\nnewest\n"));

    // Without a new snapshot the views keep what they show.
    ui.lock()->registers = {};
    step_tool_windows(state);
    EXPECT_EQ(from_wx(w.registers_view()->GetValue()), register_text(sample_registers()));

    // The close box does not destroy the frame: the object stays, and the flag is cleared so that
    // the next step does not show it again.
    w.frame()->Close();
    EXPECT_TRUE(w.frame());
    EXPECT_FALSE(w.frame()->IsShown());
    EXPECT_FALSE(ui.lock()->debugger_visible);
    step_tool_windows(state);
    ui.lock()->debugger_visible = true;
    step_tool_windows(state);
    EXPECT_TRUE(w.frame()->IsShown());

    // The main window's close takes both windows with it, at once.
    const wxWeakRef<wxFrame> debugger_frame = w.frame();
    const wxWeakRef<wxFrame> sprite_frame = state.tool_windows->sprite->frame();
    destroy_tool_windows(state);
    EXPECT_FALSE(debugger_frame);
    EXPECT_FALSE(sprite_frame);
    step_tool_windows(state);  // builds nothing again
    EXPECT_FALSE(state.tool_windows->debugger);
}

}  // namespace
}  // namespace korvale::desktop
