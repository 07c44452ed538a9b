// A minimal CP/M machine for the instruction exercisers: flat 64 KiB, the program at
// 0x0100, BDOS calls 2 (print E) and 9 (print the '$'-terminated text at DE) answered at
// 0x0005, a jump to 0x0000 ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace korvale::z80 {

struct CpmRun {
    std::string output;
    uint64_t t_states = 0;
    uint64_t steps = 0;
    bool finished = false;  // returned to 0x0000 within the step budget
};

// Runs a .com image. `on_output` sees each printed character as it comes (may be empty).
// Stops after `max_steps` steps when the program has not ended by then.
Result<CpmRun> run_cpm(std::span<const uint8_t> program, uint64_t max_steps,
                       const std::function<void(char)>& on_output = {});

}  // namespace korvale::z80
