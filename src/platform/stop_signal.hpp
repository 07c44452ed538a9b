// A stop asked for from outside the process (Ctrl-C, kill, a closed
// terminal). The first SIGINT, SIGTERM or SIGHUP only sets a flag that a
// run loop polls between frames, so the run ends in order: disks written
// back, videos finished, staged outputs committed or removed. A second one
// means the user will not wait: the process ends at once with 128 + signal.
#pragma once

namespace korvale::platform {

// Installs the handlers (idempotent). Call before the run starts.
void install_stop_signals();

// The signal number that asked for a stop, or 0 while none has.
int stop_signal() noexcept;
inline bool stop_requested() noexcept { return stop_signal() != 0; }

// The exit status a run ended by `signal` reports (128 + signal, as a shell
// shows it), so a caller can tell an interrupted run from a finished one.
constexpr int interrupted_exit_status(int signal) noexcept { return 128 + signal; }

// Files that a second signal must not leave behind: a write in progress names its
// temporary file here, and the handler removes every named one before it ends the
// process. The table is fixed and lock-free, for the handler's sake; a path too long
// for it, or one more than it holds, is simply not covered. Returns the slot to
// release once the file is committed or removed, or -1.
int track_partial_file(const char* path) noexcept;
void untrack_partial_file(int slot) noexcept;

// Forgets a stop seen so far; for tests and for a process that starts a
// second run after an orderly stop.
void clear_stop_signal() noexcept;

}  // namespace korvale::platform
