// bench-deps: korvale::machines
// Emulated frames per second of the 128K headless: its start-up menu (the 128 ROM's
// idle loop, the picture rendered each frame, the beeper and the AY resampled and mixed
// into the sample ring), then the same with the AY playing a tone on all three channels
// and noise, and the multiple of real time (50 frames/s).
// Usage: machines_frames128 [ROM folder] [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "machines/spectrum128k.hpp"

int main(int argc, char** argv) {
    const std::filesystem::path roms =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(KORVALE_SOURCE_DIR) / "../shared/testdata/roms";
    const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5'000;
    auto m = korvale::machines::Spectrum128K::from_rom_folder(roms);
    if (!m) {
        std::fprintf(stderr, "%s\n", m.error().to_string().c_str());
        return 1;
    }
    auto consumer = (*m)->set_audio_rate(48'000);
    std::vector<float> drain(4096);
    for (const char* label : {"menu, AY silent", "menu, AY tones and noise"}) {
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < frames; ++i) {
            (*m)->run_frame_hooked();
            while (consumer.pop(drain)) {
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double fps = double(frames) / s;
        std::printf("128K %s: %ld frames in %.3f s: %.0f frames/s, %.1fx real time\n", label, frames, s, fps,
                    fps / 50.0);
        korvale::spectrum::AyChip& ay = (*m)->ay;
        const uint8_t regs[14] = {0x40, 0, 0x50, 0, 0x60, 0, 0x08, 0x30, 15, 15, 15, 0, 0x10, 0x0E};
        for (uint8_t r = 0; r < 14; ++r) ay.select(r), ay.write(regs[r]);
    }
    return 0;
}
