// The Next's sound output stage: the clock that every source counts in and how it follows
// the video mode, the beeper's step buffer, the frame-end mix of the beeper, the three AY
// chips and the DAC into interleaved stereo for the sample ring, and the per-source WAV
// files of --wav-sources. The sources themselves (the AY generators, the DAC's and the
// beeper's step buffers) are the shared Spectrum sound library's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "capture/wav.hpp"
#include "spectrum/beeper.hpp"
#include "spectrum/tape_player.hpp"

namespace korvale::machines::spectrum_next {

// The CPU and audio clock in milli-hertz for each video mode (NextREG 0x11 bits 2:0);
// mode 7 runs at mode 6's clock.
inline constexpr std::array<uint64_t, 7> kClockMilliHz = {3'500'000'000, 3'572'916'667, 3'679'687'500, 3'750'000'000,
                                                          3'875'000'000, 4'000'000'000, 4'125'000'000};
constexpr uint64_t clock_millihertz(uint8_t nr11) { return kClockMilliHz[(nr11 & 7) > 6 ? 6 : (nr11 & 7)]; }
constexpr uint32_t audio_clock_hz(uint8_t nr11) { return uint32_t((clock_millihertz(nr11) + 500) / 1000); }

// The sample ring for a host rate: about 370 ms of stereo samples, at least 2,048.
constexpr size_t next_ring_capacity(uint32_t rate) {
    const size_t n = size_t(rate) * 370 / 1000;
    return n < 2048 ? 2048 : n;
}

// The clock in which the Next's tapes count their pulses: the standard 3.5 MHz, brought
// to the clock that NextREG 0x11 gives the machine.
inline constexpr uint64_t kTapeRenderClock = 3'500'000;

// The tape's edge times, counted in the old clock, moved to clock `clock` so that the
// tape keeps its speed in real time (each time T becomes T × clock ÷ old clock, exactly);
// the edges rendered later follow the new clock too.
void rescale_tape_clock(spectrum::TapePlayer& tape, uint32_t clock);

// beeper.wav, ay.wav and dac.wav in one folder: mono 32-bit float at one rate, open or
// absent together.
struct WavSources {
    std::filesystem::path folder;
    std::array<std::optional<capture::WavWriter>, 3> files;  // beeper, ay, dac

    WavSources() = default;
    WavSources(WavSources&& other) noexcept;
    WavSources& operator=(WavSources&& other) noexcept;
    // Finishes the files in order, logging what fails.
    ~WavSources() { close(); }
    void close();
};

// Creates the folder with its parents and the three files in it, replacing files of
// those names; on a failure nothing of this call is left.
Result<WavSources> open_wav_sources(const std::filesystem::path& folder, uint32_t rate);

// One list of samples into the stereo mix with its two gains.
struct MixInput {
    std::span<const float> samples;
    float left = 0, right = 0;
};

// The mix of one frame: M frames (M the longest input); an input shorter than that holds
// its last sample, an empty one adds nothing; each side's sum is clamped to -1..1, then
// scaled by `gain`. `out` gets the interleaved frames (left, right).
void mix_stereo(std::span<const MixInput> inputs, float gain, std::vector<float>& out);

// The sound part of the Next that is host state rather than saved hardware: the output
// rate, the beeper's buffer, the gains, the frame's working lists and the per-source files.
struct AudioMixer {
    uint32_t output_rate = 0;
    std::optional<spectrum::Beeper> beeper;  // from the first host rate on
    // Linear gains as the user sets them: master, DAC, AY, beeper.
    float master = 1.0f, dac = 1.0f, ay = 1.0f, beeper_level = 1.0f;
    std::vector<float> ay_sum, dac_sum, mixed;
    std::vector<MixInput> inputs;
    std::optional<WavSources> wav;
};

}  // namespace korvale::machines::spectrum_next
