/*
 * Carries traffic both ways between the debugger's controls and the shared record. User actions
 * reach handlers bound in the constructor, which post requests or set fields in the record under
 * its lock. In the other direction, refresh fills the views from a snapshot and then stores it, so
 * that a later click on a line or row is resolved against what the user sees. Handlers and window
 * share one state object, whose weak references go null when the toolkit destroys a control.
 */
#include "desktop/debugger_window.hpp"

#include <algorithm>

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "base/log.hpp"
#include "desktop/handlers/keys.hpp"
#include "desktop/tool_frame.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {

using frontend::DebuggerRequest;
using D = frontend::DebuggerRequest;

// Owned jointly by the window and the handlers bound to its controls, so a handler still on the
// stack can use it after the window object is gone. The controls belong to the toolkit, not to
// this struct, which is why handlers test a reference before using it.
struct DebuggerWindow::Parts {
    explicit Parts(frontend::UiSharedHandle shared) : ui(std::move(shared)) {}
    frontend::UiSharedHandle ui;
    wxWeakRef<wxFrame> frame;
    wxWeakRef<wxToolBar> toolbar;
    wxWeakRef<wxTextCtrl> registers, memory, console, input;
    wxWeakRef<wxListCtrl> breakpoints;
    wxWeakRef<wxStyledTextCtrl> disassembly;
    wxWeakRef<wxDialog> modal;  // the symbol file dialog while it is up
    DebugSnapshot shown;        // what the views show; its console lines are not kept
    // Starts from the same text the console pane is created with, so the character counts behind a
    // later removal match what the pane holds.
    ConsoleLines console_lines{kConsoleWelcome};

    static constexpr std::string_view kConsoleWelcome = "Korvale debugger — type 'help' for commands.\n";
};

namespace {

constexpr std::string_view kTarget = "desktop::debugger";
constexpr int kIconSize = 20;
// The editor control draws higher marker numbers over lower ones, so on a line that has both, the
// PC arrow lies on top of the breakpoint circle.
constexpr int kMarkerBreakpoint = 0, kMarkerPc = 1;
// Enough for a command's reply to stay in sight: `help` and a register dump.
constexpr int kConsoleLines = 8;
// The breakpoint list below the registers: its heading and a few rows.
constexpr int kBreakpointRows = 4;

using Parts = DebuggerWindow::Parts;
using PartsPtr = std::shared_ptr<Parts>;

struct Tool {
    int id;
    DebuggerIcon icon;
    const char* label;
    const char* tooltip;
    // Starts a new group: build_toolbar puts a separator in front of this tool.
    bool separator_before;
};

// Tool 9116 asks for the same hard reset as the File menu, and says so.
constexpr Tool kTools[] = {
    {debugger_id::kPauseContinue, DebuggerIcon::Pause, "Pause / Continue", "Pause or resume emulation  (F5)", false},
    {debugger_id::kStep, DebuggerIcon::Step, "Step Into", "Step one instruction  (F8)", false},
    {debugger_id::kStepOver, DebuggerIcon::StepOver, "Step Over", "Step over call / block  (F10)", false},
    {debugger_id::kStepBack, DebuggerIcon::StepBack, "Step Back", "Reverse one instruction", false},
    {debugger_id::kToggleBreakpoint, DebuggerIcon::Breakpoint, "Toggle Breakpoint", "Toggle a breakpoint at the caret line",
     true},
    {debugger_id::kClearBreakpoints, DebuggerIcon::BreakpointClear, "Clear Breakpoints", "Remove all breakpoints", false},
    {debugger_id::kReset, DebuggerIcon::Reset, "Reset", "Hard reset the machine", true},
    {debugger_id::kLoadSymbols, DebuggerIcon::Symbols, "Load Symbols", "Load an SLD or a symbol export", false},
};

// SLD files are read as well as symbol exports, so the filter offers them too.
constexpr std::string_view kSymbolWildcard =
    "Symbol files (*.map;*.sym;*.sld)|*.map;*.sym;*.sld|All files (*.*)|*.*";

// The temporary lock lives until the end of the full expression, so the record stays locked for
// the whole call and is released on return. Code that already holds the lock calls
// post_debugger_request directly, as Pause / Continue does.
void post(const PartsPtr& p, DebuggerRequest request) { post_debugger_request(*p->ui.lock(), std::move(request)); }

// Serves both the toolbar tool and a double click. The listing has one text line per disassembly
// entry, so the caret's zero-based line is also the index of its entry in the shown snapshot; a
// caret past the entries posts nothing.
void toggle_breakpoint_at_caret(const PartsPtr& p) {
    if (!p->disassembly) return;
    const int line = p->disassembly->GetCurrentLine();
    if (line < 0) return;
    if (std::optional<DebuggerRequest> r = breakpoint_toggle(p->shown, size_t(line))) post(p, std::move(*r));
}

void remove_selected_breakpoint(const PartsPtr& p) {
    if (!p->breakpoints) return;
    // Starting from -1 searches from the first row, and the result is -1 when no row is selected.
    // The request carries the breakpoint's id from the shown snapshot, not the number printed in
    // the row.
    const long row = p->breakpoints->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || size_t(row) >= p->shown.breakpoints.size()) return;
    post(p, DebuggerRequest{D::RemoveBreakpoint{p->shown.breakpoints[size_t(row)].id}});
}

