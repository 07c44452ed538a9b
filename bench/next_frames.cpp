// bench-deps: korvale::machines
// Emulated frames per second of the Next running a busy loop in its boot ROM (a read,
// an increment and a write of RAM, over and over) at 3.5 MHz and at 28 MHz, the
// multiple of real time (50 frames/s), and the peak resident memory of a KS3. A third
// run shows every layer at 28 MHz: ULA with LoRes, the tilemap, Layer 2 in 320 × 256,
// 64 visible sprites, a copper list that writes a palette entry on each line, and a
// loop that writes palette entries itself, so the compositor catches up on every line.
// Sound is on in every run (44.1 kHz, the ring drained each frame as the audio output
// would) but the first, which shows what the sound costs. The bare Z80N core on a plain
// bus, running the same loop, gives the ceiling each run's emulated MHz is set against.
// The real boot (the test data's boot ROM, firmware and NextZXOS on a KS2, from a card
// that next/make-card.sh writes) runs to NextZXOS's main menu through the video test
// card (ENTER, y) and the welcome pages (SPACE), and then the menu itself is timed:
// frames/s at the system's own pace.
// A halted CPU's frames (DI; HALT at 3.5 and 28 MHz) run with the halt in closed form and
// fetching step by step, and the menu is timed both ways too, and then under the screen
// saver it falls into when left idle; a halted machine moving its clip windows every
// frame stands in for that saver without the test data. A copper gradient over the ULA
// screen writes a palette entry at the start of every display line while the CPU halts.
// Usage: next_frames [frames] [only], `only` one of bare, 3.5, 28, layers, palette,
// gradient, compositor, halt, saver, boot (one case alone, for a profiler)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <algorithm>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bare_core.hpp"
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

// DI; NEXTREG 0x07,3; loop: NEXTREG 0x40,0x10; NEXTREG 0x41,A; INC A; JR loop
std::vector<uint8_t> palette_loop_rom() {
    std::vector<uint8_t> rom = {0xF3, 0xED, 0x91, 0x07, 0x03, 0xED, 0x91, 0x40, 0x10,
                                0xED, 0x92, 0x41, 0x3C, 0x18, 0xF6};
    rom.resize(8192, 0xFF);
    return rom;
}

void every_layer(SpectrumNext& m) {
    auto nr = [&](uint8_t r, uint8_t v) { m.nextreg_write(r, v); };
    for (uint32_t i = 0; i < 0x4000; ++i) m.map.ram[korvale::next::kSramBase + 10 * 0x2000 + i] = uint8_t(i * 7);
    for (uint32_t i = 0; i < 80 * 1024; ++i) m.map.ram[korvale::next::kSramBase + 8 * 0x4000 + i] = uint8_t(i >> 3);
    nr(0x15, 0x83);  // LoRes, sprites over the border, sprites on; priority mode 0
    nr(0x6B, 0x80);  // the tilemap, 40 columns
    nr(0x70, 0x10);  // Layer 2 in 320 × 256
    m.next_io_write(0x123B, 0x02);
    m.next_io_write(0x303B, 0x00);
    for (uint32_t s = 0; s < 64; ++s) {
        const uint8_t attrs[5] = {uint8_t(s * 4), uint8_t(s * 3), 0x00, uint8_t(0xC0 | (s & 63)), 0x00};
        for (uint8_t a : attrs) m.next_io_write(0x0057, a);
    }
    for (uint32_t i = 0; i < 16384; ++i) m.next_io_write(0x005B, uint8_t(i));
    // The copper: on each line, WAIT for it, then set palette entry 0 to the line.
    nr(0x61, 0x00);
    nr(0x62, 0x00);
    for (uint32_t line = 0; line < 256; ++line) {
        const uint8_t program[6] = {uint8_t(0x80 | (line >> 8)), uint8_t(line), 0x40, 0x00, 0x41, uint8_t(line)};
        for (uint8_t b : program) nr(0x60, b);
    }
    nr(0x62, 0xC0);  // run from the start of every frame
}

