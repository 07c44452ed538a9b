// The copper in the time advance: the lines the beam finished during a step each get a
// run at their last position, then the current line gets one at the beam.
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {

void SpectrumNext::copper_catch_up(uint32_t base_t, uint32_t clock) {
    const spectrum::VideoTiming& t = ula.timing;
    const uint32_t lines = uint32_t(t.vc_max) + 1;
    // A stopped copper follows the beam without running, so that starting it later does
    // not replay the lines it missed; so does one that has run no line since a reset.
    if (copper.mode == 0 || copper_last_vc >= lines) {
        copper_last_vc = ula.vc;
        if (copper.mode == 0) return;
    }
    const uint32_t run_from = uint32_t(t.min_hactive) - 12;
    const uint32_t line_clocks = uint32_t(t.hc_max) + 1;
    const uint16_t x = uint16_t(ula.hc >= run_from ? ula.hc - run_from : ula.hc + line_clocks - run_from);
    // Within one raster line a WAIT the beam has not met holds the copper as it is: the
    // run below would return at once. The two copper lines a raster line shows are
    // cached, as working them out costs as much as that run.
    if (copper_last_vc == ula.vc && !copper.dout_pending && beam_ahead == 0) {
        const uint16_t op = copper.instruction(copper.exec_addr);
        if (op & 0x8000) {
            const uint32_t key = uint32_t(ula.vc) | uint32_t(t.vc_max) << 9 | uint32_t(map.nextreg.regs[0x64]) << 18 |
                                 uint32_t(timing_in_force & 7) << 26 | uint32_t(hz60) << 29;
            if (copper_lines.key != key) copper_lines = {key, video_line_at(ula.vc, 0), video_line_at(ula.vc, 0xFFFF)};
            const uint16_t line_now = ula.hc < t.min_hactive - 12 ? copper_lines.early : copper_lines.late;
            if (!next::Copper::wait_met(op, line_now, x)) return;
        }
    }
    uint32_t budget = base_t > UINT32_MAX / 8 ? UINT32_MAX : 8 * base_t;
    const uint32_t step_ts = frame_ts, step_event = event_clock;
    const uint32_t line_t = next::line_t_states(t);

    uint32_t vc = copper_last_vc;
    for (uint32_t n = 0; n < lines && vc != ula.vc; ++n) {
        frame_ts = event_clock = (vc + 1) * line_t - 1;
        copper.copper_execute(video_line_at(uint16_t(vc), t.hc_max), t.hc_max, budget,
                              [this](uint8_t r, uint8_t v) { nextreg_write(r, v); });
        vc = vc + 1 == lines ? 0 : vc + 1;
        if (copper.mode == 3 && video_line_at(uint16_t(vc), t.hc_max) == 0) {
            copper.exec_addr = 0;
            copper.dout_pending = false;
        }
    }
    frame_ts = event_clock = clock;
    copper.copper_execute(active_video_line(), x, budget, [this](uint8_t r, uint8_t v) { nextreg_write(r, v); });
    copper_last_vc = ula.vc;
    frame_ts = step_ts;
    event_clock = step_event;
}

}  // namespace korvale::machines::spectrum_next
