// Follows a run of the Z80 test suite on a booted machine whose tape is already loading:
// reads each result line off the screen as the suite prints and scrolls it, and reports
// every test line that does not say OK. Shared by the conformance runners of each model.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "machines/machine.hpp"

namespace korvale::machines::testing {

// Runs `m` for at most `frame_limit` frames. `screen` gives the displayed screen memory
// at each read, `font` the ROM's glyphs. With `require_verdict`, the suite's own summary
// must also say that all tests passed. Returns the exit code: 0 when every test line is
// OK (or skipped) and at least one was read, 1 otherwise.
int follow_z80_suite(Machine& m, const std::function<std::span<const uint8_t>()>& screen,
                     std::span<const uint8_t> font, long frame_limit, bool require_verdict);

}  // namespace korvale::machines::testing
