// The tape player: a tape checked and measured once, at insertion, then rendered into
// EAR edges (in T-states from the start of the tape) a block at a time, a little ahead of
// playback, so that memory stays bounded however long the tape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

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

// Limits that make every tape terminate, whatever its loops and jumps: the edges one
// block may make, the blocks played in all, the depth of call sequences.
inline constexpr uint64_t kMaxTapeEdges = 4194304;
inline constexpr uint64_t kMaxTapeBlocks = 4194304;
inline constexpr size_t kMaxTapeCallDepth = 32;
// Edges kept rendered ahead of playback (a block more at most).
inline constexpr size_t kTapeRenderAhead = 65536;

// ROM saving timings in T-states.
inline constexpr uint64_t kPilotPulse = 2168;
inline constexpr uint64_t kPilotPulsesHeader = 8063;
inline constexpr uint64_t kPilotPulsesData = 3223;
inline constexpr uint64_t kSync1Pulse = 667;
inline constexpr uint64_t kSync2Pulse = 735;
inline constexpr uint64_t kZeroBitPulse = 855;
inline constexpr uint64_t kOneBitPulse = 1710;

struct TapeLoop {
    uint64_t first = 0;  // the loop's first block
    uint32_t left = 0;   // repetitions left
    template <class V>
    void visit(V& v) {
        v("first", first);
        v("left", left);
    }
};

struct TapeCall {
    uint64_t caller = 0;  // the CallSequence block
    uint64_t next = 0;    // index of its next offset
    template <class V>
    void visit(V& v) {
        v("caller", caller);
        v("next", next);
    }
};

// How far rendering has got through the tape's blocks.
struct TapeCursor {
    uint64_t block = 0;      // the next block to render
    uint64_t processed = 0;  // blocks played so far, repeats included
    uint64_t t = 0;          // tape time rendering has reached
    bool level = false;      // the line's level at t
    bool done = false;       // the end of the tape or a stop block was reached
    uint64_t rendered = 0;   // edges rendered so far, consumed or not
    std::vector<TapeLoop> loops;
    std::vector<TapeCall> calls;

    template <class V>
    void visit(V& v) {
        v("block", block);
        v("processed", processed);
        v("t", t);
        v("level", level);
        v("done", done);
        v("rendered", rendered);
        v("loops", loops);
        v("calls", calls);
    }
};

// Where a block that carries signal lies on the tape, in tape time: kept for the blocks
// rendered and not yet played past, so that a loader trap can tell which block the tape
// stands at and what it holds.
struct TapeBlockSpan {
    uint64_t start = 0;   // the block's first pulse begins
    uint64_t data = 0;    // its pilot tone ends (its start when it has none)
    uint64_t end = 0;     // its pause ends
    uint64_t source = 0;  // its index in the player's source
};

struct TapePlayer {
    EdgeTimeline edges;           // rendered and not yet consumed, in time order
    uint64_t edge_count = 0;      // edges the whole tape makes
    uint64_t clock = 0;           // T-states per second of the machine
    // T-states per second in which the blocks count their pulses: the clock the tape was
    // loaded with, which a machine that moves the queue to another clock leaves as it was.
    // Not saved: 0 takes the player's own clock, and a machine that rescales sets it again
    // after loading a state.
    uint64_t pulse_clock = 0;
    uint64_t end_time = 0;        // time of the tape's last edge, 0 when there is none
    uint64_t last_edge_time = 0;  // time of the last consumed edge
    uint64_t tape_time = 0;       // tape time reached by playback
    bool level = false;           // current EAR level from the tape
    bool stopped = false;         // the tape ends at a stop block
    // The tape itself (a TAP's blocks as standard data blocks with a second's pause) and
    // where rendering has got to in it.
    std::vector<TzxBlock> source;
    bool is_48k = false;
    TapeCursor cursor;
    // The rendered blocks that playback has not passed yet, in tape order. Derived from the
    // rendering, so not saved: rebuild_spans() finds it again.
    std::deque<TapeBlockSpan> spans;

    // Consumes every edge up to tape time t, rendering more first when few are left.
    void advance(uint64_t t) {
        if (!cursor.done && (edges.size() < kTapeRenderAhead || edges.back().time <= t)) [[unlikely]]
            render_ahead(t);
        while (!edges.empty() && edges.front().time <= t) {
            level = edges.front().level;
            last_edge_time = edges.front().time;
            edges.pop_front();
        }
        while (!spans.empty() && spans.front().end <= t) [[unlikely]]
            spans.pop_front();
        tape_time = t;
    }
    // Whether edges are still to come (none on a player without a tape).
    bool has_signal_ahead() const { return !edges.empty() || (!cursor.done && !source.empty()); }
    // Finds again where the rendered blocks that playback has not passed lie (a restored
    // player has its edges but no spans).
    void rebuild_spans();
    bool ear() const { return level; }
    // Renders whole blocks until the queue holds its share of edges and reaches past
    // tape time t, or the tape ends.
    void render_ahead(uint64_t t);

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
        v("source", source);
        v("is_48k", is_48k);
        v("cursor", cursor);
    }
};

// Loads TAP blocks, played with the ROM's timing and a gap of `clock` T-states (one
// second) after each block. The player is replaced only on success.
Status load_tape_blocks(TapePlayer& player, std::span<const TapBlock> blocks, uint64_t clock);

// Loads TZX blocks, played with their own timing, following loops, jumps and call
// sequences. `is_48k` makes 0x2A stop the tape. The whole tape is walked once to check
// its control flow and limits and to measure it; a block that would make more than
// kMaxTapeEdges edges is refused. The player is replaced only on success; on an error
// it keeps the tape it had.
Status render_edges(TapePlayer& player, std::span<const TzxBlock> blocks, uint64_t clock, bool is_48k);

}  // namespace korvale::spectrum
