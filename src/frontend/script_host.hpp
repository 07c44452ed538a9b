// The script host of a run mode. Scripting is not part of this build yet: the host
// answers for a run without a script (no script loaded, so no hook is ever called),
// and a --script is refused rather than silently not run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "debugger/session.hpp"
#include "frontend/args.hpp"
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
// script is loaded.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    virtual bool loaded() const { return false; }
    // The event handlers the loaded script defines, by name.
    virtual std::vector<std::string> handler_names() const { return {}; }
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
    // Carries out what the hooks queued: breakpoints, pages, debug commands, a machine
    // switch, a pause.
    virtual void apply_requests(machines::Machine&, debugger::DebugSession&,
                                std::optional<MachineKind>& /*pending_switch*/) {}
    // The assertion that on_breakpoint may read while it runs.
    virtual void set_annotation(std::optional<debugger::AssertInfo>) {}
    // Sets the script's breakpoints again, on a machine that has just been built.
    virtual void rearm_breakpoints(machines::Machine&) {}
};

// "script load failed: {}".
Error script_load_error(std::string_view text);

// The capture's host: empty without --script; with one, the file's read error or the
// refusal, since no script engine exists yet.
Result<ScriptHost> load_headless_script(const Args& args, machines::Machine& machine);

}  // namespace korvale::frontend
