// bench-deps: korvale::machines
// Emulated frames per second of the Next running a busy loop in its boot ROM (a read,
// an increment and a write of RAM, over and over) at 3.5 MHz and at 28 MHz, the
// multiple of real time (50 frames/s), and the peak resident memory of a KS3.
// Usage: next_frames [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

#include "machines/spectrum_next/spectrum_next.hpp"

namespace {

using korvale::machines::spectrum_next::Board;
using korvale::machines::spectrum_next::RamConfig;
using korvale::machines::spectrum_next::SpectrumNext;

// DI; NEXTREG 0x07,speed; loop: LD A,(0xC000); INC A; LD (0xC000),A; JR loop
std::vector<uint8_t> boot_rom(uint8_t speed) {
    std::vector<uint8_t> rom = {0xF3, 0xED, 0x91, 0x07, speed, 0x3A, 0x00, 0xC0, 0x3C, 0x32, 0x00, 0xC0, 0x18, 0xF7};
    rom.resize(8192, 0xFF);
    return rom;
}

void run(const char* label, uint8_t speed, long frames) {
    SpectrumNext m(boot_rom(speed), true, Board::Ks3, RamConfig::FourMb);
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) m.run_frame_hooked();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double fps = double(frames) / s;
    std::printf("Next at %s: %ld frames in %.3f s: %.0f frames/s, %.1fx real time\n", label, frames, s, fps,
                fps / 50.0);
}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2'000;
    run("3.5 MHz", 0, frames);
    run("28 MHz", 3, frames / 4 > 0 ? frames / 4 : 1);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS with a KS3: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
