// The emulated model as the frontend numbers it (0 to 5; a byte that holds an
// optional kind uses 0xFF for none). Mirrors the machine library's MachineKind
// so that the two can be merged into one type.
#pragma once

#include <cstdint>

namespace korvale::frontend {

enum class MachineKind : uint8_t {
    Spectrum16K = 0,
    Spectrum48K = 1,
    Spectrum128K = 2,
    SpectrumPlus2A = 3,
    SpectrumPlus3 = 4,
    SpectrumNext = 5,
};

inline constexpr uint8_t kNoMachine = 0xFF;

}  // namespace korvale::frontend
