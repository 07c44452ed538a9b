/*
 * Drives whole Next machines through their ports and NextREGs and checks the sound that results:
 * the levels and clocks of the AY chips, DAC and beeper, the mixed samples, and the WAV files. A
 * typical test builds a machine, sets a rate, writes registers, runs frames, then pops floats from
 * the ring that `set_audio_rate` returned. Those floats are interleaved, left then right, so even
 * indices are the left side as long as the reader stands on a frame boundary. The ring is bounded,
 * so tests that need unbroken sound drain it as they go. A frame of 70,908 T-states at 3.5 MHz
 * gives about 893.4 stereo frames at 44.1 kHz, the figure behind most size limits here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <cstring>

#include "machines/spectrum_next/audio.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "platform/file.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using test_support::TempFolder;

// Counts finished frames by `frame_count`, since one hooked call need not complete a frame. The
// limit of 100 calls keeps a machine that makes no progress from hanging the test; the helper then
// goes on without reporting it, so the caller's own checks must notice.
void run_frames(SpectrumNext& m, uint32_t frames) {
    for (uint32_t f = 0; f < frames; ++f) {
        const uint32_t at = m.frame_count();
        for (int i = 0; i < 100 && m.frame_count() == at; ++i) m.run_frame_hooked();
    }
}

// Takes what the ring holds now and removes it, so successive calls give consecutive pieces of the
// sound. The second resize trims the vector to the count really popped.
std::vector<float> drain(spectrum::SampleConsumer& ring) {
    std::vector<float> out(ring.available());
    out.resize(ring.pop(out));
    return out;
}

// A machine idling in its test program with sound made at 44.1 kHz; the ring's reader
// is kept in `ring`.
std::unique_ptr<SpectrumNext> idle_with_sound(spectrum::SampleConsumer& ring) {
    auto m = boot_next({.nr03 = 0xB0, .program = kIdle});
    // The boot comes first and the rate after it, so the ring starts with the idle program and
    // holds nothing of the boot.
    run_to_program(*m);
    ring = m->set_audio_rate(44'100);
    return m;
}

// The register number must go to 0xFFFD before its value goes to 0xBFFD. With TurboSound on, both
// reach the chip selected last, and small register numbers leave that selection and its panning
// alone.
void ay_write(SpectrumNext& m, uint8_t reg, uint8_t v) {
    m.next_io_write(0xFFFD, reg);
    m.next_io_write(0xBFFD, v);
}

// Rising crossings of the midway level over samples `from` on, one channel of `stride`.
size_t rising_edges(const std::vector<float>& s, size_t from, size_t stride = 1, size_t channel = 0) {
    // The threshold comes from the signal's own extremes, so neither volume nor offset matters. A
    // flat signal has no sample below its midpoint and gives 0.
    float lo = 1e9f, hi = -1e9f;
    // `from` counts frames, not floats: from 1,000 with stride 2 and channel 0 starts at index
    // 2,000. The counting loop below starts one frame later, so that its look back at `i - stride`
    // stays inside the measured range.
    for (size_t i = from * stride + channel; i < s.size(); i += stride) lo = std::min(lo, s[i]), hi = std::max(hi, s[i]);
    const float mid = (lo + hi) / 2;
    size_t edges = 0;
    for (size_t i = (from + 1) * stride + channel; i < s.size(); i += stride)
        if (s[i - stride] < mid && s[i] >= mid) ++edges;
    return edges;
}

// Sums magnitudes over interleaved stereo, so a steady level counts as much as a wave, and the
// result is exactly 0 only if each sample of that side is 0.
double energy(const std::vector<float>& s, size_t channel) {
    double e = 0;
    for (size_t i = channel; i < s.size(); i += 2) e += std::abs(s[i]);
    return e;
}

TEST(NextSound, ChipSelectionRegisterMasksAndEnvelopeRestart) {
    auto m = bare();
    m->next_io_write(0xFFFD, 0xFF);  // no TurboSound: neither a chip nor a register
    EXPECT_EQ(m->ay.ay_select, 0);
    EXPECT_EQ(m->ay.chip[0].selected_reg, 0);
    m->nextreg_write(0x08, 0x02);
    struct Case {
        uint8_t value, chip;
        bool left, right;
    };
    // The low two bits pick the chip in reverse (11 is chip 0, 10 chip 1, 01 chip 2), bit 6 turns
    // on the left side and bit 5 the right. So 0xBE, 1011 1110, is chip 1 with the right side
    // alone.
    for (const Case& c : {Case{0xFF, 0, true, true}, Case{0xBE, 1, false, true}, Case{0xDD, 2, true, false}}) {
        m->next_io_write(0xFFFD, c.value);
        EXPECT_EQ(m->ay.ay_select, c.chip) << std::hex << int(c.value);
        EXPECT_EQ(m->ay.ay_pan[c.chip], (std::array<bool, 2>{c.left, c.right})) << std::hex << int(c.value);
    }
    // With the top bit clear the byte selects a register of the current chip, still chip 2 from
    // the last case, and only its low four bits count: 0x1F gives 15.
    m->next_io_write(0xFFFD, 0x1F);
    EXPECT_EQ(m->ay.chip[2].selected_reg, 15);
    spectrum::AyChip& chip = m->ay.chip[2];
    ay_write(*m, 6, 0xFF);
    EXPECT_EQ(chip.regs[6], 0x1F);
    // Each envelope field gets a value that differs from its restart value, so the checks after
    // the write to register 13 can't pass on leftovers.
    chip.env_level = 17, chip.env_first = false, chip.env_rev = true, chip.env_tick = 9;
    ay_write(*m, 13, 0xFF);
    EXPECT_EQ(chip.regs[13], 0x0F);
    EXPECT_EQ(chip.env_level, 0) << "attack set: the envelope starts at the bottom";
    EXPECT_TRUE(chip.env_first);
    EXPECT_FALSE(chip.env_rev);
    EXPECT_EQ(chip.env_tick, 0u);
}

TEST(NextSound, DacAndBeeperLevels) {
    spectrum::SampleConsumer ring;
    auto m = idle_with_sound(ring);
    EXPECT_EQ(std::pair(m->dac.left_level, m->dac.right_level), std::pair(0, 0)) << "four bytes of 128";
    m->nextreg_write(0x08, 0x08);
    m->next_io_write(0x000F, 255);  // channel 1
    m->next_io_write(0x00F1, 255);  // channel 0
    m->next_io_write(0x004F, 0);    // channel 2
    m->next_io_write(0x005F, 0);    // channel 3
    EXPECT_EQ(m->dac.levels, (std::array<uint8_t, 4>{255, 255, 0, 0}));
    // Each side is the sum of its two channels' distances from 128, times 60: left (127 + 127) ×
    // 60 = 15,240, right (-128 - 128) × 60 = -15,360.
    EXPECT_EQ(m->dac.left_level, 15'240);
    EXPECT_EQ(m->dac.right_level, -15'360);

    struct Case {
        uint8_t port_fe;
        bool tape;
        int32_t level;
    };
    // Bit 4 adds 20,000. Bit 3 and the tape input add 5,000 when they differ, so 0x18 with the
    // tape high falls back to 20,000 while 0x00 with it high gives 5,000.
    const Case cases[] = {{0x10, false, 20'000}, {0x18, true, 20'000}, {0x18, false, 25'000},
                          {0x08, false, 5'000},  {0x00, true, 5'000},  {0x00, false, 0}};
    for (const Case& c : cases) {
        m->ula_port.ear_in = c.tape;
        m->next_io_write(0x00FE, c.port_fe);
        m->step();
        EXPECT_EQ(m->mixer.beeper->level, c.level) << std::hex << int(c.port_fe) << " tape " << c.tape;
    }
}

TEST(NextSound, TheClockFollowsTheVideoMode) {
    struct Case {
        uint8_t nr11;
        uint32_t hz;
        int64_t frame_ns;
    };
    // 70,908 T-states a frame in the 128K timing.
    const Case cases[] = {{0, 3'500'000, 20'259'428}, {1, 3'572'917, 19'845'970}, {6, 4'125'000, 17'189'818},
                          {7, 4'125'000, 17'189'818}};
    // Frame times are cut to whole nanoseconds: 70,908 / 3,500,000 s is 20,259,428.57 ns. The row
    // for mode 1 needs the clock's fraction too, as dividing by the rounded 3,572,917 comes out
    // about 1 ns short.
    for (const Case& c : cases) {
        auto m = bare();
        (void)m->set_audio_rate(44'100);
        // The register is stored directly, past `nextreg_write`, so the rederivation has to be
        // called by hand. The next test covers the path through a register write and a step.
        m->map.nextreg.regs[0x11] = c.nr11;
        m->audio_clock_rederive();
        EXPECT_EQ(audio_clock_hz(c.nr11), c.hz);
        EXPECT_EQ(m->frame_duration().count(), c.frame_ns) << int(c.nr11);
        for (const spectrum::AyChip& chip : m->ay.chip) {
            EXPECT_EQ(chip.clock, c.hz);
            EXPECT_DOUBLE_EQ(chip.threshold, double(c.hz) / 44'100.0);
        }
        EXPECT_EQ(m->dac.clock_rate, c.hz);
    }
}

TEST(NextSound, AModeChangeByTheGuestRederivesTheClock) {
    auto m = boot_next({.nr03 = 0xB0, .program = kIdle});
    run_to_program(*m);
    (void)m->set_audio_rate(44'100);
    // The flag has to be up before the write, because the Next accepts a change of NextREG 0x11
    // only in configuration mode.
    m->map.nr_03_config_mode = true;
    m->nextreg_write(0x11, 0x05);  // as if by the next step, which rederives at its end
    m->step();
    EXPECT_EQ(m->ay.chip[1].clock, 4'000'000u);
    EXPECT_EQ(m->dac.clock_rate, 4'000'000u);
    // The expected factor comes from a fresh buffer given the same two rates, so the comparison
    // can be exact.
    EXPECT_EQ(m->mixer.beeper->buffer.factor(), [] {
        spectrum::BlipBuffer b(1);
        b.set_rates(4'000'000, 44'100);
        return b.factor();
    }());
}

TEST(NextSound, TapeEdgesKeepTheirRealTimeAcrossAClockChange) {
    spectrum::TapePlayer tape;
    tape.clock = 3'500'000;
    // Far enough into a long tape that T × clock needs more than 64 bits.
    const uint64_t big = 7'000'000'000'000ull;
    tape.edges = {{3'500'000, true}, {big, false}};
    tape.end_time = big, tape.last_edge_time = 1'750'000, tape.tape_time = 2'000'000, tape.cursor.t = big;
    // The ratio is 4,125,000 / 3,500,000 = 33/28, so the edge at one second stays at one second:
    // 3,500,000 becomes 4,125,000. For the late edge the product 7×10¹² × 4,125,000 is about
    // 2.9×10¹⁹, above the 1.8×10¹⁹ that 64 bits hold.
    rescale_tape_clock(tape, 4'125'000);
    EXPECT_EQ(tape.edges[0].time, 4'125'000u);
    EXPECT_EQ(tape.edges[1].time, 8'250'000'000'000ull);
    EXPECT_EQ(tape.last_edge_time, 2'062'500u);
    EXPECT_EQ(tape.tape_time, 2'357'142u) << "rounded down";
    EXPECT_EQ(tape.end_time, 8'250'000'000'000ull);
    EXPECT_EQ(tape.clock, 4'125'000u);
    rescale_tape_clock(tape, 0);
    EXPECT_EQ(tape.clock, 4'125'000u) << "a clock of 0 changes nothing";
}

TEST(NextSound, RingSizesAndTheFirstRate) {
    auto m = bare();
    EXPECT_FALSE(m->mixer.beeper);
    // 16,317 is 0.37 × 44,100. The same share of 5,000 would be 1,850, below the 2,048 expected on
    // the next line.
    EXPECT_EQ(m->set_audio_rate(44'100).capacity(), 16'317u);
    EXPECT_EQ(m->set_audio_rate(5'000).capacity(), 2'048u);
    ASSERT_TRUE(m->mixer.beeper);
    EXPECT_EQ(m->mixer.output_rate, 5'000u);
    // A higher rate needs more room than the buffer made for the lower one.
    (void)m->set_audio_rate(96'000);
    EXPECT_GE(m->mixer.beeper->buffer.capacity(), 96'000u / 5);
}

TEST(NextSound, TheMixClampsThenScalesAndHoldsShortInputs) {
    const std::vector<float> loud(4, 1.5f), quiet = {0.25f, -0.25f}, none;
    const MixInput inputs[] = {{loud, 1.0f, 0.0f}, {quiet, 0.0f, 1.0f}, {none, 1.0f, 1.0f}};
    std::vector<float> out;
    mix_stereo(inputs, 0.5f, out);
    // The inputs are mono with a gain for each side, and the longest sets the length, here four
    // frames. Left is 1.5 clamped to 1 and then halved to 0.5; scaling first would give 0.75.
    // Right plays 0.25 once and then holds -0.25 for the remaining frames, while the empty input
    // adds nothing.
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.125f, 0.5f, -0.125f, 0.5f, -0.125f, 0.5f, -0.125f}));
    mix_stereo({}, 0.5f, out);
    EXPECT_TRUE(out.empty());
}

// AY chip 0 sounding one channel at full volume, in each way the mixer places it.
TEST(NextSound, AyChannelsArePlacedByStereoModeMonoPanAndExclusion) {
    struct Case {
        const char* what;
        uint8_t channel;  // 0 A, 1 B, 2 C
        uint8_t nr08, nr09, nr06;
        uint8_t select;  // a chip-select byte for chip 0, or 0
        bool left, right;
    };
    // In these rows bit 5 of NextREG 0x08 changes ABC to ACB, bits 5 and 6 of 0x09 make chips 0
    // and 1 mono, and bit 1 of 0x06 takes the AY out. The select byte 0xBF is chip 0 with bit 6,
    // the left side, clear.
    const Case cases[] = {
        {"A is left in ABC", 0, 0x02, 0x00, 0x00, 0, true, false},
        {"B is the centre in ABC", 1, 0x02, 0x00, 0x00, 0, true, true},
        {"C is right in ABC", 2, 0x02, 0x00, 0x00, 0, false, true},
        {"B is right in ACB", 1, 0x22, 0x00, 0x00, 0, false, true},
        {"C is the centre in ACB", 2, 0x22, 0x00, 0x00, 0, true, true},
        {"chip 0 mono", 0, 0x02, 0x20, 0x00, 0, true, true},
        {"mono with the left side off", 0, 0x02, 0x20, 0x00, 0xBF, false, true},
        {"chip 1 mono leaves chip 0 stereo", 0, 0x02, 0x40, 0x00, 0, true, false},
        {"the AY out of the mix", 0, 0x02, 0x00, 0x02, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spectrum::SampleConsumer ring;
        auto m = idle_with_sound(ring);
        m->nextreg_write(0x08, c.nr08);
        m->nextreg_write(0x09, c.nr09);
        m->nextreg_write(0x06, c.nr06);
        if (c.select) m->next_io_write(0xFFFD, c.select);
        ay_write(*m, uint8_t(2 * c.channel), 0x40);
        ay_write(*m, uint8_t(8 + c.channel), 0x0F);
        // A set bit in register 7 silences a source, so one cleared bit leaves one tone: channel 1
        // gives 0x3F & ~0x02 = 0x3D.
        ay_write(*m, 7, uint8_t(0x3F & ~(1 << c.channel)));  // its tone alone
        const TempFolder tmp;
        ASSERT_TRUE(m->start_audio_capture(tmp / "ay.wav", 2, 3));
        run_frames(*m, 3);
        const std::vector<float> s = drain(ring);
        // Three frames make about 2,680 stereo frames, or 5,360 floats. A side counts as sounding
        // when its magnitudes sum to more than 10 over that stretch.
        ASSERT_GT(s.size(), 4'000u);
        EXPECT_EQ(energy(s, 0) > 10, c.left);
        EXPECT_EQ(energy(s, 1) > 10, c.right);
        EXPECT_GT(m->audio_capture_status()->sample_frames, 2'000u) << "the AY capture hears the chip";
    }
}

TEST(NextSound, HdmiMutesTheMixWhenTheMachineAsks) {
    for (const bool mute : {false, true}) {
        spectrum::SampleConsumer ring;
        auto m = idle_with_sound(ring);
        m->set_video_output(VideoOutput::Hdmi);
        if (mute) m->nextreg_write(0x09, 0x04);
        ay_write(*m, 8, 0x0F);
        // With tone and noise both off, an AY channel holds a steady level set by its volume. That
        // is enough here, since `energy` counts a constant, and the muted run must give exactly 0.
        ay_write(*m, 7, 0x3F);
        run_frames(*m, 2);
        const std::vector<float> s = drain(ring);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(energy(s, 0) == 0, mute);
    }
}

// The AY and the beeper run by catch-up; a twin that runs them after every step, as the
// time advance once did, must hear exactly the same. A program in RAM writes random AY
// registers and speaker bits, waiting a random while between; between steps the chip
// type, TurboSound's chip and a save come as the front end's calls would.
TEST(NextSound, CatchUpSoundsAsRunningAfterEveryStep) {
    // loop: ld bc,0xFFFD; ld a,r; xor (hl); inc hl; and 0x0F; out (c),a (a register)
    //       ld b,0xBF; ld a,r; xor (hl); inc hl; out (c),a (its value)
    //       and 0x18; out (0xFE),a (EAR and MIC); ld a,(hl); and 0x3F; inc a; ld b,a; djnz $
    //       jr loop
    const std::vector<uint8_t> program = {0x21, 0x00, 0xC0, 0x01, 0xFD, 0xFF, 0xED, 0x5F, 0xAE, 0x23, 0xE6,
                                          0x0F, 0xED, 0x79, 0x06, 0xBF, 0xED, 0x5F, 0xAE, 0x23, 0xED, 0x79,
                                          0xE6, 0x18, 0xD3, 0xFE, 0x7E, 0xE6, 0x3F, 0x3C, 0x47, 0x10, 0xFE,
                                          0x18, 0xE0};
    std::vector<uint8_t> noise(0x4000);
    uint32_t x = 1;
    // A fixed seed gives both twins, and each run of the test, the same bytes. Each byte comes
    // from bits 16 to 23 of the generator, whose low bits repeat after short periods.
    for (uint8_t& b : noise) x = x * 1103515245u + 12345u, b = uint8_t(x >> 16);
    for (const auto& [speed, frames] : {std::pair<uint8_t, uint32_t>{0, 6}, {3, 3}}) {
        std::array<std::unique_ptr<SpectrumNext>, 2> twins = {bare(), bare()};
        std::array<spectrum::SampleConsumer, 2> rings;
        std::array<std::vector<float>, 2> heard;
        for (size_t i = 0; i < 2; ++i) {
            SpectrumNext& m = *twins[i];
            rings[i] = m.set_audio_rate(44'100);
            m.write_memory(0xC000, noise);
            m.write_memory(0x8000, program);
            m.cpu.registers.pc = 0x8000;
            m.nextreg_write(0x07, speed);
            m.nextreg_write(0x08, 0x02);  // TurboSound
        }
        for (uint32_t n = 0; twins[0]->frame_count() < frames; ++n) {
            for (size_t i = 0; i < 2; ++i) {
                SpectrumNext& m = *twins[i];
                // The three intervals share no common factor, so after step 0 the events fall at
                // ever different distances from one another. Both twins get the same calls at the
                // same step, before it runs.
                if (n % 5'003 == 0) m.nextreg_write(0x06, uint8_t((m.nr(0x06) & ~1) | (n / 5'003 & 1)));
                // The remainder plus one keeps the low bits at 1, 2 or 3, so the bytes are 0xFD,
                // 0xFE and 0xFF for chips 2, 1 and 0, with both sides on.
                if (n % 7'919 == 0) m.next_io_write(0xFFFD, uint8_t(0xFC | (n / 7'919 % 3 + 1)));
                if (n % 30'011 == 0) {
                    ASSERT_TRUE(m.save_state(false));
                }
                m.step();
                // The second twin renders its owed T-states at once and clears the count; left
                // standing, the same time would be rendered again by the next catch-up. Marking
                // the beeper stale makes it be worked out anew as well.
                if (i == 1) {
                    for (spectrum::AyChip& c : m.ay.chip) spectrum::ay_render(c, uint32_t(m.ay_pending));
                    m.ay_pending = 0;
                    m.beeper_stale = true;
                }
                // Draining after every step keeps the rings from filling, so dropped frames can't
                // hide or cause a difference.
                const std::vector<float> part = drain(rings[i]);
                heard[i].insert(heard[i].end(), part.begin(), part.end());
            }
            ASSERT_EQ(twins[0]->frame_count(), twins[1]->frame_count());
        }
        // These two checks keep the comparison from passing on silence or on too little sound. The
        // equal sizes asserted next are also what lets `memcmp` read both buffers with one length.
        ASSERT_GT(heard[0].size(), 5'000u) << int(speed);
        ASSERT_GT(energy(heard[0], 0), 10.0) << int(speed);
        ASSERT_EQ(heard[0].size(), heard[1].size()) << int(speed);
        EXPECT_EQ(std::memcmp(heard[0].data(), heard[1].data(), heard[0].size() * sizeof(float)), 0) << int(speed);
        // `debug_state_json` catches the AY up before it reads the fields, so time still owed by
        // the first twin does not show as a difference.
        EXPECT_EQ(twins[0]->debug_state_json()["bus"]["ay"], twins[1]->debug_state_json()["bus"]["ay"]) << int(speed);
    }
}

TEST(NextSound, AGuestSquareWaveReachesTheRingAtItsPeriod) {
    auto m = std::make_unique<SpectrumNext>(test_rom("next_sound"), true, Board::Ks3, RamConfig::FourMb);
    spectrum::SampleConsumer ring = m->set_audio_rate(44'100);
    m->set_mix_levels(1.0f, 0.0f, 0.0f, 1.0f);  // the beeper alone
    std::vector<float> s;
    // Ten frames make about 17,870 floats, more than the ring's 16,317, so the sound is collected
    // frame by frame.
    for (int f = 0; f < 10; ++f) {
        run_frames(*m, 1);
        const std::vector<float> part = drain(ring);
        s.insert(s.end(), part.begin(), part.end());
    }
    const size_t frames = s.size() / 2;
    EXPECT_NEAR(double(frames), 10 * 70'908 * 44'100.0 / 3'500'000, 2.0);
    // The program's loop makes a period of 3,491 T-states: 44 samples.
    const size_t edges = rising_edges(s, 1'000, 2);
    // The first 1,000 stereo frames are left out of the edge count and so out of the length too.
    // The expected period is 3,491 × 44,100 / 3,500,000 = 43.99 samples.
    EXPECT_NEAR(double(frames - 1'000) / double(edges), 3'491 * 44'100.0 / 3'500'000, 0.5);
    for (size_t i = 0; i < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]) << "the beeper sits in the centre";
    EXPECT_GT(*std::max_element(s.begin(), s.end()), 0.05f);
}

// Left and right must not trade places when the ring overflows: a frame goes in whole or
// not at all, although the ring's 16,317 samples are an odd number.
TEST(NextSound, AFullRingDropsWholeFrames) {
    spectrum::SampleConsumer ring;
    auto m = idle_with_sound(ring);
    m->nextreg_write(0x08, 0x08);
    m->next_io_write(0x00F1, 255);  // channels 0 and 1: the left side only
    m->next_io_write(0x000F, 255);
    // 25 frames make about 44,670 floats against room for 16,317.
    run_frames(*m, 25);  // far more than the ring holds
    EXPECT_GT(ring.dropped(), 0u);
    std::vector<float> some(1'001);
    // The odd count leaves the reader between a left and a right sample, and the single pop after
    // it makes 1,002, which is even again. The two frames run next make about 3,570 floats, so the
    // freed space fills up and the ring overflows once more.
    ASSERT_EQ(ring.pop(some), 1'001u);
    some.resize(1);
    ASSERT_EQ(ring.pop(some), 1u);  // the reader back on a frame boundary
    run_frames(*m, 2);
    const std::vector<float> s = drain(ring);
    ASSERT_GT(s.size(), 16'000u);
    // An even start keeps `i` on the left side. The right must be exactly 0, as channels 2 and 3
    // still hold their resting 128.
    for (size_t i = 200; i < s.size(); i += 2) {
        ASSERT_GT(s[i], 0.3f) << i;
        ASSERT_EQ(s[i + 1], 0.0f) << i;
    }
}

TEST(NextSound, CaptureBudgetsTheFirstRateAndReconfiguration) {
    const TempFolder tmp;
    {
        auto m = bare();
        // 10,000 frames is the largest budget accepted; 10,001 is refused below with the limit
        // named in the error.
        const auto first = m->start_audio_capture(tmp / "first.wav", 0, 10'000);
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_EQ(first->sample_rate, 44'100u) << "a Next without a rate takes the default one";
        EXPECT_EQ(first->channels, 2);
        EXPECT_EQ(first->machine, "next");
        const auto again = m->start_audio_capture(tmp / "again.wav", 1, 5);
        EXPECT_FALSE(again);
        EXPECT_TRUE(m->audio_capture_status()->active) << "the first goes on";
        (void)m->set_audio_rate(48'000);
        EXPECT_EQ(m->audio_capture_status()->reason, "audio_reconfigured");
        EXPECT_FALSE(m->audio_capture_status()->active);

        const auto over = m->start_audio_capture(tmp / "over.wav", 1, 10'001);
        ASSERT_FALSE(over);
        EXPECT_NE(over.error().to_string().find("10000"), std::string::npos);
        // A budget of 0 is no error: the capture ends at once for its frame limit and leaves a
        // file with a header and no samples.
        const auto none = m->start_audio_capture(tmp / "none.wav", 3, 0);
        ASSERT_TRUE(none);
        EXPECT_EQ(std::tuple(none->active, none->reason, none->executed_frames, none->channels),
                  std::tuple(false, std::optional<std::string>("frame_limit"), 0u, uint16_t(1)));
        EXPECT_EQ(std::filesystem::file_size(tmp / "none.wav"), capture::WavWriter::kHeaderSize);
    }
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the capture is tried. A capture refuses an existing path, whereas the per-source files
        // replace one.
        std::ofstream(tmp / "taken.wav") << "keep";
        auto m = bare();
        EXPECT_FALSE(m->start_audio_capture(tmp / "taken.wav", 0, 5));
        EXPECT_EQ(platform::read_file(tmp / "taken.wav").value(), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    }
}

TEST(NextSound, FiftyFramesOfTheAyCapture) {
    const TempFolder tmp;
    auto m = std::make_unique<SpectrumNext>(test_rom("next_sound"), true, Board::Ks3, RamConfig::FourMb);
    ASSERT_TRUE(m->start_audio_capture(tmp / "ay.wav", 2, 50));
    // Stopping at 49 shows that the capture ends with the fiftieth frame and not earlier. The
    // length is 50 × 893.44 = 44,672 stereo frames of 4 bytes each.
    run_frames(*m, 49);
    EXPECT_TRUE(m->audio_capture_status()->active);
    run_frames(*m, 1);
    const spectrum::CaptureSummary s = *m->audio_capture_status();
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.reason, "frame_limit");
    EXPECT_EQ(s.executed_frames, 50u);
    EXPECT_NEAR(double(s.sample_frames), 44'672, 2);
    EXPECT_EQ(std::filesystem::file_size(tmp / "ay.wav"), capture::WavWriter::kHeaderSize + 4 * s.sample_frames);
}

TEST(NextSound, PerSourceFilesAndTheirFailures) {
    const TempFolder tmp;
    std::ofstream(tmp / "blocker") << "a file where the folder should be";
    // A plain file stands where a parent folder is needed, so creating the folder fails and the
    // error must name the path.
    const Status blocked = bare()->start_wav_sources(tmp / "blocker" / "w", 44'100);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().to_string().find("blocker"), std::string::npos) << blocked.error().to_string();
    // The third file cannot be made: the two before it go too.
    std::filesystem::create_directories(tmp / "late" / "dac.wav");
    // A folder named dac.wav blocks that file, and the failed start must remove the beeper and AY
    // files it had already made.
    EXPECT_FALSE(bare()->start_wav_sources(tmp / "late", 44'100));
    EXPECT_FALSE(std::filesystem::exists(tmp / "late" / "beeper.wav"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "late" / "ay.wav"));

    auto m = std::make_unique<SpectrumNext>(test_rom("next_sound"), true, Board::Ks3, RamConfig::FourMb);

    // An existing file is replaced, and the files take the rate the sound is made at.
    std::filesystem::create_directories(tmp / "w");
    std::ofstream(tmp / "w" / "ay.wav") << "old";
    ASSERT_TRUE(m->start_wav_sources(tmp / "w", 22'050));
    EXPECT_EQ(m->mixer.output_rate, 22'050u) << "a Next without a rate makes its sound at the one asked for";
    run_frames(*m, 5);
    // No folder means stop. It has to come before the files are read, as they are checked in their
    // finished form.
    ASSERT_TRUE(m->start_wav_sources(std::nullopt, 0));
    EXPECT_FALSE(m->mixer.wav);
    for (const char* name : {"beeper.wav", "ay.wav", "dac.wav"}) {
        const auto bytes = platform::read_file(tmp / "w" / name);
        ASSERT_TRUE(bytes) << name;
        ASSERT_GT(bytes->size(), capture::WavWriter::kHeaderSize) << name;
        uint32_t rate = 0;
        // A WAV header holds the sample rate at byte 24 as four little-endian bytes; the plain
        // copy relies on a host of the same byte order.
        std::memcpy(&rate, bytes->data() + 24, 4);
        EXPECT_EQ(rate, 22'050u) << name;
        EXPECT_NEAR(double(bytes->size() - capture::WavWriter::kHeaderSize) / 4, 5 * 70'908 * 22'050.0 / 3'500'000, 2)
            << name;
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
