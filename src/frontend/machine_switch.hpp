// Replacing the running model while the emulator runs: another kind, or the Next with
// another board. The new machine starts at power-on from the frame loop's arguments,
// which carry the settings and cards the user changed while the old one ran; the
// debugger starts afresh except for the controlling client and the switch record. A
// switch whose build fails leaves the old machine running as it was.
#pragma once

#include "frontend/args.hpp"
#include "frontend/frame_loop.hpp"

namespace korvale::frontend {

void apply_machine_switch(FrameLoop& loop, MachineKind kind, Board board);

// The board of a board code: KS1 with 1 MB 0, with 2 MB 1, KS2 2, anything else KS3.
Board board_from_code(uint8_t code);

// The board the running machine reports, else the one the arguments hold.
Board current_board(const FrameLoop& loop);

}  // namespace korvale::frontend
