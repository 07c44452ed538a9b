// bench-deps: korvale::spectrum
// Frame-end cost of the classic models' picture and sound: one whole ULA frame render
// (352 x 296, a busy screen with border stripes and attribute writes), the 128K AY run
// over a frame of T-states, and a beeper frame with a 1 kHz tone, each in microseconds.
#include <fmt/core.h>

#include <chrono>
#include <vector>

#include "spectrum/ay.hpp"
#include "spectrum/beeper.hpp"
#include "spectrum/mixer.hpp"
#include "spectrum/video.hpp"

using namespace korvale::spectrum;
using Clock = std::chrono::steady_clock;

template <class F>
double per_call_us(int n, F&& f) {
    f();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

int main() {
    std::vector<uint8_t> mem(0x4000);
    for (size_t i = 0; i < 0x1B00; ++i) mem[i] = uint8_t(i * 37 + (i >> 5));
    std::vector<BorderEvent> border{{0, 1}};
    for (uint32_t t = 1000; t < 69'888; t += 448) border.push_back({t, uint8_t(t / 448 & 7)});
    std::vector<AttrEvent> attrs;
    for (uint32_t i = 0; i < 256; ++i) attrs.push_back({14'336 + i * 200, uint16_t(i * 3 % 768), 5, uint8_t(i), 0});
    std::vector<uint8_t> out(kClassicGeometry.buffer_bytes());
    uint32_t frame = 0;
    const double render = per_call_us(2000, [&] {
        UlaRenderInput in;
        in.memory = mem;
        in.border = border;
        in.attrs = attrs;
        in.attr_time_offset = 60;
        in.frame_counter = frame++;
        render_ula_frame(out, kClassicGeometry, in);
    });

    AyChip ay(kAyClock128k);
    ay.set_output_rate(44'100);
    for (auto [r, v] : {std::pair{0, 200}, {2, 150}, {4, 90}, {6, 7}, {7, 0x30}, {8, 15}, {9, 0x10}, {10, 12},
                        {11, 80}, {13, 14}}) {
        ay.select(uint8_t(r));
        ay.write(uint8_t(v));
    }
    std::vector<float> mixed;
    const double ay_frame = per_call_us(500, [&] {
        for (int i = 0; i < 70'908 / 10; ++i) ay_render(ay, 10);  // as after each instruction
        mix_sources_into(ay, mixed);
    });

    Beeper b;
    beeper_set_rate(b, kBeeperClock48k, 44'100);
    bool ear = false;
    const double beeper_frame = per_call_us(2000, [&] {
        for (uint32_t t = 0; t < 69'888; t += 1'750) b.set_port_bits(t, ear = !ear, false);
        (void)beeper_end_frame(b, 69'888);
    });

    fmt::print("ula render, whole classic frame: {:.1f} us ({:.0f} frames/s)\n", render, 1e6 / render);
    fmt::print("ay 128K frame (7,090 renders of 10 T) + mix: {:.1f} us\n", ay_frame);
    fmt::print("beeper frame, 1 kHz tone (80 steps): {:.1f} us\n", beeper_frame);
}
