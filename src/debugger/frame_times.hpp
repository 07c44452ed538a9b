// Durations of the last 300 frames and their summary (mean, 99th percentile,
// worst, how many exceeded a budget).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace korvale::debugger {

using FrameDuration = std::chrono::nanoseconds;

struct FrameTimeSummary {
    uint64_t frames = 0;       // samples summarised, 1 to 300
    uint64_t total = 0;        // durations ever recorded
    uint64_t over_budget = 0;  // samples strictly longer than the budget
    FrameDuration mean{};
    FrameDuration p99{};
    FrameDuration worst{};
};

class FrameTimes {
public:
    static constexpr size_t CAPACITY = 300;

    // Drops the oldest sample when full; never allocates.
    void record(FrameDuration d) {
        samples_[(head_ + count_) % CAPACITY] = d;
        if (count_ < CAPACITY) ++count_;
        else head_ = (head_ + 1) % CAPACITY;
        ++total_;
    }
    std::optional<FrameTimeSummary> summary(FrameDuration budget) const;
    void clear() { head_ = count_ = 0, total_ = 0; }

    size_t size() const { return count_; }
    uint64_t total() const { return total_; }
    // The i-th sample held, oldest first.
    FrameDuration at(size_t i) const { return samples_[(head_ + i) % CAPACITY]; }

private:
    std::array<FrameDuration, CAPACITY> samples_{};
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t total_ = 0;
};

}  // namespace korvale::debugger