void load_symbol_file(const PartsPtr& p) {
    if (!p->frame) return;
    auto* dialog = new wxFileDialog(p->frame, to_wx("Load Symbol File"), wxString(), wxString(), to_wx(kSymbolWildcard),
                                    wxFD_OPEN);
    // ShowModal runs an event loop of its own, during which the window may be torn down; this
    // reference is how the destructor finds the dialog and ends it.
    p->modal = dialog;
    const bool chosen = dialog->ShowModal() == wxID_OK;
    std::optional<std::filesystem::path> path;
    // The path is copied out before Destroy, because the dialog may not be read after that. The
    // request is posted last, so the record's lock is not held while the user is choosing.
    if (chosen && !dialog->GetPath().empty()) path = std::filesystem::path(from_wx(dialog->GetPath()));
    p->modal = nullptr;
    dialog->Destroy();
    if (path) post(p, DebuggerRequest{D::LoadSymbols{std::move(*path)}});
}

void on_debugger_command(const PartsPtr& p, wxCommandEvent& event) {
    switch (event.GetId()) {
    case debugger_id::kRemoveBreakpoint: remove_selected_breakpoint(p); break;
    case debugger_id::kRemoveAllBreakpoints:
    case debugger_id::kClearBreakpoints: post(p, DebuggerRequest{D::ClearBreakpoints{}}); break;
    case debugger_id::kPauseContinue: {
        // One lock covers both the reading of `paused` and the post, so the frame loop cannot
        // change the state between the choice and the request.
        frontend::UiLock l = p->ui.lock();
        post_debugger_request(*l, l->paused ? DebuggerRequest{D::Continue{}} : DebuggerRequest{D::Pause{}});
        break;
    }
    case debugger_id::kStep: post(p, DebuggerRequest{D::Step{}}); break;
    case debugger_id::kStepOver: post(p, DebuggerRequest{D::StepOver{}}); break;
    case debugger_id::kStepBack: post(p, DebuggerRequest{D::StepBack{}}); break;
    case debugger_id::kToggleBreakpoint: toggle_breakpoint_at_caret(p); break;
    // A reset is a flag of its own in the record, not a debugger request, so it does not replace a
    // request that is still waiting.
    case debugger_id::kReset: p->ui.lock()->reset_request = true; break;
    case debugger_id::kLoadSymbols: load_symbol_file(p); break;
    default:
        // Ids outside 9101 to 9117 are passed on to other handlers. An id inside the range without
        // a case, such as 9105, is consumed here with no effect.
        if (event.GetId() < debugger_id::kRemoveBreakpoint || event.GetId() > debugger_id::kLoadSymbols) event.Skip();
        break;
    }
}

void on_console_enter(const PartsPtr& p) {
    if (!p->input) return;
    const std::string line = from_wx(p->input->GetValue());
    // The field is emptied before the line is parsed, so a line that yields no request disappears
    // from it as well.
    p->input->Clear();
    if (std::optional<DebuggerRequest> r = parse_console_line(line)) post(p, std::move(*r));
}

// Vertical turns only: a sideways swipe on a touchpad is not a scroll of the list.
std::optional<int> vertical_notches(const wxMouseEvent& event) {
    // No value and zero mean different things to the callers: without a value they let the event
    // go on to the control, while zero notches consumes it and posts nothing.
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) return std::nullopt;
    return wheel_notches(event.GetWheelRotation(), event.GetWheelDelta());
}

