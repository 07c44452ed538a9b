// Whole JSON request lines on the fake machine: no input crashes, every answer is one
// JSON object holding either an error or a result, and a request refused before the
// gate leaves the machine untouched.
// fuzz-deps: korvale::debug_service
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "debugger/session.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/structured/request.hpp"
#include "debug_service/tests/fake_machine.hpp"

using namespace korvale;
using namespace korvale::debug_service::hdp;
using korvale::debug_service::CommandContext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the model and who holds control, the rest are lines.
    const uint8_t setup = data[0];
    debug_service::testing::FakeMachine machine;
    if (setup & 1) machine.become_next(1u << 20);
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending;
    CommandContext ctx(machine, session, pending);
    if (setup & 2) session.control.owner = std::string(setup & 4 ? "mcp/a" : "hdp");
    session.paused = (setup & 8) != 0;

    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (int lines = 0; lines < 32 && !rest.empty(); ++lines) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const size_t calls_before = machine.calls.size();
        const std::string reply = structured::handle_structured_request(ctx, line);
        const auto parsed = nlohmann::json::parse(reply, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("id")) abort();
        if (parsed.contains("error") == parsed.contains("result")) abort();
        if (parsed.contains("error")) {
            const std::string code = parsed["error"]["code"].get<std::string>();
            if (code.starts_with("invalid_") && machine.calls.size() != calls_before) abort();
        }
    }
    return 0;
}
