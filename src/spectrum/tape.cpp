/*
 * Cuts a TAP image into blocks without judging their checksums, then hands them out from the front
 * of a queue, where flag and checksum decide whether a block loads.
 */
#include "spectrum/tape.hpp"

#include <fmt/format.h>

namespace korvale::spectrum {

Result<std::vector<TapBlock>> parse_tap(std::span<const uint8_t> file) {
    std::vector<TapBlock> blocks;
    size_t o = 0;
    while (o < file.size()) {
        const size_t left = file.size() - o;
        if (left < 2)
            return Error(fmt::format("TAP file truncated: missing block length at offset {}", o));
        // Low byte first: 0x13 0x00 gives 19, which counts the flag, 17 data bytes and the
        // checksum.
        const size_t length = file[o] | (file[o + 1] << 8);
        if (length < 2)
            return Error(fmt::format("TAP block at offset {} too short ({} bytes, need ≥ 2)", o, length));
        // `left` is at least 2 here, so the subtraction cannot wrap.
        if (left - 2 < length)
            return Error(fmt::format("TAP block at offset {} truncated (need {} bytes, have {})", o,
                                     length, left - 2));
        const uint8_t* body = file.data() + o + 2;
        TapBlock block;
        block.flag = body[0];
        // A length of 2 makes this range empty.
        block.data.assign(body + 1, body + length - 1);
        block.checksum = body[length - 1];
        blocks.push_back(std::move(block));
        o += length + 2;
    }
    return blocks;
}

uint8_t tap_checksum(const TapBlock& block) {
    uint8_t x = block.flag;
    for (uint8_t b : block.data) x ^= b;
    return x;
}

std::optional<std::vector<uint8_t>> next_trap_block(std::deque<TapBlock>& queue,
                                                    uint8_t expected_flag, bool load) {
    if (queue.empty()) return std::nullopt;
    TapBlock block = std::move(queue.front());
    queue.pop_front();
    if (block.flag != expected_flag) return std::nullopt;
    if (tap_checksum(block) != block.checksum) return std::nullopt;
    if (!load) return std::vector<uint8_t>{};
    // A member is not moved implicitly on return; without the move the bytes would be copied.
    return std::move(block.data);
}

}  // namespace korvale::spectrum
