// bench-deps: korvale::machines
// Emulated frames per second of the classic models running their ROM headless (the
// ROM's idle loop with the interrupt handler scanning the keyboard, the beeper and the
// AY resampled into the sample ring, the picture kept for whoever asks for it) and the
// multiple of real time (50 frames/s). The 48K also runs with a tape playing in real
// time, whose edges are further events of the frame that the run stops at.
//
// Beside each machine, in the same run, the bare core (a flat 64 KiB bus, no waits, no
// frame) runs the same instruction mix: the machine's own memory and registers after
// its warm-up, with an interrupt at each frame's length. Each machine's rate is given
// as MHz-equivalent (frames/s x T-states per frame) and as a share of the bare core's,
// which is the overhead of the machine around the processor.
// Usage: machines_frames [ROM folder] [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bare_core.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvale;

constexpr long kWarmUpFrames = 200;

// The rates come from the thread's processor time (bench::cpu_seconds).
using bench::cpu_seconds;
double seconds_since(double t0) { return cpu_seconds() - t0; }
double wall_seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The bare core on the machine's memory image and registers, an interrupt every frame:
// the fastest of its placements against the memory (bare_core.hpp), each running an
// equal share of the frames.
double bare_core_mhz(const machines::Machine& m, const z80::Z80& cpu, long frames) {
    auto image = std::make_unique<z80::FlatBus>();
    const std::vector<uint8_t> low = m.read_memory(0, 0x8000), high = m.read_memory(0x8000, 0x8000);
    std::copy(low.begin(), low.end(), image->memory.begin());
    std::copy(high.begin(), high.end(), image->memory.begin() + 0x8000);
    const uint64_t frame = m.frame_t_states();
    const long share_frames = std::max(1L, frames / bench::BareCeiling::placements);
    const auto share = [&](z80::Z80Core<z80::FlatBus>& core) {
        const uint64_t total = frame * uint64_t(share_frames);
        uint64_t t = 0, next_int = frame;
        while (t < total) {
            core.s.state &= uint8_t(~z80::exec_state::int_line);
            if (t >= next_int) {
                core.s.state |= z80::exec_state::int_line;
                next_int += frame;
            }
            t += core.step();
        }
        return t;
    };
    return bench::bare_core_ceiling(*image, z80::copy_in(cpu, false), share).best_mhz;
}

template <class M>
int run(const char* label, Result<std::unique_ptr<M>> made, long frames, bool tape) {
    if (!made) {
        std::fprintf(stderr, "%s: %s\n", label, made.error().to_string().c_str());
        return 1;
    }
    M& m = **made;
    auto consumer = m.set_audio_rate(48'000);
    std::vector<float> drain(4096);
    const auto run_frames = [&](long n) {
        for (long i = 0; i < n; ++i) {
            m.run_frame_hooked();
            while (consumer.pop(drain)) {
            }
        }
    };
    run_frames(kWarmUpFrames);
    if (tape) {
        // A tape long enough to play through the whole run: one block of 48 KiB.
        const fs::path file = fs::temp_directory_path() / "korvale-bench-tape.tap";
        std::vector<uint8_t> tap = {0x02, 0xC0, 0xFF};
        tap.resize(4 + 0xC000, 0x55);
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(tap.data(), 1, tap.size(), f);
            std::fclose(f);
        }
        const Status s = m.insert_tape(file);
        std::filesystem::remove(file);
        if (!s) {
            std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
            return 1;
        }
        m.set_tape_mode(machines::TapeMode::Edge);
        m.set_tape_playing(true);
    }
    const double bare = bare_core_mhz(m, m.cpu, frames);
    const auto wall0 = std::chrono::steady_clock::now();
    const double t0 = cpu_seconds();
    run_frames(frames);
    const double s = seconds_since(t0);
    const double wall = wall_seconds_since(wall0);
    const double fps = double(frames) / s;
    const double mhz = fps * double(m.frame_t_states()) / 1e6;
    std::printf("%-18s %ld frames in %.3f s (%.3f s wall): %6.0f frames/s, %5.1fx real time, %5.0f MHz-equivalent; "
                "bare core on its mix %5.0f MHz: %3.0f%%\n",
                label, frames, s, wall, fps, fps / 50.0, mhz, bare, 100.0 * mhz / bare);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path roms = argc > 1 ? fs::path(argv[1]) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms";
    const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10'000;
    if (frames <= 0 || frames > 10'000'000) {
        std::fprintf(stderr, "frames must be 1 to 10000000\n");
        return 2;
    }
    using namespace korvale::machines;
    const fs::path rom48 = roms / "48.rom";
    if (int rc = run("16K", Spectrum16K::from_rom_file(rom48), frames, false)) return rc;
    if (int rc = run("48K", Spectrum48K::from_rom_file(rom48), frames, false)) return rc;
    if (int rc = run("48K, tape playing", Spectrum48K::from_rom_file(rom48), frames, true)) return rc;
    if (int rc = run("128K", Spectrum128K::from_rom_folder(roms), frames, false)) return rc;
    return run("+3", SpectrumPlus2A::from_rom_folder(roms, true), frames, false);
}
