// The desktop debugger window's requests, carried out on the emulation thread as if a
// debug client named "desktop" had sent them; the window reads the results back from
// the view fields of the shared record.
#pragma once

#include <cstdint>

#include "frontend/frame_loop.hpp"

namespace korvale::frontend {

// The most frames a step over runs waiting for the routine to return.
inline constexpr uint32_t kStepOverFrameLimit = 500;

// Takes the window's request, if any, and carries it out.
void apply_debugger_request(FrameLoop& loop);

// Carries out one request.
void run_debugger_request(FrameLoop& loop, const DebuggerRequest& request);

// Where the disassembly starts after scrolling n lines from start: forward by whole
// instructions; backward by disassembling from far enough before start to land on an
// instruction boundary.
uint16_t scroll_disassembly_start(const machines::Machine& machine, uint16_t start, int32_t n);

}  // namespace korvale::frontend
