/*
 * Summarises the samples the ring holds by sorting a local copy, so the ring itself keeps its
 * arrival order.
 */
#include "debugger/frame_times.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::debugger {

std::optional<FrameTimeSummary> FrameTimes::summary(FrameDuration budget) const {
    const size_t n = count_;
    if (n == 0) return std::nullopt;
    std::array<FrameDuration, CAPACITY> sorted;
    FrameDuration sum{0};
    FrameTimeSummary s;
    for (size_t i = 0; i < n; ++i) {
        sorted[i] = at(i);
        sum += sorted[i];
        if (sorted[i] > budget) ++s.over_budget;
    }
    std::stable_sort(sorted.begin(), sorted.begin() + n);
    // Nearest rank, counted from 1: 150 samples give ceil(148.5) = 149, so index 148; 10 samples
    // give rank 10, the worst.
    const size_t rank = std::min(size_t(std::ceil(0.99 * double(n))), n);
    s.frames = n;
    s.total = total_;
    s.mean = sum / int64_t(n);
    s.p99 = sorted[rank - 1];
    s.worst = sorted[n - 1];
    return s;
}

}  // namespace korvale::debugger
