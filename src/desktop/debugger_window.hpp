// The debugger window: a second top-level frame for machine-code debugging, with a
// toolbar, registers, breakpoints, the disassembly with breakpoint and PC markers, a
// memory dump, a console and a command line. It never touches the machine: every
// action is one DebuggerRequest left in the shared record for the frame loop, and
// everything shown is a snapshot the tick copied from it. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <wx/bmpbndl.h>

#include "desktop/debugger_text.hpp"
#include "frontend/ui_shared.hpp"

class wxFrame;
class wxListCtrl;
class wxStyledTextCtrl;
class wxTextCtrl;
class wxToolBar;

namespace korvale::desktop {

// The toolbar's pictures, named as the main toolbar's icon set names them.
enum class DebuggerIcon : uint8_t { Pause, Step, StepOver, StepBack, Breakpoint, BreakpointClear, Reset, Symbols };
std::string_view debugger_icon_name(DebuggerIcon icon);
// Makes an icon of `size` pixels, tinted for a dark or light appearance; none when it
// cannot, and the tool is then left out.
using DebuggerIconSource = std::function<std::optional<wxBitmapBundle>(DebuggerIcon icon, int size, bool dark)>;

// The toolbar's and the breakpoint menu's command ids.
namespace debugger_id {
inline constexpr int kRemoveBreakpoint = 9101, kRemoveAllBreakpoints = 9102;
inline constexpr int kPauseContinue = 9110, kStep = 9111, kStepOver = 9112, kStepBack = 9113;
inline constexpr int kToggleBreakpoint = 9114, kClearBreakpoints = 9115, kReset = 9116, kLoadSymbols = 9117;
}  // namespace debugger_id

class DebuggerWindow {
public:
    // Builds the frame, hidden.
    DebuggerWindow(frontend::UiSharedHandle ui, const DebuggerIconSource& icons);
    // Destroys the frame at once when it still exists.
    ~DebuggerWindow();
    DebuggerWindow(const DebuggerWindow&) = delete;
    DebuggerWindow& operator=(const DebuggerWindow&) = delete;

    // Shows a new snapshot, whether the window is shown or not.
    void refresh(DebugSnapshot snapshot);
    void set_shown(bool shown);

    // The frame and its views; null once the toolkit has destroyed them.
    wxFrame* frame() const;
    wxToolBar* toolbar() const;
    wxTextCtrl* registers_view() const;
    wxListCtrl* breakpoint_list() const;
    wxStyledTextCtrl* disassembly_view() const;
    wxTextCtrl* memory_view() const;
    wxTextCtrl* console_view() const;
    wxTextCtrl* command_input() const;

    struct Parts;

private:
    std::shared_ptr<Parts> parts_;
};

}  // namespace korvale::desktop
