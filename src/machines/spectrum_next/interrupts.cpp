// The Next's interrupt sources (the line interrupt, the ULA frame interrupt, the CTC),
// the INT input they drive as a pulse or through the hardware IM2 daisy chain, and the
// bookkeeping when the CPU takes one.
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// Event sources: what the on_interrupt hook reports.
constexpr uint8_t kSourceUla = 0, kSourceCtc = 1, kSourceLine = 2;

}  // namespace

// Works out the level and edge of each source after the beam has moved, then the INT input from
// them. The levels line_condition, ula_request and source_active stay set for im2_step and
// im2_collect_requests; the edges serve this call alone. prev_int is written last because both the
// line counter and the pulse compare against the previous sample.
void SpectrumNext::sample_interrupts_full() {
    const spectrum::VideoTiming& t = ula.timing;
    // The beam may cross the interrupt point without stopping in its window, also when
    // the frame wraps during the step.
    const uint32_t line = uint32_t(t.hc_max) + 1;
    const uint32_t p = uint32_t(ula.vc) * line + ula.hc, a = ula.last_advance_from;
    const uint32_t i = uint32_t(t.int_vc) * line + t.int_hc;
    line_condition = (map.nextreg.regs[0x22] & 2) && line_interrupt_active();
    // The step covers the positions after a, up to and including p. With a = 100 and p = 150, i =
    // 150 counts and i = 100 does not, so adjoining steps do not both count it. After a wrap, say
    // a = 9000 and p = 40, i counts when it is at most 40 or above 9000.
    const bool crossed = p >= a ? (a < i && i <= p) : (i <= p || i > a);
    const bool ula_on = !(port_ff & 0x40);
    ula_request = ula_on && (crossed || (ula.vc == t.int_vc && ula.hc >= t.int_hc && ula.hc < t.int_hc + 32));
    const bool ula_edge = ula_on && crossed;

    bool ctc_edge = false;
    // Each channel's edge is taken and cleared; |= does not short-circuit, so no channel keeps an
    // old edge for the next sample.
    for (next::CtcChannel& c : ctc.channel) ctc_edge |= std::exchange(c.request_edge, false);
    source_active = line_condition || ula_request || ctc.requesting_channel() >= 0;
    interrupts_raised[0] += line_condition && !prev_int;
    interrupts_raised[1] += ula_edge;
    interrupts_raised[2] += ctc_edge;

    const bool daisy = im2_daisy && im2_mode;
    if (!daisy && im2.active_mask) {
        // Hardware IM2 turned off: the chain goes back to S0 at once, keeping its status.
        next::Im2BusSignals bus;
        bus.cpu_im2 = cpu_im == 2;
        next::im2_update(im2, im2_collect_requests(), bus, 0);
        im2_quiet = true;
    }
    if (daisy && cpu_im == 2) {
        // INT follows the first busy device alone: when that one is in a state other than Req,
        // int_active is false whatever waits behind it.
        const int busy = next::im2_first_busy(im2);
        int_active = busy >= 0 && im2.device[busy].state == next::Im2State::Req;
    } else {
        // With the daisy chain on but the CPU outside IM 2, only the ULA edge starts a pulse. A
        // new edge restarts the hold at its full length: timing 2 or 4 gives 36, timing 3 gives
        // 32.
        const bool start = daisy ? ula_edge : ula_edge || (line_condition && !prev_int) || ctc_edge;
        if (start) int_hold = ((timing_in_force & 4) || (timing_in_force & 3) == 2) ? 36 : 32;
        int_active = int_hold > 0;
    }
    prev_int = line_condition;
}

