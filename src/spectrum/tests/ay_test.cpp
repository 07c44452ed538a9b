#include "spectrum/ay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

#include "spectrum/mixer.hpp"

namespace korvale::spectrum {
namespace {

void set(AyChip& ay, uint8_t reg, uint8_t value) {
    ay.select(reg);
    ay.write(value);
}

// A chip whose output rate makes one sample exactly one generator step (16 T-states).
AyChip one_step_per_sample() {
    AyChip ay(705'600);
    ay.set_output_rate(44'100);
    EXPECT_EQ(ay.threshold, 16.0);
    return ay;
}

// Lengths of the runs of equal samples, without the first and last (cut) runs.
std::vector<size_t> runs(const std::vector<float>& v) {
    std::vector<size_t> out;
    size_t start = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] != v[i - 1]) {
            if (start != 0) out.push_back(i - start);
            start = i;
        }
    return out;
}

TEST(AyChip, EnvelopeShapesFollowTheTable) {
    using Gen = std::function<int(int)>;  // level after k envelope periods
    const Gen down_then_0 = [](int k) { return k <= 31 ? 31 - k : 0; };
    const Gen up_then_0 = [](int k) { return k <= 31 ? k : 0; };
    const Gen saw_down = [](int k) { return 31 - k % 32; };
    const Gen down_then_31 = [](int k) { return k <= 31 ? 31 - k : 31; };
    const Gen saw_up = [](int k) { return k % 32; };
    const Gen up_then_31 = [](int k) { return k <= 31 ? k : 31; };
    // Triangles: the levels at the turns last two periods.
    const Gen tri_down = [](int k) { const int m = k % 64; return m < 32 ? 31 - m : m - 32; };
    const Gen tri_up = [](int k) { const int m = k % 64; return m < 32 ? m : 63 - m; };
    const Gen table[16] = {down_then_0, down_then_0, down_then_0, down_then_0, up_then_0,    up_then_0,
                           up_then_0,   up_then_0,   saw_down,    down_then_0, tri_down,     down_then_31,
                           saw_up,      up_then_31,  tri_up,      up_then_0};
    for (int shape = 0; shape < 16; ++shape) {
        AyChip ay;
        set(ay, 13, uint8_t(shape));
        for (int k = 0; k < 160; ++k) {
            ASSERT_EQ(ay.env_level, table[shape](k)) << "shape " << shape << " after " << k << " periods";
            ay.envelope_tick();
        }
    }
}

TEST(AyChip, EnvelopePeriodAndVolumeFromSamples) {
    AyChip ay = one_step_per_sample();
    set(ay, 7, 0x3F);  // tone and noise off: channels always open
    set(ay, 8, 0x10);  // A follows the envelope
    set(ay, 9, 0x00);  // B silent though the envelope runs
    set(ay, 11, 3);
    set(ay, 13, 12);  // saw up, one level per 3 steps
    ay_render(ay, 16 * 3 * 40);
    ASSERT_EQ(ay.chan_a.size(), 120u);
    // Level k holds for 3 samples; the AY table sounds levels 2j and 2j + 1 alike.
    for (size_t i = 0; i < ay.chan_a.size(); ++i) {
        const int level = int((i + 1) / 3) % 32;
        ASSERT_EQ(ay.chan_a[i], kAyVolumes[level / 2]) << i;
        ASSERT_EQ(ay.chan_b[i], 0.0f);
    }
    // Restarting with the same value starts the cycle again.
    set(ay, 13, 12);
    EXPECT_EQ(ay.env_level, 0);
    EXPECT_EQ(ay.env_tick, 0u);

    ay.aymode_ay = false;
    ay.env_level = 30;
    ay.chan_a.clear();
    set(ay, 11, 0);
    set(ay, 12, 0x10);  // a long period: the level stays put
    ay.env_level = 30;
    ay_render(ay, 16);
    EXPECT_EQ(ay.chan_a.back(), kYmVolumes[30]);
}

TEST(AyChip, TonePeriodsMeasuredFromSamples) {
    for (uint16_t tp : {0, 1, 2, 5, 100, 0xFFF}) {
        AyChip ay = one_step_per_sample();
        set(ay, 0, uint8_t(tp));
        set(ay, 1, uint8_t(tp >> 8));
        set(ay, 7, 0x3E);  // tone A on, noise off
        set(ay, 8, 15);
        ay_render(ay, 16 * std::max<uint32_t>(tp, 1) * 12);
        const auto r = runs(ay.chan_a);
        ASSERT_GE(r.size(), 8u) << tp;
        for (size_t n : r) EXPECT_EQ(n, std::max<size_t>(tp, 1)) << "period " << tp;
        // Fixed volume 15 sounds as table entry 15.
        EXPECT_EQ(*std::max_element(ay.chan_a.begin(), ay.chan_a.end()), kAyVolumes[15]);
    }
}

TEST(AyChip, PeriodLoweredBelowCounterFlipsAtNextStep) {
    AyChip ay = one_step_per_sample();
    set(ay, 0, 100);
    set(ay, 7, 0x3E);
    set(ay, 8, 15);
    ay_render(ay, 16 * 150);  // flip at step 100, counter then at 50
    ASSERT_EQ(ay.tone_counter[0], 50);
    const bool before = ay.tone_high[0];
    set(ay, 0, 10);
    ay_render(ay, 16);
    EXPECT_NE(ay.tone_high[0], before);
    EXPECT_EQ(ay.tone_counter[0], 0);
}

TEST(AyChip, NoisePeriodsMeasuredFromSamples) {
    for (uint8_t np : {1, 3, 31}) {
        AyChip ay = one_step_per_sample();
        set(ay, 6, np);
        set(ay, 7, 0x37);  // noise A on, tones off
        set(ay, 8, 15);
        ay_render(ay, 16 * 2 * np * 4000);
        const auto r = runs(ay.chan_a);
        ASSERT_GT(r.size(), 500u);
        // The noise clock is half the tone clock divided by the period: every run is a whole
        // number of 2 * np steps, and single clocks occur.
        size_t shortest = SIZE_MAX;
        for (size_t n : r) {
            EXPECT_EQ(n % (2 * np), 0u) << "np " << int(np);
            shortest = std::min(shortest, n);
        }
        EXPECT_EQ(shortest, 2u * np);
    }
    // The whole sequence repeats after 131,071 noise clocks: the real chip's 17-bit
    // register is maximal length (taps at bits 0 and 3).
    AyChip ay = one_step_per_sample();
    set(ay, 6, 1);
    set(ay, 7, 0x37);
    set(ay, 8, 15);
    const size_t period = 2 * 131'071;
    ay_render(ay, uint32_t(16 * (period + 5000)));
    const auto& a = ay.chan_a;
    size_t mismatches = 0;
    for (size_t i = 100; i < 5000; ++i) mismatches += a[i] != a[i + period];
    EXPECT_EQ(mismatches, 0u);
    size_t half_mismatches = 0;
    for (size_t i = 100; i < 5000; ++i) half_mismatches += a[i] != a[i + period / 2];
    EXPECT_GT(half_mismatches, 1000u);
}

TEST(AyChip, RegisterMasksAndChannelCases) {
    struct Case { uint8_t reg; uint8_t stored; };
    const Case masks[] = {{0, 0xFF}, {1, 0x0F}, {3, 0x0F}, {5, 0x0F}, {6, 0x1F}, {7, 0xFF},
                          {8, 0x1F}, {10, 0x1F}, {11, 0xFF}, {12, 0xFF}, {13, 0x0F}, {14, 0xFF}, {15, 0xFF}};
    for (const auto& c : masks) {
        AyChip ay;
        ay.select(uint8_t(0xF0 | c.reg));  // the select keeps 4 bits
        ay.write(0xFF);
        EXPECT_EQ(ay.read(), c.stored) << int(c.reg);
        EXPECT_EQ(ay.regs[c.reg], c.stored);
    }
    AyChip ay;
    set(ay, 13, 0x04);
    EXPECT_EQ(ay.env_level, 0);
    set(ay, 13, 0x00);
    EXPECT_EQ(ay.env_level, 31);

    // Tone and noise both off: always open, constant level.
    AyChip open = one_step_per_sample();
    set(open, 7, 0x3F);
    set(open, 10, 9);
    ay_render(open, 16 * 50);
    for (float s : open.chan_c) ASSERT_EQ(s, kAyVolumes[9]);
}

TEST(AyChip, SampleTimingAndSubStepRates) {
    // 128K clock at 44.1 kHz: about 80.43 T-states per sample.
    AyChip ay(kAyClock128k);
    ay.set_output_rate(44'100);
    ay_render(ay, 70'908);
    EXPECT_EQ(ay.chan_a.size(), size_t(70'908 / ay.threshold));
    // Only an add and a compare until a sample is due.
    AyChip idle(kAyClock128k);
    ay_render(idle, 80);
    EXPECT_TRUE(idle.chan_a.empty());

    // Threshold 8: each sample still runs one generator step.
    AyChip fast(705'600);
    fast.set_output_rate(88'200);
    set(fast, 0, 1);
    set(fast, 7, 0x3E);
    set(fast, 8, 15);
    ay_render(fast, 8 * 64);
    ASSERT_EQ(fast.chan_a.size(), 64u);
    for (size_t i = 1; i < 64; ++i) ASSERT_NE(fast.chan_a[i], fast.chan_a[i - 1]) << i;
}

// The rendering of a run of samples takes the registers once; each sample must still be
// the one the generators give step by step: the same sub-step split, the same sums.
TEST(AyChip, RenderedSamplesAreTheGeneratorSteps) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> writes;
        bool ym;
        uint32_t rate;
        // Written to both halfway, between two chunks, as a program's port writes come.
        std::vector<std::pair<uint8_t, uint8_t>> later = {};
    };
    const std::vector<Case> cases = {
        {"tones, fixed volumes", {{0, 0x1C}, {1, 0x01}, {2, 3}, {4, 0}, {7, 0x38}, {8, 15}, {9, 7}, {10, 1}}, false, 44'100},
        {"noise on all, tone on B", {{6, 0x11}, {7, 0x05}, {8, 12}, {9, 0}, {10, 9}, {3, 0x0F}}, false, 48'000},
        {"envelope triangle, short period", {{11, 3}, {12, 0}, {13, 0x0E}, {7, 0x3E}, {8, 0x10}, {10, 0x1F}}, false, 44'100},
        {"envelope saw on YM levels", {{11, 40}, {12, 0}, {13, 0x08}, {7, 0x00}, {8, 0x10}, {9, 0x10}, {6, 1}}, true, 48'000},
        {"envelope once, long", {{11, 0xFF}, {12, 0x02}, {13, 0x00}, {8, 0x1F}, {7, 0xFF}}, true, 44'100},
        {"silence", {}, false, 22'050},
        // Volumes 0: the samples are zeros, but the generators must move on as if heard.
        {"silent, every generator running", {{0, 0x1C}, {1, 0x01}, {2, 1}, {4, 7}, {6, 0x03}, {7, 0x00}, {11, 2}, {12, 0}, {13, 0x0E}}, false, 48'000},
        {"silent, envelope held after its cycle", {{0, 5}, {6, 0x1F}, {11, 1}, {12, 0}, {13, 0x00}}, true, 44'100},
        {"silent noise, then heard", {{6, 0x01}, {7, 0x07}}, false, 48'000, {{8, 15}, {9, 3}}},
        {"tone heard, then silenced", {{0, 0x40}, {7, 0x3E}, {8, 15}}, false, 44'100, {{8, 0}}},
        {"tone period changed mid-run", {{0, 0x40}, {7, 0x3E}, {8, 15}}, true, 44'100, {{0, 0x07}, {1, 0x02}}},
    };
    for (const Case& c : cases) {
        AyChip fast;
        fast.aymode_ay = !c.ym;
        fast.set_output_rate(c.rate);
        for (auto [reg, value] : c.writes) set(fast, reg, value);
        AyChip slow = fast;
        // Uneven chunks, as port writes split a frame.
        uint32_t chunk = 1;
        for (int n = 0; n < 400; ++n) {
            if (n == 200)
                for (auto [reg, value] : c.later) set(fast, reg, value), set(slow, reg, value);
            chunk = (chunk * 1103 + 17) % 997 + 1;
            ay_render(fast, chunk);
            slow.accumulated += chunk;
            while (slow.accumulated >= slow.threshold) {
                slow.accumulated -= slow.threshold;
                const auto take = [](double& frac, double add) {
                    frac += add;
                    const double whole = std::floor(frac);
                    frac -= whole;
                    return uint32_t(whole);
                };
                const uint32_t steps = take(slow.tone_frac, slow.threshold / 16.0);
                const uint32_t env_steps = take(slow.env_frac, slow.threshold / 16.0);
                const uint32_t count = std::max<uint32_t>(steps, 1);
                float sum[3] = {0, 0, 0};
                for (uint32_t i = 0; i < count; ++i) {
                    float out[3];
                    slow.generator_step(env_steps / count + (i < env_steps % count ? 1 : 0), out);
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += out[ch];
                }
                slow.chan_a.push_back(sum[0] / float(count));
                slow.chan_b.push_back(sum[1] / float(count));
                slow.chan_c.push_back(sum[2] / float(count));
            }
        }
        ASSERT_GT(fast.chan_a.size(), 1000u) << c.name;
        EXPECT_EQ(fast.chan_a, slow.chan_a) << c.name;
        EXPECT_EQ(fast.chan_b, slow.chan_b) << c.name;
        EXPECT_EQ(fast.chan_c, slow.chan_c) << c.name;
        EXPECT_EQ(fast.env_level, slow.env_level) << c.name;
        EXPECT_EQ(fast.noise_lfsr, slow.noise_lfsr) << c.name;
        EXPECT_EQ(fast.tone_counter, slow.tone_counter) << c.name;
        // The rest of the generators' state, which later samples are made from.
        const auto generators = [](const AyChip& a) {
            return std::tuple(a.tone_high, a.noise_counter, a.noise_div, a.env_tick, a.env_internal, a.env_first,
                              a.env_rev);
        };
        EXPECT_EQ(generators(fast), generators(slow)) << c.name;
    }
}

// A chip run by catch-up counts its steps and renders them all at once before a register
// write: the samples, the sample clock and the generators must be those of rendering
// after every step, however the steps fall. Steps longer than the limit run on their own,
// as the Next runs them.
TEST(AyChip, ACountedRunOfStepsIsRenderingAfterEachStep) {
    struct Case {
        const char* name;
        uint32_t clock, rate;
        uint32_t longest;  // steps are 0 .. longest T-states
        double start = 0;  // the sample clock's value at the start
    };
    const Case cases[] = {
        {"3.5 MHz steps at 44.1 kHz", kAyClockNext, 44'100, 23},
        {"28 MHz steps in base-clock T-states", kAyClockNext, 44'100, 3},
        {"the fastest video mode at 48 kHz", 4'125'000, 48'000, 30},
        {"a rate whose clock leaves little room", kAyClockNext, 192'000, 40},
        {"a clock off its grid heals", kAyClockNext, 44'100, 23, 0.1},
        {"long steps, a DMA's stall", kAyClock128k, 22'050, 400},
        {"a threshold under one T-state", 20'000, 44'100, 5},
    };
    for (const Case& c : cases) {
        AyChip each(c.clock);
        each.set_output_rate(c.rate);
        each.accumulated = c.start;
        for (auto [reg, value] : {std::pair<uint8_t, uint8_t>{0, 0x1C}, {1, 0x01}, {2, 3}, {6, 0x07}, {7, 0x30},
                                  {8, 15}, {9, 0x10}, {10, 6}, {11, 9}, {12, 0}, {13, 0x0E}})
            set(each, reg, value);
        AyChip counted = each;
        uint64_t pending = 0;
        uint32_t limit = ay_exact_step_limit(counted);
        uint32_t x = 12345;
        for (int n = 0; n < 60'000; ++n) {
            x = x * 1103515245u + 12345u;
            const uint32_t b = (x >> 8) % (c.longest + 1);
            ay_render(each, b);
            if (b <= limit) {
                pending += b;
            } else {
                ay_render_steps(counted, pending);
                pending = 0;
                ay_render(counted, b);
                limit = ay_exact_step_limit(counted);
            }
            if ((x >> 20) % 97 == 0) {
                // A write: the counted chip catches up first.
                ay_render_steps(counted, pending);
                pending = 0;
                limit = ay_exact_step_limit(counted);
                const uint8_t reg = uint8_t((x >> 4) % 14), value = uint8_t(x >> 12);
                set(each, reg, value), set(counted, reg, value);
            }
        }
        ay_render_steps(counted, pending);
        ASSERT_GT(each.chan_a.size(), 100u) << c.name;
        EXPECT_EQ(counted.chan_a, each.chan_a) << c.name;
        EXPECT_EQ(counted.chan_b, each.chan_b) << c.name;
        EXPECT_EQ(counted.chan_c, each.chan_c) << c.name;
        EXPECT_EQ(counted.accumulated, each.accumulated) << c.name;
        const auto generators = [](const AyChip& a) {
            return std::tuple(a.tone_counter, a.tone_high, a.noise_counter, a.noise_lfsr, a.noise_div, a.env_tick,
                              a.env_internal, a.env_level, a.env_first, a.env_rev, a.tone_frac, a.env_frac);
        };
        EXPECT_EQ(generators(counted), generators(each)) << c.name;
    }
}

TEST(MixSources, FoldsUnequalChannels) {
    AyChip ay;
    ay.chan_a = {0.3f, 0.3f, 0.3f};
    ay.chan_b = {0.6f, 0.6f, 0.6f, 0.6f, 0.6f};
    ay.chan_c = {0.9f, 0.9f, 0.9f, 0.9f};
    const auto out = mix_sources(ay);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_FLOAT_EQ(out[0], (0.3f + 0.6f + 0.9f) / 3 * 0.5f);
    EXPECT_FLOAT_EQ(out[3], (0.6f + 0.9f) / 3 * 0.5f);
    EXPECT_FLOAT_EQ(out[4], 0.6f / 6);
    EXPECT_TRUE(ay.chan_a.empty() && ay.chan_b.empty() && ay.chan_c.empty());
    EXPECT_GE(ay.chan_b.capacity(), 5u);
    EXPECT_TRUE(mix_sources(ay).empty());
}

}  // namespace
}  // namespace korvale::spectrum
