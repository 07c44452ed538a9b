// The script functions that write to the script log, choose the watched memory and
// ports, and queue requests for the host to carry out after the hook.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "debugger/sld.hpp"
#include "script/event_context.hpp"
#include "script/host.hpp"

namespace korvale::script {
namespace {

// Negative counts become 0 and large ones keep their low 32 bits: 5000000000 gives 705032704.
uint32_t count_of(int64_t n) { return uint32_t(uint64_t(std::max<int64_t>(n, 0))); }

// Prints the last count entries, oldest first. The number in brackets is the position in the whole
// history, so with 10 entries bt(2) prints bt[8] and bt[9].
void backtrace(LogSink& sink, int64_t count) {
    const EventContext* ctx = event_context();
    if (!ctx) {
        sink.output("bt: no machine");
        return;
    }
    const debugger::DebugAccess& a = *ctx->access;
    const std::vector<uint32_t> history = a.history();
    if (history.empty()) {
        sink.output(a.records_history() ? "bt: no instructions recorded yet"
                                        : "bt: this machine does not record execution history");
        return;
    }
    const uint64_t shown = uint64_t(std::max<int64_t>(count, 0));
    // Compared before subtracting, because the unsigned difference would wrap when more is asked
    // for than exists: bt(50) on 10 entries starts at 0.
    const size_t first = shown > history.size() ? 0 : history.size() - size_t(shown);
    const debugger::Symbols* sld = a.sld();
    for (size_t i = first; i < history.size(); ++i) {
        // An entry holds pc in its low 16 bits and sp in its high 16: 0xFF408009 prints as pc=8009
        // sp=FF40.
        const uint16_t pc = uint16_t(history[i]);
        std::string suffix;
        if (sld)
            if (const std::optional<debugger::SourcePos> pos = sld->source_at(pc))
                suffix = fmt::format("  {}:{}", pos->file, pos->line);
        sink.output(fmt::format("bt[{}] pc={:04X} sp={:04X}{}", i, pc, uint16_t(history[i] >> 16), suffix));
    }
}

// The casts wrap and do not clamp: dx 70000 becomes 4464, wheel 255 becomes -1, and buttons 9
// keeps bit 0 alone.
MouseRequest mouse_request(int64_t dx, int64_t dy, int64_t buttons, int64_t wheel) {
    return {int16_t(uint16_t(dx)), int16_t(uint16_t(dy)), uint8_t(buttons & 7), int8_t(uint8_t(wheel))};
}

}  // namespace

// The functions hold references to state and to the sink inside it, so state must stay at its
// address for as long as the engine can call them.
void register_output_and_requests(rhai::Engine& engine, HostState& state) {
    LogSink& sink = state.log_sink;
    engine.register_fn("log", [&sink](const std::string& text) { sink.output(text); });
    engine.on_print([&sink](std::string_view text) { sink.output(text); });
    engine.on_debug([&sink](std::string_view text, std::string_view source, rhai::Position pos) {
        sink.output(fmt::format("{}:{}: {}", source.empty() ? "script" : source, pos.to_string(), text));
    });
    engine.register_fn("bt", [&sink](int64_t count) { backtrace(sink, count); });

    engine.register_fn("watch_mem", [&state](int64_t lo, int64_t hi) {
        // One range is kept, so a later call replaces the earlier one.
        state.mem_watch = std::pair{uint16_t(lo), uint16_t(hi)};
    });
    engine.register_fn("watch_io", [&state](int64_t port) {
        machines::IoWatch& w = state.port_watch;
        // Watching all ports wins over single ones: without this return, watch_io(0xFE) after
        // watch_io() would narrow the watch to one port.
        if (w.mode == machines::IoWatch::Mode::All) return;
        w.mode = machines::IoWatch::Mode::Ports;
        // Duplicates are kept, so asking twice for a port leaves two entries.
        w.ports.push_back(uint16_t(port));
    });
    // Replaces the whole watch, so the ports gathered so far are dropped.
    engine.register_fn("watch_io", [&state]() { state.port_watch = {machines::IoWatch::Mode::All, {}}; });

    // Adding and clearing share one queue, which keeps them in the order the script asked; setting
    // and then clearing an address must not be swapped.
    engine.register_fn("breakpoint",
                       [&state](int64_t a) { state.breakpoint_requests.push_back({true, uint16_t(a)}); });
    engine.register_fn("clear_breakpoint",
                       [&state](int64_t a) { state.breakpoint_requests.push_back({false, uint16_t(a)}); });

    // The engine picks a function by its argument count, so the shorter forms are registered apart
    // and fill what is missing with 0.
    engine.register_fn("mouse", [&state](int64_t dx, int64_t dy, int64_t buttons, int64_t wheel) {
        state.mouse_requests.push_back(mouse_request(dx, dy, buttons, wheel));
    });
    engine.register_fn("mouse", [&state](int64_t dx, int64_t dy, int64_t buttons) {
        state.mouse_requests.push_back(mouse_request(dx, dy, buttons, 0));
    });
    engine.register_fn("mouse",
                       [&state](int64_t dx, int64_t dy) { state.mouse_requests.push_back(mouse_request(dx, dy, 0, 0)); });

    using Fault = machines::SerialFault;
    // Copied into the functions below because this local ends with the call; the copies still
    // refer to the same state.
    auto fault = [&state](Fault::Kind kind, uint32_t amount = 0, bool on = false) {
        state.esp_fault_requests.push_back(Fault{kind, amount, on});
    };
    engine.register_fn("esp_drop", [fault](int64_t n) { fault(Fault::Kind::Drop, count_of(n)); });
    engine.register_fn("esp_drop_next", [fault]() { fault(Fault::Kind::Drop, 1); });
    engine.register_fn("esp_stall_ms", [fault](int64_t ms) { fault(Fault::Kind::StallMs, count_of(ms)); });
    engine.register_fn("esp_delay_ms", [fault](int64_t ms) { fault(Fault::Kind::DelayMs, count_of(ms)); });
    engine.register_fn("esp_framing_error", [fault]() { fault(Fault::Kind::FramingError); });
    engine.register_fn("esp_break", [fault](bool on) { fault(Fault::Kind::Break, 0, on); });
    engine.register_fn("esp_faults_clear", [fault]() { fault(Fault::Kind::Clear); });

    engine.register_fn("map_page", [&state](int64_t start, int64_t end, int64_t page) {
        // The page wraps to 8 bits, so 300 is queued as page 44.
        state.map_requests.push_back({false, uint8_t(page), uint16_t(start), uint16_t(end)});
    });
    engine.register_fn("unmap_page",
                       [&state](int64_t start) { state.map_requests.push_back({true, 0, uint16_t(start), 0}); });
    // Raises a flag and returns, so the statements after stop() in the script still run.
    engine.register_fn("stop", [&state]() { state.stop_requested = true; });
}

}  // namespace korvale::script
