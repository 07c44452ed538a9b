/*
 * Turns the byte stream written to the DMA port into register values and commands, and sizes the
 * transfers they describe. Each base byte is kept in reg_temp, and seq walks through the parameter
 * bytes it announces before another base byte is accepted. Commands only set flags such as pending
 * and stop; no byte is moved here. dma_plan then reads the registers, without changing them, to
 * choose sides, count, pace and engine.
 */
#include "next/dma.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace korvale::next {

// Direction and start addresses are sampled here, so changing them later leaves src and dest alone
// until the next load.
void ZxnDma::load() {
    src = dir_a_to_b ? port_a_start : port_b_start;
    dest = dir_a_to_b ? port_b_start : port_a_start;
    counter = 0;
    loaded = true;
}

void ZxnDma::command(uint8_t v) {
    switch (v) {
        case 0x83:
            pending = false;
            stop = true;
            break;
        case 0x87:
            // An enable loads only when nothing is loaded yet; otherwise the transfer starts from
            // wherever src and dest stand.
            if (!loaded) load();
            pending = true;
            break;
        case 0x8B: end_of_block = at_least_one = false; break;
        case 0xA7: read_idx = 0; break;
        case 0xBB: seq = DmaSeq::R6ReadMask; break;
        case 0xBF: read_idx = kStatusDue; break;
        case 0xC3:
            // Only run flags are reset. The start addresses, length, timings and read mask stay as
            // programmed, and with loaded clear the next enable loads them afresh.
            loaded = pending = false;
            stop = end_of_block = true;
            at_least_one = false;
            break;
        case 0xCF: load(); break;
        case 0xD3:
            // Restarts the count but keeps src and dest. Setting loaded stops a following enable
            // from reloading the start addresses.
            counter = 0;
            loaded = true;
            break;
        default: break;
    }
}

void ZxnDma::dma_write_register(uint8_t v) {
    // While parameters are arriving this is their base byte, as reg_temp is replaced only once a
    // new base byte is reached.
    const uint8_t t = reg_temp;
    auto lo = [](uint16_t& w, uint8_t b) { w = uint16_t((w & 0xFF00) | b); };
    auto hi = [](uint16_t& w, uint8_t b) { w = uint16_t((w & 0x00FF) | b << 8); };
    switch (seq) {
        case DmaSeq::Idle: break;
        case DmaSeq::R0PortALo:
            lo(port_a_start, v);
            // Parameters left out of the base byte are skipped. After 0x69 come port A low, length
            // low and length high, and the high byte of port_a_start keeps its old value.
            seq = (t & 0x10) ? DmaSeq::R0PortAHi
                  : (t & 0x20) ? DmaSeq::R0LenLo
                  : (t & 0x40) ? DmaSeq::R0LenHi
                               : DmaSeq::Idle;
            return;
        case DmaSeq::R0PortAHi:
            hi(port_a_start, v);
            seq = (t & 0x20) ? DmaSeq::R0LenLo : (t & 0x40) ? DmaSeq::R0LenHi : DmaSeq::Idle;
            return;
        case DmaSeq::R0LenLo:
            lo(block_len, v);
            seq = (t & 0x40) ? DmaSeq::R0LenHi : DmaSeq::Idle;
            return;
        case DmaSeq::R0LenHi:
            hi(block_len, v);
            seq = DmaSeq::Idle;
            return;
        case DmaSeq::R1Timing:
            port_a_timing = v & 3;
            seq = (v & 0x20) ? DmaSeq::R1Prescaler : DmaSeq::Idle;
            return;
        case DmaSeq::R2Timing:
            port_b_timing = v & 3;
            seq = (v & 0x20) ? DmaSeq::R2Prescaler : DmaSeq::Idle;
            return;
        case DmaSeq::R2Prescaler:
            prescaler = v;
            seq = DmaSeq::Idle;
            return;
        case DmaSeq::R3Mask:
            seq = (t & 0x10) ? DmaSeq::R3Match : DmaSeq::Idle;
            return;
        case DmaSeq::R4PortBLo:
            lo(port_b_start, v);
            seq = (t & 0x08) ? DmaSeq::R4PortBHi : DmaSeq::Idle;
            return;
        case DmaSeq::R4PortBHi:
            hi(port_b_start, v);
            seq = DmaSeq::Idle;
            return;
        case DmaSeq::R6ReadMask:
            read_mask = v & 0x7F;
            // A new mask restarts the read sequence at the status register.
            read_idx = 0;
            seq = DmaSeq::Idle;
            return;
        case DmaSeq::R1Prescaler:  // the port A prescaler is not used
        case DmaSeq::R3Match:      // nor are the match bytes
            seq = DmaSeq::Idle;
            return;
    }

    // A base byte: it selects the register and says which parameter bytes follow.
    reg_temp = v;
    // The low bits decide in order: bits 0-1 nonzero mean WR0, else bit 2 means WR1, else WR2. So
    // 0x14 makes port A incrementing memory, and 0x10 does the same for port B.
    if (!(v & 0x80)) {
        if (v & 3) {  // WR0
            dir_a_to_b = v & 0x04;
            seq = (v & 0x08)   ? DmaSeq::R0PortALo
                  : (v & 0x10) ? DmaSeq::R0PortAHi
                  : (v & 0x20) ? DmaSeq::R0LenLo
                  : (v & 0x40) ? DmaSeq::R0LenHi
                               : DmaSeq::Idle;
        } else if (v & 4) {  // WR1
            port_a_is_io = v & 0x08;
            port_a_mode = (v >> 4) & 3;
            if (v & 0x40) seq = DmaSeq::R1Timing;
        } else {  // WR2
            port_b_is_io = v & 0x08;
            port_b_mode = (v >> 4) & 3;
            if (v & 0x40) seq = DmaSeq::R2Timing;
        }
        return;
    }
    switch (v & 3) {
        case 0:  // WR3
            // The enable takes effect at once, before any mask or match bytes that follow.
            if (v & 0x40) command(0x87);
            if (v & 0x08) seq = DmaSeq::R3Mask;
            else if (v & 0x10) seq = DmaSeq::R3Match;
            break;
        case 1:  // WR4
            mode = (v >> 5) & 3;
            if (v & 0x04) seq = DmaSeq::R4PortBLo;
            else if (v & 0x08) seq = DmaSeq::R4PortBHi;
            break;
        case 2:  // WR5
            // Bits 2 and 6 must be clear for the byte to count: 0xA2 turns auto restart on and
            // 0x82 turns it off.
            if ((v & 0x47) == 0x02) auto_restart = v & 0x20;
            break;
        default:  // WR6
            if (v >= 0x83 && v <= 0xD6) command(v);
            break;
    }
}