// The ULA screen alone, busy in every cell, under a copper list that writes the paper
// colour of attribute 0x38 (palette entry 23) with the line's number where each line's
// display begins: a gradient down the frame, the same in every frame.
void copper_gradient(SpectrumNext& m) {
    auto nr = [&](uint8_t r, uint8_t v) { m.nextreg_write(r, v); };
    for (uint32_t i = 0; i < 0x1800; ++i) m.map.ram[korvale::next::kSramBase + 10 * 0x2000 + i] = uint8_t(i * 37 + (i >> 7));
    for (uint32_t i = 0; i < 768; ++i)
        m.map.ram[korvale::next::kSramBase + 10 * 0x2000 + 0x1800 + i] = uint8_t(i % 3 ? 0x38 | (i & 7) : 0x38);
    nr(0x61, 0x00);
    nr(0x62, 0x00);
    for (uint32_t line = 0; line < 256; ++line) {
        const uint8_t program[6] = {uint8_t(0x80 | (line >> 8)), uint8_t(line), 0x40, 23, 0x41, uint8_t(line)};
        for (uint8_t b : program) nr(0x60, b);
    }
    nr(0x62, 0xC0);
}

// The compositor alone on the every-layer state: whole frames of 256 one-line calls, as
// a write on every line makes them.
void compositor_alone(long frames) {
    SpectrumNext m(boot_rom(0), true, Board::Ks3, RamConfig::FourMb);
    every_layer(m);
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) {
        m.compositor.rendered_to = 0;
        for (uint32_t line = 1; line <= 256; ++line) compositor_render_lines(m, line);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("compositor alone, every layer, one line a call: %.3f ms a frame\n", 1000.0 * s / double(frames));
}

// The thread's processor time: on a busy machine the wall clock says more about the
// other processes than about this one.
using korvale::bench::cpu_seconds;

// Emulated MHz of the bare core running the busy loop of the boot ROM from RAM: the
// fastest of its placements against the memory (bare_core.hpp).
double bare_core_mhz() {
    auto image = std::make_unique<korvale::z80::FlatBus>();
    const std::vector<uint8_t> rom = boot_rom(3);
    std::copy_n(rom.begin(), 16, image->memory.begin());
    korvale::z80::Z80Exec start{};
    start.state |= korvale::z80::exec_state::z80n;
    constexpr uint32_t kSteps = 100'000'000 / korvale::bench::BareCeiling::placements;
    const auto share = [](korvale::z80::Z80Core<korvale::z80::FlatBus>& core) {
        uint64_t t = 0;
        for (uint32_t n = 0; n < kSteps; ++n) t += core.step();
        return t;
    };
    const korvale::bench::BareCeiling c = korvale::bench::bare_core_ceiling(*image, start, share);
    std::printf("bare Z80N core, the same loop on a plain bus: %.0f emulated MHz (the fastest of %d placements "
                "against its memory; the slowest %.0f)\n",
                c.best_mhz, korvale::bench::BareCeiling::placements, c.worst_mhz);
    return c.best_mhz;
}

double g_bare_mhz = 0;

enum class Guest { BusyLoop, PaletteLoop, Halted };

std::vector<uint8_t> halt_rom(uint8_t speed);

