// Whole HDP command lines through the line gate on the fake machine: no input crashes,
// every reply is bounded, a refused line leaves the machine untouched, and only the
// server's own entry frees control on a disconnect.
// fuzz-deps: korvale::debug_service
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "debugger/session.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/control.hpp"
#include "debug_service/tests/fake_machine.hpp"

using namespace korvale;
using namespace korvale::debug_service::hdp;
using korvale::debug_service::CommandContext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the caller and who holds control, the rest are lines.
    static constexpr std::string_view controllers[] = {"hdp", "desktop", "mcp/a", "mcp/b"};
    const uint8_t setup = data[0];
    const std::string_view caller = controllers[setup & 3];
    debug_service::testing::FakeMachine machine;
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending;
    CommandContext ctx(machine, session, pending);
    if (setup & 4) session.control.owner = std::string(controllers[(setup >> 3) & 3]);
    if (setup & 0x20) session.bounded_run = debugger::BoundedRun{.limit = 5, .active = true};
    if (setup & 0x40) machine.start_capture("fuzz.wav");

    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (int lines = 0; lines < 64 && !rest.empty(); ++lines) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::optional<std::string> owner_before = session.control.owner;
        const size_t calls_before = machine.calls.size();
        const HdpReply reply = serve(ctx, caller, line);
        // The longest replies, a listing of 4096 instructions (rows of at most ~50
        // characters) and a 4096-byte memory dump, stay well under this.
        if (reply.text.size() > 256 * 1024) abort();
        // A refusal does nothing to the machine (a failed control verb may still finish a
        // capture that a pause ended, as every control line does).
        if (reply.outcome == HdpOutcome::Refused)
            for (size_t i = calls_before; i < machine.calls.size(); ++i)
                if (!machine.calls[i].starts_with("stop_audio_capture")) abort();
        // Only the control verb changes who holds control.
        if (session.control.owner != owner_before && reply.text.find("\"owner\"") == std::string::npos) abort();
    }
    return 0;
}
