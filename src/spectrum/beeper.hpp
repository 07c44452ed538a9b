// The ULA's speaker: the EAR bit, with the MIC bit and the tape input heard under it,
// resampled to the host rate through a band-limited step buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "spectrum/blip_buffer.hpp"

namespace korvale::spectrum {

inline constexpr uint32_t kBeeperClock48k = 3'500'000;
inline constexpr uint32_t kBeeperClock128k = 3'546'900;

struct Beeper {
    BlipBuffer buffer{0};
    std::vector<float> samples;   // the frame's output
    std::vector<int16_t> scratch;
    int32_t level = 0;  // amplitude currently applied
    bool ear = false;      // port 0xFE bit 4
    bool mic = false;      // port 0xFE bit 3
    bool tape_in = false;  // level from the tape

    // 20,000 for the speaker bit, plus 5,000 when MIC differs from the tape input.
    int32_t amplitude() const { return (ear ? 20'000 : 0) + (mic != tape_in ? 5'000 : 0); }

    // Applies the current bits at `time` (T-states since the frame start).
    void update(uint32_t time) {
        const int32_t a = amplitude();
        if (a != level) {
            buffer.add_delta(time, a - level);
            level = a;
        }
    }
    void set_port_bits(uint32_t time, bool ear_bit, bool mic_bit) {
        ear = ear_bit;
        mic = mic_bit;
        update(time);
    }
    void set_tape_in(uint32_t time, bool in) {
        tape_in = in;
        update(time);
    }
};

// A new step buffer of rate / 5 samples for the clock and rate; the speaker bits stay and
// their amplitude is applied again at time 0.
void beeper_set_rate(Beeper& beeper, uint32_t clock, uint32_t rate);

// Ends the frame after `frame_tstates` and returns its samples, valid until the next call.
std::span<const float> beeper_end_frame(Beeper& beeper, uint32_t frame_tstates);

// Reads every sample a step buffer has ready after ending its frame, as floats
// (sample / 32,767, unclamped). Reuses `scratch` and `out`.
void blip_end_frame_to_float(BlipBuffer& buffer, std::vector<int16_t>& scratch, std::vector<float>& out,
                             uint32_t frame_tstates);

}  // namespace korvale::spectrum
