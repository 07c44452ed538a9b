// fuzz-deps: korvale::spectrum
// TAP parsing, the ROM loader trap and rendering with the ROM's timing.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "spectrum/tape.hpp"
#include "spectrum/tape_player.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::spectrum;
    auto blocks = parse_tap(std::span<const uint8_t>(data, size));
    if (!blocks) return 0;
    TapePlayer player;
    if (load_tape_blocks(player, *blocks, 3500000)) {
        // Edges are rendered ahead in a window, so a long tape holds fewer than it makes;
        // the window never holds more than the whole tape, in time order.
        if (player.edges.size() > player.edge_count) __builtin_trap();
        uint64_t last = 0;
        for (const auto& e : player.edges) {
            if (e.time < last) __builtin_trap();
            last = e.time;
        }
        player.advance(player.end_time / 2);
        player.advance(player.end_time);
        if (!player.edges.empty()) __builtin_trap();  // played to its end, nothing is left
    }
    std::deque<TapBlock> queue(blocks->begin(), blocks->end());
    bool load = true;
    while (!queue.empty()) {
        (void)next_trap_block(queue, queue.front().flag, load);
        load = !load;
    }
    return 0;
}
