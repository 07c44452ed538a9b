/*
 * Resumes the machine towards an address with a one-shot breakpoint, and works out where a step
 * over has to stop. run_to records the id in the session's temporary set, which
 * drain_temporary_breakpoints later empties, removing each id from target and session.
 * step_over_target changes nothing and only supplies an address.
 */
#include "debug_service/run_to.hpp"

#include "base/text.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/disassembler.hpp"
#include "debugger/session.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service {

Result<uint16_t> run_to(CommandContext& ctx, uint16_t address, std::string label) {
    // A failure returns here, before the session is touched, so the machine stays paused.
    const uint16_t id = TRY(ctx.target.add_breakpoint(debugger::pc_spec(address)));
    ctx.target.set_breakpoints_armed(true);
    ctx.session.set_description(id, address, std::move(label));
    ctx.session.temporary_breakpoints.insert(id);
    ctx.session.stop_reason.clear();
    ctx.session.paused = false;
    return id;
}

void remove_everywhere(debugger::DebugTarget& target, debugger::DebugSession& session, uint16_t id) {
    target.remove_breakpoint(id);
    session.forget(id);
}

void drain_temporary_breakpoints(debugger::DebugTarget& target, debugger::DebugSession& session) {
    for (const uint16_t id : session.take_temporary_breakpoints()) remove_everywhere(target, session, id);
}

std::optional<uint16_t> step_over_target(const machines::Machine& machine, uint16_t pc) {
    const auto rows = machine.disassemble(pc, 1);
    if (rows.empty()) return std::nullopt;
    static constexpr std::string_view stepped_over[] = {"CALL", "RST",  "DJNZ", "LDIR", "LDDR", "CPIR",
                                                        "CPDR", "INIR", "INDR", "OTIR", "OTDR"};
    const std::string upper = text::to_upper(rows.front().text);
    bool over = false;
    // Comparing only the start lets operands follow, so "CALL NZ,$9000" counts as well.
    for (auto m : stepped_over) over = over || upper.starts_with(m);
    if (!over) return std::nullopt;
    // Four bytes hold the longest Z80 instruction.
    const std::vector<uint8_t> bytes = machine.read_memory(pc, 4);
    const auto line = debugger::disassemble(bytes, machine.kind() == machines::MachineKind::SpectrumNext);
    // The sum wraps at 64 KiB: a three-byte CALL at 0xFFFE gives 0x0001.
    return uint16_t(pc + line.length);
}

}  // namespace korvale::debug_service
