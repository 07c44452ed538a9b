// The DZRP commands on the emulation thread: each request the DZRP server queued is
// carried out against the running machine, the debugger session and debug control,
// and answered with a value the server turns into reply bytes. Requests that change
// the machine are refused while another debug client holds control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "debug_service/context.hpp"
#include "debugger/dzrp/requests.hpp"
#include "debugger/dzrp/server.hpp"

namespace korvale::debug_service::dzrp {

using debugger::dzrp::DzrpAnswer;
using debugger::dzrp::DzrpNotificationSender;
using debugger::dzrp::DzrpRequest;

// EXEC_ASM runs the code as a subroutine called from a small wrapper at the load
// address; the whole work area, the stack included, is saved and put back.
inline constexpr uint16_t kExecAsmBase = 0x8000;
inline constexpr uint16_t kExecAsmAreaBytes = 0x469;  // 0x8000-0x8468
inline constexpr uint16_t kExecAsmStack = 0x8469;
inline constexpr uint16_t kExecAsmReturn = 0x8003;  // where the wrapper's CALL returns to
inline constexpr size_t kExecAsmMaxCode = 1024;

// EXEC_ASM's result byte.
enum ExecAsmResult : uint8_t { kExecReturned = 0, kExecRefused = 1, kExecNotPaused = 2, kExecAbandoned = 3 };

// Carries out one request and gives its answer; none for CLOSE, which has no reply.
// Notifications the request causes (a pause, a step, an empty call stack) go out on
// `events`; a refusal for control travels in the answer instead, so that the client
// hears it before the reply.
std::optional<DzrpAnswer> handle(CommandContext& ctx, const DzrpNotificationSender& events, DzrpRequest request);

// ADD_BREAKPOINT: the new breakpoint's id, or why it was not set (a condition that does
// not compile, a bank that is never at the address, a set that is full). The client
// hears id 0 for any of them.
Result<uint16_t> add_breakpoint(CommandContext& ctx, const debugger::dzrp::AddBreakpoint& bp);

// The page byte of a pause notification at the address, and what a breakpoint's page
// byte means: 0 for none, else a bank number plus one, in the numbering of the slots that
// GET_REGISTERS reports. The Next's are its 8 KiB RAM pages (none in ROM); the 48K's
// slots are the ROM (0) and the RAM (1); the 128K's and +2A/+3's are 16 KiB, RAM banks
// 0-7 and ROM r as 8 + r. The 16K has none.
uint8_t dzrp_page_byte(const machines::Machine& m, uint16_t address);

// EXEC_ASM's 9-byte answer (result, then AF, BC, DE, HL as they were when the code
// ended). The code runs between frames, where nothing else is served: it has at most
// `max_t_states` of the processor's T-states (0: one frame's, the machine's
// `frame_t_states`), and a stop signal abandons it at once, so a snippet that never
// returns holds the debugger and the process no longer than a frame would.
std::vector<uint8_t> exec_asm(CommandContext& ctx, std::span<const uint8_t> code, uint64_t max_t_states = 0);

}  // namespace korvale::debug_service::dzrp
