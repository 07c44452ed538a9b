// The zxnDMA on the Next's bus: the port it is programmed through, the start of a
// transfer, and the three engines that move its bytes. Every byte is a real read and a
// real write through the memory map and the port decodes, stamped with the frame
// T-state at which it is due, so that what it changes in the picture or a device lands
// where the hardware would put it.
#include <algorithm>

#include "machines/spectrum_next/bus.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// The on_dma event at the start (the first addresses) or the end (one past the last).
void dma_event(SpectrumNext& m, const next::DmaLogEntry& e, uint8_t prescaler, bool start) {
    if (!(m.hook_mask & hook::on_dma)) return;
    ScriptEvent ev(ScriptEventKind::Dma);
    ev.put8(1, e.src_mode).put8(2, e.dest_mode).put8(3, prescaler).put8(4, uint8_t(m.sprites.mirror_sprite & 0x7F));
    ev.put8(5, start).put8(6, e.src_io).put8(7, e.dest_io).put16(8, e.src).put16(10, e.dest);
    ev.put16(12, uint16_t(m.sprites.pattern_index & 0x3FFF)).put16(14, m.last_fetch);
    ev.put16(16, compositor_beam_line(m)).put16(20, uint16_t(e.count)).put16(22, uint16_t(e.count >> 16));
    m.events.push_back(ev);
}

// One byte from `s` to `d`, each a port or memory. A nested enable of the DMA waits for
// the byte to finish rather than starting a transfer inside this one.
void dma_move_byte(SpectrumNext& m, uint16_t s, bool s_io, uint16_t d, bool d_io) {
    const bool outer = !m.dma_moving;
    m.dma_moving = true;
    // Each byte finds the map as the one before it (or a copper write) left it.
    if (m.map.view_dirty) m.map.refresh_overlay_flag();
    const uint8_t v = s_io ? m.port_read(s) : m.map.read(s);
    if (m.map.view_dirty) m.map.refresh_overlay_flag();
    if (d_io) m.next_io_write(d, v);
    else m.memory_write(d, v);
    if (outer) m.dma_moving = false;
}

// A block moved: the register file shows it, with the addresses one past the last byte.
// The status's byte-moved bit belongs to a block under way: a finished one leaves it clear.
void dma_end_of_block(SpectrumNext& m, const next::DmaLogEntry& e, uint8_t prescaler) {
    next::ZxnDma& r = m.dma;
    r.counter = r.block_len;
    r.end_of_block = true;
    r.at_least_one = false;
    r.loaded = false;
    r.src = e.src;
    r.dest = e.dest;
    dma_event(m, e, prescaler, false);
}

}  // namespace

void SpectrumNext::dma_port_write(uint8_t lo, uint8_t v) {
    dma.zxn_mode = lo == 0x6B;
    dma.dma_write_register(v);
    if (dma.stop) {
        dma.stop = false;
        dma_stream.active = false;
    }
    dma_burst_step();
}

uint8_t SpectrumNext::dma_port_value() const {
    if (!dma_stream.active) return dma.read_back().first;
    next::ZxnDma live = dma;
    live.src = dma_stream.src;
    live.dest = dma_stream.dest;
    live.counter = uint16_t(dma_stream.block_bytes - std::min(dma_stream.remaining, dma_stream.block_bytes));
    return live.read_back().first;
}

void SpectrumNext::dma_read_effect(bool zxn_port) {
    dma.zxn_mode = zxn_port;
    if (dma_stream.active) {
        dma.src = dma_stream.src;
        dma.dest = dma_stream.dest;
        dma.counter = uint16_t(dma_stream.block_bytes - std::min(dma_stream.remaining, dma_stream.block_bytes));
    }
    dma.advance_read();
}

bool SpectrumNext::dma_interrupt_breaks_in() const {
    const auto& r = map.nextreg.regs;
    if (!(r[0xCC] & 3) && !(r[0xCD] & 0x0F)) return false;
    next::Im2BusSignals bus;
    bus.cpu_im2 = cpu_im == 2;
    bus.hw_im2 = im2_chain_in_use();
    return next::im2_chain_status(im2, im2_collect_requests(), bus).dma_interrupt;
}