next::Im2Requests SpectrumNext::im2_collect_requests() const {
    const auto& regs = map.nextreg.regs;
    next::Im2Requests r;
    // line_condition and ula_request already include their enable bits, so req and enable go up
    // together.
    auto request = [&r](uint8_t at, bool dma) {
        r.device[at].req = r.device[at].enable = true;
        r.device[at].dma_int_enable = dma;
        r.mask = uint16_t(r.mask | 1u << at);
    };
    if (line_condition) request(next::kIm2Line, regs[0xCC] & 2);
    for (uint8_t n = 0; n < 4; ++n) r.device[next::kIm2CtcFirst + n].dma_int_enable = (regs[0xCD] >> n) & 1;
    if (const int c = ctc.requesting_channel(); c >= 0)
        request(uint8_t(next::kIm2CtcFirst + c), (regs[0xCD] >> c) & 1);
    if (ula_request) request(next::kIm2Ula, regs[0xCC] & 1);
    return r;
}

void SpectrumNext::im2_step(bool cpu_im2, bool cycle_a, bool cycle_b) {
    // An idle chain with nothing requesting stays as it is: skip the update.
    if (im2_quiet && !source_active && !im2_reti_seen) {
        ++im2_steps[1];
        return;
    }
    ++im2_steps[0];
    im2_busy_steps[0] += !im2_quiet;
    im2_busy_steps[1] += source_active;
    next::Im2BusSignals bus;
    bus.cpu_im2 = cpu_im2;
    bus.hw_im2 = true;
    bus.cycle_a = cycle_a;
    bus.cycle_b = cycle_b;
    bus.reti_seen = std::exchange(im2_reti_seen, false);
    const next::Im2Requests r = im2_collect_requests();
    next::im2_update(im2, r, bus, r.mask);
    im2_quiet = next::im2_chain_idle(im2);
}

// Settles which source the CPU has just accepted. busy is -2 when the daisy chain is not in
// charge; then a requesting CTC channel wins over the line interrupt, and the ULA is what remains.
// With the chain in charge its first busy device decides, unless that one is already in service.
void SpectrumNext::accept_interrupt(uint16_t pc, uint16_t sp) {
    uint8_t source = kSourceUla, position = next::kIm2Ula;
    const int channel = ctc.requesting_channel();
    const int busy = im2_daisy && im2_mode && cpu_im == 2 ? next::im2_first_busy(im2) : -2;
    if (busy >= 0 && im2.device[busy].state != next::Im2State::Isr) {
        position = uint8_t(busy);
        source = position == next::kIm2Line ? kSourceLine
                 : position >= next::kIm2CtcFirst && position < next::kIm2CtcFirst + 4 ? kSourceCtc
                                                                                      : kSourceUla;
    } else if (channel >= 0) {
        source = kSourceCtc, position = uint8_t(next::kIm2CtcFirst + channel);
    } else if (busy == -2 && line_condition) {
        source = kSourceLine, position = next::kIm2Line;
    }
    if (source == kSourceCtc && channel >= 0) {
        ctc.channel[channel].int_pending = false;
        ctc.channel[channel].int_in_service = true;
    }
    const uint8_t base = map.nextreg.regs[0xC0] & 0xE0;
    // With 0xA3 in NextREG 0xC0 the base is 0xA0, and position 3 gives vector 0xA6.
    ack_vector = im2_mode ? uint8_t(base | position * 2) : 0xFF;
    if (hook_mask & hook::on_interrupt) {
        ScriptEvent e(ScriptEventKind::Interrupt);
        e.put8(1, source).put8(2, ack_vector).put8(3, im2_mode).put16(4, pc).put16(6, sp);
        e.put16(8, next::render_line(frame_ts, ula.timing, timing_in_force, hz60));
        e.put16(12, uint16_t(frame_ts)).put16(14, uint16_t(frame_ts >> 16));
        events.push_back(e);
    }
    interrupt_taken = true;
}

void SpectrumNext::interrupt_reti() {
    quiet_break = true;
    ctc.reti();
    // Only noted here: the chain is shown the RETI at the next im2_step, which clears the flag.
    if (im2_chain_in_use()) im2_reti_seen = true;
    if (hook_mask & hook::on_interrupt)
        events.push_back(ScriptEvent(ScriptEventKind::Reti).put16(4, last_fetch).put16(6, event_line()));
}

}  // namespace korvale::machines::spectrum_next
