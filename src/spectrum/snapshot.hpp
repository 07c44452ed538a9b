// SNA and Z80 snapshot readers: they parse a file into a plain record of registers,
// interrupt state, border, paging and RAM, which each model then applies to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

inline constexpr size_t kSna48Size = 49179;
inline constexpr size_t kSna128Size = 131103;
inline constexpr size_t kSna128DoubledSize = 147487;  // the paged bank is 2 or 5 and stored twice

// The processor and ULA state a snapshot carries. A pair is high byte first in its
// name: `af` has A in bits 15-8.
struct SnapshotRegisters {
    uint16_t af = 0, bc = 0, de = 0, hl = 0, ix = 0, iy = 0, sp = 0, pc = 0;
    uint16_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0;
    uint8_t i = 0, r = 0;
    uint8_t im = 0;      // 0-3
    uint8_t border = 0;  // 0-7
    bool iff1 = false, iff2 = false;
};

struct Snapshot48 : SnapshotRegisters {
    std::vector<uint8_t> ram;  // 49,152 bytes, 0x4000-0xFFFF
};

// The hardware a Z80 file says it was taken on, and the --machine that runs such a file.
struct Z80Hardware {
    enum class Family : uint8_t { Spectrum48, Spectrum128, Plus3, Other };
    Family family = Family::Spectrum128;
    uint8_t code = 0;          // the file's hardware byte
    std::string_view name;     // for example "ZX Spectrum +3"
    std::string_view machine;  // for example "plus3"; empty when no model here runs it
};

// None for a version 1 file (always 48K) or a header too short or of unknown length.
std::optional<Z80Hardware> z80_hardware(std::span<const uint8_t> file);

// The refusal of a model that cannot run what the file was taken on.
Error z80_hardware_elsewhere(const Z80Hardware& hw);

struct Snapshot128 : SnapshotRegisters {
    std::vector<uint8_t> ram;  // 131,072 bytes: banks 0-7 in order, unsent banks zero
    uint8_t port_7ffd = 0;     // the last value written to port 0x7FFD
    // Set for a file taken on the +2A/+3: the last value written to port 0x1FFD.
    std::optional<uint8_t> port_1ffd;
    Z80Hardware hardware;      // for a Z80 file; an SNA is a 128K one
};

using Snapshot = std::variant<Snapshot48, Snapshot128>;

Result<Snapshot48> load_sna48(std::span<const uint8_t> file);
Result<Snapshot128> load_sna128(std::span<const uint8_t> file);
Result<Snapshot48> load_z80_48(std::span<const uint8_t> file);
Result<Snapshot128> load_z80_128(std::span<const uint8_t> file);

// Expands Z80 run-length data (ED ED nn bb is nn copies of bb) to exactly `expected`
// bytes. A trailing 00 ED ED 00 end marker is dropped first.
Result<std::vector<uint8_t>> z80_decompress(std::span<const uint8_t> data, size_t expected);

// Choose the parser by extension ("sna", "snx" or "z80"; leading dots skipped, ASCII
// case ignored).
Result<Snapshot48> parse_snapshot_48k(std::string_view extension, std::span<const uint8_t> file);
Result<Snapshot128> parse_snapshot_128k(std::string_view extension, std::span<const uint8_t> file);

// Read a file and parse it by the path's extension.
Result<Snapshot48> read_snapshot_48k(const std::filesystem::path& path);
Result<Snapshot128> read_snapshot_128k(const std::filesystem::path& path);

// Parses either kind: an SNA by its size, a Z80 by its hardware byte.
Result<Snapshot> parse_snapshot(std::string_view extension, std::span<const uint8_t> bytes);
// Reads the file (within the cap of program files) and parses it so.
Result<Snapshot> load_snapshot_path(const std::filesystem::path& path);

// The extension of a path's file name: none for a name without a dot after its
// first character, and none for "..".
std::optional<std::string> path_extension(std::string_view path);

// A few lines of text for the snapshot inspection mode.
std::string describe(const Snapshot48& s);
std::string describe(const Snapshot128& s);
std::string describe(const Snapshot& s);

}  // namespace korvale::spectrum
