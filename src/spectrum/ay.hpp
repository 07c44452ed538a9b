// The AY-3-8912 programmable sound generator (and its YM2149 variant): registers, three
// tone generators, noise, envelope and mixer, producing one float sample per channel for
// each output sample period.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace korvale::spectrum {

inline constexpr uint32_t kAyClock128k = 3'546'900;
inline constexpr uint32_t kAyClockNext = 3'500'000;

// What a chip's registers give its generators for a run of samples, kept with the
// registers (and mode) it was worked out from; not saved.
struct AyRunSettings {
    std::array<uint32_t, 3> tone_period{};
    uint32_t noise_period = 1;
    uint32_t env_period = 1;
    std::array<bool, 3> tone_off{}, noise_off{}, enveloped{};
    std::array<float, 3> fixed{};     // the level of a channel whose volume is not the envelope's
    const float* env_levels = nullptr;  // the envelope's level is env_levels[env_level >> env_shift]
    unsigned env_shift = 0;
    bool silent = false;  // every channel's volume 0: the samples are zeros
    std::array<uint8_t, 16> regs{};
    bool aymode_ay = true;
    bool built = false;
};

struct AyChip {
    std::array<uint8_t, 16> regs{};  // stored masked
    uint8_t selected_reg = 0;
    std::array<uint16_t, 3> tone_counter{};
    std::array<bool, 3> tone_high{};
    uint16_t noise_counter = 0;
    uint32_t noise_lfsr = 0;  // 17 bits
    bool noise_div = false;
    uint32_t env_tick = 0;
    uint8_t env_internal = 0;
    uint8_t env_level = 0;  // 0-31
    bool env_first = true;
    bool env_rev = false;
    bool aymode_ay = true;  // false: the YM2149's 32-level table
    uint32_t clock = kAyClock128k;  // CPU T-states per second fed to the chip
    double threshold = double(kAyClock128k) / 44'100.0;  // T-states per output sample
    double accumulated = 0;
    double tone_frac = 0;
    double env_frac = 0;

    // The current frame's output, one sample per output period; not saved.
    std::vector<float> chan_a, chan_b, chan_c;
    // Worked out from regs when a run needs it and they changed; not saved.
    AyRunSettings run_settings;

    AyChip() = default;
    explicit AyChip(uint32_t clock_hz) : clock(clock_hz), threshold(double(clock_hz) / 44'100.0) {}

    void select(uint8_t value) { selected_reg = value & 0x0F; }
    void write(uint8_t value);
    uint8_t read() const { return regs[selected_reg & 0x0F]; }
    // Output timing for a host rate; drops the fraction of a sample not yet produced.
    void set_output_rate(uint32_t rate);

    template <class V>
    void visit(V& v) {
        v("regs", regs);
        v("selected_reg", selected_reg);
        v("tone_counter", tone_counter);
        v("tone_high", tone_high);
        v("noise_counter", noise_counter);
        v("noise_lfsr", noise_lfsr);
        v("noise_div", noise_div);
        v("env_tick", env_tick);
        v("env_internal", env_internal);
        v("env_level", env_level);
        v("env_first", env_first);
        v("env_rev", env_rev);
        v("aymode_ay", aymode_ay);
        v("clock", clock);
        v("threshold", threshold);
        v("accumulated", accumulated);
        v("tone_frac", tone_frac);
        v("env_frac", env_frac);
    }

    // Internals, public for tests that step the generators directly.
    void generator_step(uint32_t env_substeps, float out[3]);
    void envelope_tick();
};

// AY volume table (16 levels) and YM table (32 levels, already divided by 255).
extern const std::array<float, 16> kAyVolumes;
extern const std::array<float, 32> kYmVolumes;

// Adds T-states and appends every output sample now due to the three channel lists.
// Cheap (an add and a compare) until a whole sample period has gone by.
void ay_render_due(AyChip& chip);
inline void ay_render(AyChip& chip, uint32_t tstates) {
    chip.accumulated += tstates;
    if (chip.accumulated >= chip.threshold) ay_render_due(chip);
}

// For a chip run by catch-up in place of ay_render after every step: the longest step
// for which ay_render_steps over any run of such steps gives the samples and the state
// that ay_render after each of them would (0 when the chip's sample clock cannot promise
// that). Valid until the threshold or `accumulated` change other than by ay_render_steps.
uint32_t ay_exact_step_limit(const AyChip& chip);
// ay_render over a run of steps that add up to `tstates`, all done at once; when
// ay_exact_step_limit was 0 it is a single ay_render of the whole.
void ay_render_steps(AyChip& chip, uint64_t tstates);

}  // namespace korvale::spectrum
