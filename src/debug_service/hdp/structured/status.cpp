/*
 * Gathers the present state of a machine and its session into one JSON object, changing neither.
 * structured_status_json takes the registers, looks up the page in each memory slot and the board,
 * then adds the session's control, run and stop state. What does not apply is written as null, so
 * a client finds the same members each time. board_name and source_object_json are shared with the
 * typed views, which keeps names and positions alike in both.
 */
#include "debug_service/hdp/structured/status.hpp"

#include <unistd.h>

#include "debugger/debug_access.hpp"
#include "debug_service/hdp/json_fragments.hpp"
#include "debug_service/positions.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service::hdp::structured {

namespace {

struct Board {
    const char* name;
    uint32_t issue;
};

// Codes 0 and 1 are the same board. A code above 3 gives none, and then board, board_issue and
// core_version are null together.
std::optional<Board> board_of(uint8_t board) {
    switch (board) {
        case 0:
        case 1: return Board{"ks1", 2};
        case 2: return Board{"ks2", 4};
        case 3: return Board{"ks3", 5};
        default: return std::nullopt;
    }
}

// The emulated core's version 3.2.4, as the Next itself prints it.
constexpr const char* kCoreVersion = "3.02.04";

json registers_json(const machines::RegisterSnapshot& r) {
    json o = json::object();
    o["af"] = r.af, o["bc"] = r.bc, o["de"] = r.de, o["hl"] = r.hl;
    o["af2"] = r.af_alt, o["bc2"] = r.bc_alt, o["de2"] = r.de_alt, o["hl2"] = r.hl_alt;
    o["i"] = r.i, o["r"] = r.r, o["im"] = r.im;
    // Bit 0 is iff1 and bit 1 is iff2: both on give 3, and iff2 alone gives 2, as on a Z80 that
    // took a non-maskable interrupt with interrupts enabled.
    o["iff"] = (r.iff1 ? 1 : 0) | (r.iff2 ? 2 : 0);
    o["ix"] = r.ix, o["iy"] = r.iy, o["pc"] = r.pc, o["sp"] = r.sp;
    return o;
}

json stop_source_json(const machines::Machine& machine, uint16_t pc) {
    const debugger::Symbols* sld = machine.sld();
    if (!sld) return nullptr;
    const auto page = ram_page_at(machine, pc);
    // Different pages can appear at the same address with different code in them, so the page is
    // used when there is one; otherwise the address alone must do.
    const auto pos = page ? sld->source_at_page(*page, pc) : sld->source_at(pc);
    return pos ? source_object_json(*pos) : json(nullptr);
}

}  // namespace

std::optional<std::string_view> board_name(uint8_t code) {
    const auto board = board_of(code);
    if (!board) return std::nullopt;
    // The name is a string literal, so the view outlives the local Board.
    return board->name;
}

json source_object_json(const debugger::SourcePos& pos) {
    json o = json::object();
    o["column"] = json_opt_pair(pos.columns);
    o["file"] = json_string_value(pos.file);
    json_put_u32(o, "line", pos.line);
    return o;
}

json structured_status_json(const machines::Machine& machine, const debugger::DebugSession& session) {
    // One snapshot serves the registers and the stop, so the two never disagree.
    const machines::RegisterSnapshot regs = machine.registers();
    json o = json::object();

    std::array<std::optional<uint8_t>, 8> slots;
    // Slots are 0x2000 bytes: k = 0 asks at 0x0000, k = 7 at 0xE000, which still fits 16 bits. A
    // slot where ram_page_at finds nothing stays empty.
    for (uint32_t k = 0; k < slots.size(); ++k) slots[k] = ram_page_at(machine, uint16_t(k * 0x2000));
    o["banks"] = json_slots_array(slots);

    const auto board = board_of(machine.next_machine_type());
    o["board"] = board ? json(board->name) : json(nullptr);
    o["board_issue"] = board ? json(board->issue) : json(nullptr);
    o["core_version"] = board ? json(kCoreVersion) : json(nullptr);

    json_put_opt_string(o, "controller", session.control.owner);
    json_put_u32(o, "frame", machine.frame_count());
    o["frame_run"] = frame_run_json(session.bounded_run);
    o["machine"] = json_string_value(machines::machine_id(machine.kind()));
    o["machine_switch"] = machine_switch_json(session.machine_switch);
    o["paused"] = session.paused;
    const auto physical = physical_memory_json(machine);
    o["physical_memory"] = physical ? *physical : json(nullptr);
    o["process_id"] = uint64_t(::getpid());
    json_put_u32(o, "protocol", kStatusProtocol);
    o["registers"] = registers_json(regs);

    // While the machine runs, stop is null, so a reason the session may still hold from an earlier
    // stop is not reported as current.
    if (session.paused) {
        json stop = json::object();
        stop["pc"] = regs.pc;
        stop["reason"] = json_string_value(session.stop_reason);
        stop["source"] = stop_source_json(machine, regs.pc);
        o["stop"] = std::move(stop);
    } else {
        o["stop"] = nullptr;
    }
    return o;
}

}  // namespace korvale::debug_service::hdp::structured
