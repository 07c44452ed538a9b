#include "spectrum/ay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvale::spectrum {

const std::array<float, 16> kAyVolumes = {
    0.0f,     0.01374f, 0.02046f, 0.02905f, 0.04234f, 0.06216f, 0.08472f, 0.13691f,
    0.16913f, 0.26466f, 0.35271f, 0.44996f, 0.57036f, 0.68729f, 0.84815f, 1.0f,
};

namespace {
constexpr std::array<float, 32> make_ym() {
    constexpr int raw[32] = {0,  1,  1,  2,  2,  3,  3,  4,  6,  7,   9,   10,  12,  14,  17,  19,
                             23, 27, 32, 37, 44, 53, 62, 71, 84, 102, 119, 136, 161, 192, 224, 255};
    std::array<float, 32> t{};
    for (int i = 0; i < 32; ++i) t[i] = float(raw[i]) / 255.0f;
    return t;
}

constexpr uint8_t kWriteMask[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                    0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};

uint32_t take_steps(double& frac, double add) {
    frac += add;
    // For the counts a sample period gives, truncation is the floor and costs no call;
    // anything else (negative, past 32 bits, not a number) takes the general form.
    if (frac >= 0.0 && frac < 4294967296.0) [[likely]] {
        const uint32_t whole = uint32_t(frac);
        frac -= double(whole);
        return whole;
    }
    const double whole = std::floor(frac);
    frac -= whole;
    return uint32_t(std::clamp(whole, 0.0, 4294967295.0));
}

// One clock of the 17-bit noise register.
void noise_step(uint32_t& lfsr) {
    // Taps at bits 0 and 3 give the chip's maximal 2^17 - 1 sequence.
    uint32_t bit = (lfsr ^ (lfsr >> 3)) & 1;
    if (lfsr == 0) bit ^= 1;
    lfsr = (lfsr >> 1) | (bit << 16);
}

// n clocks of the noise register, up to 14 at a time: the bits those clocks shift in are
// the taps' sums of bits still in the register, so they are all known at once. A register
// of 0, or one with bits above the 17 (a restored state), goes a clock at a time.
void noise_steps(uint32_t& lfsr, uint64_t n) {
    while (n > 0) {
        if (lfsr == 0 || lfsr >= (1u << 17)) [[unlikely]] {
            noise_step(lfsr);
            --n;
            continue;
        }
        const unsigned k = n < 14 ? unsigned(n) : 14u;
        const uint32_t fresh = (lfsr ^ (lfsr >> 3)) & ((1u << k) - 1);
        lfsr = (lfsr >> k) | (fresh << (17 - k));
        n -= k;
    }
}
}  // namespace

const std::array<float, 32> kYmVolumes = make_ym();

void AyChip::write(uint8_t value) {
    const unsigned r = selected_reg & 0x0F;
    regs[r] = value & kWriteMask[r];
    if (r == 13) {
        env_tick = 0;
        env_internal = 0;
        env_first = true;
        env_rev = false;
        env_level = (value & 0x04) ? 0 : 31;
    }
}

void AyChip::set_output_rate(uint32_t rate) {
    threshold = double(clock) / double(rate ? rate : 1);
    accumulated = 0;
}

void AyChip::envelope_tick() {
    const uint8_t shape = regs[13];
    const bool cont = shape & 8, att = shape & 4, alt = shape & 2, hold = shape & 1;
    if (env_first || (cont && !hold)) {
        const bool up = att != env_rev;
        env_level = up ? uint8_t(std::min(env_level + 1, 31)) : uint8_t(std::max(env_level - 1, 0));
        if (++env_internal >= 32) {
            const bool was_first = env_first;
            env_internal = 0;
            env_first = false;
            if (!cont) env_level = 0;
            else if (hold) {
                if (alt && was_first) env_level = env_level == 0 ? 31 : 0;
            } else if (alt) env_rev = !env_rev;
            else env_level = att ? 0 : 31;
        }
    } else {
        env_internal = (env_internal + 1) & 31;
    }
}

