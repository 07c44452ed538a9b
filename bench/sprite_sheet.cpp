// bench-deps: korvale::machines
// Microseconds per pattern sheet of a Next (the sprite window asks for one every frame
// while it is open), over a pattern store of varied indices with a transparent share,
// and beside it the time of one emulated frame of the same machine, as the ratio that
// says what the window costs the frame loop.
// Usage: sprite_sheet [sheets]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "machines/spectrum_next/spectrum_next.hpp"

namespace {

using korvale::machines::spectrum_next::Board;
using korvale::machines::spectrum_next::RamConfig;
using korvale::machines::spectrum_next::SpectrumNext;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long sheets = argc > 1 ? std::atol(argv[1]) : 2000;
    // DI; loop: JR loop
    std::vector<uint8_t> rom = {0xF3, 0x18, 0xFE};
    rom.resize(8192, 0xFF);
    SpectrumNext m(rom, true, Board::Ks2, RamConfig::TwoMb);
    for (size_t i = 0; i < m.sprites.pattern.size(); ++i) m.sprites.pattern[i] = uint8_t(i * 7 + i / 256);
    for (uint32_t i = 0; i < 256; ++i) m.palettes.entry(2, uint8_t(i)) = uint16_t(i << 1);

    size_t checksum = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < sheets; ++k) checksum += m.sprite_sheet_image()->rgb[size_t(k) % 221'952];
    const double sheet_s = seconds_since(t0) / double(sheets);

    const long frames = 100;
    t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < frames; ++k) m.run_frame_hooked();
    const double frame_s = seconds_since(t0) / double(frames);

    std::printf("sprite sheet: %.1f us a sheet (%ld sheets, checksum %zu)\n", sheet_s * 1e6, sheets, checksum);
    std::printf("one emulated frame: %.1f us; a sheet costs %.1f%% of it\n", frame_s * 1e6, 100.0 * sheet_s / frame_s);
    return 0;
}
