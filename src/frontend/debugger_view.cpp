/*
 * Copies the machine's registers, disassembly and memory, and the session's breakpoints, into the
 * shared record, with one flag marking either kind of change.
 */
#include "frontend/debugger_view.hpp"

#include <cstdlib>

#include "base/log.hpp"

namespace korvale::frontend {

void refresh_debug_view(UiShared& ui, const machines::Machine& m) {
    ui.registers = m.registers();
    ui.disassembly = m.disassemble(ui.disassembly_anchor.value_or(ui.registers.pc), kDebugViewLines);
    const std::vector<uint8_t> bytes = m.read_memory(ui.memory_view_address, uint16_t(ui.memory_view.size()));
    // A shorter block would leave old bytes in the view and a longer one would make the copy
    // overrun it, so a mismatch ends the process.
    if (bytes.size() != ui.memory_view.size()) {
        logging::error("frontend::frame_loop", "memory view: the machine gave {} bytes for {}", bytes.size(),
                       ui.memory_view.size());
        std::abort();
    }
    std::copy(bytes.begin(), bytes.end(), ui.memory_view.begin());
    ui.memory_view_updated = true;
}

void publish_paused_view(UiShared& ui, const machines::Machine& m) {
    ui.paused = true;
    // Cleared before the refresh, which would otherwise disassemble from the old anchor instead of
    // the PC.
    ui.disassembly_anchor.reset();
    refresh_debug_view(ui, m);
}

void publish_breakpoint_list(UiShared& ui, const debugger::DebugSession& session) {
    ui.breakpoint_list.clear();
    for (auto& [id, address, label] : debugger::collect_sorted_by_id(session.descriptions))
        ui.breakpoint_list.push_back(BreakpointRow{std::move(label), address, id});
    ui.memory_view_updated = true;
}

}  // namespace korvale::frontend
