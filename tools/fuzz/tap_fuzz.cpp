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
        if (player.edge_count != player.edges.size()) __builtin_trap();
        player.advance(player.end_time / 2);
        player.advance(player.end_time);
        if (!player.edges.empty()) __builtin_trap();
    }
    std::deque<TapBlock> queue(blocks->begin(), blocks->end());
    bool load = true;
    while (!queue.empty()) {
        (void)next_trap_block(queue, queue.front().flag, load);
        load = !load;
    }
    return 0;
}
