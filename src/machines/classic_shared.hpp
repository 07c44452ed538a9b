// Program loading that the models with 128 KiB of paged RAM (128K, +2A/+3) share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "machines/classic_state.hpp"
#include "machines/memory128.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::machines {

// Puts `next` in the place of `ay`, taking over ay's channel buffers (emptied) so that the
// frames after do not allocate them again.
// A restored AY's output timing must be one a host rate gives (at most one sample per
// T-state, at least one a second), else a frame's rendering would be unbounded.
inline bool ay_timing_in_range(const spectrum::AyChip& chip) {
    const auto fraction = [](double f) { return f >= 0.0 && f < 1.0; };
    return chip.threshold >= 1.0 && chip.threshold <= 3'546'900.0 && chip.accumulated >= 0.0 &&
           chip.accumulated <= chip.threshold && fraction(chip.tone_frac) && fraction(chip.env_frac);
}

inline void replace_ay(spectrum::AyChip& ay, spectrum::AyChip&& next) {
    next.chan_a = std::move(ay.chan_a), next.chan_b = std::move(ay.chan_b), next.chan_c = std::move(ay.chan_c);
    next.chan_a.clear(), next.chan_b.clear(), next.chan_c.clear();
    ay = std::move(next);
}

// One frame of the beeper and the AY summed into `mixed`, clipped to -1..1; the shorter
// source is silent past its end.
inline void mix_beeper_and_ay(std::span<const float> beeper, std::span<const float> ay, std::vector<float>& mixed) {
    const size_t n = std::max(beeper.size(), ay.size());
    mixed.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float b = i < beeper.size() ? beeper[i] : 0.0f;
        const float a = i < ay.size() ? ay[i] : 0.0f;
        mixed[i] = std::clamp(b + a, -1.0f, 1.0f);
    }
}

// A snapshot sets the paging itself, whatever the lock: a 128K one its own 0x7FFD (whose
// bit 5 locks again), a 48K one the 48 BASIC ROM with bank 0 at 0xC000, locked. After the
// paging reset, `port_1ffd` (where the model has that port) is set before 0x7FFD, or the
// file's own value when it was taken on a +2A/+3; a model without the port refuses such a
// file. A Z80 file's AY registers come back too.
template <class Model>
Status load_snapshot_128(Model& m, std::optional<uint8_t> port_1ffd, std::string_view extension,
                         std::span<const uint8_t> bytes) {
    Memory128& memory = m.memory;
    const auto reset_paging = [&] {
        memory.reset_paging();
        if (port_1ffd) memory.port_1ffd = *port_1ffd;
    };
    auto snap128 = spectrum::parse_snapshot_128k(extension, bytes);
    if (snap128) {
        if (snap128->port_1ffd && !port_1ffd) return spectrum::z80_hardware_elsewhere(snap128->hardware);
        if (snap128->ram.size() != memory.ram.size())
            return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap128->ram.size(),
                                     memory.ram.size()));
        std::copy(snap128->ram.begin(), snap128->ram.end(), memory.ram.begin());
        reset_paging();
        if (snap128->port_1ffd) memory.port_1ffd = *snap128->port_1ffd;
        memory.write_7ffd(snap128->port_7ffd);
        m.apply_snapshot_registers(*snap128);
        m.restart_frame(snap128->border);
    } else {
        const spectrum::Snapshot48 snap = TRY(spectrum::parse_snapshot_48k(extension, bytes));
        if (snap.ram.size() != 3 * kBankSize)
            return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap.ram.size(), 3 * kBankSize));
        reset_paging();
        memory.write_7ffd(0x30);
        m.apply_snapshot_registers(snap);
        for (size_t i = 0; i < snap.ram.size(); ++i) memory.write(uint16_t(0x4000 + i), snap.ram[i]);
        m.restart_frame(snap.border);
    }
    apply_z80_ay_state(m.ay, extension, bytes);
    return ok();
}

}  // namespace korvale::machines
