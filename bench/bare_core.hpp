// The bare Z80 core as the ceiling a machine's rate is set against. Where the core's
// working copy falls against the guest memory it runs on changes its rate: on some
// placements a load of a register shares its low 12 address bits with a store to guest
// RAM still in flight, and the processor holds the load back. One busy loop ran at 890 to
// 1,137 emulated MHz on one host from its addresses alone, so a ceiling taken at one
// placement moved every ratio by a quarter from run to run. The ceiling is the fastest of
// several placements of the core against the memory's pages, each given a share of the work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <time.h>

#include "z80/core.hpp"
#include "z80/flat_bus.hpp"

namespace korvale::bench {

// The thread's processor time, which the benchmarks' rates come from: on an idle core it
// is the wall time, and on a loaded machine it leaves out the time other work took the core.
inline double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct BareCeiling {
    double best_mhz = 0;   // the ceiling
    double worst_mhz = 0;  // the slowest placement, to show the spread
    static constexpr int placements = 8;
};

// `share(core)` runs one placement's share of the work from `start` on `image` and
// returns its T-states.
template <class Share>
BareCeiling bare_core_ceiling(const z80::FlatBus& image, const z80::Z80Exec& start, Share share) {
    using Core = z80::Z80Core<z80::FlatBus>;
    constexpr size_t kPage = 4096, kApart = kPage / BareCeiling::placements;
    constexpr size_t kBytes = (sizeof(z80::FlatBus) + kPage + sizeof(Core) + kPage - 1) / kPage * kPage;
    struct Free {
        void operator()(std::byte* p) const { std::free(p); }
    };
    // Page-aligned, so that each placement's offset against the memory's pages is the one given.
    const std::unique_ptr<std::byte, Free> block(static_cast<std::byte*>(std::aligned_alloc(kPage, kBytes)));
    if (!block) throw std::bad_alloc();
    auto* bus = new (block.get()) z80::FlatBus(image);
    BareCeiling r;
    for (size_t k = 0; k < size_t(BareCeiling::placements); ++k) {
        bus->memory = image.memory;
        Core* core = new (block.get() + sizeof(z80::FlatBus) + k * kApart) Core(*bus, start);
        const double c0 = cpu_seconds();
        const uint64_t t = share(*core);
        const double mhz = double(t) / (cpu_seconds() - c0) / 1e6;
        core->~Core();
        r.best_mhz = std::max(r.best_mhz, mhz);
        r.worst_mhz = k == 0 ? mhz : std::min(r.worst_mhz, mhz);
    }
    bus->~FlatBus();
    return r;
}

}  // namespace korvale::bench
