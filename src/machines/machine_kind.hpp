// The emulated models by kind, with the fixed facts every other part takes from here:
// identifier and alias, display name, savestate marker, frame timing and geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvale::machines {

enum class MachineKind : uint8_t {
    Spectrum16K = 0,
    Spectrum48K = 1,
    Spectrum128K = 2,
    SpectrumPlus2A = 3,
    SpectrumPlus3 = 4,
    SpectrumNext = 5,
};

inline constexpr uint8_t kMachineKindCount = 6;

struct MachineIdentity {
    MachineKind kind;
    std::string_view id;     // command line and configuration name
    std::string_view alias;  // a second accepted name; empty for none
    std::string_view name;   // display name
    uint32_t frame_t_states; // 0 for the Next, whose timing follows its video mode
    uint32_t line_t_states;
    uint32_t lines;
    uint32_t sound_clock;    // 0 for the Next, whose clock follows its CPU speed
};

inline constexpr MachineIdentity kMachineIdentities[kMachineKindCount] = {
    {MachineKind::Spectrum16K, "16k", "16", "ZX Spectrum 16K", 69'888, 224, 312, 3'500'000},
    {MachineKind::Spectrum48K, "48k", "", "ZX Spectrum 48K", 69'888, 224, 312, 3'500'000},
    {MachineKind::Spectrum128K, "128k", "128", "ZX Spectrum 128K", 70'908, 228, 311, 3'546'900},
    {MachineKind::SpectrumPlus2A, "plus2a", "+2a", "ZX Spectrum +2A", 70'908, 228, 311, 3'546'900},
    {MachineKind::SpectrumPlus3, "plus3", "+3", "ZX Spectrum +3", 70'908, 228, 311, 3'546'900},
    {MachineKind::SpectrumNext, "next", "", "ZX Spectrum Next", 0, 0, 0, 0},
};

constexpr const MachineIdentity& identity(MachineKind kind) {
    return kMachineIdentities[uint8_t(kind) < kMachineKindCount ? uint8_t(kind) : 0];
}
constexpr std::string_view machine_id(MachineKind kind) { return identity(kind).id; }
constexpr std::string_view machine_name(MachineKind kind) { return identity(kind).name; }

// The savestate marker: the kind's number plus one (1-6).
constexpr uint8_t savestate_marker(MachineKind kind) { return uint8_t(uint8_t(kind) + 1); }
// The kind a marker names; none outside 1-6.
constexpr std::optional<MachineKind> kind_from_marker(uint8_t marker) {
    if (marker < 1 || marker > kMachineKindCount) return std::nullopt;
    return MachineKind(marker - 1);
}
// A kind from its number; none outside 0-5.
constexpr std::optional<MachineKind> kind_from_number(uint8_t n) {
    if (n >= kMachineKindCount) return std::nullopt;
    return MachineKind(n);
}

// Accepts exactly the identifiers and aliases, case-sensitively.
constexpr std::optional<MachineKind> parse_machine_kind(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const auto& m : kMachineIdentities)
        if (text == m.id || (!m.alias.empty() && text == m.alias)) return m.kind;
    return std::nullopt;
}

// A machine named by a person (the configuration's default_machine): white space
// trimmed, ASCII case ignored, "16"/"16k", "48"/"48k", "128"/"128k", "2a"/"+2a"/"plus2a",
// "3"/"+3"/"plus3", "next". Start-up and the preferences read the setting alike.
std::optional<MachineKind> parse_machine_text(std::string_view text);

}  // namespace korvale::machines