void run(const char* label, uint8_t speed, long frames, void (*setup)(SpectrumNext&) = nullptr, bool sound = true,
         Guest guest = Guest::BusyLoop) {
    SpectrumNext m(guest == Guest::PaletteLoop ? palette_loop_rom()
                   : guest == Guest::Halted    ? halt_rom(speed)
                                               : boot_rom(speed),
                   true, Board::Ks3, RamConfig::FourMb);
    if (setup) setup(m);
    korvale::spectrum::SampleConsumer ring;
    if (sound) ring = m.set_audio_rate(44'100);
    std::vector<float> played(ring.capacity());
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    const uint64_t t0_cpu = m.cpu_t_total;
    for (long i = 0; i < frames; ++i) {
        m.run_frame_hooked();
        (void)ring.pop(played);
    }
    const double c = cpu_seconds() - c0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double fps = double(frames) / c;
    const double mhz = double(m.cpu_t_total - t0_cpu) / c / 1e6;
    // A frame's processor time beside the bare core's for the same T-states: what the
    // machine adds to the core, comparable with the compositor's own time below.
    const double bare_ms = g_bare_mhz > 0 ? double(m.cpu_t_total - t0_cpu) / double(frames) / g_bare_mhz / 1e3 : 0.0;
    std::printf("Next at %s: %ld frames in %.3f s of processor time (%.3f s wall): %.0f frames/s, %.1fx real time, "
                "%.0f emulated MHz (%.2f of the bare core); %.3f ms a frame, the bare core %.3f ms\n",
                label, frames, c, s, fps, fps / 50.0, mhz, g_bare_mhz > 0 ? mhz / g_bare_mhz : 0.0, 1000.0 * c / double(frames),
                bare_ms);
}

// DI; NEXTREG 0x07,speed; HALT: halted to every frame's end.
std::vector<uint8_t> halt_rom(uint8_t speed) {
    std::vector<uint8_t> rom(8192, 0xFF);
    const uint8_t code[] = {0xF3, 0xED, 0x91, 0x07, speed, 0x76};
    std::copy(std::begin(code), std::end(code), rom.begin());
    return rom;
}

// A halted CPU's frames, moved on in closed form and fetched step by step, in one run.
void halt_stretch(long frames) {
    for (const uint8_t speed : {uint8_t(0), uint8_t(3)}) {
        double seconds[2] = {};
        for (const bool skips : {true, false}) {
            SpectrumNext m(halt_rom(speed), true, Board::Ks3, RamConfig::FourMb);
            m.halt_skips_enabled = skips;
            korvale::spectrum::SampleConsumer ring = m.set_audio_rate(44'100);
            std::vector<float> played(ring.capacity());
            const double c0 = cpu_seconds();
            for (long i = 0; i < frames; ++i) {
                m.run_frame_hooked();
                (void)ring.pop(played);
            }
            seconds[skips ? 0 : 1] = cpu_seconds() - c0;
        }
        std::printf("halted at %s: %.0f frames/s in closed form, %.0f fetching step by step: %.1fx cheaper\n",
                    speed ? "28 MHz" : "3.5 MHz", double(frames) / seconds[0], double(frames) / seconds[1],
                    seconds[1] / seconds[0]);
    }
}

// NextZXOS's screen saver as it runs once the menu has stood idle for a few minutes: the
// CPU halted from interrupt to interrupt, and once a frame the four clip windows moved
// on by a pixel, so that the ULA shows through a small window that wanders over a
// still screen.
void screen_saver(long frames) {
    SpectrumNext m(halt_rom(0), true, Board::Ks3, RamConfig::FourMb);
    for (uint32_t i = 0; i < 0x1B00; ++i) m.map.ram[korvale::next::kSramBase + 10 * 0x2000 + i] = uint8_t(i * 37 + (i >> 7));
    korvale::spectrum::SampleConsumer ring = m.set_audio_rate(44'100);
    std::vector<float> played(ring.capacity());
    const double c0 = cpu_seconds();
    for (long i = 0; i < frames; ++i) {
        const uint8_t x = uint8_t(i % 200), y = uint8_t(i % 150);
        m.nextreg_write(0x1C, 0x0F);
        for (uint8_t reg = 0x18; reg <= 0x1B; ++reg)
            for (const uint8_t v : {x, uint8_t(x + 24), y, uint8_t(y + 24)}) m.nextreg_write(reg, v);
        m.run_frame_hooked();
        (void)ring.pop(played);
    }
    const double c = cpu_seconds() - c0;
    std::printf("a screen saver's frames (halted, the clip windows moved each frame): %.0f frames/s, %.1fx real time\n",
                double(frames) / c, double(frames) / c / 50.0);
}

// The test data's Next folder: KORVALE_TESTDATA, else ../shared/testdata.
std::string fmt_card_name() { return "korvale-bench-card-" + std::to_string(::getpid()) + ".img"; }

std::filesystem::path next_data() {
    const char* env = std::getenv("KORVALE_TESTDATA");
    return (env && *env ? std::filesystem::path(env) : std::filesystem::path(KORVALE_SOURCE_DIR) / ".." / "shared" /
                                                           "testdata") /
           "next";
}

void real_boot(long menu_frames) {
    namespace fs = std::filesystem;
    const fs::path data = next_data();
    auto rom = korvale::machines::spectrum_next::load_boot_rom(data);
    if (!rom || !fs::is_directory(data / "system")) {
        std::printf("real boot to the NextZXOS menu: skipped, no test data in %s\n", data.string().c_str());
        return;
    }
    const fs::path card = fs::temp_directory_path() / fmt_card_name();
    const std::string make = "PATH=\"$PATH:/usr/sbin:/sbin\" bash '" + (data / "make-card.sh").string() + "' '" +
                             card.string() + "' 128 >/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::printf("real boot to the NextZXOS menu: skipped, make-card.sh failed\n");
        return;
    }
    {
        SpectrumNext m(*rom, true, Board::Ks2, korvale::next::ram_for_board(Board::Ks2));
        if (auto attached = m.attach_sd_slot(0, card, false, false); !attached) {
            std::printf("real boot: %s\n", attached.error().to_string().c_str());
            fs::remove(card);
            return;
        }
        korvale::spectrum::SampleConsumer ring = m.set_audio_rate(44'100);
        std::vector<float> played(ring.capacity());
        // The test card waits for ENTER (row 6, bit 0), then for y (row 5, bit 4); the
        // welcome pages of a first start for SPACE (row 7, bit 0).
        const auto frame = [&](uint32_t n) {
            std::array<uint8_t, 8> rows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            if (n >= 100 && n < 108) rows[6] = 0xFE;
            if (n >= 130 && n < 138) rows[5] = 0xEF;
            if (n >= 560 && n < 568) rows[7] = 0xFE;
            m.set_key_rows(rows);
            m.run_frame_hooked();
            (void)ring.pop(played);
        };
        constexpr uint32_t kBoot = 800, kSaverFrom = 10'000;
        const double c0 = cpu_seconds();
        for (uint32_t n = 0; n < kBoot; ++n) frame(n);
        const double boot = cpu_seconds() - c0;
        const uint64_t skipped0 = m.halt_fetches_skipped;
        const uint64_t t0 = m.cpu_t_total;
        const double c1 = cpu_seconds();
        for (long n = 0; n < menu_frames; ++n) frame(kBoot + uint32_t(n));
        const double menu = cpu_seconds() - c1;
        const double halted_share = double(m.halt_fetches_skipped - skipped0) * 4.0 / double(m.cpu_t_total - t0);
        std::printf("real boot of a KS2 to the NextZXOS menu: %u frames in %.3f s of processor time (%.0f frames/s); "
                    "at the menu: %ld frames in %.3f s, %.0f frames/s, %.1fx real time "
                    "(about %.0f%% of its T-states halted in closed form)\n",
                    kBoot, boot, kBoot / boot, menu_frames, menu, double(menu_frames) / menu,
                    double(menu_frames) / menu / 50.0, 100.0 * halted_share);
        // The same menu with the halted CPU fetching step by step.
        m.halt_skips_enabled = false;
        const double c2 = cpu_seconds();
        for (long n = 0; n < menu_frames; ++n) frame(kBoot + uint32_t(menu_frames + n));
        const double fetched = cpu_seconds() - c2;
        std::printf("the same menu fetching halted step by step: %.0f frames/s, %.1fx real time (closed form %.1fx "
                    "faster)\n",
                    double(menu_frames) / fetched, double(menu_frames) / fetched / 50.0, fetched / menu);
        // Left idle, the menu gives way to its screen saver after two to three minutes.
        m.halt_skips_enabled = true;
        for (uint32_t n = kBoot + 2 * uint32_t(menu_frames); n < kBoot + kSaverFrom; ++n) frame(n);
        const double c3 = cpu_seconds();
        for (long n = 0; n < menu_frames; ++n) frame(kBoot + kSaverFrom + uint32_t(n));
        const double saver = cpu_seconds() - c3;
        std::printf("the menu's screen saver, idle since %u frames: %.0f frames/s, %.1fx real time\n", kSaverFrom,
                    double(menu_frames) / saver, double(menu_frames) / saver / 50.0);
    }
    fs::remove(card);
}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2'000;
    if (argc > 2) {
        const std::string_view only = argv[2];
        if (only == "bare") bare_core_mhz();
        if (only == "3.5") run("3.5 MHz", 0, frames);
        if (only == "28") run("28 MHz", 3, frames);
        if (only == "layers") run("28 MHz with every layer", 3, frames, every_layer);
        if (only == "palette")
            run("28 MHz with every layer and a NEXTREG palette loop", 3, frames, every_layer, true, Guest::PaletteLoop);
        if (only == "gradient")
            run("3.5 MHz, halted, with a copper gradient over the ULA screen", 0, frames, copper_gradient, true,
                Guest::Halted);
        if (only == "compositor") compositor_alone(frames);
        if (only == "boot") real_boot(frames);
        if (only == "halt") halt_stretch(frames);
        if (only == "saver") screen_saver(frames);
        return 0;
    }
    g_bare_mhz = bare_core_mhz();
    run("3.5 MHz without sound", 0, frames, nullptr, false);
    run("3.5 MHz", 0, frames);
    run("28 MHz", 3, frames / 4 > 0 ? frames / 4 : 1);
    run("28 MHz with every layer", 3, frames / 4 > 0 ? frames / 4 : 1, every_layer);
    run("28 MHz with every layer and a NEXTREG palette loop", 3, frames / 4 > 0 ? frames / 4 : 1, every_layer, true,
        Guest::PaletteLoop);
    run("3.5 MHz, halted, with a copper gradient over the ULA screen", 0, frames, copper_gradient, true, Guest::Halted);
    compositor_alone(frames / 4 > 0 ? frames / 4 : 1);
    halt_stretch(frames);
    screen_saver(frames);
    real_boot(frames / 4 > 0 ? frames / 4 : 1);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS with a KS3: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