void build_toolbar(const PartsPtr& p, wxFrame* frame, const DebuggerIconSource& icons) {
    wxToolBar* toolbar = frame->CreateToolBar(wxTB_HORIZONTAL, wxID_ANY, "dbg_toolbar");
    if (!toolbar) return;
    p->toolbar = toolbar;
    const bool dark = wxSystemSettings::GetAppearance().IsDark();
    for (const Tool& tool : kTools) {
        if (tool.separator_before) toolbar->AddSeparator();
        std::optional<wxBitmapBundle> bitmap;
        // An empty icon source must not be called, since an empty std::function throws. The bitmap
        // then stays unset, and the tool is skipped with a warning like one whose icon failed.
        if (icons) bitmap = icons(tool.icon, kIconSize, dark);
        if (!bitmap || !bitmap->IsOk()) {
            logging::warn(kTarget, "debugger toolbar: icon {} failed to build a bitmap bundle",
                          debugger_icon_name(tool.icon));
            continue;
        }
        toolbar->AddTool(tool.id, to_wx(tool.label), *bitmap, to_wx(tool.tooltip));
    }
    // Tools added to a toolbar take effect only once it is realized, so this comes after the last
    // of them.
    toolbar->Realize();
}

// Fixed columns read badly wrapped, so a narrow pane scrolls sideways instead.
wxTextCtrl* text_pane(wxWindow* parent, const wxFont& font, std::string_view text, const char* name) {
    auto* pane = new wxTextCtrl(parent, wxID_ANY, to_wx(text), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL, wxDefaultValidator, name);
    if (font.IsOk()) pane->SetFont(font);
    return pane;
}

// What a text pane needs around its text: the text view's margins, its border and a
// scroll bar.
wxSize pane_frame(const wxWindow& pane) {
    // GetMetric gives -1 where the platform has no such measure, hence the clamp to zero. With a
    // 15-pixel bar the extra width is 2 * 8 + 15 = 31.
    const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, &pane);
    return wxSize(2 * 8 + std::max(bar, 0), 2 * 8 + std::max(wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, &pane), 0));
}

// The size a pane needs to show these lines whole, in its own font.
wxSize text_needs(const wxWindow& pane, const std::string& text) {
    int width = 0, lines = 0;
    // Running while `at` is at most the size counts the piece after the last line feed too, even
    // when it is empty. "ab\nc" gives two lines, seven line feeds give eight, and an empty text
    // gives one.
    for (size_t at = 0; at <= text.size(); ++lines) {
        const size_t end = std::min(text.find('\n', at), text.size());
        width = std::max(width, pane.GetTextExtent(to_wx(text.substr(at, end - at))).x);
        at = end + 1;
    }
    const int line = pane.GetTextExtent("Xg").y;
    return wxSize(width, lines * line) + pane_frame(pane);
}

}  // namespace

