// TAP tape images: the plain sequence of blocks the Spectrum ROM saves, each a
// length word, the flag byte, the data and an XOR checksum.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

struct TapBlock {
    std::vector<uint8_t> data;  // without the flag and the checksum byte
    uint8_t flag = 0;
    uint8_t checksum = 0;  // as stored; checked only when a block is loaded
};

// Splits a TAP file into its blocks, in file order. An empty file has no blocks.
// Fails on the first block that does not fit, naming its offset.
Result<std::vector<TapBlock>> parse_tap(std::span<const uint8_t> file);

// The XOR of the flag and every data byte, which a good block stores as its checksum.
uint8_t tap_checksum(const TapBlock& block);

// Takes the front block for the ROM loader trap. The block is always consumed. The
// result is none when the queue is empty, the flag differs or the checksum is wrong;
// otherwise the data for a LOAD and an empty list for a VERIFY.
std::optional<std::vector<uint8_t>> next_trap_block(std::deque<TapBlock>& queue,
                                                    uint8_t expected_flag, bool load);

}  // namespace korvale::spectrum
