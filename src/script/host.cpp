/*
 * Loads a script, runs its hooks for machine events and then carries out what they asked for. A
 * load runs the top level once in a scope that later hooks and evaluations share. An event is
 * unpacked by call_event and goes through a small wrapper to call_function, which sets the
 * thread's context, runs the handler and turns its result into command lines or an error report.
 * Requests made meanwhile wait in the shared state. The caller then passes the command lines to
 * apply_requests, which runs them, empties the queues and hands the watches to the machine.
 */
#include "script/host.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/annotations.hpp"
#include "debugger/breakpoints.hpp"
#include "machines/capabilities.hpp"
#include "machines/debug_target.hpp"
#include "script/event_context.hpp"
#include "script/warnings.hpp"

namespace korvale::script {
namespace {

// Log target for printed lines, command replies and refused requests; load warnings and hook
// errors go out under kScriptTarget instead.
constexpr std::string_view kEventsTarget = "frontend::hdp::events";

struct HookBit {
    std::string_view name;
    machines::HookMask bit;
};
// Two pairs of names share a bit: the DMA start and end handlers, and on_interrupt with on_reti.
// Defining one of a pair makes the machine report both kinds, and call_event gets an empty result
// for the one without a handler.
constexpr HookBit kHookBits[] = {
    {"on_nextreg", machines::hook::on_nextreg},     {"on_io_write", machines::hook::on_io_write},
    {"on_mem_write", machines::hook::on_mem_write}, {"on_sd_command", machines::hook::on_sd_command},
    {"on_io_read", machines::hook::on_io_read},     {"on_dma_xfer_start", machines::hook::on_dma},
    {"on_dma_xfer_end", machines::hook::on_dma},    {"on_interrupt", machines::hook::on_interrupt},
    {"on_reti", machines::hook::on_interrupt},      {"on_paging", machines::hook::on_paging},
    {"on_rst", machines::hook::on_rst},             {"on_divmmc", machines::hook::on_divmmc},
    {"on_flash_boot", machines::hook::on_flash_boot},
};

// Turns a handler's return value into command lines: () gives none, an array one per element,
// anything else a single line. So ["a", 3] becomes "a" and "3". An array inside the array is not
// flattened but becomes one line in its bracketed form.
std::vector<std::string> to_commands(const rhai::Value& v) {
    if (v.is_unit()) return {};
    if (v.is_array()) {
        std::vector<std::string> out;
        for (const rhai::Value& e : v.as_array()) out.push_back(rhai::to_display(e));
        return out;
    }
    return {rhai::to_display(v)};
}

// If a key is listed twice, the later value wins.
rhai::Value fields_map(const std::vector<std::pair<std::string, int64_t>>& fields) {
    rhai::Map m;
    for (const auto& [key, value] : fields) m.insert_or_assign(key, rhai::Value(value));
    return rhai::Value(std::move(m));
}

}  // namespace

std::unique_ptr<ScriptHost> register_script_api() { return std::make_unique<ScriptHost>(); }

// The registered functions take a reference to the state. state_ is declared before engine_ and so
// is destroyed after it, which keeps that reference good for as long as the engine lives.
ScriptHost::ScriptHost() : state_(std::make_unique<HostState>()) {
    // A script that passes this count fails with TooManyOperations, so an endless loop gives
    // control back to the host; call_function then rests the hook that did it.
    engine_.limits().max_operations = 5'000'000;
    register_reads(engine_, *state_);
    register_output_and_requests(engine_, *state_);
    register_machine_state_types(engine_);
}

// A count held back for the last second is not lost with the host.
ScriptHost::~ScriptHost() {
    if (std::optional<std::string> held = repeated_reports_.flush()) logging::error(kScriptTarget, "{}", *held);
}

// ---- the script

Status ScriptHost::load(std::string_view text, std::string source_name) {
    LogSink& sink = state_->log_sink;
    sink.set_context("load", std::nullopt);
    // Compiled into a local, so that a syntax error returns while the loaded script, its scope and
    // its watches are still untouched.
    rhai::ParseResult<rhai::Ast> compiled = engine_.compile(text, std::move(source_name));
    if (!compiled) {
        const rhai::ParseError& e = compiled.error();
        std::string message = e.pos.known() ? fmt::format("{} ({})", e.message, e.pos.to_string()) : e.message;
        sink.push(message, ScriptLogLevel::Error);
        return Error(std::move(message));
    }
    // Emptied before the run and not after it, because the top level is what fills them: its
    // variables stay in scope_ for the hooks, and its watch calls set the ranges and ports anew.
    scope_.clear();
    state_->mem_watch.reset();
    state_->port_watch = machines::IoWatch{};
    state_->stop_requested = false;
    if (auto ran = engine_.run(*compiled, scope_); !ran) {
        // What the script printed before it failed is what tells where it got to: it is
        // logged first, then the caller reports the error.
        flush_prints();
        return Error(report_error(ran.error()));
    }
    // Stored only once the top level has succeeded. The checks below must come after this line,
    // since defines() looks at ast_ and would otherwise ask the earlier script.
    ast_ = std::move(*compiled);

    // A handler without its watch is legal, so this only warns and the load still succeeds.
    if (defines("on_mem_write") && !state_->mem_watch)
        logging::warn(kScriptTarget,
                      "[script] on_mem_write is defined but watch_mem(lo, hi) was never called, so it will never "
                      "fire. Add e.g. watch_mem(0x4000, 0x5AFF) at the top level.");
    if ((defines("on_io_read") || defines("on_io_write")) && state_->port_watch.mode == machines::IoWatch::Mode::Off)
        logging::warn(kScriptTarget,
                      "[script] on_io_read/on_io_write is defined but watch_io was never called, so it will never "
                      "fire. Name the ports — watch_io(0xFFFD) — or call watch_io() bare for every port, which is "
                      "slow enough to notice.");
    return ok();
}

std::vector<std::string> ScriptHost::handler_names() const {
    std::vector<std::string> names;
    if (ast_)
        for (const rhai::FnSignature& f : ast_->functions()) names.push_back(f.name);
    return names;
}

// Without a loaded script defines() is false for each name, and the mask is 0.
machines::HookMask ScriptHost::defined_hook_mask() const {
    machines::HookMask mask = 0;
    for (const HookBit& h : kHookBits)
        if (defines(h.name)) mask |= h.bit;
    return mask;
}

uint64_t ScriptHost::mem_watch_word() const {
    return state_->mem_watch ? machines::MemWatch::word(state_->mem_watch->first, state_->mem_watch->second) : 0;
}

std::string ScriptHost::report_error(const rhai::EvalError& error) {
    std::string text = error.to_string();
    state_->log_sink.push(text, ScriptLogLevel::Error);
    return text;
}

void ScriptHost::flush_prints() {
    for (const std::string& line : state_->log_sink.take_pending())
        logging::info(kEventsTarget, "\t[script] {}", line);
}

// ---- hooks

HookResult ScriptHost::call_function(std::string_view name, std::vector<rhai::Value> args,
                                     const debugger::DebugAccess* access, uint32_t frame,
                                     std::optional<uint16_t> scanline) {
    // This test also guards the *ast_ below: defines() is true only when a script is loaded.
    if (!defines(name)) return {};
    // A resting hook is skipped without a report, so the caller can't tell it from one that
    // returned ().
    if (repeated_reports_.resting(name, RepeatedReports::Clock::now())) return {};
    // The call keeps its script alive even if a command it runs loads another.
    const rhai::Ast ast = *ast_;
    // Must exist before the call and last until it returns, because the script's machine reads go
    // through it.
    ContextScope context(access, frame, scanline);
    state_->log_sink.set_context(name, frame);
    auto result = engine_.call_fn(scope_, ast, name, std::move(args));
    if (result) return {to_commands(*result), std::nullopt};
    const rhai::EvalError& failed = result.error();
    // Drops the wrapper the engine adds for the hook itself, since the report already names it. If
    // on_rst calls a helper that fails, the on_rst layer goes and the helper's own layer stays. A
    // wrapper without an inner error is reported as it is.
    const rhai::EvalError& error =
        failed.kind == rhai::ErrorKind::InFunction && failed.function == name && failed.inner ? *failed.inner : failed;
    std::string report = fmt::format("[script {} error: {}]", name, report_error(error));
    // Where no debugger listens (a capture, the test runner) the log is the only place
    // the failure shows; a failure that repeats is counted there, not written each time.
    const auto now = RepeatedReports::Clock::now();
    // Failures count as the same when hook, kind and position agree, even if their text differs,
    // for example by a value quoted in the message.
    const std::string key = fmt::format("{}\n{}\n{}", name, int(error.kind), error.pos.to_string());
    for (const std::string& line : repeated_reports_.pass(key, report, now)) logging::error(kScriptTarget, "{}", line);
    // The rest is counted from the time after the call, so the long run that used up the
    // operations does not eat into it.
    if (error.kind == rhai::ErrorKind::TooManyOperations) repeated_reports_.rest(std::string(name), now);
    return {{}, std::move(report)};
}

// Tests for the handler before call_function does, to save building the map for an event nobody
// handles. The line serves as the context's scanline too, so the script reads the event's own line
// and not the live one.
HookResult ScriptHost::call_hook(std::string_view name, const std::vector<std::pair<std::string, int64_t>>& fields,
                                 const debugger::DebugAccess* access, uint32_t frame, uint16_t line) {
    if (!defines(name)) return {};
    return call_function(name, {fields_map(fields)}, access, frame, line);
}

// The vector is an argument of its own, ahead of the map, which is why this doesn't go through
// call_hook.
HookResult ScriptHost::call_on_rst(int64_t vector, const std::vector<std::pair<std::string, int64_t>>& fields,
                                   const debugger::DebugAccess* access, uint32_t frame, uint16_t line) {
    if (!defines("on_rst")) return {};
    return call_function("on_rst", {rhai::Value(vector), fields_map(fields)}, access, frame, line);
}

// Has no line to give, so a scanline read inside the handler falls back to the live one.
HookResult ScriptHost::call_hook_int(std::string_view name, int64_t value, const debugger::DebugAccess* access,
                                     uint32_t frame) {
    return call_function(name, {rhai::Value(value)}, access, frame, std::nullopt);
}

HookResult ScriptHost::call_hook_int2(std::string_view name, int64_t a, int64_t b, std::optional<uint16_t> line,
                                      const debugger::DebugAccess* access, uint32_t frame) {
    return call_function(name, {rhai::Value(a), rhai::Value(b)}, access, frame, line);
}

HookResult ScriptHost::call_on_mem_write(int64_t address, int64_t value, int64_t pc, uint16_t line,
                                         const debugger::DebugAccess* access, uint32_t frame) {
    return call_function("on_mem_write", {rhai::Value(address), rhai::Value(value), rhai::Value(pc)}, access, frame,
                         line);
}

HookResult ScriptHost::call_named_hook(std::string_view name, const debugger::DebugAccess* access, uint32_t frame) {
    return call_function(name, {}, access, frame, std::nullopt);
}

// The field offsets are those the machines write (machines/machine_types.hpp lists the
// first kinds). The others:
//   SdCommand  1 command
//   Interrupt  1 source, 2 vector, 3 hardware IM2, 4-5 pc, 6-7 sp, 8-9 line, 12-15 T-state in the frame
//   Reti       4-5 pc, 6-7 line
//   DivMmc     1 bank, 2 automap, 3 conmem, 4 mapram, 6-7 pc, 8-9 line
//   Dma        1 start (1) or end (0), 2-3 source, 4-5 destination, 6-9 count, 10 source is a port,
//              11 destination is a port, 12 source mode, 13 destination mode, 14 prescaler,
//              15-16 pattern index, 17 sprite, 18-19 pc, 20-21 line
HookResult ScriptHost::call_event(const machines::ScriptEvent& e, const debugger::DebugAccess* access,
                                  uint32_t frame) {
    using K = machines::ScriptEventKind;
    // Offsets are bytes into the event record. Handlers take the address, port or register before
    // the value, whereas I/O and memory events store the value first, at offset 1. A kind with no
    // case here leaves the switch and gives an empty result.
    switch (e.kind()) {
    case K::NextReg: return call_hook_int2("on_nextreg", e.u8(1), e.u8(2), e.u16(4), access, frame);
    case K::IoWrite: return call_hook_int2("on_io_write", e.u16(2), e.u8(1), e.u16(4), access, frame);
    case K::IoRead: return call_hook_int2("on_io_read", e.u16(2), e.u8(1), e.u16(4), access, frame);
    case K::MemWrite: return call_on_mem_write(e.u16(2), e.u8(1), e.u16(4), e.u16(6), access, frame);
    case K::SdCommand: return call_hook_int("on_sd_command", e.u8(1), access, frame);
    // One kind covers both ends of a transfer, and byte 1 picks the handler. The count is joined
    // from two 16-bit halves, low half first: 0x1234 and 0x0001 give 0x11234, or 70196. The halves
    // are widened before the shift so the high one keeps its bits. The sprite loses its top bit,
    // so 0x85 arrives as 5.
    case K::Dma:
        return call_hook(e.u8(1) ? "on_dma_xfer_start" : "on_dma_xfer_end",
                         {{"src", e.u16(2)},
                          {"dest", e.u16(4)},
                          {"count", int64_t(e.u16(6)) | int64_t(e.u16(8)) << 16},
                          {"src_io", e.u8(10)},
                          {"dest_io", e.u8(11)},
                          {"src_mode", e.u8(12)},
                          {"dest_mode", e.u8(13)},
                          {"prescaler", e.u8(14)},
                          {"pattern_index", e.u16(15)},
                          {"sprite", e.u8(17) & 0x7F},
                          {"pc", e.u16(18)},
                          {"line", e.u16(20)}},
                         access, frame, e.u16(20));
    // The T-state is joined from two halves in the same way as the DMA count: 0x1000 and 0x0001
    // give 69632.
    case K::Interrupt:
        return call_hook("on_interrupt",
                         {{"source", e.u8(1)},
                          {"vector", e.u8(2)},
                          {"im2", e.u8(3)},
                          {"pc", e.u16(4)},
                          {"sp", e.u16(6)},
                          {"line", e.u16(8)},
                          {"ts", int64_t(e.u16(12)) | int64_t(e.u16(14)) << 16}},
                         access, frame, e.u16(8));
    case K::Reti: return call_hook("on_reti", {{"pc", e.u16(4)}, {"line", e.u16(6)}}, access, frame, e.u16(6));
    case K::Paging:
        return call_hook("on_paging",
                         {{"slot", e.u8(1)}, {"bank", e.u8(2)}, {"source", e.u8(3)}, {"pc", e.u16(4)}, {"line", e.u16(6)}},
                         access, frame, e.u16(6));
    // Byte 1 goes out as the separate vector argument and is not repeated in the map.
    case K::Rst:
        return call_on_rst(e.u8(1), {{"pc", e.u16(4)}, {"ret", e.u16(6)}, {"dm_active", e.u8(2)}, {"line", e.u16(8)}},
                           access, frame, e.u16(8));
    case K::DivMmc:
        return call_hook("on_divmmc",
                         {{"automap", e.u8(2)},
                          {"conmem", e.u8(3)},
                          {"mapram", e.u8(4)},
                          {"bank", e.u8(1)},
                          {"pc", e.u16(6)},
                          {"line", e.u16(8)}},
                         access, frame, e.u16(8));
    case K::FlashBoot: return call_hook_int("on_flash_boot", e.u8(1), access, frame);
    }
    return {};
}

Result<std::string> ScriptHost::eval(std::string_view expression, const debugger::DebugAccess* access,
                                     uint32_t frame) {
    // The engine needs a script to evaluate against, so a placeholder is compiled on first use and
    // kept. It never goes into ast_, so loaded() stays false.
    if (!ast_ && !empty_ast_) empty_ast_ = *engine_.compile("");
    const rhai::Ast ast = ast_ ? *ast_ : *empty_ast_;
    ContextScope context(access, frame, std::nullopt);
    state_->log_sink.set_context("eval", frame);
    auto value = engine_.eval_expression(scope_, ast, expression);
    // Unlike a hook's failure, this one skips the repeat counter: each failed evaluation gives its
    // full text to the caller.
    if (!value) return Error(report_error(value.error()));
    return rhai::to_display(*value);
}

// ---- requests

void ScriptHost::apply_requests(std::span<const std::string> commands, machines::Machine& machine,
                                debugger::DebugSession& session, const CommandRunner& run) {
    // Commands run before the queues are taken. If one of them loads another script, whatever its
    // top level queued is applied in this same pass.
    for (const std::string& line : commands) {
        const std::string reply = run(line);
        if (!reply.empty()) logging::info(kEventsTarget, "script> {} -> {}", line, reply);
    }
    apply_breakpoint_requests(machine);

    // The exchange empties the queue as it takes it, so a request is applied once. Movement adds
    // up over the requests, while the buttons are replaced and the last request decides them.
    for (const MouseRequest& m : std::exchange(state_->mouse_requests, {})) {
        debugger::InjectedMouse& into = session.injected_mouse;
        // Added as unsigned so that a sum past the range wraps, where signed overflow would be
        // undefined: 2147483647 plus 1 becomes -2147483648.
        into.dx = int32_t(uint32_t(into.dx) + uint32_t(int32_t(m.dx)));
        into.dy = int32_t(uint32_t(into.dy) + uint32_t(int32_t(m.dy)));
        into.wheel = int32_t(uint32_t(into.wheel) + uint32_t(int32_t(m.wheel)));
        // Keeps the low three bits, so 9 is stored as 1.
        into.buttons = uint8_t(m.buttons & 7);
    }

    for (const EspFaultRequest& f : std::exchange(state_->esp_fault_requests, {}))
        machine.inject_serial_fault(f);

    // Held in a named list because the test after the loop still needs to know whether there were
    // requests.
    const std::vector<MapRequest> maps = std::exchange(state_->map_requests, {});
    const debugger::DebugAccess* access = machine.as_debug_access();
    const uint32_t phys_size = access ? access->phys_size() : 0;
    for (const MapRequest& r : maps) {
        if (r.unmap) {
            if (!session.windows.remove(r.start))
                logging::warn(kEventsTarget, "script: unmap_page: nothing is declared starting at {:04X}", r.start);
            continue;
        }
        // Pages are 8 KiB: with 1 MiB there are 128, so page 127 passes and 128 is refused. A size
        // of 0, as when the machine gives no debug access, turns the check off.
        if (phys_size != 0 && r.page >= phys_size / 8192) {
            logging::warn(kEventsTarget, "script: map_page: page {:02X} is past the end of this machine's RAM", r.page);
            continue;
        }
        if (Status added = session.windows.add({r.start, r.end, r.page}); !added)
            logging::warn(kEventsTarget, "script: map_page: {}", added.error().to_string());
    }
    // Done once after the whole batch, when the windows are final. It runs even if each request
    // was refused, since it goes by the list and not by what changed.
    if (!maps.empty()) {
        machines::MachineDebugTarget target(machine);
        debugger::sld_arm_annotations(target, session);
    }
    // Comes last, so that it sends the watches of a script loaded by one of the commands above.
    // With no script loaded, the machine's watches are left as they are.
    if (loaded()) hand_over_watches(machine);
}

void ScriptHost::apply_breakpoint_requests(machines::Machine& machine) {
    for (const BreakpointRequest& r : std::exchange(state_->breakpoint_requests, {})) {
        if (r.add) {
            // Placing an address twice keeps one breakpoint, with no count: two adds and one
            // removal leave none.
            if (script_breakpoints_.contains(r.address)) continue;
            Result<uint16_t> id = machine.add_breakpoint(debugger::pc_spec(r.address));
            // A refused address is not recorded, so a later request for it tries again.
            if (!id) {
                logging::warn(kEventsTarget, "script: breakpoint({:04X}): {}", r.address, id.error().to_string());
                continue;
            }
            script_breakpoints_.emplace(r.address, *id);
            machine.set_breakpoints_armed(true);
        } else if (auto it = script_breakpoints_.find(r.address); it != script_breakpoints_.end()) {
            // Only breakpoints recorded here can be removed; a removal for another address does
            // nothing.
            machine.remove_breakpoint(it->second);
            script_breakpoints_.erase(it);
        }
    }
}

// The map must be emptied as well as queued, or apply_breakpoint_requests would find the addresses
// present and skip them. The old ids are dropped, as they belong to the earlier machine; nothing
// is placed until the queue is next applied.
void ScriptHost::rearm_breakpoints() {
    for (const auto& [address, id] : std::exchange(script_breakpoints_, {}))
        state_->breakpoint_requests.push_back({true, address});
}

// Sends the hook mask and both watches together, worked out afresh from the current script and
// state at each call.
void ScriptHost::hand_over_watches(machines::Machine& machine) const {
    machine.set_io_watch(defined_hook_mask(), mem_watch_word(), io_watch());
}

}  // namespace korvale::script
