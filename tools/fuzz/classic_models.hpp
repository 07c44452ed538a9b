// The five classic models for the fuzz targets that feed machines, built on ROM pages
// of filler bytes (no ROM files needed): 0 16K, 1 48K, 2 128K, 3 +2A, 4 +3.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "spectrum/tests/disk_builder.hpp"

namespace korvale::fuzz {

inline constexpr int kClassicModels = 5;

inline std::vector<uint8_t> filler_rom(uint8_t seed) {
    std::vector<uint8_t> rom(16384);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 31 + seed);
    return rom;
}

// With `disk`, the +3 has a two-sided disk in its drive, turned over and protected.
inline std::unique_ptr<machines::Machine> build_classic_model(int which, bool disk = false) {
    const std::vector<uint8_t> r0 = filler_rom(7), r1 = filler_rom(11), r2 = filler_rom(13), r3 = filler_rom(17);
    std::unique_ptr<machines::Machine> out;
    switch (which) {
        case 0: if (auto m = machines::Spectrum16K::create(r0)) out = std::move(*m); break;
        case 1: if (auto m = machines::Spectrum48K::create(r0)) out = std::move(*m); break;
        case 2: if (auto m = machines::Spectrum128K::create(r0, r1)) out = std::move(*m); break;
        default: {
            const std::array<std::span<const uint8_t>, 4> roms{r0, r1, r2, r3};
            if (auto m = machines::SpectrumPlus2A::create(roms, which == 4)) {
                if (disk && which == 4) {
                    spectrum::fdc_insert_disk((*m)->fdc, spectrum::testing::plus3_disk(3, 2));
                    (void)spectrum::fdc_flip_disk((*m)->fdc);
                    spectrum::fdc_set_write_protect((*m)->fdc, true);
                }
                out = std::move(*m);
            }
        }
    }
    if (!out) std::abort();
    return out;
}

}  // namespace korvale::fuzz
