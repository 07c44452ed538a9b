#include "spectrum/mixer.hpp"

#include <algorithm>

namespace korvale::spectrum {

void mix_sources_into(AyChip& ay, std::vector<float>& out) {
    const size_t n = std::max({ay.chan_a.size(), ay.chan_b.size(), ay.chan_c.size()});
    out.resize(n);
    auto at = [](const std::vector<float>& v, size_t i) { return i < v.size() ? v[i] : 0.0f; };
    for (size_t i = 0; i < n; ++i) out[i] = (at(ay.chan_a, i) + at(ay.chan_b, i) + at(ay.chan_c, i)) / 3.0f * 0.5f;
    ay.chan_a.clear();
    ay.chan_b.clear();
    ay.chan_c.clear();
}

std::vector<float> mix_sources(AyChip& ay) {
    std::vector<float> out;
    mix_sources_into(ay, out);
    return out;
}

}  // namespace korvale::spectrum
