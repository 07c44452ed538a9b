// bench-deps: korvale::machines
// Emulated frames per second of the 16K running its ROM headless (the ROM's idle loop
// with the interrupt handler scanning the keyboard, the picture rendered each frame and
// the beeper resampled into the sample ring), and the multiple of real time (50 frames/s).
// Usage: machines_frames [ROM path] [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "machines/spectrum16k.hpp"

int main(int argc, char** argv) {
    std::filesystem::path rom = argc > 1 ? argv[1] : std::filesystem::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms" / "48.rom";
    const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10'000;
    auto m = korvale::machines::Spectrum16K::from_rom_file(rom);
    if (!m) {
        std::fprintf(stderr, "%s\n", m.error().to_string().c_str());
        return 1;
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
    std::printf("16K on %s: %ld frames in %.3f s: %.0f frames/s, %.1fx real time\n", rom.filename().c_str(), frames,
                s, fps, fps / 50.0);
    return 0;
}
