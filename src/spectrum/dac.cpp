/*
 * Turns byte writes to four channels into level steps on a left and a right BlipBuffer, adding
 * only the change from the amplitude each side last had.
 */
#include "spectrum/dac.hpp"

#include "spectrum/beeper.hpp"

namespace korvale::spectrum {

namespace {
// Sets the remembered amplitudes without adding a step; the next dac_write measures its change
// from them.
void recompute(Dac& d) {
    d.left_level = Dac::side_amplitude(d.levels[0], d.levels[1]);
    d.right_level = Dac::side_amplitude(d.levels[2], d.levels[3]);
}
}  // namespace

Dac dac_new(uint32_t clock, uint32_t rate) {
    Dac d;
    dac_set_rates(d, clock, rate);
    // The default bytes of 0x80 also give (128 + 128) * 60 - 15,360 = 0.
    d.left_level = d.right_level = 0;
    return d;
}

void dac_set_rates(Dac& d, uint32_t clock, uint32_t rate) {
    d.clock_rate = clock;
    d.sample_rate = rate;
    d.left = BlipBuffer(dac_buffer_capacity(rate));
    d.right = BlipBuffer(dac_buffer_capacity(rate));
    d.left.set_rates(clock, rate);
    d.right.set_rates(clock, rate);
    recompute(d);
}

Dac dac_restore(uint32_t clock, uint32_t rate, const std::array<uint8_t, 4>& levels) {
    Dac d = dac_new(clock, rate);
    d.levels = levels;
    recompute(d);
    return d;
}

void dac_write(Dac& d, uint32_t time, uint8_t channel, uint8_t value) {
    // Channel numbers wrap modulo 4. Writing 0xFF to channel 0 of a new DAC gives (255 + 128) * 60
    // - 15,360 = 7,620, a left step of that size.
    d.levels[channel & 3] = value;
    const int32_t l = Dac::side_amplitude(d.levels[0], d.levels[1]);
    const int32_t r = Dac::side_amplitude(d.levels[2], d.levels[3]);
    if (l != d.left_level) {
        d.left.add_delta(time, l - d.left_level);
        d.left_level = l;
    }
    if (r != d.right_level) {
        d.right.add_delta(time, r - d.right_level);
        d.right_level = r;
    }
}

void dac_end_frame(BlipBuffer& side, std::vector<int16_t>& scratch, std::vector<float>& out, uint32_t frame_tstates) {
    blip_end_frame_to_float(side, scratch, out, frame_tstates);
}

}  // namespace korvale::spectrum
