// fuzz-deps: korvale::debug_service
// A DZRP peer's bytes served by a real 48K: cut into frames, each frame's request
// carried out on the machine as the emulation thread does (a frame run between requests
// while the machine runs), and its answer turned into reply bytes. No input crashes,
// every reply frame is whole, EXEC_ASM answers nine bytes and puts its work area and
// registers back, and a request refused for control changes nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "debugger/dzrp/frames.hpp"
#include "debugger/session.hpp"
#include "debug_service/dzrp/handle.hpp"
#include "debug_service/context.hpp"
#include "fuzz_support.hpp"
#include "real_48k.hpp"

using namespace korvale;
using namespace korvale::debugger::dzrp;
using korvale::fuzz::require;
using korvale::fuzz::require_whole_frames;

namespace {

constexpr int kMaxRequests = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvale::fuzz::quiet_logging();
    if (size < 1) return 0;
    auto& rig = korvale::fuzz::Real48K::get();
    machines::Spectrum48K& m = rig.fresh();
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending;
    debug_service::CommandContext ctx(m, session, pending);
    const DzrpNotificationSender events{64};
    // The first byte: who holds control, and whether the machine starts paused.
    const uint8_t setup = data[0];
    if (setup & 1) session.pause();
    if (setup & 2) (void)session.control.acquire((setup & 4) ? "dzrp" : "hdp");

    DzrpFrameReader reader;
    std::span<const uint8_t> rest(data + 1, size - 1);
    for (int served = 0; served < kMaxRequests; ++served) {
        if (!rest.empty() && !reader.closed()) rest = rest.subspan(reader.feed(rest));
        std::optional<DzrpFrame> frame = reader.take();
        if (!frame) break;
        const uint8_t seq = frame->seq, command = frame->command;
        DzrpStep step = handle_frame(std::move(*frame));
        if (!step.awaits_answer) {
            require_whole_frames(step.now.bytes);
            continue;
        }
        require(step.request.has_value(), "an awaited answer with no request");
        const bool exec = std::holds_alternative<ExecAsm>(*step.request);
        const bool was_paused = session.paused;
        const std::vector<uint8_t> area = m.read_memory(debug_service::dzrp::kExecAsmBase, debug_service::dzrp::kExecAsmAreaBytes);
        const machines::RegisterSnapshot regs = m.registers();
        const std::optional<DzrpAnswer> answer = debug_service::dzrp::handle(ctx, events, *step.request);
        if (answer && std::holds_alternative<Refused>(*answer)) {
            require(m.registers() == regs, "a refused request left the registers alone");
            require(session.paused == was_paused, "a refused request left the run state alone");
        }
        if (exec && answer && std::holds_alternative<Bytes>(*answer)) {
            require(std::get<Bytes>(*answer).bytes.size() == 9, "EXEC_ASM answers nine bytes");
            require(m.registers() == regs, "EXEC_ASM puts the registers back");
            require(m.read_memory(debug_service::dzrp::kExecAsmBase, debug_service::dzrp::kExecAsmAreaBytes) == area,
                    "EXEC_ASM puts its work area back");
        }
        require_whole_frames(answer_frame(seq, command, answer).bytes);
        // The frame loop runs a frame between requests while the machine runs.
        if (!session.paused) m.run_frame_hooked();
    }
    return 0;
}