void AyChip::generator_step(uint32_t env_substeps, float out[3]) {
    for (int ch = 0; ch < 3; ++ch) {
        const uint32_t tp = (uint32_t(regs[2 * ch + 1] & 0x0F) << 8) | regs[2 * ch];
        if (tone_counter[ch] + 1u < std::max<uint32_t>(tp, 1)) ++tone_counter[ch];
        else {
            tone_high[ch] = !tone_high[ch];
            tone_counter[ch] = 0;
        }
    }
    if (noise_div) {
        const uint32_t np = regs[6] & 0x1F;
        if (noise_counter + 1u < std::max<uint32_t>(np, 1)) ++noise_counter;
        else {
            noise_counter = 0;
            noise_step(noise_lfsr);
        }
    }
    if (env_substeps) {
        const uint32_t ep = std::max<uint32_t>((uint32_t(regs[12]) << 8) | regs[11], 1);
        for (uint32_t i = 0; i < env_substeps; ++i) {
            if (++env_tick >= ep) {
                env_tick = 0;
                envelope_tick();
            }
        }
    }
    noise_div = !noise_div;

    const uint8_t mixer = regs[7];
    const bool noise_bit = noise_lfsr & 1;
    for (int ch = 0; ch < 3; ++ch) {
        const bool tone_off = mixer & (1 << ch);
        const bool noise_off = mixer & (8 << ch);
        if (!((tone_off || tone_high[ch]) && (noise_off || noise_bit))) {
            out[ch] = 0.0f;
            continue;
        }
        const uint8_t v = regs[8 + ch];
        if ((v & 0x1F) == 0) {
            out[ch] = aymode_ay ? kAyVolumes[0] : kYmVolumes[0];
            continue;
        }
        const unsigned level = (v & 0x10) ? env_level : 2u * (v & 0x0F) + 1;
        if (level > 31) {
            std::fprintf(stderr, "AyChip: broken invariant: volume level %u\n", level);
            std::abort();
        }
        out[ch] = aymode_ay ? kAyVolumes[level / 2] : kYmVolumes[level];
    }
}

