// bench-deps: korvale::machines
// What the Next's state costs to take: milliseconds per save_state (raw and compressed)
// and per debug_state_json on a KS3 with 4 MB, its memory filled with a pattern that
// compresses about as well as a running program's. Targets: under 15 ms for a compressed
// save, under 5 ms for the JSON state.
// Usage: next_state [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "machines/spectrum_next/spectrum_next.hpp"

namespace {

using korvale::machines::spectrum_next::SpectrumNext;
namespace next = korvale::next;

double millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double per_call(long repeats, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < repeats; ++i) f();
    return millis(std::chrono::steady_clock::now() - t0) / double(repeats);
}

}  // namespace

int main(int argc, char** argv) {
    const long repeats = argc > 1 ? std::max(1L, std::atol(argv[1])) : 20;
    auto m = std::make_unique<SpectrumNext>(std::vector<uint8_t>(8192, 0xFF), false, next::Board::Ks3,
                                            next::RamConfig::FourMb);
    uint32_t x = 1;
    for (size_t i = 0; i < m->map.ram.size(); ++i) {
        x = x * 1103515245u + 12345u;
        m->map.ram[i] = (i & 0x3FF) < 0x300 ? uint8_t(i >> 9) : uint8_t(x >> 24);  // a quarter noise
    }
    for (int i = 0; i < 5; ++i) m->run_frame_hooked();

    size_t raw_bytes = 0, packed_bytes = 0, json_keys = 0;
    const double raw = per_call(repeats, [&] { raw_bytes = m->save_state(false).value().size(); });
    const double packed = per_call(repeats, [&] { packed_bytes = m->save_state(true).value().size(); });
    const double json = per_call(repeats, [&] { json_keys = m->debug_state_json()["bus"].size(); });
    std::printf("next_state KS3 4 MB, %ld repeats\n", repeats);
    std::printf("  save_state raw        %8.3f ms  (%zu bytes)\n", raw, raw_bytes);
    std::printf("  save_state compressed %8.3f ms  (%zu bytes)  target < 15 ms\n", packed, packed_bytes);
    std::printf("  debug_state_json      %8.3f ms  (%zu bus keys)  target < 5 ms\n", json, json_keys);
    return 0;
}
