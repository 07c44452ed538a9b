#include "spectrum/tape_player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/log.hpp"

namespace korvale::spectrum {
namespace {

// Appends edges to `out`, or only counts them when there is no queue (the measuring walk
// at load, which must not take time in proportion to the edges). Refuses the edge that
// would take one block past the limit, so a small block that expands to billions of
// pulses stops at once.
class EdgeWriter {
public:
    uint64_t t = 0;
    bool level = false;
    bool overflow = false;
    uint64_t block_edges = 0;  // edges of the block being played
    uint64_t total = 0;        // edges made since the writer started
    uint64_t last_time = 0;    // time of the last edge made
    EdgeTimeline* out = nullptr;
    // The queue's clock over the pulses' clock: the queue's edges are `origin` plus the
    // time since it, scaled. Each edge is scaled from the origin, so no error adds up.
    uint64_t origin = 0, scale_num = 1, scale_den = 1;

    uint64_t queued_time(uint64_t time) const {
        if (scale_num == scale_den) return time;
        return origin + uint64_t((unsigned __int128)(time - origin) * scale_num / scale_den);
    }
    bool edge_at(uint64_t time, bool lvl) {
        if (!room(1)) return false;
        ++block_edges, ++total;
        last_time = time;
        level = lvl;
        if (out) out->push_back({queued_time(time), lvl});
        return true;
    }
    bool toggle_after(uint64_t pulse) {
        t += pulse;
        return edge_at(t, !level);
    }
    // `count` toggles `pulse` apart.
    bool tone(uint64_t pulse, uint64_t count) {
        if (out) {
            for (uint64_t k = 0; k < count; ++k)
                if (!toggle_after(pulse)) return false;
            return true;
        }
        return skip(count, pulse * count, count & 1);
    }
    // Each bit toggles after its pulse and toggles back after another, MSB first; the
    // last byte plays only its top used_bits bits (none for 0 or above 8).
    bool data_bits(std::span<const uint8_t> data, unsigned used_bits, uint64_t zero, uint64_t one) {
        for (size_t i = 0; i < data.size(); ++i) {
            const unsigned bits = i + 1 < data.size() ? 8 : (used_bits <= 8 ? used_bits : 0);
            if (!out) {
                uint64_t time = 0;
                for (unsigned b = 0; b < bits; ++b) time += 2 * ((data[i] >> (7 - b)) & 1 ? one : zero);
                if (bits && !skip(2 * bits, time, false)) return false;
                continue;
            }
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
    // A symbol's pulses, `times` over.
    bool symbol(const std::vector<uint16_t>& pulses, uint64_t times = 1) {
        if (pulses.empty()) return true;  // repeating nothing takes no time
        if (out) {
            for (uint64_t r = 0; r < times; ++r)
                for (uint16_t p : pulses)
                    if (!toggle_after(p)) return false;
            return true;
        }
        uint64_t sum = 0;
        for (uint16_t p : pulses) sum += p;
        const uint64_t n = uint64_t(pulses.size()) * times;
        return skip(n, sum * times, n & 1);
    }
    bool generalized(const tzx::GeneralizedData& g) {
        for (const auto& run : g.pilot_stream) {
            if (run.symbol >= g.pilot_symbols.size()) continue;
            if (!symbol(g.pilot_symbols[run.symbol], run.repetitions)) return false;
        }
        const uint64_t stream_bits = uint64_t(g.data_stream.size()) * 8;
        for (uint64_t k = 0; k < g.totd; ++k) {
            // Past the stream every symbol reads as 0.
            if (g.nb == 0 || k * g.nb >= stream_bits) {
                if (g.data_symbols.empty()) break;
                return symbol(g.data_symbols[0], g.totd - k);  // silent when symbol 0 is
            }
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

private:
    bool room(uint64_t n) {
        if (n > kMaxTapeEdges - std::min(block_edges, kMaxTapeEdges)) {
            overflow = true;
            return false;
        }
        return true;
    }
    // Counts n edges spread over `time`, the last at its end; `flips` when n is odd.
    bool skip(uint64_t n, uint64_t time, bool flips) {
        if (n == 0) return true;
        if (!room(n)) return false;
        block_edges += n, total += n;
        t += time;
        last_time = t;
        level ^= flips;
        return true;
    }
};

Error too_many_edges(const char* kind) {
    return Error(fmt::format("{} generates more than {} tape edges", kind, kMaxTapeEdges));
}

// What a signal block does from a given starting level: it depends on nothing else, so
// the measuring walk plays each such block at most twice however often loops repeat it.
struct BlockEffect {
    uint64_t edges = 0, duration = 0, last_edge = 0;  // last_edge: its offset from the block's start
    bool level = false;
};
using EffectMemo = std::vector<std::array<std::optional<BlockEffect>, 2>>;

// Plays a block that carries signal; false when it passes the edge limit.
bool play_signal(const TzxBlock& block, EdgeWriter& w, uint64_t clock) {
    switch (block.index()) {
        case 0: {
            const auto& b = std::get<tzx::StandardData>(block);
            const bool data = !b.data.empty() && b.data[0] >= 0x80;
            return w.tone(kPilotPulse, data ? kPilotPulsesData : kPilotPulsesHeader) && w.toggle_after(kSync1Pulse) &&
                   w.toggle_after(kSync2Pulse) && w.data_bits(b.data, 8, kZeroBitPulse, kOneBitPulse) &&
                   w.pause(b.pause_ms, clock);
        }
        case 1: {
            const auto& b = std::get<tzx::TurboData>(block);
            return w.tone(b.pilot_pulse, b.pilot_count) && w.toggle_after(b.sync1) && w.toggle_after(b.sync2) &&
                   w.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse) && w.pause(b.pause_ms, clock);
        }
        case 2: {
            const auto& b = std::get<tzx::PureTone>(block);
            return w.tone(b.pulse_length, b.pulse_count);
        }
        case 3: return w.symbol(std::get<tzx::PulseSequence>(block).pulses);
        case 4: {
            const auto& b = std::get<tzx::PureData>(block);
            return w.data_bits(b.data, b.used_bits, b.zero_pulse, b.one_pulse) && w.pause(b.pause_ms, clock);
        }
        case 5: {
            const auto& b = std::get<tzx::DirectRecording>(block);
            return w.samples(b) && w.pause(b.pause_ms, clock);
        }
        case 18: {
            const auto& b = std::get<tzx::GeneralizedData>(block);
            return w.generalized(b) && w.pause(b.pause_ms, clock);
        }
        default: return true;
    }
}

bool carries_signal(const TzxBlock& block) {
    const size_t k = block.index();
    return k <= 5 || k == 18;
}

// Plays the block at the cursor and moves the cursor to the next one.
// The pilot tone's length of a block that opens with one.
uint64_t pilot_length(const TzxBlock& block) {
    if (const auto* b = std::get_if<tzx::StandardData>(&block)) {
        const bool data = !b->data.empty() && b->data[0] >= 0x80;
        return kPilotPulse * (data ? kPilotPulsesData : kPilotPulsesHeader);
    }
    if (const auto* b = std::get_if<tzx::TurboData>(&block)) return uint64_t(b->pilot_pulse) * b->pilot_count;
    return 0;
}

Status step(std::span<const TzxBlock> blocks, TapeCursor& c, EdgeWriter& w, uint64_t clock, bool is_48k,
            const char* kind, EffectMemo* memo, std::deque<TapeBlockSpan>* spans = nullptr) {
    const size_t n = blocks.size();
    if (c.block >= n) {
        c.done = true;
        return ok();
    }
    if (c.processed + 1 > kMaxTapeBlocks) return Error(fmt::format("TZX plays more than {} blocks", kMaxTapeBlocks));
    ++c.processed;
    const size_t i = size_t(c.block);
    // The target of a relative jump from block `from`, or n when it leaves the tape.
    auto target = [n](uint64_t from, int offset) -> size_t {
        const int64_t to = static_cast<int64_t>(from) + offset;
        return to < 0 || to >= static_cast<int64_t>(n) ? n : static_cast<size_t>(to);
    };
    size_t next = i + 1;
    const TzxBlock& block = blocks[i];
    w.block_edges = 0;
    if (carries_signal(block)) {
        std::optional<BlockEffect>* known = memo ? &(*memo)[i][w.level] : nullptr;
        if (known && *known) {
            const BlockEffect& e = **known;
            if (e.edges) w.last_time = w.t + e.last_edge;
            w.t += e.duration;
            w.total += e.edges;
            w.level = e.level;
        } else {
            const uint64_t t0 = w.t, total0 = w.total;
            if (!play_signal(block, w, clock)) return too_many_edges(kind);
            if (known) *known = BlockEffect{w.total - total0, w.t - t0, w.last_time - t0, w.level};
            if (spans)
                spans->push_back(TapeBlockSpan{w.queued_time(t0), w.queued_time(t0 + pilot_length(block)),
                                               w.queued_time(w.t), uint64_t(i)});
        }
        c.block = next;
        return ok();
    }
    switch (block.index()) {
        case 6: {
            const auto& b = std::get<tzx::Pause>(block);
            if (b.duration_ms == 0) {
                c.done = true;
                return ok();
            }
            w.pause(b.duration_ms, clock);
            break;
        }
        case 9: {
            const int offset = std::get<tzx::Jump>(block).offset;
            next = target(i, offset);
            if (next == n) return Error(fmt::format("0x23 Jump from block {} by {} leaves the tape", i, offset));
            break;
        }
        case 10: {
            const uint16_t reps = std::get<tzx::LoopStart>(block).repetitions;
            c.loops.push_back({i + 1, reps ? reps : 1u});
            break;
        }
        case 11:
            if (!c.loops.empty()) {
                if (c.loops.back().left-- > 1) next = size_t(std::min<uint64_t>(c.loops.back().first, n));
                else c.loops.pop_back();
            }
            break;
        case 12: {
            const auto& offsets = std::get<tzx::CallSequence>(block).offsets;
            if (offsets.empty()) return Error(fmt::format("0x26 CallSequence at block {} calls nothing", i));
            if (c.calls.size() >= kMaxTapeCallDepth)
                return Error(fmt::format("TZX nests call sequences more than {} deep", kMaxTapeCallDepth));
            next = target(i, offsets[0]);
            if (next == n)
                return Error(fmt::format("0x26 CallSequence from block {} by {} leaves the tape", i, offsets[0]));
            c.calls.push_back({i, 1});
            break;
        }
        case 13: {
            if (c.calls.empty())
                return Error(fmt::format("0x27 Return at block {} with no call sequence to return to", i));
            TapeCall& top = c.calls.back();
            const auto* seq = top.caller < n ? std::get_if<tzx::CallSequence>(&blocks[top.caller]) : nullptr;
            if (!seq) return Error(fmt::format("tape call stack holds block {}, not a call sequence", top.caller));
            if (top.next < seq->offsets.size()) {
                const int offset = seq->offsets[top.next];
                next = target(top.caller, offset);
                if (next == n)
                    return Error(
                        fmt::format("0x26 CallSequence from block {} by {} leaves the tape", top.caller, offset));
                ++top.next;
            } else {
                next = top.caller + 1;
                c.calls.pop_back();
            }
            break;
        }
        case 16:
            if (is_48k) {
                c.done = true;
                return ok();
            }
            break;
        case 17: {
            const bool high = std::get<tzx::SetSignalLevel>(block).high;
            if (high != w.level) w.edge_at(w.t, high);
            break;
        }
        default:  // groups, selections, information and unknown blocks carry no signal
            break;
    }
    c.block = next;
    return ok();
}

// Walks the whole tape once without keeping its edges, then installs it.
Status load(TapePlayer& player, std::vector<TzxBlock> blocks, uint64_t clock, bool is_48k, const char* kind) {
    TapeCursor c;
    EdgeWriter w;
    EffectMemo memo(blocks.size());
    while (!c.done) TRY(step(blocks, c, w, clock, is_48k, kind, &memo));
    TapePlayer fresh;
    fresh.clock = clock;
    fresh.pulse_clock = clock;
    fresh.edge_count = w.total;
    fresh.end_time = w.total ? w.last_time : 0;
    // Ended by a stop block rather than by running out of blocks.
    fresh.stopped = c.block < blocks.size();
    fresh.source = std::move(blocks);
    fresh.is_48k = is_48k;
    fresh.render_ahead(0);
    player = std::move(fresh);
    return ok();
}

}  // namespace

void TapePlayer::render_ahead(uint64_t until) {
    EdgeWriter w;
    w.t = cursor.t;
    w.level = cursor.level;
    w.out = &edges;
    // The blocks count their pulses and pauses at the clock the tape was loaded with; a
    // player moved to another clock since brings each new edge to it.
    const uint64_t from = pulse_clock ? pulse_clock : clock;
    if (from && clock && from != clock) w.origin = cursor.t, w.scale_num = clock, w.scale_den = from;
    while (!cursor.done && (edges.size() < kTapeRenderAhead || edges.back().time <= until)) {
        // The load walked these very blocks without an error, so none comes now but from a
        // damaged savestate; the tape then ends there.
        if (Status s = step(source, cursor, w, from, is_48k, "TZX", nullptr, &spans); !s) {
            logging::error("spectrum::tape_player", "tape ends early: {}", s.error().to_string());
            cursor.done = true;
        }
    }
    cursor.t = w.queued_time(w.t);
    cursor.level = w.level;
    cursor.rendered += w.total;
}

void TapePlayer::rebuild_spans() {
    spans.clear();
    // The blocks rendered so far, walked again without their edges.
    TapeCursor c;
    EdgeWriter w;
    const uint64_t from = pulse_clock ? pulse_clock : clock;
    while (!c.done && c.processed < cursor.processed) {
        if (!step(source, c, w, from, is_48k, "TZX", nullptr, &spans)) break;
        while (!spans.empty() && spans.front().end <= tape_time) spans.pop_front();
    }
}

Status load_tape_blocks(TapePlayer& player, std::span<const TapBlock> blocks, uint64_t clock) {
    // A TAP block plays as a standard data block of its flag, data and checksum with a
    // second's pause: the same pilot choice, sync, bits and closing low edge.
    std::vector<TzxBlock> source;
    source.reserve(blocks.size());
    for (const TapBlock& b : blocks) {
        tzx::StandardData s;
        s.pause_ms = 1000;
        s.data.reserve(b.data.size() + 2);
        s.data.push_back(b.flag);
        s.data.insert(s.data.end(), b.data.begin(), b.data.end());
        s.data.push_back(b.checksum);
        source.emplace_back(std::move(s));
    }
    return load(player, std::move(source), clock, false, "TAP");
}

Status render_edges(TapePlayer& player, std::span<const TzxBlock> blocks, uint64_t clock, bool is_48k) {
    return load(player, std::vector<TzxBlock>(blocks.begin(), blocks.end()), clock, is_48k, "TZX");
}

}  // namespace korvale::spectrum
