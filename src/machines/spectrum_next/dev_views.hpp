// The developer views of a Next as functions of the records they show, so that each can
// be checked over a record built by hand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "machines/machine_types.hpp"
#include "next/copper.hpp"
#include "next/dma.hpp"
#include "next/palettes.hpp"
#include "next/sprites.hpp"

namespace korvale::machines::spectrum_next {

inline constexpr uint32_t kSheetSide = 272;  // 8 cells of 34 pixels

// {"capacity", "io_destination_ports", "transfers"} of the transfer log, oldest first.
nlohmann::json dma_view(std::span<const next::DmaLogEntry> log);
// The copper's indexes and every program word decoded as a wait, a move or a nop.
nlohmann::json copper_view(const next::Copper& copper);
// The five layer switches.
nlohmann::json layers_view(const LayerToggles& layers);
// The sprite registers, the raw attribute slots and the sprites as drawn.
nlohmann::json sprites_view(const next::Sprites& sprites);

// `count` patterns of 256 bytes from `first` on; patterns past 63 read as zeros.
std::vector<uint8_t> pattern_bytes(std::span<const uint8_t> pattern_memory, uint8_t first, uint8_t count);
// Patterns `first` to `last` (at most 63) as compact JSON, "[]" when none is in range.
std::string patterns_json(std::span<const uint8_t> pattern_memory, uint64_t first, uint64_t last);
// The 64 patterns in an 8 × 8 grid, each pixel 2 × 2, transparent pixels a grey
// checkerboard, the others in the sprite palette in force.
FrameImage pattern_sheet(const next::Sprites& sprites, const next::Palettes& palettes);

}  // namespace korvale::machines::spectrum_next
