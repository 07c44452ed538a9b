// bench-deps: korvale::machines korvale::platform
// A whole fast load of a long tape on the 48K, one 40 KiB headerless block through each
// road the deck has: the ROM trap (a standard block, taken at LD-START), the accelerated
// edges (the same bytes as a turbo block at the ROM's timing, which the trap leaves to
// the edges: the ROM's loader polls them and the machine runs at its fastest) and, for
// comparison, the real edges at tape speed. The ROM's LD-BYTES is called from a stub in
// the printer buffer after the ROM has booted; each road must place every byte.
//
// The trap road is timed per block (it should take less than a frame, 20 ms); the edge
// roads by the tape's seconds over the wall-clock seconds of the run, which the frame
// loop reaches when it stops pacing (it should be at least 20 times real time).
// Usage: tape_loads [48.rom]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "machines/spectrum48k.hpp"
#include "platform/file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvale;

constexpr uint16_t kStub = 0x5B00, kStubLoop = 0x5B0D, kTarget = 0x6000;
constexpr size_t kBlockBytes = 40 * 1024;

std::vector<uint8_t> payload() {
    std::vector<uint8_t> p(kBlockBytes);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 131 + (i >> 8));
    return p;
}

// Flag, data and checksum.
std::vector<uint8_t> saved_block() {
    std::vector<uint8_t> b{0xFF};
    const std::vector<uint8_t> p = payload();
    b.insert(b.end(), p.begin(), p.end());
    uint8_t sum = 0;
    for (uint8_t x : b) sum ^= x;
    b.push_back(sum);
    return b;
}

void put16(std::vector<uint8_t>& out, uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); }

std::vector<uint8_t> tap_file() {
    const std::vector<uint8_t> b = saved_block();
    std::vector<uint8_t> tap;
    put16(tap, uint32_t(b.size()));
    tap.insert(tap.end(), b.begin(), b.end());
    return tap;
}

// The block as a turbo block with the ROM's own pulses: only the edges can load it.
std::vector<uint8_t> tzx_file() {
    const std::vector<uint8_t> b = saved_block();
    std::vector<uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x11};
    for (const uint32_t w : {2168u, 667u, 735u, 855u, 1710u, 3223u}) put16(tzx, w);
    tzx.push_back(8);
    put16(tzx, 1000);
    tzx.push_back(uint8_t(b.size())), tzx.push_back(uint8_t(b.size() >> 8)), tzx.push_back(uint8_t(b.size() >> 16));
    tzx.insert(tzx.end(), b.begin(), b.end());
    return tzx;
}

struct Road {
    long frames = 0;
    double wall = 0;
    bool loaded = false;
    bool accelerated = false;
};

// Boots the ROM, calls LD-BYTES for the block from the stub and runs until the stub's
// loop is reached (at most `limit` frames).
Road load(const fs::path& rom, const fs::path& tape, machines::TapeMode mode, long limit) {
    Road road;
    auto made = machines::Spectrum48K::from_rom_file(rom);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().to_string().c_str());
        std::exit(1);
    }
    machines::Spectrum48K& m = **made;
    for (int i = 0; i < 150; ++i) m.run_frame_hooked();
    // LD IX,0x6000; LD DE,0xA000; LD A,0xFF; SCF; CALL 0x0556; JR $
    const std::vector<uint8_t> stub{0xDD, 0x21, 0x00, 0x60, 0x11, 0x00, 0xA0, 0x3E,
                                    0xFF, 0x37, 0xCD, 0x56, 0x05, 0x18, 0xFE};
    m.write_memory(kStub, stub);
    m.set_register(1, 0x5BF0);
    m.set_register(0, kStub);
    if (auto s = m.insert_tape(tape); !s) {
        std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
        std::exit(1);
    }
    m.set_tape_mode(mode);
    if (mode == machines::TapeMode::Edge) m.set_tape_playing(true);
    const auto t0 = std::chrono::steady_clock::now();
    while (road.frames < limit && m.pc() != kStubLoop) {
        m.run_frame_hooked();
        road.accelerated |= m.tape_accelerated();
        ++road.frames;
    }
    road.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    road.loaded = m.pc() == kStubLoop && m.read_memory(kTarget, uint16_t(kBlockBytes)) == payload();
    return road;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path rom;
    if (argc > 1) rom = argv[1];
    else if (const char* data = std::getenv("KORVALE_TESTDATA")) rom = fs::path(data) / "roms" / "48.rom";
    else rom = fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms" / "48.rom";
    const fs::path dir = fs::temp_directory_path() / ("korvale-tape-loads-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path tap = dir / "long.tap", tzx = dir / "long.tzx";
    if (!platform::write_file_atomic(tap, tap_file()) || !platform::write_file_atomic(tzx, tzx_file())) {
        std::fprintf(stderr, "cannot write the tapes in %s\n", dir.string().c_str());
        return 1;
    }
    const Road trap = load(rom, tap, machines::TapeMode::Trap, 100);
    const Road fast = load(rom, tzx, machines::TapeMode::Trap, 20'000);
    const Road real = load(rom, tzx, machines::TapeMode::Edge, 20'000);
    fs::remove_all(dir);

    std::printf("40 KiB headerless block on the 48K\n");
    std::printf("  ROM trap:           %s in %ld frame(s), %.2f ms of wall time (a frame is 20 ms)\n",
                trap.loaded ? "loaded" : "NOT LOADED", trap.frames, trap.wall * 1e3);
    const double fast_tape = double(fast.frames) / 50.0;
    std::printf("  accelerated edges:  %s%s, %.1f s of tape in %.2f s: %.1fx real time\n",
                fast.loaded ? "loaded" : "NOT LOADED", fast.accelerated ? "" : " (never accelerated)", fast_tape,
                fast.wall, fast_tape / fast.wall);
    const double real_tape = double(real.frames) / 50.0;
    std::printf("  real edges:         %s, %.1f s of tape (paced at 1.0x; run unpaced here in %.2f s)\n",
                real.loaded ? "loaded" : "NOT LOADED", real_tape, real.wall);
    return trap.loaded && fast.loaded && real.loaded && fast.accelerated && !real.accelerated ? 0 : 1;
}
