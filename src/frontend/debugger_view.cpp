#include "frontend/debugger_view.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/sld.hpp"
#include "debug_service/hdp/structured/status.hpp"

namespace korvale::frontend {

void refresh_debug_view(UiShared& ui, const machines::Machine& m) {
    ui.registers = m.registers();
    ui.disassembly = m.disassemble(ui.disassembly_anchor.value_or(ui.registers.pc), kDebugViewLines);
    const std::vector<uint8_t> bytes = m.read_memory(ui.memory_view_address, uint16_t(ui.memory_view.size()));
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
    ui.disassembly_anchor.reset();
    refresh_debug_view(ui, m);
}

void publish_breakpoint_list(UiShared& ui, const debugger::DebugSession& session) {
    ui.breakpoint_list.clear();
    for (auto& [id, address, label] : debugger::collect_sorted_by_id(session.descriptions))
        ui.breakpoint_list.push_back(BreakpointRow{std::move(label), address, id});
    ui.memory_view_updated = true;
}

std::optional<std::string> source_position(const machines::Machine& m, uint16_t address) {
    const debugger::Symbols* sld = m.sld();
    if (!sld) return std::nullopt;
    const std::optional<uint8_t> page = debug_service::hdp::structured::ram_page_at(m, address);
    const std::optional<debugger::SourcePos> pos = page ? sld->source_at_page(*page, address) : sld->source_at(address);
    if (!pos) return std::nullopt;
    return fmt::format("{}:{}", pos->file, pos->line);
}

std::string paused_at(const machines::Machine& machine, uint16_t pc) {
    if (std::optional<std::string> source = source_position(machine, pc))
        return fmt::format("paused at ${:04X} {}", pc, *source);
    return fmt::format("paused at ${:04X}", pc);
}

}  // namespace korvale::frontend
