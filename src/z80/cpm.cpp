/*
 * Loads a CP/M program image into a flat 64 KiB machine and steps the core until PC reaches 0x0000
 * or the step budget runs out. Print calls are answered by the host when PC is at 0x0005, while
 * the guest still executes the jump and return planted there. Text, step count and T-states gather
 * in one CpmRun.
 */
#include "z80/cpm.hpp"

#include <fmt/core.h>

#include <memory>

#include "z80/core.hpp"
#include "z80/flat_bus.hpp"

namespace korvale::z80 {

namespace {
constexpr uint16_t kLoad = 0x0100, kBdos = 0x0005, kBdosReturn = 0xFE00;
}

Result<CpmRun> run_cpm(std::span<const uint8_t> program, uint64_t max_steps,
                       const std::function<void(char)>& on_output) {
    // The limit is 0xFD00 bytes, so the longest image ends at 0xFDFF, just below the RET at
    // 0xFE00.
    if (program.size() > 0x10000 - kLoad - 0x200)
        return Error(fmt::format("program of {} bytes does not fit below 0x{:04X}", program.size(),
                                 kBdosReturn));
    auto bus = std::make_unique<FlatBus>();
    for (size_t i = 0; i < program.size(); ++i) bus->memory[kLoad + i] = program[i];
    // BDOS entry: JP kBdosReturn, so (6) holds the top of the program area, as the
    // exercisers read it for their stack.
    bus->memory[kBdos] = 0xC3;
    bus->memory[kBdos + 1] = kBdosReturn & 0xFF;
    bus->memory[kBdos + 2] = kBdosReturn >> 8;
    // A RET, so a program that did CALL 5 resumes after its call.
    bus->memory[kBdosReturn] = 0xC9;

    Z80Core<FlatBus> core(*bus);
    core.s.pc = kLoad;
    core.s.sp = kBdosReturn;
    CpmRun run;
    auto emit = [&](char ch) {
        run.output.push_back(ch);
        if (on_output) on_output(ch);
    };
    while (run.steps < max_steps) {
        const uint16_t pc = core.s.pc;
        if (pc == 0x0000) {
            run.finished = true;
            break;
        }
        // Printing happens before the JP here is stepped. Registers are only read, and other
        // function numbers print nothing.
        if (pc == kBdos) {
            const uint8_t fn = uint8_t(core.s.bc);
            if (fn == 2) {
                emit(char(core.s.de & 0xFF));
            } else if (fn == 9) {
                // Bounded by the address space: a text without '$' ends after 64 KiB.
                uint16_t a = core.s.de;
                for (unsigned n = 0; n < 0x10000 && bus->memory[a] != '$'; ++n, ++a)
                    emit(char(bus->memory[a]));
            }
        }
        run.t_states += core.step();
        ++run.steps;
    }
    return run;
}

}  // namespace korvale::z80
