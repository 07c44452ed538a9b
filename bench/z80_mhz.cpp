// bench-deps: korvale::z80 korvale::test_support
// Emulated Z80 MHz on a plain 64 KiB bus over a long instruction mix: the first stretch
// of ZEXALL (every instruction group, with its CRC loop), run twice: with the core's own
// working state, and through the model's step contract (copy-in and copy-out of the
// processor record around every instruction).
#include <fmt/core.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "test_support/testdata.hpp"
#include "z80/core.hpp"
#include "z80/flat_bus.hpp"

using namespace korvale::z80;

namespace {

constexpr uint64_t kSteps = 300'000'000;

std::unique_ptr<FlatBus> load(const std::vector<uint8_t>& program) {
    auto bus = std::make_unique<FlatBus>();
    for (size_t i = 0; i < program.size() && 0x100 + i < 0xFE00; ++i) bus->memory[0x100 + i] = program[i];
    bus->memory[5] = 0xC3;
    bus->memory[6] = 0x00;
    bus->memory[7] = 0xFE;
    bus->memory[0xFE00] = 0xC9;
    return bus;
}

void report(const char* what, uint64_t t_states, double seconds) {
    fmt::print("{:<28} {:>12} T-states in {:.2f} s: {:>7.0f} emulated MHz\n", what, t_states,
               seconds, double(t_states) / seconds / 1e6);
}

}  // namespace

int main() {
    const auto dir = korvale::test_support::testdata_dir();
    if (!dir) {
        fmt::print("test data not found: set KORVALE_TESTDATA\n");
        return 0;
    }
    std::ifstream in(*dir / "z80" / "zexall.com", std::ios::binary);
    const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), {});
    if (program.empty()) {
        fmt::print("zexall.com not found\n");
        return 0;
    }

    {
        auto bus = load(program);
        Z80Core<FlatBus> core(*bus);
        core.s.pc = 0x100;
        uint64_t t = 0;
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t n = 0; n < kSteps; ++n) {
            if (core.s.pc == 5) [[unlikely]] {
                // Output is not needed here; the BDOS entry returns at once.
            }
            t += core.step();
        }
        report("core loop", t, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    {
        auto bus = load(program);
        Z80 cpu;
        cpu.registers.pc = 0x100;
        uint64_t t = 0;
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t n = 0; n < kSteps / 3; ++n) t += step(cpu, *bus, false);
        report("step contract (record)", t,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return 0;
}
