// A real 48K for the targets that serve debugger requests: booted once per process past
// its start-up screen, and put back to that state before each input. Its ROM is the test
// data's (KORVALE_TESTDATA, else ../shared/testdata beside the project); without one a
// ROM of NOPs stands in, which still runs every command against the real machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "fuzz_support.hpp"
#include "machines/spectrum48k.hpp"

namespace korvale::fuzz {

inline std::filesystem::path rom_48k_path() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("KORVALE_TESTDATA"); env && *env) return fs::path(env) / "roms" / "48.rom";
    return fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" / "testdata" / "roms" / "48.rom";
}

struct Real48K {
    std::unique_ptr<machines::Spectrum48K> machine;
    std::vector<uint8_t> booted;  // the raw savestate each input starts from

    static Real48K& get() {
        static Real48K rig = [] {
            Real48K r;
            auto m = machines::Spectrum48K::from_rom_file(rom_48k_path());
            if (!m) {
                std::fprintf(stderr, "fuzz: no 48K ROM at %s; a ROM of NOPs stands in\n", rom_48k_path().c_str());
                m = machines::Spectrum48K::create(std::vector<uint8_t>(16384, 0x00));
            }
            require(bool(m), "a 48K is built");
            r.machine = std::move(*m);
            for (int i = 0; i < 150; ++i) r.machine->run_frame_hooked();
            auto state = r.machine->save_state(false);
            require(bool(state), "the booted 48K saves its state");
            r.booted = std::move(*state);
            return r;
        }();
        return rig;
    }

    // Back to the booted state, with no breakpoint left from the input before.
    machines::Spectrum48K& fresh() {
        require(bool(machine->load_state(booted)), "the booted state loads back");
        machine->breakpoints = debugger::BreakpointSet{};
        machine->set_history_enabled(false);
        (void)machine->take_break_hit();
        return *machine;
    }
};

}  // namespace korvale::fuzz
