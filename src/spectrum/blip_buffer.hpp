// Band-limited step synthesis: level changes stamped with clock times become output
// samples at the host rate without the aliasing that plain sampling of a square wave
// gives. Each step adds a Kaiser-windowed sinc step response (32 taps, 256 tabulated
// sub-sample phases interpolated linearly) into a difference buffer; reading integrates
// it. A step's effect is delayed by kDelay samples. Aliases of a 1 kHz square wave at
// 44.1 kHz stay about 84 dB below its fundamental.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvale::spectrum {

class BlipBuffer {
public:
    static constexpr uint32_t kWidth = 32;      // taps of the step kernel
    static constexpr uint32_t kDelay = 15;      // samples from a step to the kernel's centre
    static constexpr uint32_t kPhaseBits = 8;   // tabulated sub-sample phases: 256
    static constexpr int kInterpBits = 16;      // interpolation weight between two phases
    static constexpr int kFracBits = 52;        // fixed-point position of a clock time
    static constexpr double kCutoff = 0.41;     // -6 dB point, as a fraction of the sample rate
    static constexpr int kUnityBits = 15;       // kernel taps sum to 1 << kUnityBits

    // Room for `capacity` samples not yet read.
    explicit BlipBuffer(uint32_t capacity);

    // Clock times are in `clock_rate` ticks per second, output in `sample_rate`.
    void set_rates(uint32_t clock_rate, uint32_t sample_rate);
    // Adds a level change of `delta` at clock time `time` since the start of the frame.
    // A time beyond the buffer's room is dropped.
    void add_delta(uint32_t time, int32_t delta);
    // Ends the frame at clock time `time`: samples up to it become readable and the next
    // frame's clock times count from there.
    void end_frame(uint32_t time);
    uint32_t samples_avail() const { return avail_; }
    // Reads up to out.size() samples, oldest first; returns how many.
    uint32_t read_samples(std::span<int16_t> out);
    // Drops every sample and step, keeping the rates.
    void clear();

    uint32_t capacity() const { return capacity_; }
    uint64_t factor() const { return factor_; }

private:
    using Pos = unsigned __int128;

    uint32_t capacity_;
    uint64_t factor_ = 0;  // output samples per clock tick, 52 fraction bits, rounded up
    Pos offset_ = 0;       // position of the frame's clock 0, 52 fraction bits
    uint32_t avail_ = 0;
    int64_t integrator_ = 0;
    std::vector<int64_t> diff_;
    // One past the last difference a step has touched: everything from here on is 0, so a
    // read moves and clears only the part before it.
    size_t used_ = 0;
};

}  // namespace korvale::spectrum
