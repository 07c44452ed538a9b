#include "spectrum/mixer.hpp"

#include <algorithm>

namespace korvale::spectrum {

void mix_sources_into(AyChip& ay, std::vector<float>& out) {
    const size_t n = std::max({ay.chan_a.size(), ay.chan_b.size(), ay.chan_c.size()});
    out.resize(n);
    auto at = [](const std::vector<float>& v, size_t i) { return i < v.size() ? v[i] : 0.0f; };
    // The chip renders its channels together, so they are of one length but for
    // whoever filled them by hand: the loop without the checks is the one that runs.
    if (ay.chan_a.size() == n && ay.chan_b.size() == n && ay.chan_c.size() == n) {
        const float *a = ay.chan_a.data(), *b = ay.chan_b.data(), *c = ay.chan_c.data();
        float* o = out.data();
        for (size_t i = 0; i < n; ++i) o[i] = (a[i] + b[i] + c[i]) / 3.0f * 0.5f;
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = (at(ay.chan_a, i) + at(ay.chan_b, i) + at(ay.chan_c, i)) / 3.0f * 0.5f;
    }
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