std::string_view debugger_icon_name(DebuggerIcon icon) {
    switch (icon) {
    case DebuggerIcon::Pause: return "Pause";
    case DebuggerIcon::Step: return "Step";
    case DebuggerIcon::StepOver: return "StepOver";
    case DebuggerIcon::StepBack: return "StepBack";
    case DebuggerIcon::Breakpoint: return "Breakpoint";
    case DebuggerIcon::BreakpointClear: return "BreakpointClear";
    case DebuggerIcon::Reset: return "Reset";
    case DebuggerIcon::Symbols: return "Symbols";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default.
    return "?";
}

DebuggerWindow::DebuggerWindow(frontend::UiSharedHandle ui, const DebuggerIconSource& icons)
    : parts_(std::make_shared<Parts>(std::move(ui))) {
    const PartsPtr& p = parts_;
    wxFrame* frame =
        make_tool_frame("Korvale — Debugger", wxSize(900, 600), "dbg_status", p->ui, &frontend::UiShared::debugger_visible);
    p->frame = frame;
    frame->SetStatusText(to_wx("F5 pause · type a command or 'help'"), 0);
    build_toolbar(p, frame, icons);

    const wxFont font(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE));

    // The nesting is: `a` holds `b` above `d`; `b` holds `c` to the left of the disassembly; `c`
    // holds the registers above the breakpoints; `d` holds the memory above the console. Each
    // splitter is the parent of what it splits, so the outer ones are created first.
    auto* a = new wxSplitterWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    a->SetMinimumPaneSize(80);
    auto* b = new wxSplitterWindow(a, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    b->SetMinimumPaneSize(140);
    auto* c = new wxSplitterWindow(b, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    c->SetMinimumPaneSize(60);
    auto* d = new wxSplitterWindow(a, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    d->SetMinimumPaneSize(60);

    wxTextCtrl* registers = text_pane(c, font, "(pause emulation to see registers)", "dbg_registers");
    p->registers = registers;
    // One row at a time: the context menu acts on the row that was clicked.
    auto* list = new wxListCtrl(c, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL,
                                wxDefaultValidator, "dbg_breakpoints");
    list->InsertColumn(0, "#", wxLIST_FORMAT_LEFT, 36);
    list->InsertColumn(1, "Breakpoint", wxLIST_FORMAT_LEFT, 190);
    p->breakpoints = list;
    // Every register in sight at the window's first size: the panes are as big as the
    // register text in this font, and never smaller than their usual places.
    const wxSize register_needs = text_needs(*registers, register_text(machines::RegisterSnapshot{}));
    const int list_row = std::max(list->GetCharHeight() + 8, 18);
    // The sash position is the upper pane's height: a register text needing 180 pixels still gets
    // 200, one needing 260 gets 260.
    c->SplitHorizontally(registers, list, std::max(200, register_needs.y));

    auto* disassembly = new wxStyledTextCtrl(b, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "dbg_disassembly");
    disassembly->SetReadOnly(true);
    if (font.IsOk()) disassembly->StyleSetFont(wxSTC_STYLE_DEFAULT, font);
    // Copies the default style to all the others, so the font has to be set on the default style
    // before this call.
    disassembly->StyleClearAll();
    disassembly->SetMarginType(1, wxSTC_MARGIN_SYMBOL);
    disassembly->SetMarginWidth(1, 18);
    const wxColour red(220, 40, 40), amber(240, 200, 40);
    disassembly->MarkerDefine(kMarkerBreakpoint, wxSTC_MARK_CIRCLE, red, red);
    disassembly->MarkerDefine(kMarkerPc, wxSTC_MARK_ARROW, amber, amber);
    p->disassembly = disassembly;
    b->SplitVertically(c, disassembly, std::max(220, register_needs.x));

    p->memory = text_pane(d, font, "(pause emulation to see memory)", "dbg_memory");
    p->console = text_pane(d, font, Parts::kConsoleWelcome, "dbg_console");
    // The console keeps its lines at the bottom, whatever the window's height; the
    // memory dump above it takes the rest.
    const int console_height = text_needs(*p->console, std::string(kConsoleLines - 1, '\n')).y;
    // A negative sash position gives the size of the lower pane, measured from the bottom. The
    // height was taken from seven line feeds, which make the eight lines of kConsoleLines.
    d->SplitHorizontally(p->memory, p->console, -console_height);
    // Leaves room for the registers plus four list rows, the heading counted as one. With a
    // register height of 200 and rows of 24 pixels the sash sits at 200 + 4 * 24 = 296.
    a->SplitHorizontally(b, d, std::max(200, register_needs.y) + kBreakpointRows * list_row);

    // Without wxTE_PROCESS_ENTER the field sends no wxEVT_TEXT_ENTER, and the Enter handler bound
    // below would not run.
    auto* input = new wxTextCtrl(frame, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                                 wxDefaultValidator, "dbg_command");
    if (font.IsOk()) input->SetFont(font);
    p->input = input;

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(a, 1, wxEXPAND);
    sizer->Add(input, 0, wxEXPAND);
    frame->SetSizer(sizer);

    // Toolbar clicks and the breakpoint menu's choices both arrive as wxEVT_MENU, so one handler
    // serves them. Although `p` is a reference, capturing it by value copies the shared pointer,
    // which gives the handler its own share of the state.
    frame->Bind(wxEVT_MENU, [p](wxCommandEvent& e) { on_debugger_command(p, e); });
    // The main window's function keys, which the tools' tips name, work here too,
    // whichever pane has the keyboard.
    frame->Bind(wxEVT_CHAR_HOOK, [p](wxKeyEvent& e) {
        // The modifier test comes first, so a key pressed with a modifier never takes the lock. A
        // key that window_hotkey accepts is not skipped and so does not reach the focused pane.
        if (e.GetModifiers() == wxMOD_NONE && window_hotkey(*p->ui.lock(), e.GetKeyCode())) return;
        e.Skip();
    });
    input->Bind(wxEVT_TEXT_ENTER, [p](wxCommandEvent&) { on_console_enter(p); });
    disassembly->Bind(wxEVT_STC_DOUBLECLICK, [p](wxStyledTextEvent&) { toggle_breakpoint_at_caret(p); });
    // The wheel moves the listing through the frame loop, never the control's own
    // scrolling, so neither handler lets the event on.
    disassembly->Bind(wxEVT_MOUSEWHEEL, [p](wxMouseEvent& e) {
        const std::optional<int> notches = vertical_notches(e);
        if (!notches) return e.Skip();
        if (*notches != 0) post_disassembly_scroll(*p->ui.lock(), *notches);
    });
    p->memory->Bind(wxEVT_MOUSEWHEEL, [p](wxMouseEvent& e) {
        const std::optional<int> notches = vertical_notches(e);
        if (!notches) return e.Skip();
        if (*notches != 0) move_memory_view(*p->ui.lock(), *notches);
    });
    list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [p](wxListEvent& e) {
        if (!p->breakpoints || !p->frame) return;
        // Removal acts on the selected row, so the clicked row is selected before the menu opens.
        // An index of -1 means the click hit no row, and the selection stays as it was.
        if (e.GetIndex() >= 0) p->breakpoints->SetItemState(e.GetIndex(), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxMenu menu;
        menu.Append(debugger_id::kRemoveBreakpoint, to_wx("Remove breakpoint"));
        menu.Append(debugger_id::kRemoveAllBreakpoints, to_wx("Remove all breakpoints"));
        // PopupMenu returns only after the menu has closed, so a menu on the stack lives long
        // enough.
        p->frame->PopupMenu(&menu);
    });
}

DebuggerWindow::~DebuggerWindow() {
    // Null when the toolkit has already destroyed the frame; deleting it again would be a double
    // delete.
    wxFrame* frame = parts_->frame;
    if (!frame) return;
    if (wxDialog* dialog = parts_->modal) {
        // The file dialog's own loop is still on the stack: end it, and let the frame
        // go once that loop has returned.
        dialog->EndModal(wxID_CANCEL);
        frame->Destroy();
        return;
    }
    delete frame;
}

void DebuggerWindow::refresh(DebugSnapshot snapshot) {
    Parts& p = *parts_;
    if (p.registers) p.registers->SetValue(to_wx(register_text(snapshot.registers)));
    if (p.disassembly) {
        wxStyledTextCtrl& view = *p.disassembly;
        // The control refuses text changes from code as well while it is read-only, so the flag is
        // lifted just for the replacement.
        view.SetReadOnly(false);
        view.SetText(to_wx(disassembly_text(snapshot.disassembly)));
        view.SetReadOnly(true);
        // Markers add up on a line, so those of the previous listing are cleared before the new
        // ones are set.
        view.MarkerDeleteAll(kMarkerBreakpoint);
        view.MarkerDeleteAll(kMarkerPc);
        const std::vector<LineMarkers> markers = disassembly_markers(snapshot);
        for (size_t line = 0; line < markers.size(); ++line) {
            if (markers[line].breakpoint) view.MarkerAdd(int(line), kMarkerBreakpoint);
            if (markers[line].pc) view.MarkerAdd(int(line), kMarkerPc);
        }
    }
    if (p.memory) p.memory->SetValue(to_wx(memory_text(snapshot.memory, snapshot.memory_address)));
    if (p.breakpoints) {
        wxListCtrl& list = *p.breakpoints;
        list.DeleteAllItems();
        // Rows are inserted in the vector's order, which is what lets a row number index the shown
        // breakpoints. The printed number starts at one: index 0 reads "1".
        for (size_t i = 0; i < snapshot.breakpoints.size(); ++i) {
            const long row = list.InsertItem(long(i), to_wx(std::to_string(i + 1)));
            list.SetItem(row, 1, to_wx(snapshot.breakpoints[i].label));
        }
    }
    if (p.frame) p.frame->SetStatusText(to_wx(status_line(snapshot.status)), 0);
    const ConsoleLines::Edit edit = p.console_lines.add(snapshot.console);
    if (p.console) {
        // The removal counts characters of the text as it stood before the new lines, at its
        // start, so it has to come before the append.
        if (edit.remove > 0) p.console->Remove(0, long(edit.remove));
        if (!edit.append.empty()) p.console->AppendText(to_wx(edit.append));
    }
    snapshot.console.clear();
    // Done last, because the views above still read from the snapshot. From here on, clicks are
    // resolved against the new content.
    p.shown = std::move(snapshot);
}

void DebuggerWindow::set_shown(bool shown) { show_tool_frame(parts_->frame, shown); }

// The result is a plain pointer that no longer follows the frame's lifetime, so fetch it anew for
// each use instead of keeping it. The same holds for the view getters below.
wxFrame* DebuggerWindow::frame() const { return parts_->frame; }
wxToolBar* DebuggerWindow::toolbar() const { return parts_->toolbar; }
wxTextCtrl* DebuggerWindow::registers_view() const { return parts_->registers; }
wxListCtrl* DebuggerWindow::breakpoint_list() const { return parts_->breakpoints; }
wxStyledTextCtrl* DebuggerWindow::disassembly_view() const { return parts_->disassembly; }
wxTextCtrl* DebuggerWindow::memory_view() const { return parts_->memory; }
wxTextCtrl* DebuggerWindow::console_view() const { return parts_->console; }
wxTextCtrl* DebuggerWindow::command_input() const { return parts_->input; }

}  // namespace korvale::desktop
