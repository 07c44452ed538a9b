#include "frontend/script_host.hpp"

#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "debug_service/hdp/dispatch.hpp"
#include "platform/stop_signal.hpp"
#include "script/host.hpp"

namespace korvale::frontend {
namespace {

// The script host of the Rhai engine. The commands a hook returns wait here for the
// apply that the frame loop runs right after the hook.
class RhaiScriptHost final : public ScriptHost {
public:
    // A stop signal ends a hook that is running, as it ends the frame loop: a hook that
    // loops would otherwise hold the stop for its whole operation budget.
    RhaiScriptHost() { host_->set_interrupt(&platform::stop_requested); }

    bool loaded() const override { return host_->loaded(); }
    bool stop_requested() const override { return host_->stop_requested(); }
    machines::HookMask hook_mask() const override { return host_->defined_hook_mask(); }
    uint64_t mem_watch() const override { return host_->mem_watch_word(); }
    machines::IoWatch io_watch() const override { return host_->io_watch(); }

    void call_hook(const HookCall& call, machines::Machine& m, uint32_t frame) override {
        const debugger::DebugAccess* access = m.as_debug_access();
        script::HookResult result;
        if (!call.map.empty()) result = host_->call_hook(call.name, call.map, access, frame, access ? access->scanline() : 0);
        else if (call.ints.empty()) result = host_->call_named_hook(call.name, access, frame);
        else if (call.ints.size() == 1) result = host_->call_hook_int(call.name, call.ints[0], access, frame);
        else result = host_->call_hook_int2(call.name, call.ints[0], call.ints[1], std::nullopt, access, frame);
        keep(std::move(result));
    }
    void call_event_hook(const machines::ScriptEvent& event, machines::Machine& m, uint32_t frame) override {
        keep(host_->call_event(event, m.as_debug_access(), frame));
    }
    void flush_prints() override { host_->flush_prints(); }

    void apply_requests(machines::Machine& m, debugger::DebugSession& session,
                        std::optional<MachineKind>& pending_switch) override {
        const std::vector<std::string> commands = std::exchange(commands_, {});
        host_->apply_requests(commands, m, session, [&](std::string_view line) {
            debug_service::CommandContext ctx(m, session, pending_switch);
            ctx.script = this;
            debug_service::hdp::HdpReply reply = debug_service::hdp::execute_hdp_command(ctx, line);
            // A script's quit closes nothing.
            return reply.outcome == debug_service::hdp::HdpOutcome::Close ? std::string() : std::move(reply.text);
        });
    }
    void apply_breakpoint_requests(machines::Machine& m) override { host_->apply_breakpoint_requests(m); }
    void set_annotation(std::optional<debugger::AssertInfo> a) override { host_->set_annotation(std::move(a)); }
    void rearm_breakpoints() override { host_->rearm_breakpoints(); }

    Status load(std::string_view text, std::string source_name) override {
        return host_->load(text, std::move(source_name));
    }
    std::vector<std::string> handler_names() const override { return host_->handler_names(); }
    Result<std::string> eval(std::string_view expression, const machines::Machine& m) override {
        return host_->eval(expression, m.as_debug_access(), m.frame_count());
    }

    // Script output also goes to the debuggers that listen.
    void attach_output(DebugEventSender output) { host_->log_sink().attach(std::move(output)); }

private:
    // A hook whose commands were never applied (a capture drops none, but a caller
    // that skips the apply) does not carry them into the next hook's. A failed hook's
    // report is not a command: the host has logged it.
    void keep(script::HookResult result) { commands_ = std::move(result.commands); }

    std::unique_ptr<script::ScriptHost> host_ = script::register_script_api();
    std::vector<std::string> commands_;
};

}  // namespace

std::unique_ptr<ScriptHost> make_script_host(std::optional<DebugEventSender> output) {
    auto host = std::make_unique<RhaiScriptHost>();
    if (output) host->attach_output(std::move(*output));
    return host;
}

bool MenuIdleState::frame_ended_at(uint16_t pc) {
    constexpr uint32_t kIdleFrames = 50;
    if (pc != last_pc) {
        *this = MenuIdleState{pc, 0, false};
        return false;
    }
    if (++count != kIdleFrames || fired) return false;
    fired = true;
    return true;
}

Error script_load_error(std::string_view text) { return Error(fmt::format("script load failed: {}", text)); }

Result<std::unique_ptr<ScriptHost>> load_headless_script(const Args& args, machines::Machine& machine) {
    // A capture has no debugger to load a script later, so without --script the engine
    // and its library are not even built.
    if (!args.script) return std::make_unique<ScriptHost>();
    std::unique_ptr<ScriptHost> host = make_script_host();
    const std::string text = TRY(read_script_file(*args.script));
    // The engine's message gives the line and position; the file is named here, as the
    // other start-ups name it.
    if (Status loaded = host->load(text, args.script->string()); !loaded)
        return script_load_error(fmt::format("{}: {}", args.script->string(), loaded.error().to_string()));
    logging::info("frontend::headless", "script: loaded {} [{}]", args.script->string(),
                  fmt::join(host->handler_names(), ", "));
    if (host->loaded()) {
        machine.set_history_enabled(true);
        host->rearm_breakpoints();
    }
    host->apply_breakpoint_requests(machine);
    return host;
}

}  // namespace korvale::frontend
