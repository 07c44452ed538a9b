// The DZRP connection's bytes from an arbitrary peer: the stream cut into frames in
// arbitrary chunks, each frame through the command table, and a reply made from no
// answer, a fitting answer and a refusal. The reader never holds more than a few
// frames nor more than the peer has sent, and every frame written is whole.
// fuzz-deps: korvale::debugger
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "debugger/dzrp/frames.hpp"
#include "fuzz_support.hpp"

using namespace korvale::debugger::dzrp;
using korvale::fuzz::require;
using korvale::fuzz::require_whole_frames;

namespace {

DzrpAnswer some_answer(uint8_t pick) {
    switch (pick % 6) {
        case 0: return Ack{};
        case 1: return Bytes{std::vector<uint8_t>(pick, pick)};
        case 2: return Byte{pick};
        case 3: return Flag{(pick & 8) != 0};
        case 4: return Id{uint16_t(pick * 257)};
        default: return Refused{DzrpNotification{"control held by x", uint16_t(pick), kNoStop, 0}};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvale::fuzz::quiet_logging();
    if (size < 2) return 0;
    const size_t chunk = size_t(data[0] % 31) + 1;
    const uint8_t take_every = uint8_t(data[1] % 4);
    const std::span<const uint8_t> stream(data + 2, size - 2);

    DzrpFrameReader reader;
    size_t at = 0, fed = 0, round = 0;
    while (at < stream.size() && !reader.closed()) {
        const size_t n = std::min(chunk, stream.size() - at);
        const size_t used = reader.feed(stream.subspan(at, n));
        require(used <= n, "fed more than given");
        at += used, fed += used;
        require(reader.queued() <= kMaxQueuedFrames, "more frames queued than the bound");
        require(reader.held_bytes() <= 2 * fed + 64, "held more than the peer sent");
        // Sometimes let frames pile up, as while a request waits for the emulation thread.
        if (used == n && take_every != 0 && ++round % take_every != 0) continue;
        while (auto frame = reader.take()) {
            require(frame->payload.size() <= kMaxPayload, "a payload over the cap");
            const uint8_t seq = frame->seq, command = frame->command;
            const uint8_t pick = frame->payload.empty() ? command : frame->payload[0];
            DzrpStep step = handle_frame(std::move(*frame));
            if (!step.awaits_answer) {
                require_whole_frames(step.now.bytes);
                require(step.now.bytes.size() >= 5 && step.now.bytes[4] == seq, "an immediate reply out of sequence");
                continue;
            }
            require(step.request.has_value(), "an awaited answer with no request");
            for (std::optional<DzrpAnswer> answer : {std::optional<DzrpAnswer>(), std::optional(some_answer(pick))}) {
                const DzrpOutput out = answer_frame(seq, command, answer);
                require_whole_frames(out.bytes);
            }
        }
    }
    return 0;
}