std::pair<uint8_t, int> ZxnDma::read_back() const {
    if (read_idx >= kStatusDue) return {status(), 0};
    // The addresses are the ports', whichever way the transfer runs.
    const uint16_t a = dir_a_to_b ? src : dest, b = dir_a_to_b ? dest : src;
    const uint8_t values[7] = {status(),        uint8_t(counter), uint8_t(counter >> 8), uint8_t(a),
                               uint8_t(a >> 8), uint8_t(b),       uint8_t(b >> 8)};
    for (uint8_t k = 0; k < 7; ++k) {
        // The scan starts at read_idx and wraps. With mask 0x06 and read_idx 3 it passes 3, 4, 5,
        // 6 and 0, then gives register 1, the counter's low byte.
        const uint8_t i = uint8_t((read_idx + k) % 7);
        if (read_mask & (1u << i)) return {values[i], i};
    }
    return {status(), -1};
}

void ZxnDma::advance_read() {
    // A due status byte reports register 0, so the sequence resumes at 1. With an empty mask the
    // index is -1 and read_idx stays put.
    const int i = read_back().second;
    if (i >= 0) read_idx = uint8_t((i + 1) % 7);
}

DmaPlan dma_plan(const ZxnDma& dma, uint32_t multiplier, bool mem_wait, bool interrupts_may_break) {
    const DmaSide a{0, dma.port_a_is_io, dma.port_a_mode, dma.port_a_timing};
    const DmaSide b{0, dma.port_b_is_io, dma.port_b_mode, dma.port_b_timing};
    DmaPlan p;
    p.source = dma.dir_a_to_b ? a : b;
    p.destination = dma.dir_a_to_b ? b : a;
    p.source.address = dma.src;
    p.destination.address = dma.dest;
    // Z80-DMA mode counts one byte more than the length; zxnDMA mode moves at least one.
    p.count = dma.zxn_mode ? std::max<uint32_t>(dma.block_len, 1) : uint32_t(dma.block_len) + 1;
    p.rw_cost = dma_timing_cycles(p.source.timing) + dma_timing_cycles(p.destination.timing);
    // At 28 MHz the SRAM's read wait lengthens a memory read by a cycle.
    if (multiplier == 8 && mem_wait && !p.source.is_io) ++p.rw_cost;
    // The prescaler counts in base-clock units: 55 gives 220 CPU cycles at multiplier 1 and 1,760
    // at 8, both 220 frame T-states. A byte can't be paced faster than its own two accesses, so
    // rw_cost is the floor.
    p.period_cpu = std::max(uint32_t(dma.prescaler) * 4 * multiplier, p.rw_cost);
    p.period_frame = std::max<uint32_t>(1, p.period_cpu / multiplier);
    // Auto restart streams in any mode, while a prescaler does so only in byte or burst mode. A
    // prescaled continuous transfer goes to one of the other two engines.
    if (dma.auto_restart || (dma.prescaler != 0 && (dma.mode == 0 || dma.mode == 2))) p.engine = DmaEngine::Streamed;
    else if (interrupts_may_break) p.engine = DmaEngine::Held;
    else p.engine = DmaEngine::Immediate;
    return p;
}

void DmaLog::add(const DmaLogEntry& e) {
    // A full log drops down to 63 entries, leaving room for the new one.
    if (entries.size() >= kCapacity) entries.erase(entries.begin(), entries.end() - (kCapacity - 1));
    entries.push_back(e);
}

std::string dma_log_text(std::span<const DmaLogEntry> log) {
    std::string out = "I/O-dest ports seen: ";
    std::vector<uint8_t> seen;
    for (const DmaLogEntry& e : log) {
        // Ports are told apart by their low byte alone, so destinations 0x243B and 0x253B are
        // listed once, as $3B.
        const uint8_t port = uint8_t(e.dest);
        if (!e.dest_io || std::find(seen.begin(), seen.end(), port) != seen.end()) continue;
        out += fmt::format("{}${:02X}", seen.empty() ? "" : " ", port);
        seen.push_back(port);
    }
    out += "\nrecent transfers (src[mode] dest[mode] count), newest last:\n";
    static constexpr const char* kKinds[4] = {"mem->mem", "mem->IO ", "IO->mem ", "IO->IO  "};
    auto mode = [](uint8_t m) { return m == 1 ? "inc" : m == 0 ? "dec" : "fix"; };
    for (const DmaLogEntry& e : log.subspan(log.size() > 24 ? log.size() - 24 : 0))
        out += fmt::format("  {} {:04X}[{}]->{:04X}[{}] count={}\n", kKinds[e.src_io * 2 + e.dest_io], e.src,
                           mode(e.src_mode), e.dest, mode(e.dest_mode), e.count);
    return out;
}

}  // namespace korvale::next
