#include "spectrum/beeper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "spectrum/blip_buffer.hpp"
#include "spectrum/dac.hpp"

namespace korvale::spectrum {
namespace {

// Magnitude of the DFT bin at `hz` of a block of `fs` samples (1 Hz bins), as the
// amplitude of a sine at that frequency.
double bin_amplitude(const std::vector<float>& x, double hz, double fs) {
    const double w = 2 * std::numbers::pi * hz / fs;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2 * std::hypot(re, im) / double(x.size());
}

double db(double ratio) { return 20 * std::log10(ratio); }

// One second of a 1 kHz square wave from speaker edges every 1,750 T-states at 3.5 MHz,
// resampled to 44.1 kHz: 1,000 whole periods, so every harmonic falls on a bin and any
// alias (harmonics above half the rate folded back) lands between them.
TEST(BlipBuffer, SquareWaveIsBandLimited) {
    constexpr uint32_t kRate = 44'100, kFrame = 70'000;  // 20 ms, 40 periods a frame
    Beeper b;
    beeper_set_rate(b, kBeeperClock48k, kRate);
    std::vector<float> all;
    bool ear = false;
    for (int frame = 0; frame < 52; ++frame) {
        for (uint32_t t = 0; t < kFrame; t += 1750) {
            ear = !ear;
            b.set_port_bits(t, ear, false);
        }
        auto s = beeper_end_frame(b, kFrame);
        all.insert(all.end(), s.begin(), s.end());
    }
    ASSERT_GE(all.size(), size_t(kRate) + 2 * kRate / 50);
    // Skip the first frame (the start-up edge); take exactly one second.
    std::vector<float> x(all.begin() + kRate / 50, all.begin() + kRate / 50 + kRate);

    const double peak = 20'000.0 / 32'767.0;
    const double fundamental = bin_amplitude(x, 1000, kRate);
    EXPECT_NEAR(fundamental, 2 / std::numbers::pi * peak, 0.002 * peak) << "fundamental at 1 kHz";
    // Odd harmonics well inside the pass band keep their 1/n amplitude; even ones are absent.
    for (int n = 3; n <= 15; n += 2)
        EXPECT_NEAR(bin_amplitude(x, 1000.0 * n, kRate), fundamental / n, 0.01 * fundamental / n) << n;
    for (int n = 2; n <= 16; n += 2) EXPECT_LT(bin_amplitude(x, 1000.0 * n, kRate), 1e-4 * fundamental) << n;

    // Energy outside the harmonic bins (aliases of the harmonics above 22.05 kHz) is the
    // total energy less DC and the harmonic lines (Parseval).
    double mean = 0;
    for (float v : x) mean += v;
    mean /= double(x.size());
    double total = 0;
    for (float v : x) total += (v - mean) * (v - mean);
    total /= double(x.size());  // mean square = sum of amplitude^2 / 2 over lines
    double lines = 0;
    for (int n = 1; n <= 22; ++n) {
        const double a = bin_amplitude(x, 1000.0 * n, kRate);
        lines += a * a / 2;
    }
    const double alias = std::max(total - lines, 1e-30);
    const double alias_db = 10 * std::log10(alias / (fundamental * fundamental / 2));
    RecordProperty("alias_db", std::to_string(alias_db));
    EXPECT_LT(alias_db, -80.0) << "alias energy relative to the fundamental";

    // Above the kernel's cut-off (0.41 of the rate, 18.1 kHz) the harmonics fall away:
    // 21 kHz is at least 35 dB below its square-wave amplitude, 19 kHz is under half.
    EXPECT_LT(db(bin_amplitude(x, 21'000, kRate) / (fundamental / 21)), -35.0);
    EXPECT_LT(bin_amplitude(x, 19'000, kRate), 0.5 * fundamental / 19);
}

TEST(BlipBuffer, StepSettlesExactlyAndCountsSamples) {
    BlipBuffer buf(8820);
    buf.set_rates(3'500'000, 44'100);
    buf.add_delta(1000, 20'000);
    std::vector<int16_t> out(2000);
    buf.end_frame(69'888);
    const uint32_t n = buf.samples_avail();
    // 69,888 T-states at 3.5 MHz are 880.6 samples.
    EXPECT_TRUE(n == 880 || n == 881) << n;
    ASSERT_EQ(buf.read_samples(out), n);
    for (uint32_t i = 100; i < n; ++i) ASSERT_EQ(out[i], 20'000) << i;
    EXPECT_EQ(out[0], 0);  // the step is 12.6 samples + the kernel's delay in
    uint64_t produced = n;
    for (int f = 0; f < 49; ++f) {
        buf.end_frame(69'888);
        produced += buf.read_samples(out);
    }
    EXPECT_NEAR(double(produced), 50 * 69'888 * 44'100.0 / 3'500'000, 1.0);
    EXPECT_EQ(out[0], 20'000);

    // Ratio: rate * 2^52 / clock, rounded up.
    EXPECT_EQ(buf.factor(), uint64_t((((unsigned __int128)44'100 << 52) + 3'499'999) / 3'500'000));

    // A frame of 0 T-states yields nothing.
    buf.end_frame(0);
    EXPECT_EQ(buf.samples_avail(), 0u);
}

// Steps whose kernels cross the end of a frame, read whole each frame, read in small
// pieces that leave samples unread across frames, and a lone step after a busy stretch:
// the readers see the same samples, and nothing of the earlier steps is left behind.
TEST(BlipBuffer, ReadsInPiecesMatchWholeReadsAndLeaveNothingBehind) {
    const auto feed = [](BlipBuffer& b, int frame) {
        for (uint32_t i = 0; i < 16; ++i) b.add_delta(500 + i * (4'000 + uint32_t(frame) * 97), i % 2 ? -9'000 : 9'000);
        b.add_delta(69'880, frame % 2 ? -12'000 : 12'000);  // its kernel runs on into the next frame
    };
    // `quiet` ends and reads the same frames with no steps, so its sample phase is the
    // same as `whole`'s.
    BlipBuffer whole(8820), pieces(8820), quiet(8820);
    for (BlipBuffer* buf : {&whole, &pieces, &quiet}) buf->set_rates(3'500'000, 44'100);
    std::vector<int16_t> a, b, chunk(37), out(2000);
    for (int f = 0; f < 6; ++f) {
        feed(whole, f);
        feed(pieces, f);
        whole.end_frame(69'888);
        pieces.end_frame(69'888);
        quiet.end_frame(69'888);
        const uint32_t n = whole.read_samples(out);
        a.insert(a.end(), out.begin(), out.begin() + n);
        quiet.read_samples(out);
        // Leave up to 36 samples unread at each frame end but the last.
        while (pieces.samples_avail() >= (f == 5 ? 1u : chunk.size())) {
            const uint32_t m = pieces.read_samples(chunk);
            b.insert(b.end(), chunk.begin(), chunk.begin() + m);
        }
    }
    EXPECT_EQ(a, b);

    // After the busy frames, one step gives the same response as in the quiet buffer,
    // offset by the level the busy frames settled on.
    for (BlipBuffer* buf : {&whole, &quiet}) {
        buf->end_frame(69'888);
        buf->read_samples(out);
        buf->add_delta(3'000, 7'000);
        buf->end_frame(69'888);
    }
    std::vector<int16_t> busy(2000), clean(2000);
    const uint32_t n = whole.read_samples(busy);
    ASSERT_EQ(quiet.read_samples(clean), n);
    const int offset = busy[0] - clean[0];
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(busy[i] - clean[i], offset) << i;
}

TEST(Beeper, AmplitudesAndRerating) {
    struct Case { bool ear, mic, tape; int32_t amplitude; };
    const Case cases[] = {{false, false, false, 0}, {false, true, true, 0}, {false, true, false, 5'000},
                          {false, false, true, 5'000}, {true, false, false, 20'000}, {true, true, false, 25'000}};
    for (const auto& c : cases) {
        Beeper b;
        b.ear = c.ear, b.mic = c.mic, b.tape_in = c.tape;
        EXPECT_EQ(b.amplitude(), c.amplitude);
        beeper_set_rate(b, kBeeperClock48k, 44'100);
        EXPECT_EQ(b.level, c.amplitude);  // re-rating re-applies the bits as a step at time 0
        const auto s = beeper_end_frame(b, 69'888);
        ASSERT_FALSE(s.empty());
        EXPECT_FLOAT_EQ(s.back(), float(c.amplitude) / 32767.0f);
    }
    Beeper b;
    beeper_set_rate(b, kBeeperClock48k, 44'100);
    EXPECT_EQ(b.buffer.capacity(), 44'100u / 5);
    EXPECT_TRUE(beeper_end_frame(b, 0).empty());

    // MIC toggled with the tape input following it: silence. The tape alone: 5,000 steps.
    for (uint32_t t = 0; t < 60'000; t += 500) {
        const bool level = (t / 500) & 1;
        b.set_port_bits(t, false, level);
        b.set_tape_in(t, level);
    }
    for (float s : beeper_end_frame(b, 69'888)) ASSERT_EQ(s, 0.0f);
    b.set_port_bits(0, false, false);
    b.set_tape_in(10'000, true);
    const auto s = beeper_end_frame(b, 69'888);
    EXPECT_FLOAT_EQ(s.back(), 5000.0f / 32767.0f);
}

TEST(Dac, PairSumsAndSteps) {
    Dac d = dac_new(3'500'000, 44'100);
    EXPECT_EQ(d.left_level, 0);
    EXPECT_EQ(d.right_level, 0);
    EXPECT_EQ(d.left.capacity(), 44'100u / 5 + 18);
    // A up by one and B down by one: the left sum is unchanged, no step.
    dac_write(d, 100, 0, 0x81);
    dac_write(d, 100, 1, 0x7F);
    EXPECT_EQ(d.left_level, 0);
    dac_end_frame(d.left, d.scratch, d.left_samples, 69'888);
    for (float s : d.left_samples) ASSERT_EQ(s, 0.0f);
    // Both right channels at 0xFF: (255 + 255) * 60 - 15,360.
    dac_write(d, 0, 2, 0xFF);
    dac_write(d, 0, 3, 0xFF);
    EXPECT_EQ(d.right_level, 15'240);
    dac_end_frame(d.right, d.scratch, d.right_samples, 69'888);
    EXPECT_FLOAT_EQ(d.right_samples.back(), 15'240.0f / 32767.0f);
    dac_write(d, 0, 2, 0);
    dac_write(d, 0, 3, 0);
    EXPECT_EQ(d.right_level, -15'360);

    // Re-rating keeps the channel bytes and recomputes the amplitudes without a step.
    dac_set_rates(d, 7'000'000, 48'000);
    EXPECT_EQ(d.levels[2], 0);
    EXPECT_EQ(d.right_level, -15'360);
    dac_end_frame(d.right, d.scratch, d.right_samples, 140'000);
    for (float s : d.right_samples) ASSERT_EQ(s, 0.0f);
    const Dac r = dac_restore(3'500'000, 44'100, {1, 2, 0x80, 0x80});
    EXPECT_EQ(r.left_level, 3 * 60 - 15'360);
    EXPECT_EQ(r.right_level, 0);
}

}  // namespace
}  // namespace korvale::spectrum
