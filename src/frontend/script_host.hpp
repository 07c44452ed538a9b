// The script host of a run mode, as the frame loops and the debug commands reach it.
// The interface does nothing by itself, which is what tests record against; the run
// modes make the real host over the Rhai engine with make_script_host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "debug_service/script_commands.hpp"
#include "debugger/session.hpp"
#include "frontend/args.hpp"
#include "frontend/debug_channels.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// One call of a script function: its name and its arguments, as whole numbers and, for
// the hooks that take one, a map of named numbers in a fixed order.
struct HookCall {
    std::string name;
    std::vector<int64_t> ints;
    std::vector<std::pair<std::string, int64_t>> map;
    friend bool operator==(const HookCall&, const HookCall&) = default;
};

// The frame loop reaches the script only through these; each does nothing while no
// script is loaded. What the debug commands ask (loaded, handler_names, load, eval) is
// the debug service's part of it.
class ScriptHost : public debug_service::ScriptCommands {
public:
    virtual bool stop_requested() const { return false; }
    // What the machine should record for the script's hooks during the next frame.
    virtual machines::HookMask hook_mask() const { return {}; }
    virtual uint64_t mem_watch() const { return 0; }
    virtual machines::IoWatch io_watch() const { return {}; }
    // Calls the function when the script defines it; script errors are reported here.
    virtual void call_hook(const HookCall&, machines::Machine&, uint32_t /*frame*/) {}
    // The same for one machine event: the host knows each kind's hook and fields.
    virtual void call_event_hook(const machines::ScriptEvent&, machines::Machine&, uint32_t /*frame*/) {}
    virtual void flush_prints() {}
    // Carries out what the last hook returned and queued: debug commands, breakpoints,
    // mouse motion, serial faults, memory windows, and the watches.
    virtual void apply_requests(machines::Machine&, debugger::DebugSession&,
                                std::optional<MachineKind>& /*pending_switch*/) {}
    // Places the queued breakpoints alone, as a capture does right after loading.
    virtual void apply_breakpoint_requests(machines::Machine&) {}
    // The assertion that on_breakpoint may read while it runs.
    virtual void set_annotation(std::optional<debugger::AssertInfo>) {}
    // Queues the script's breakpoints again, for a machine that has just been built.
    virtual void rearm_breakpoints() {}
};

// The program counter that frames end at, and for how many frames in a row: on_menu_idle
// is due once when the same pc has ended 50 further frames, and again only after the pc
// has moved.
struct MenuIdleState {
    uint16_t last_pc = 0;
    uint32_t count = 0;
    bool fired = false;

    // Notes the pc a frame ended at; true when on_menu_idle is due now.
    bool frame_ended_at(uint16_t pc);
};

// The run mode's host over the Rhai engine, with every script function registered.
// With `output`, script lines are also broadcast to the debuggers that listen.
std::unique_ptr<ScriptHost> make_script_host(std::optional<DebugEventSender> output = std::nullopt);

using debug_service::read_script_file;

// "script load failed: {}".
Error script_load_error(std::string_view text);

// The capture's host: with --script, the file loaded, execution history on and the
// script's breakpoints placed; the file's own error or "script load failed: …" when not.
Result<std::unique_ptr<ScriptHost>> load_headless_script(const Args& args, machines::Machine& machine);

}  // namespace korvale::frontend
