// The tape player: a whole tape rendered once, at insertion, into one timeline of
// EAR edges in T-states from the start of the tape, then consumed as the machine runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "base/error.hpp"
#include "spectrum/tape.hpp"
#include "spectrum/tzx.hpp"

namespace korvale::spectrum {

struct TapeEdge {
    uint64_t time = 0;
    bool level = false;  // the level the line takes at `time`

    template <class V>
    void visit(V& v) {
        v("time", time);
        v("level", level);
    }
    friend bool operator==(const TapeEdge&, const TapeEdge&) = default;
};

using EdgeTimeline = std::deque<TapeEdge>;

// Limits that make every tape terminate, whatever its loops and jumps.
inline constexpr uint64_t kMaxTapeEdges = 4194304;
inline constexpr uint64_t kMaxTapeBlocks = 4194304;
inline constexpr size_t kMaxTapeCallDepth = 32;

// ROM saving timings in T-states.
inline constexpr uint64_t kPilotPulse = 2168;
inline constexpr uint64_t kPilotPulsesHeader = 8063;
inline constexpr uint64_t kPilotPulsesData = 3223;
inline constexpr uint64_t kSync1Pulse = 667;
inline constexpr uint64_t kSync2Pulse = 735;
inline constexpr uint64_t kZeroBitPulse = 855;
inline constexpr uint64_t kOneBitPulse = 1710;

struct TapePlayer {
    EdgeTimeline edges;           // in time order; consumed from the front
    uint64_t edge_count = 0;      // edges produced by the last load
    uint64_t clock = 0;           // T-states per second of the machine
    uint64_t end_time = 0;        // time of the last edge, 0 when there is none
    uint64_t last_edge_time = 0;  // time of the last consumed edge
    uint64_t tape_time = 0;       // tape time reached by playback
    bool level = false;           // current EAR level from the tape
    bool stopped = false;         // rendering ended at a stop block

    // Consumes every edge up to tape time t.
    void advance(uint64_t t) {
        while (!edges.empty() && edges.front().time <= t) {
            level = edges.front().level;
            last_edge_time = edges.front().time;
            edges.pop_front();
        }
        tape_time = t;
    }
    bool ear() const { return level; }

    template <class V>
    void visit(V& v) {
        v("edges", edges);
        v("edge_count", edge_count);
        v("clock", clock);
        v("end_time", end_time);
        v("last_edge_time", last_edge_time);
        v("tape_time", tape_time);
        v("level", level);
        v("stopped", stopped);
    }
};

// Renders TAP blocks with the ROM's timing and a gap of `clock` T-states (one second)
// after each block. The player is replaced only on success; a tape that would pass
// the edge limit is refused.
Status load_tape_blocks(TapePlayer& player, std::span<const TapBlock> blocks, uint64_t clock);

// Renders TZX blocks with their own timing, following loops, jumps and call
// sequences. `is_48k` makes 0x2A stop the tape. The player is replaced only on
// success; on an error it keeps the tape it had.
Status render_edges(TapePlayer& player, std::span<const TzxBlock> blocks, uint64_t clock, bool is_48k);

}  // namespace korvale::spectrum
