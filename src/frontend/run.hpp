// The emulator without a window: the frame loop on the calling thread, with the debug
// servers that the arguments ask for, until the process is asked to stop.
#pragma once

#include "frontend/args.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::frontend {

// The whole headless server; gives the process's exit status. SIGINT, SIGTERM and
// SIGHUP end it in order (cards flushed, flash and --wav finished) with status 0; a
// machine that cannot start, a headless Next without an SD image, or a debug server
// that cannot be started give 1.
int run_headless_server(Args args, platform::ConfigStore& config);

}  // namespace korvale::frontend
