// fuzz-deps: korvale::spectrum
// TZX parsing and rendering, control flow and limits included.
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum/tape_player.hpp"
#include "spectrum/tzx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::spectrum;
    auto blocks = parse_tzx(std::span<const uint8_t>(data, size));
    if (!blocks) return 0;
    const bool is_48k = size % 2 == 0;
    TapePlayer player;
    if (render_edges(player, *blocks, is_48k ? 3500000 : 3546900, is_48k)) {
        // Edges are rendered ahead in a window, and the edge limit holds per block, so the
        // window is never larger than the whole tape and a long tape may pass the limit.
        if (player.edges.size() > player.edge_count) __builtin_trap();
        uint64_t last = 0;
        for (const auto& e : player.edges) {
            if (e.time < last) __builtin_trap();  // the timeline is in time order
            last = e.time;
        }
    }
    return 0;
}
