// bench-deps: korvale::machines
// Emulated frames per second of the 16K and the 48K running their ROM headless (the
// ROM's idle loop with the interrupt handler scanning the keyboard, the picture rendered
// each frame and the beeper resampled into the sample ring), and the multiple of real
// time (50 frames/s). The 48K also runs a frame with a tape playing in real time, which
// adds the edge check after every instruction.
// Usage: machines_frames [ROM path] [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"

namespace {

template <class M>
int run(const char* label, const std::filesystem::path& rom, long frames, bool tape) {
    auto m = M::from_rom_file(rom);
    if (!m) {
        std::fprintf(stderr, "%s\n", m.error().to_string().c_str());
        return 1;
    }
    if constexpr (std::is_same_v<M, korvale::machines::Spectrum48K>) {
        if (tape) {
            // A tape long enough to play through the whole run: one block of 48 KiB.
            const std::filesystem::path file = std::filesystem::temp_directory_path() / "korvale-bench-tape.tap";
            std::vector<uint8_t> tap = {0x02, 0xC0, 0xFF};
            tap.resize(4 + 0xC000, 0x55);
            if (FILE* f = std::fopen(file.c_str(), "wb")) {
                std::fwrite(tap.data(), 1, tap.size(), f);
                std::fclose(f);
            }
            if (auto s = (*m)->insert_tape(file); !s) {
                std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
                return 1;
            }
            (*m)->set_tape_mode(korvale::machines::TapeMode::Edge);
            (*m)->set_tape_playing(true);
            std::filesystem::remove(file);
        }
    }
    auto consumer = (*m)->set_audio_rate(48'000);
    std::vector<float> drain(4096);
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) {
        (*m)->run_frame_hooked();
        while (consumer.pop(drain)) {
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double fps = double(frames) / s;
    std::printf("%s on %s: %ld frames in %.3f s: %.0f frames/s, %.1fx real time\n", label, rom.filename().c_str(),
                frames, s, fps, fps / 50.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path rom = argc > 1 ? argv[1] : std::filesystem::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms" / "48.rom";
    const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10'000;
    using namespace korvale::machines;
    if (int rc = run<Spectrum16K>("16K", rom, frames, false)) return rc;
    if (int rc = run<Spectrum48K>("48K", rom, frames, false)) return rc;
    return run<Spectrum48K>("48K, tape playing", rom, frames, true);
}
