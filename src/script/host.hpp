// The one object through which a run mode runs a user's Rhai script: the engine with
// every host function registered, the compiled script and its persistent variables,
// the output sink, the watch state, the request queues, the breakpoints the script
// has placed, the current annotation and the stop flag.
//
// Why it is built this way:
// - Script functions never reach the machine while the script runs: they read it
//   through the thread's event context and queue requests, which the host carries
//   out after the hook, in a fixed order, with the machine stopped.
// - The compiled script is held by shared pointer, so a hook's command line such as
//   `script load` can replace the script while the old one is still being applied.
// - A script that fails to compile changes nothing; one that fails at its top level
//   leaves the earlier script in place, with the scope and watches emptied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "debugger/debug_access.hpp"
#include "debugger/session.hpp"
#include "machines/machine.hpp"
#include "machines/machine_types.hpp"
#include "rhai/engine.hpp"
#include "script/log_sink.hpp"
#include "script/requests.hpp"
#include "script/warnings.hpp"

namespace korvale::script {

// What a hook call gives back: the command lines it returned, each one debugger
// command, or, when it failed, its error report "[script <hook> error: <text>]" in
// their place. The report is logged and never run as a command.
struct HookResult {
    std::vector<std::string> commands;
    std::optional<std::string> error;
    friend bool operator==(const HookResult&, const HookResult&) = default;
};

// The state the registered script functions share with the host.
struct HostState {
    LogSink log_sink;
    std::optional<std::pair<uint16_t, uint16_t>> mem_watch;
    machines::IoWatch port_watch;
    std::vector<BreakpointRequest> breakpoint_requests;
    std::vector<MouseRequest> mouse_requests;
    std::vector<EspFaultRequest> esp_fault_requests;
    std::vector<MapRequest> map_requests;
    std::optional<debugger::AssertInfo> annotation;
    bool stop_requested = false;
};

// Runs one command line and gives its reply; an empty reply is not logged.
using CommandRunner = std::function<std::string(std::string_view line)>;

class ScriptHost {
public:
    ScriptHost();
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // ---- the script
    // Compiles and runs the text and, on success, replaces the loaded script. The
    // error is the engine's text, also pushed to the sink as an error line.
    Status load(std::string_view text, std::string source_name = {});
    bool loaded() const { return ast_.has_value(); }
    // Every function the script defines, one per definition, in definition order.
    std::vector<std::string> handler_names() const;
    bool defines(std::string_view name) const { return ast_ && ast_->has_function(name); }
    machines::HookMask defined_hook_mask() const;
    machines::IoWatch io_watch() const { return state_->port_watch; }
    // The memory watch as the machine takes it; 0 for none.
    uint64_t mem_watch_word() const;
    bool stop_requested() const { return state_->stop_requested; }
    // Asked while a script runs: once true, the run (a hook, a load, an evaluation)
    // ends at once with the engine's Interrupted error.
    void set_interrupt(std::function<bool()> asked) { engine_.set_interrupt(std::move(asked)); }

    // Formats the error as the engine describes it, pushes it at level 1 and gives it.
    std::string report_error(const rhai::EvalError& error);
    void set_annotation(std::optional<debugger::AssertInfo> annotation) { state_->annotation = std::move(annotation); }
    // Writes the pending output lines to the program's log.
    void flush_prints();

    // ---- hooks (no script, or no function of that name: an empty result, nothing set)
    HookResult call_function(std::string_view name, std::vector<rhai::Value> args,
                             const debugger::DebugAccess* access, uint32_t frame, std::optional<uint16_t> scanline);
    HookResult call_hook(std::string_view name, const std::vector<std::pair<std::string, int64_t>>& fields,
                         const debugger::DebugAccess* access, uint32_t frame, uint16_t line);
    HookResult call_on_rst(int64_t vector, const std::vector<std::pair<std::string, int64_t>>& fields,
                           const debugger::DebugAccess* access, uint32_t frame, uint16_t line);
    HookResult call_hook_int(std::string_view name, int64_t value, const debugger::DebugAccess* access, uint32_t frame);
    HookResult call_hook_int2(std::string_view name, int64_t a, int64_t b, std::optional<uint16_t> line,
                              const debugger::DebugAccess* access, uint32_t frame);
    HookResult call_on_mem_write(int64_t address, int64_t value, int64_t pc, uint16_t line,
                                 const debugger::DebugAccess* access, uint32_t frame);
    HookResult call_named_hook(std::string_view name, const debugger::DebugAccess* access, uint32_t frame);
    // The hook of one machine event, with the event's fields.
    HookResult call_event(const machines::ScriptEvent& event, const debugger::DebugAccess* access, uint32_t frame);

    // One expression in the persistent scope, with the machine readable; the value's
    // display text, or the reported error. Needs no script.
    Result<std::string> eval(std::string_view expression, const debugger::DebugAccess* access, uint32_t frame);

    // ---- requests
    // Runs the hook's commands, then applies every queue, in the fixed order.
    void apply_requests(std::span<const std::string> commands, machines::Machine& machine,
                        debugger::DebugSession& session, const CommandRunner& run);
    void apply_breakpoint_requests(machines::Machine& machine);
    // The script's breakpoints go back into the queue, to be placed on a new machine.
    void rearm_breakpoints();

    LogSink& log_sink() { return state_->log_sink; }
    HostState& state() { return *state_; }
    const std::map<uint16_t, uint16_t>& script_breakpoints() const { return script_breakpoints_; }

private:
    void hand_over_watches(machines::Machine& machine) const;

    std::unique_ptr<HostState> state_;
    rhai::Engine engine_;
    rhai::Scope scope_;
    std::optional<rhai::Ast> ast_;
    std::optional<rhai::Ast> empty_ast_;  // what an evaluation runs against before any load
    std::map<uint16_t, uint16_t> script_breakpoints_;  // address -> breakpoint id
    RepeatedReports repeated_reports_;                  // a failing hook's log lines
};

// The host of a run mode, with every script function registered.
std::unique_ptr<ScriptHost> register_script_api();

// Registers the script functions of the library into the engine (state_reads.cpp,
// output.cpp, machine_state.cpp).
void register_reads(rhai::Engine& engine, HostState& state);
void register_output_and_requests(rhai::Engine& engine, HostState& state);
void register_machine_state_types(rhai::Engine& engine);

}  // namespace korvale::script
