/*
 * Gives the beeper a step buffer sized for the host rate and, at each frame's end, turns the
 * buffer's 16-bit output into floats.
 */
#include "spectrum/beeper.hpp"

namespace korvale::spectrum {

void beeper_set_rate(Beeper& beeper, uint32_t clock, uint32_t rate) {
    beeper.buffer = BlipBuffer(rate / 5);
    beeper.buffer.set_rates(clock, rate);
    beeper.samples.clear();
    beeper.scratch.clear();
    // The new buffer integrates from 0, so level restarts there too; later updates add only
    // differences from it.
    beeper.level = 0;
    const int32_t a = beeper.amplitude();
    if (a != 0) {
        beeper.level = a;
        beeper.buffer.add_delta(0, a);
    }
}

void blip_end_frame_to_float(BlipBuffer& buffer, std::vector<int16_t>& scratch, std::vector<float>& out,
                             uint32_t frame_tstates) {
    buffer.end_frame(frame_tstates);
    const uint32_t n = buffer.samples_avail();
    // scratch only grows, so later frames of the same length reuse it.
    if (scratch.size() < n) scratch.resize(n, 0);
    const uint32_t got = buffer.read_samples(std::span(scratch.data(), n));
    out.resize(got);
    for (uint32_t i = 0; i < got; ++i) out[i] = float(scratch[i]) / 32767.0f;
}

std::span<const float> beeper_end_frame(Beeper& beeper, uint32_t frame_tstates) {
    blip_end_frame_to_float(beeper.buffer, beeper.scratch, beeper.samples, frame_tstates);
    return beeper.samples;
}

}  // namespace korvale::spectrum
