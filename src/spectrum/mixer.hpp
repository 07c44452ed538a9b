// Folding a frame of the AY's three channel outputs into one mono stream.
#pragma once

#include <vector>

#include "spectrum/ay.hpp"

namespace korvale::spectrum {

// Sample i is (a + b + c) / 3 * 0.5 over the longest channel, a missing sample counting
// as 0; the channel lists are emptied, keeping their capacity.
std::vector<float> mix_sources(AyChip& ay);
// The same into `out`, reusing its capacity frame after frame.
void mix_sources_into(AyChip& ay, std::vector<float>& out);

}  // namespace korvale::spectrum
