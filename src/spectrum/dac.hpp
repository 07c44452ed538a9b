// The Next's four 8-bit DAC channels as a left (A + B) and a right (C + D) signal,
// resampled through band-limited step buffers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "spectrum/blip_buffer.hpp"

namespace korvale::spectrum {

struct Dac {
    BlipBuffer left{0}, right{0};
    std::vector<float> left_samples, right_samples;
    std::vector<int16_t> scratch;  // shared by both sides
    uint32_t clock_rate = 0;
    uint32_t sample_rate = 0;
    std::array<uint8_t, 4> levels{0x80, 0x80, 0x80, 0x80};
    int32_t left_level = 0, right_level = 0;

    static int32_t side_amplitude(uint8_t a, uint8_t b) { return (int32_t(a) + b) * 60 - 15'360; }

    // Saved fields; restoring goes through dac_restore.
    template <class V>
    void visit(V& v) {
        v("clock_rate", clock_rate);
        v("sample_rate", sample_rate);
        v("levels", levels);
    }
};

// Buffer room for a rate: 200 ms of output plus the kernel's tail.
inline uint32_t dac_buffer_capacity(uint32_t rate) { return rate / 5 + 18; }

Dac dac_new(uint32_t clock, uint32_t rate);
// Stores channel (0-3) `value` at `time` and steps each side whose amplitude changed.
void dac_write(Dac& dac, uint32_t time, uint8_t channel, uint8_t value);
// Rebuilds the buffers for new rates in place, keeping the channel bytes; adds no step.
void dac_set_rates(Dac& dac, uint32_t clock, uint32_t rate);
// A restored DAC: dac_new with the saved rates, then the saved channel bytes.
Dac dac_restore(uint32_t clock, uint32_t rate, const std::array<uint8_t, 4>& levels);
// Ends one side's frame into `out` (see blip_end_frame_to_float).
void dac_end_frame(BlipBuffer& side, std::vector<int16_t>& scratch, std::vector<float>& out, uint32_t frame_tstates);

}  // namespace korvale::spectrum
