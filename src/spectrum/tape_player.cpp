#include "spectrum/tape_player.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "base/log.hpp"

namespace korvale::spectrum {
namespace {

// Appends edges and refuses the one that would pass the limit, so a small block that
// expands to billions of pulses stops at once instead of exhausting memory.
class EdgeWriter {
public:
    uint64_t t = 0;
    bool level = false;
    bool overflow = false;
    EdgeTimeline edges;

    bool edge_at(uint64_t time, bool lvl) {
        if (edges.size() >= kMaxTapeEdges) {
            overflow = true;
            return false;
        }
        edges.push_back({time, lvl});
        level = lvl;
        return true;
    }
    bool toggle_after(uint64_t pulse) {
        t += pulse;
        return edge_at(t, !level);
    }
    bool tone(uint64_t pulse, uint64_t count) {
        for (uint64_t k = 0; k < count; ++k)
            if (!toggle_after(pulse)) return false;
        return true;
    }
    // Each bit toggles after its pulse and toggles back after another, MSB first; the
    // last byte plays only its top used_bits bits (none for 0 or above 8).
    bool data_bits(std::span<const uint8_t> data, unsigned used_bits, uint64_t zero, uint64_t one) {
        for (size_t i = 0; i < data.size(); ++i) {
            const unsigned bits = i + 1 < data.size() ? 8 : (used_bits <= 8 ? used_bits : 0);
            for (unsigned b = 0; b < bits; ++b) {
                const uint64_t p = (data[i] >> (7 - b)) & 1 ? one : zero;
                if (!toggle_after(p) || !toggle_after(p)) return false;
            }
        }
        return true;
    }
    bool pause(uint64_t ms, uint64_t clock) {
        if (ms == 0) return true;
        t += static_cast<uint64_t>((static_cast<unsigned __int128>(ms) * clock) / 1000);
        if (level) return edge_at(t, false);
        return true;
    }
    // Every sample is the line's level for its duration.
    bool samples(const tzx::DirectRecording& b) {
        for (size_t i = 0; i < b.data.size(); ++i) {
            const unsigned bits = i + 1 < b.data.size() ? 8 : (b.used_bits <= 8 ? b.used_bits : 0);
            for (unsigned k = 0; k < bits; ++k) {
                const bool lvl = (b.data[i] >> (7 - k)) & 1;
                if (lvl != level && !edge_at(t, lvl)) return false;
                t += b.tstates_per_sample;
            }
        }
        return true;
    }
    bool symbol(const std::vector<uint16_t>& pulses) {
        for (uint16_t p : pulses)
            if (!toggle_after(p)) return false;
        return true;
    }
    bool generalized(const tzx::GeneralizedData& g) {
        for (const auto& run : g.pilot_stream) {
            if (run.symbol >= g.pilot_symbols.size()) continue;
            const auto& pulses = g.pilot_symbols[run.symbol];
            if (pulses.empty()) continue;  // repeating nothing takes no time
            for (unsigned r = 0; r < run.repetitions; ++r)
                if (!symbol(pulses)) return false;
        }
        const uint64_t stream_bits = uint64_t(g.data_stream.size()) * 8;
        for (uint64_t k = 0; k < g.totd; ++k) {
            // Past the stream every symbol reads as 0; if that one is silent, so is the rest.
            if ((g.nb == 0 || k * g.nb >= stream_bits) && (g.data_symbols.empty() || g.data_symbols[0].empty()))
                break;
            unsigned s = 0;
            for (unsigned b = 0; b < g.nb; ++b) {
                const uint64_t bit = k * g.nb + b;
                const unsigned v = bit < stream_bits ? (g.data_stream[bit / 8] >> (7 - bit % 8)) & 1 : 0;
                s = (s << 1) | v;
            }
            if (s >= g.data_symbols.size()) continue;
            if (!symbol(g.data_symbols[s])) return false;
        }
        return true;
    }
};

Error too_many_edges(const char* kind) {
    return Error(fmt::format("{} generates more than {} tape edges", kind, kMaxTapeEdges));
}

void install(TapePlayer& player, EdgeWriter&& w, uint64_t clock, bool stopped) {
    TapePlayer fresh;
    fresh.clock = clock;
    fresh.edge_count = w.edges.size();
    fresh.end_time = w.edges.empty() ? 0 : w.edges.back().time;
    fresh.stopped = stopped;
    fresh.edges = std::move(w.edges);
    player = std::move(fresh);
}

}  // namespace

Status load_tape_blocks(TapePlayer& player, std::span<const TapBlock> blocks, uint64_t clock) {
    EdgeWriter w;
    for (const TapBlock& block : blocks) {
        const uint64_t pilots = block.flag < 0x80 ? kPilotPulsesHeader : kPilotPulsesData;
        bool fine = true;
        for (uint64_t k = 0; k < pilots && fine; ++k) {
            w.t += kPilotPulse;
            fine = w.edge_at(w.t, k % 2 == 0);
        }
        w.t += kSync1Pulse;
        fine = fine && w.edge_at(w.t, false);
        w.t += kSync2Pulse;
        fine = fine && w.edge_at(w.t, true);
        const uint8_t flag[] = {block.flag}, checksum[] = {block.checksum};
        fine = fine && w.data_bits(flag, 8, kZeroBitPulse, kOneBitPulse) &&
               w.data_bits(block.data, 8, kZeroBitPulse, kOneBitPulse) &&
               w.data_bits(checksum, 8, kZeroBitPulse, kOneBitPulse);
        w.t += clock;
        fine = fine && w.edge_at(w.t, false);
        if (!fine) return too_many_edges("TAP");
    }
    install(player, std::move(w), clock, false);
    return ok();
}

Status render_edges(TapePlayer& player, std::span<const TzxBlock> blocks, uint64_t clock, bool is_48k) {
    struct Loop {
        size_t first;
        uint32_t left;
    };
    struct Call {
        size_t caller;
        size_t next;
    };
    EdgeWriter w;
    std::vector<Loop> loops;
    std::vector<Call> calls;
    const size_t n = blocks.size();
    // The target of a relative jump from block i, or n when it leaves the tape.
    auto target = [n](size_t i, int offset) -> size_t {
        const int64_t to = static_cast<int64_t>(i) + offset;
        return to < 0 || to >= static_cast<int64_t>(n) ? n : static_cast<size_t>(to);
    };
    auto offsets_of = [&](size_t caller) -> const std::vector<int16_t>& {
        const auto* seq = std::get_if<tzx::CallSequence>(&blocks[caller]);
        if (!seq) {
            logging::error("spectrum::tape_player", "call stack holds block {}, not a call sequence", caller);
            std::abort();
        }
        return seq->offsets;
    };
    bool stopped = false;
    uint64_t processed = 0;
    size_t i = 0;
    while (i < n && !stopped) {
        if (processed + 1 > kMaxTapeBlocks)
            return Error(fmt::format("TZX plays more than {} blocks", kMaxTapeBlocks));
        ++processed;
        size_t next = i + 1;
        bool fine = true;
        const TzxBlock& block = blocks[i];
        switch (block.index()) {
            case 0: {
                const auto& b = std::get<tzx::StandardData>(block);
                const bool data = !b.data.empty() && b.data[0] >= 0x80;
                fine = w.tone(kPilotPulse, data ? kPilotPulsesData : kPilotPulsesHeader) &&
                       w.toggle_after(kSync1Pulse) && w.toggle_after(kSync2Pulse) &&
                       w.data_bits(b.data, 8, kZeroBitPulse, kOneBitPulse) && w.pause(b.pause_ms, clock);
                break;
            }
            case 1: {
                const auto& b = std::get<tzx::TurboData>(block);
                fine = w.tone(b.pilot_pulse, b.pilot_count) && w.toggle_after(b.sync1) &&
                       w.toggle_after(b.sync2) && w.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse) &&
                       w.pause(b.pause_ms, clock);
                break;
            }
            case 2: {
                const auto& b = std::get<tzx::PureTone>(block);
                fine = w.tone(b.pulse_length, b.pulse_count);
                break;
            }
            case 3:
                fine = w.symbol(std::get<tzx::PulseSequence>(block).pulses);
                break;
            case 4: {
                const auto& b = std::get<tzx::PureData>(block);
                fine = w.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse) && w.pause(b.pause_ms, clock);
                break;
            }
            case 5: {
                const auto& b = std::get<tzx::DirectRecording>(block);
                fine = w.samples(b) && w.pause(b.pause_ms, clock);
                break;
            }
            case 6: {
                const auto& b = std::get<tzx::Pause>(block);
                if (b.duration_ms == 0)
                    stopped = true;
                else
                    fine = w.pause(b.duration_ms, clock);
                break;
            }
            case 9: {
                const int offset = std::get<tzx::Jump>(block).offset;
                next = target(i, offset);
                if (next == n)
                    return Error(fmt::format("0x23 Jump from block {} by {} leaves the tape", i, offset));
                break;
            }
            case 10: {
                const uint16_t reps = std::get<tzx::LoopStart>(block).repetitions;
                loops.push_back({i + 1, reps ? reps : 1u});
                break;
            }
            case 11:
                if (!loops.empty()) {
                    if (loops.back().left-- > 1)
                        next = loops.back().first;
                    else
                        loops.pop_back();
                }
                break;
            case 12: {
                const auto& offsets = std::get<tzx::CallSequence>(block).offsets;
                if (offsets.empty())
                    return Error(fmt::format("0x26 CallSequence at block {} calls nothing", i));
                if (calls.size() >= kMaxTapeCallDepth)
                    return Error(fmt::format("TZX nests call sequences more than {} deep", kMaxTapeCallDepth));
                next = target(i, offsets[0]);
                if (next == n)
                    return Error(fmt::format("0x26 CallSequence from block {} by {} leaves the tape", i, offsets[0]));
                calls.push_back({i, 1});
                break;
            }
            case 13: {
                if (calls.empty())
                    return Error(fmt::format("0x27 Return at block {} with no call sequence to return to", i));
                Call& top = calls.back();
                const auto& offsets = offsets_of(top.caller);
                if (top.next < offsets.size()) {
                    const int offset = offsets[top.next];
                    next = target(top.caller, offset);
                    if (next == n)
                        return Error(fmt::format("0x26 CallSequence from block {} by {} leaves the tape",
                                                 top.caller, offset));
                    ++top.next;
                } else {
                    next = top.caller + 1;
                    calls.pop_back();
                }
                break;
            }
            case 16:
                stopped = is_48k;
                break;
            case 17: {
                const bool high = std::get<tzx::SetSignalLevel>(block).high;
                if (high != w.level) fine = w.edge_at(w.t, high);
                break;
            }
            case 18:
                fine = w.generalized(std::get<tzx::GeneralizedData>(block)) &&
                       w.pause(std::get<tzx::GeneralizedData>(block).pause_ms, clock);
                break;
            default:  // groups, selections, information and unknown blocks carry no signal
                break;
        }
        if (!fine) return too_many_edges("TZX");
        i = next;
    }
    install(player, std::move(w), clock, stopped);
    return ok();
}

}  // namespace korvale::spectrum
