// The copper in the time advance: the lines the beam finished during a step each get a
// run at their last position, then the current line gets one at the beam.
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {

const SpectrumNext::CopperLines& SpectrumNext::copper_lines_now() {
    // Working the two lines out costs as much as a run, so they are kept per raster line.
    const spectrum::VideoTiming& t = ula.timing;
    const uint32_t key = uint32_t(ula.vc) | uint32_t(t.vc_max) << 9 | uint32_t(map.nextreg.regs[0x64]) << 18 |
                         uint32_t(timing_in_force & 7) << 26 | uint32_t(hz60) << 29;
    if (copper_lines.key != key) copper_lines = {key, video_line_at(ula.vc, 0), video_line_at(ula.vc, 0xFFFF)};
    return copper_lines;
}

void SpectrumNext::copper_set_due() {
    copper_due = 0;
    if (copper.mode == 0 || copper.mode != copper.prev_mode || copper.dout_pending) return;
    const uint16_t op = copper.instruction(copper.exec_addr);
    if (!(op & 0x8000)) return;
    // A run at the beam on this raster line meets the WAIT where its line is the one shown
    // and the position has reached its column: before the switch point the line is the
    // early one and the position counts from the previous switch point, after it the
    // late one from this. A new raster line first runs the lines it finished.
    const spectrum::VideoTiming& t = ula.timing;
    const CopperLines& lines = copper_lines_now();
    const uint32_t wait_line = op & 0x1FF, wait_x = ((op >> 9) & 0x3F) * 8 + 12;
    const uint32_t line_clocks = uint32_t(t.hc_max) + 1, switch_at = uint32_t(t.min_hactive) - 12;
    uint32_t hc = line_clocks;
    if (lines.early == wait_line) {
        const uint32_t from = switch_at + wait_x > line_clocks ? switch_at + wait_x - line_clocks : 0;
        if (from < switch_at) hc = from;
    }
    if (lines.late == wait_line && switch_at + wait_x <= t.hc_max) hc = std::min(hc, switch_at + wait_x);
    copper_due = hc < line_clocks ? uint32_t(ula.vc) << 16 | hc : (uint32_t(ula.vc) + 1) << 16;
}

void SpectrumNext::copper_run(uint32_t base_t, uint32_t clock) {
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
    // run below would return at once.
    if (copper_last_vc == ula.vc && !copper.dout_pending && beam_ahead == 0) {
        const uint16_t op = copper.instruction(copper.exec_addr);
        if (op & 0x8000) {
            const CopperLines& cl = copper_lines_now();
            const uint16_t line_now = ula.hc < t.min_hactive - 12 ? cl.early : cl.late;
            if (!next::Copper::wait_met(op, line_now, x)) {
                copper_set_due();
                return;
            }
        }
    }
    uint32_t budget = base_t > UINT32_MAX / 8 ? UINT32_MAX : 8 * base_t;
    const uint32_t step_ts = frame_ts, step_event = event_clock;
    const uint32_t line_t = next::line_t_states(t);

    // A MOVE to a register whose write shows from the pixel the beam is at tells the
    // picture where it lands, in pixel clocks of the raster from the frame's start:
    // `from` is where the run's copper line begins, and the copper counts quarters of a
    // clock along it.
    const auto writes_from = [this](int64_t from) {
        return [this, from](uint8_t r, uint8_t v, int64_t at) {
            if (compositor_shows_at_pixel(r)) compositor_write_at(*this, from + (at >> 2), r, v);
            nextreg_write(r, v);
        };
    };
    const int64_t line_start = int64_t(t.min_hactive) - 12;

    uint32_t vc = copper_last_vc;
    for (uint32_t n = 0; n < lines && vc != ula.vc; ++n) {
        frame_ts = event_clock = (vc + 1) * line_t - 1;
        copper.copper_execute(video_line_at(uint16_t(vc), t.hc_max), t.hc_max, budget,
                              writes_from(int64_t(vc) * line_clocks + line_start));
        vc = vc + 1 == lines ? 0 : vc + 1;
        if (copper.mode == 3 && video_line_at(uint16_t(vc), t.hc_max) == 0) {
            copper.exec_addr = 0;
            copper.dout_pending = false;
        }
    }
    frame_ts = event_clock = clock;
    copper.copper_execute(active_video_line(), x, budget, writes_from(int64_t(raster_position()) - x));
    copper_last_vc = ula.vc;
    frame_ts = step_ts;
    event_clock = step_event;
    copper_set_due();
}

}  // namespace korvale::machines::spectrum_next
