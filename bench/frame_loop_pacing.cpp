// bench-deps: korvale::frontend korvale::platform
// The real headless 48K frame loop, paced by the real clock, as `korvale --machine 48k
// --headless` runs it. Prints the frames per second, their error against the 48K's
// own rate (69,888 T-states at 3.5 MHz: 50.08 frames/s) and against the loop's period
// in parts per million, and the worst lateness of a frame start: how long after its
// deadline a frame began. Targets: within ±1,000 ppm and under 2 ms.
// Usage: frame_loop_pacing [ROM folder] [seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "frontend/frame_loop.hpp"
#include "platform/config_store.hpp"

namespace {

using namespace korvale;
using Clock = std::chrono::steady_clock;

// The system clock, noting how late each sleep woke after the deadline it slept to.
class WatchedClock final : public frontend::LoopClock {
public:
    std::chrono::nanoseconds worst_lateness{0};
    std::chrono::nanoseconds total_lateness{0};
    uint64_t sleeps = 0;

    time_point now() override { return Clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override {
        const time_point due = Clock::now() + d;
        frontend::system_loop_clock().sleep_for(d);
        const std::chrono::nanoseconds late = std::max(std::chrono::nanoseconds(0), Clock::now() - due);
        worst_lateness = std::max(worst_lateness, late);
        total_lateness += late;
        ++sleeps;
    }
};

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path roms =
        argc > 1 ? fs::path(argv[1]) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms";
    const long seconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20;
    if (seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "seconds must be 1 to 3600\n");
        return 2;
    }

    frontend::Args args;
    args.machine = machines::MachineKind::Spectrum48K;
    args.roms_dir = roms;
    args.headless = true;
    platform::ConfigStore store(std::nullopt);
    WatchedClock clock;
    std::optional<frontend::FrameLoop> loop =
        frontend::frame_loop_start(frontend::UiSharedHandle::create(), args, store, {}, clock);
    if (!loop) {
        std::fprintf(stderr, "the 48K could not start from %s\n", roms.c_str());
        return 1;
    }

    const std::chrono::nanoseconds period = loop->machine->frame_duration();
    frontend::FramePacer pacer = frontend::start_pacing(*loop);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(seconds);
    uint64_t frames = 0;
    while (Clock::now() < end && frontend::frame_loop_iteration(*loop, pacer)) ++frames;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();

    const double fps = double(frames) / elapsed;
    const double own = 1e9 / double(period.count());
    const double real_48k = 3'500'000.0 / 69'888.0;
    std::printf("frame loop 48K: %llu frames in %.3f s: %.3f frames/s\n", (unsigned long long)frames, elapsed, fps);
    std::printf("  error against %.2f frames/s (the 48K's own rate): %+.0f ppm\n", real_48k,
                (fps / real_48k - 1.0) * 1e6);
    std::printf("  error against %.2f frames/s (the machine's frame period): %+.0f ppm\n", own,
                (fps / own - 1.0) * 1e6);
    std::printf("  lateness of a frame start: worst %.3f ms, mean %.3f ms over %llu sleeps; frames that ran late: %llu\n",
                double(clock.worst_lateness.count()) / 1e6,
                clock.sleeps ? double(clock.total_lateness.count()) / 1e6 / double(clock.sleeps) : 0.0,
                (unsigned long long)clock.sleeps, (unsigned long long)(frames - clock.sleeps));
    return 0;
}