namespace {

// What the registers give the generators, worked out when they last changed: no port
// write can come between the samples of one run, and a chip rendered in many short runs
// mostly finds them unchanged.
const AyRunSettings& run_settings(AyChip& c) {
    AyRunSettings& r = c.run_settings;
    if (r.built && r.regs == c.regs && r.aymode_ay == c.aymode_ay) [[likely]]
        return r;
    const auto period = [&](unsigned lo) {
        return std::max<uint32_t>((uint32_t(c.regs[lo + 1] & 0x0F) << 8) | c.regs[lo], 1);
    };
    for (unsigned ch = 0; ch < 3; ++ch) {
        r.tone_period[ch] = period(2 * ch);
        r.tone_off[ch] = c.regs[7] & (1 << ch);
        r.noise_off[ch] = c.regs[7] & (8 << ch);
        const uint8_t v = c.regs[8 + ch];
        r.enveloped[ch] = v & 0x10;
        const unsigned level = (v & 0x1F) == 0 ? 0 : 2u * (v & 0x0F) + 1;
        r.fixed[ch] = c.aymode_ay ? kAyVolumes[(v & 0x1F) == 0 ? 0 : level / 2] : kYmVolumes[level];
    }
    r.noise_period = std::max<uint32_t>(c.regs[6] & 0x1F, 1);
    r.env_period = std::max<uint32_t>((uint32_t(c.regs[12]) << 8) | c.regs[11], 1);
    r.env_levels = c.aymode_ay ? kAyVolumes.data() : kYmVolumes.data();
    r.env_shift = c.aymode_ay ? 1 : 0;
    r.silent = !r.enveloped[0] && !r.enveloped[1] && !r.enveloped[2] && r.fixed[0] == 0.0f && r.fixed[1] == 0.0f &&
               r.fixed[2] == 0.0f;
    r.regs = c.regs;
    r.aymode_ay = c.aymode_ay;
    r.built = true;
    return r;
}

// generator_step with the settings of the run: the same state changes and outputs.
inline void run_step(AyChip& chip, const AyRunSettings& r, uint32_t env_substeps, float out[3]) {
    for (unsigned ch = 0; ch < 3; ++ch) {
        if (chip.tone_counter[ch] + 1u < r.tone_period[ch]) ++chip.tone_counter[ch];
        else {
            chip.tone_high[ch] = !chip.tone_high[ch];
            chip.tone_counter[ch] = 0;
        }
    }
    if (chip.noise_div) {
        if (chip.noise_counter + 1u < r.noise_period) ++chip.noise_counter;
        else {
            chip.noise_counter = 0;
            noise_step(chip.noise_lfsr);
        }
    }
    for (uint32_t i = 0; i < env_substeps; ++i) {
        if (++chip.env_tick >= r.env_period) {
            chip.env_tick = 0;
            chip.envelope_tick();
        }
    }
    chip.noise_div = !chip.noise_div;
    const bool noise_bit = chip.noise_lfsr & 1;
    for (unsigned ch = 0; ch < 3; ++ch) {
        if (!((r.tone_off[ch] || chip.tone_high[ch]) && (r.noise_off[ch] || noise_bit))) {
            out[ch] = 0.0f;
        } else if (r.enveloped[ch]) {
            if (chip.env_level > 31) {
                std::fprintf(stderr, "AyChip: broken invariant: volume level %u\n", unsigned(chip.env_level));
                std::abort();
            }
            out[ch] = r.env_levels[chip.env_level >> r.env_shift];
        } else {
            out[ch] = r.fixed[ch];
        }
    }
}

// Moves a divider on by n steps: each step counts up, or wraps to 0 when the count plus
// one reaches the period (at once when it already stands there or past it). Returns the
// wraps, which is what the divider's owner acts on.
template <class Counter>
uint64_t advance_divider(Counter& counter, uint32_t period, uint64_t n) {
    uint64_t c = counter, wraps = 0;
    if (c + 1 >= period) {
        if (n == 0) return 0;
        c = 0;
        --n;
        wraps = 1;
    }
    const uint64_t to_wrap = period - c;
    if (n < to_wrap) {
        c += n;
    } else {
        n -= to_wrap;
        wraps += 1 + n / period;
        c = n % period;
    }
    counter = Counter(c);
    return wraps;
}

// A run in which every channel's volume is 0 gives silence whatever the generators do, so
// they move on by the run's steps at once and the samples are zeros: the same state and
// the same samples as stepping them one by one.
void render_silent_run(AyChip& chip, const AyRunSettings& r, uint64_t samples) {
    uint64_t steps = 0, env_steps = 0;
    for (uint64_t i = 0; i < samples; ++i) {
        steps += std::max<uint32_t>(take_steps(chip.tone_frac, chip.threshold / 16.0), 1);
        env_steps += take_steps(chip.env_frac, chip.threshold / 16.0);
    }
    for (unsigned ch = 0; ch < 3; ++ch)
        if (advance_divider(chip.tone_counter[ch], r.tone_period[ch], steps) & 1) chip.tone_high[ch] = !chip.tone_high[ch];
    // The noise divider counts on every other step, those that find noise_div set.
    const uint64_t noise_clocks = chip.noise_div ? (steps + 1) / 2 : steps / 2;
    if (steps & 1) chip.noise_div = !chip.noise_div;
    noise_steps(chip.noise_lfsr, advance_divider(chip.noise_counter, r.noise_period, noise_clocks));
    uint64_t ticks = advance_divider(chip.env_tick, r.env_period, env_steps);
    const uint8_t shape = chip.regs[13];
    const bool moving = (shape & 8) && !(shape & 1);  // continue without hold: the level keeps changing
    for (; ticks > 0 && (chip.env_first || moving); --ticks) chip.envelope_tick();
    // Past its first cycle a held envelope only counts its internal steps.
    chip.env_internal = uint8_t((chip.env_internal + ticks) & 31);
    for (std::vector<float>* out : {&chip.chan_a, &chip.chan_b, &chip.chan_c}) out->resize(out->size() + samples, 0.0f);
}

// The next `samples` output samples; the sample clock (`accumulated`) is the caller's.
void render_samples(AyChip& chip, uint64_t samples) {
    const AyRunSettings& settings = run_settings(chip);
    if (settings.silent) {
        render_silent_run(chip, settings, samples);
        return;
    }
    for (; samples > 0; --samples) {
        const uint32_t steps = take_steps(chip.tone_frac, chip.threshold / 16.0);
        const uint32_t env_steps = take_steps(chip.env_frac, chip.threshold / 16.0);
        const uint32_t count = std::max<uint32_t>(steps, 1);
        const uint32_t per_step = env_steps / count;
        const uint32_t extra = env_steps % count;
        float sum[3] = {0, 0, 0};
        for (uint32_t i = 0; i < count; ++i) {
            float out[3];
            run_step(chip, settings, per_step + (i < extra ? 1 : 0), out);
            sum[0] += out[0];
            sum[1] += out[1];
            sum[2] += out[2];
        }
        chip.chan_a.push_back(sum[0] / float(count));
        chip.chan_b.push_back(sum[1] / float(count));
        chip.chan_c.push_back(sum[2] / float(count));
    }
}

// The sample clock's threshold lies in [2^(e-1), 2^e): every value below 2^e that is a
// multiple of 2^(e-53) is a double, so a clock kept on that grid and below 2^e adds whole
// T-states and takes the threshold away without rounding. `e` is 0 when the clock is off
// that grid (or the threshold out of range) and its sums may round.
int exact_grid(const AyChip& chip) {
    const double t = chip.threshold, a = chip.accumulated;
    if (!(t >= 1.0 && t < 0x1p52) || !(a >= 0.0 && a < t)) return 0;
    int e = 0;
    (void)std::frexp(t, &e);
    const double scaled = std::ldexp(a, 53 - e);
    return scaled == std::floor(scaled) ? e : 0;
}

}  // namespace