void SpectrumNext::dma_burst_step() {
    // An enable written by the DMA's own bytes starts its transfer once the running one
    // has let go of the bus (dma_step_first), so a transfer cannot restart itself
    // without end inside a port write.
    if (!dma.pending || dma_moving) return;
    dma.pending = false;
    const auto& r = map.nextreg.regs;
    const next::DmaPlan p = next::dma_plan(dma, speed_multiplier, mem_wait, (r[0xCC] & 3) || (r[0xCD] & 0x0F));
    const next::DmaSide &s = p.source, &d = p.destination;
    const next::DmaLogEntry started{p.count, s.address, d.address, s.is_io, d.is_io, s.mode, d.mode};
    dma_log.add(started);
    dma_event(*this, started, dma.prescaler, true);
    // The DMA runs one transfer at a time.
    dma_stream.active = dma_held.active = false;

    const next::DmaTransfer block{true, s.address, d.address, s.is_io, d.is_io, s.mode, d.mode,
                                  p.count, p.count,  s.address, d.address};
    switch (p.engine) {
        case next::DmaEngine::Streamed:
            dma_stream = next::DmaStream{block, dma.auto_restart, frame_ts, p.period_frame, p.rw_cost, dma.prescaler};
            return;
        case next::DmaEngine::Held: dma_held = next::DmaHeld{block, p.period_cpu, dma.prescaler}; return;
        case next::DmaEngine::Immediate: break;
    }
    // The whole block at once, each byte at its own time; the CPU pays for it.
    dma_stolen_t_states += p.count * p.period_cpu;
    const uint32_t t0 = frame_ts, step_event = event_clock;
    uint16_t a = s.address, b = d.address;
    // Only the byte times move on: the raster and the AY's count stand at the step's
    // start, as the plain step leaves them until its end advances them by the whole
    // step, the stolen time with it. A lazy raster brought up to a later byte's time
    // here would stand past that end.
    raster_sync();
    const bool lazy = std::exchange(raster_lazy, false);
    for (uint32_t i = 0; i < p.count; ++i) {
        frame_ts = event_clock = t0 + i * p.period_frame;
        dma_move_byte(*this, a, s.is_io, b, d.is_io);
        a = next::dma_step_address(a, s.mode);
        b = next::dma_step_address(b, d.mode);
    }
    raster_lazy = lazy;
    frame_ts = t0;
    event_clock = step_event;
    dma_end_of_block(*this, {p.count, a, b, s.is_io, d.is_io, s.mode, d.mode}, dma.prescaler);
}

uint32_t SpectrumNext::dma_step_first(uint32_t& clock) {
    // What the flag says now belongs to the frame the last step closed.
    ula.frame_complete = false;
    if (dma.pending && !dma_stream.active && !dma_held.active) {
        frame_ts = event_clock = clock;
        dma_burst_step();
    }
    return dma_held.active ? dma_burst_loop(clock) : 0;
}

void SpectrumNext::dma_run(uint32_t t) {
    next::DmaStream& st = dma_stream;
    if (!st.active || t < st.next_due) return;
    // An interrupt that may break in holds the transfer while it is pending; the bytes
    // it held back are not made up afterwards.
    if (dma_interrupt_breaks_in()) {
        st.next_due = t;
        return;
    }
    // A tiny auto-restart block far behind its time must not hold the step for long.
    uint32_t allowance = std::max<uint32_t>(2 * st.block_bytes, 1);
    const uint32_t step_ts = frame_ts, step_event = event_clock;
    while (st.active && t >= st.next_due && allowance > 0) {
        --allowance;
        dma_stolen_t_states += st.rw_cost;
        const auto [s, d] = st.take_addresses();
        const uint32_t due = st.next_due;
        st.next_due += st.period;
        bool finished = false;
        if (--st.remaining == 0) {
            if (st.auto_restart) {
                st.src = st.start_src;
                st.dest = st.start_dest;
                st.remaining = st.block_bytes;
            } else {
                st.active = false;
                finished = true;
            }
        }
        frame_ts = event_clock = due;
        dma_move_byte(*this, s, st.src_io, d, st.dest_io);
        dma.at_least_one = true;
        if (finished) dma_end_of_block(*this, st.ended(), st.prescaler);
    }
    frame_ts = step_ts;
    event_clock = step_event;
}

uint32_t SpectrumNext::dma_burst_loop(uint32_t& clock) {
    // The core is rebuilt from its registers at every step, so a burst between two
    // instructions leaves no bus cycle of the CPU half done.
    next::DmaHeld& h = dma_held;
    uint32_t total = 0;
    while (h.active && !ula.frame_complete) {
        // The interrupt sources and the daisy chain go on while the CPU waits; the chain
        // also takes a RETI the CPU has just run before the DMA looks at it.
        sample_interrupts();
        if (im2_chain_in_use()) im2_step(cpu_im == 2, true, true);
        if (dma_interrupt_breaks_in()) break;
        frame_ts = event_clock = clock;
        const auto [s, d] = h.take_addresses();
        const uint32_t period = h.period_cpu;
        dma_move_byte(*this, s, h.src_io, d, h.dest_io);
        dma.at_least_one = true;
        if (--h.remaining == 0) {
            h.active = false;
            dma_end_of_block(*this, h.ended(), h.prescaler);
        }
        cpu_t_total += period;
        total += period;
        int_hold = int_hold > period ? int_hold - period : 0;
        tick_devices(period, clock);
    }
    return total;
}

std::string SpectrumNext::dma_log_text() const { return next::dma_log_text(dma_log.entries); }

}  // namespace korvale::machines::spectrum_next
