// fuzz-deps: korvale::debug_service
// HDP command lines served by a real 48K through the line gate, a frame run between
// lines while the machine runs, as the headless server does. No input crashes, every
// reply is bounded, and a line refused as malformed or for control leaves the
// processor's registers and the memory as they were.
//
// The harness runs in a scratch folder of its own and skips lines that name a path
// outside it (any "/" or "\\"), since verbs such as savestate and audio capture write
// the files they are given; it also skips lines with a number of five or more digits,
// so that a million steps or a 100,000-frame run do not turn the run into a timeout
// (their bounds are the unit tests').
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "debugger/session.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/control.hpp"
#include "fuzz_support.hpp"
#include "real_48k.hpp"

using namespace korvale;
using namespace korvale::debug_service::hdp;
using korvale::debug_service::CommandContext;
using korvale::fuzz::require;

namespace {

constexpr int kMaxLines = 24;

bool harness_skips(std::string_view line) {
    if (line.find_first_of("/\\") != std::string_view::npos) return true;
    size_t run = 0;
    for (char c : line) {
        run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= 5) return true;
    }
    return false;
}

// What the files the lines wrote leave behind goes before the next input.
void empty_scratch() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(korvale::fuzz::scratch_folder(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvale::fuzz::quiet_logging();
    static const bool in_scratch = [] {
        std::filesystem::current_path(korvale::fuzz::scratch_folder());
        return true;
    }();
    (void)in_scratch;
    if (size == 0) return 0;
    auto& rig = korvale::fuzz::Real48K::get();
    machines::Spectrum48K& m = rig.fresh();
    empty_scratch();
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending;
    CommandContext ctx(m, session, pending);
    // The first byte: the caller, who holds control, and whether the machine is paused.
    static constexpr std::string_view controllers[] = {"hdp", "desktop", "mcp/a", "mcp/b"};
    const uint8_t setup = data[0];
    const std::string_view caller = controllers[setup & 3];
    if (setup & 4) session.control.owner = std::string(controllers[(setup >> 3) & 3]);
    if (setup & 0x20) session.pause();

    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (int lines = 0; lines < kMaxLines && !rest.empty(); ++lines) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (harness_skips(line)) continue;
        const machines::RegisterSnapshot regs = m.registers();
        const std::vector<uint8_t> memory = m.read_memory(0, 0xFFFF);
        const HdpReply reply = serve(ctx, caller, line);
        require(reply.text.size() <= 256 * 1024, "a reply over 256 KiB");
        if (reply.outcome == HdpOutcome::Usage || reply.outcome == HdpOutcome::Refused) {
            require(m.registers() == regs, "a refused line changed the registers");
            require(m.read_memory(0, 0xFFFF) == memory, "a refused line changed the memory");
        }
        if (!session.paused) m.run_frame_hooked();
    }
    return 0;
}
