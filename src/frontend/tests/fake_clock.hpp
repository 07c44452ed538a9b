// A loop clock for the frame loop's tests: time moves only when the loop sleeps or a
// test moves it, and every sleep is recorded.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "frontend/frame_loop.hpp"

namespace korvale::frontend::testing {

struct FakeClock final : LoopClock {
    time_point t = time_point(std::chrono::seconds(10));
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<void()> on_sleep;

    time_point now() override { return t; }
    void sleep_for(std::chrono::nanoseconds d) override {
        sleeps.push_back(d);
        t += d;
        if (on_sleep) on_sleep();
    }
};

}  // namespace korvale::frontend::testing
