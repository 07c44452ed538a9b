// Programs and snapshots put into a running Next without a reset: 48K and 128K
// snapshots (SNA, SNX, Z80), .nex programs and .txi relocatable images. The readers
// of the Spectrum library parse the files; these loaders write memory, paging,
// registers and CPU state. The machine runs on from the loaded state at its next frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "next/memory.hpp"
#include "spectrum/nex.hpp"
#include "spectrum/snapshot.hpp"
#include "spectrum/txi.hpp"
#include "z80/state.hpp"

namespace korvale::machines::spectrum_next {

class SpectrumNext;

// The CPU's jump to a new PC: nothing when it is the current PC, else the next machine
// cycle is the opcode fetch there.
void cpu_jump_to(z80::Z80& cpu, uint16_t pc);

// MMU slots 0-7 and NextREGs 0x50-0x57 to FF FF 0A 0B 04 05 00 01, noting no change.
void set_default_memory_map(next::MemoryMap& map);

// The checks a .txi image passes before any byte of it is written: every region within
// the 64 KiB space, inside the slot of the image's page when it has one, and over no
// slot that holds ROM in `slot_pages` (NextREGs 0x50-0x57 as the mapping leaves them).
// The error names the region by its number within the image.
Status txi_check_bounds(const spectrum::TxiImage& image);
Status txi_check_page_slot(const spectrum::TxiImage& image);
Status txi_check_rom(const spectrum::TxiImage& image, std::span<const uint8_t, 8> slot_pages);

// The loaders. The snapshot and .nex loaders reset the CPU and cannot fail; the .txi
// loader moves only the PC and leaves the images before a failing one loaded.
void next_load_sna_z80(SpectrumNext& m, const spectrum::Snapshot& snapshot);
void nex_load(SpectrumNext& m, const spectrum::NexImage& nex);
// What of a .nex file this loader cannot honour, as the reason to refuse it: a format
// newer than it knows, or a loading screen of a kind it does not. Nothing when it loads.
std::optional<std::string> nex_unsupported(const spectrum::NexImage& nex);
// The end of a .nex program's start delay: the held CPU starts at the program's PC.
void release_held_start(SpectrumNext& m);
Status next_load_txi(SpectrumNext& m, std::span<const spectrum::TxiImage> images, bool reset_map);

}  // namespace korvale::machines::spectrum_next
