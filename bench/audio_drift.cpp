// bench-deps: korvale::frontend korvale::platform
// The real headless 48K frame loop, paced by the clock, playing through SDL's dummy
// audio driver: whether the emulation's sound keeps pace with the device's clock. After
// a few seconds for the output to settle, prints the frames the device played, the
// silence put in where the ring ran dry, the samples the machine lost to a full ring,
// and the rates of production and playing against each other in parts per million
// (the difference the output's pace absorbs).
// Usage: audio_drift [ROM folder] [seconds] [settle seconds]   (SDL_AUDIODRIVER defaults to dummy)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "frontend/frame_loop.hpp"
#include "platform/config_store.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace korvale;
    using Clock = std::chrono::steady_clock;
    const fs::path roms =
        argc > 1 ? fs::path(argv[1]) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms";
    const long seconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 60;
    const long settle = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 5;
    if (seconds <= 0 || seconds > 3600 || settle < 0 || settle > 60) {
        std::fprintf(stderr, "seconds must be 1 to 3600, settle seconds 0 to 60\n");
        return 2;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    frontend::Args args;
    args.machine = machines::MachineKind::Spectrum48K;
    args.roms_dir = roms;
    args.headless = true;
    platform::ConfigStore store(std::nullopt);
    std::optional<frontend::FrameLoop> loop =
        frontend::frame_loop_start(frontend::UiSharedHandle::create(), args, store, {});
    if (!loop) {
        std::fprintf(stderr, "the 48K could not start from %s\n", roms.c_str());
        return 1;
    }
    if (!loop->audio_output) {
        std::fprintf(stderr, "no audio output opened (SDL_AUDIODRIVER=%s)\n", std::getenv("SDL_AUDIODRIVER"));
        return 1;
    }

    frontend::FramePacer pacer = frontend::start_pacing(*loop);
    for (const auto settled = Clock::now() + std::chrono::seconds(settle);
         Clock::now() < settled && frontend::frame_loop_iteration(*loop, pacer);) {
    }
    const frontend::AudioOutput::Figures before = loop->audio_output->figures();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(seconds);
    uint64_t frames = 0;
    // The longest wait between two frames' sound: a ring that runs dry or overflows on a
    // machine busy with other work follows a stall of the frame loop, not the drift.
    Clock::duration longest{};
    for (auto last = t0; Clock::now() < end && frontend::frame_loop_iteration(*loop, pacer); ++frames) {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const frontend::AudioOutput::Figures after = loop->audio_output->figures();

    const uint64_t taken = after.samples_taken - before.samples_taken;
    const uint64_t silence = after.silence_inserted - before.silence_inserted;
    const uint64_t lost = after.samples_lost - before.samples_lost;
    const uint64_t played = after.frames_played - before.frames_played;
    const uint64_t produced = taken + lost;  // give or take what the ring still holds
    std::printf("audio drift, headless 48K at %u Hz through SDL's dummy driver, %.3f s after %ld s settling, "
                "%llu frames\n",
                frontend::DEFAULT_SAMPLE_RATE, elapsed, settle, (unsigned long long)frames);
    std::printf("  frames played by the device: %llu (%.1f per second)\n", (unsigned long long)played,
                double(played) / elapsed);
    std::printf("  of which silence inserted on underrun: %llu\n", (unsigned long long)silence);
    std::printf("  samples lost to a full ring: %llu\n", (unsigned long long)lost);
    std::printf("  machine's samples against the device's: %+.0f ppm\n",
                played ? (double(produced) / double(played) - 1.0) * 1e6 : 0.0);
    std::printf("  longest frame loop iteration: %.1f ms (the ring holds 185 ms, kept about half full)\n",
                std::chrono::duration<double, std::milli>(longest).count());
    return 0;
}
