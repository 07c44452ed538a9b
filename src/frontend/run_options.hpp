// The per-run settings of Args applied to a machine that build_machine has just made:
// tape mode, the Next's switches, video output, what the ESP UART talks to, WAV
// captures, mixer levels, input devices, the diagnostic traces and symbol files.
// Every setting goes through a Machine operation, so a model that lacks one ignores it.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// Fails only with the pc-trace file's error, which ends it before the esxDOS trace and
// the symbol files are applied; symbol files report their outcome in the log.
Status apply_run_options(machines::Machine& machine, const Args& args, uint32_t sample_rate);

}  // namespace korvale::frontend