void ay_render_due(AyChip& chip) {
    // A restored state could carry a threshold that would never let the loop end.
    if (!(chip.threshold >= 1.0 / 1024)) {
        chip.accumulated = 0;
        return;
    }
    uint64_t samples = 0;
    while (chip.accumulated >= chip.threshold) {
        chip.accumulated -= chip.threshold;
        ++samples;
    }
    render_samples(chip, samples);
}

uint32_t ay_exact_step_limit(const AyChip& chip) {
    const int e = exact_grid(chip);
    if (e == 0) return 0;
    // A step of at most 2^e - threshold T-states keeps the clock's sum below 2^e.
    const double room = std::floor(std::ldexp(1.0, e) - chip.threshold);
    return room >= 1.0 ? uint32_t(std::min(room, 4294967295.0)) : 0;
}

void ay_render_steps(AyChip& chip, uint64_t tstates) {
    if (tstates == 0) return;
    const int e = exact_grid(chip);
    if (e == 0 || tstates >= (uint64_t(1) << 63)) [[unlikely]] {
        chip.accumulated += double(tstates);
        if (chip.accumulated >= chip.threshold) ay_render_due(chip);
        return;
    }
    // On the grid the clock after the steps is the exact sum less a whole number of
    // thresholds, whatever the steps were; the count of samples is that number.
    using Wide = unsigned __int128;
    const int shift = 53 - e;
    const Wide total = Wide(uint64_t(std::ldexp(chip.accumulated, shift))) + (Wide(tstates) << shift);
    const uint64_t period = uint64_t(std::ldexp(chip.threshold, shift));
    chip.accumulated = std::ldexp(double(uint64_t(total % period)), -shift);
    render_samples(chip, uint64_t(total / period));
}

}  // namespace korvale::spectrum
