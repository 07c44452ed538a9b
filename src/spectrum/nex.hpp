// NEX programs for the Spectrum Next: a 512-byte header, optional loading screens,
// then the 16 KiB memory banks that are present.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

inline constexpr size_t kNexHeaderSize = 512;
inline constexpr size_t kNexBankSize = 16384;
inline constexpr size_t kNexBanks = 112;

struct NexHeader {
    std::array<uint8_t, 4> version{};  // text such as "V1.2"
    uint8_t ram_required = 0;
    uint8_t bank_count = 0;
    uint8_t screen_flags = 0;  // bit 0 Layer 2, 1 ULA, 2 LoRes, 3 Timex hi-res, 4 Timex hi-colour, 6 more in flags 2, 7 no palette
    uint8_t border = 0;        // 0-7
    uint16_t sp = 0, pc = 0;
    uint16_t extra_files = 0;
    std::array<uint8_t, kNexBanks> banks_present{};
    uint8_t loading_bar = 0, loading_bar_colour = 0;
    uint8_t bank_delay = 0, start_delay = 0;
    uint8_t preserve_nextregs = 0;
    std::array<uint8_t, 3> core_version{};
    uint8_t timex_hires_colour = 0;
    uint8_t entry_bank = 0;
    uint16_t file_handle_address = 0;
    uint8_t expansion_bus_enable = 0;
    uint8_t has_checksum = 0;
    uint32_t banks_offset = 0;
    uint16_t command_line_address = 0, command_line_size = 0;
    uint8_t screen_flags2 = 0;
    uint8_t has_copper_code = 0;
    std::array<uint8_t, 4> tilemap_settings{};
    uint8_t byte158 = 0;
    uint32_t checksum = 0;  // CRC-32C
};

struct NexBank {
    uint8_t bank = 0;
    std::span<const uint8_t> data;  // 16,384 bytes of the file
};

// The loading screens a header can announce, in the order their blocks follow it.
enum class NexScreenKind : uint8_t {
    Layer2,         // 256 x 192, 49,152 bytes
    Ula,            // 6,912 bytes
    LoRes,          // 128 x 96, 12,288 bytes
    TimexHiRes,     // 512 x 192, two 6,144-byte halves
    TimexHiColour,  // pixels and 8 x 1 attributes, 6,144 bytes each
    Layer2_320,     // 320 x 256, 81,920 bytes
    Layer2_640,     // 640 x 256, 81,920 bytes
    Tilemap,        // bank 5 as the tilemap settings of the header use it
    Unknown,        // a second-flags kind this reader does not know, up to the banks offset
};

struct NexScreen {
    NexScreenKind kind = NexScreenKind::Ula;
    std::span<const uint8_t> data;
};

// The banks borrow the file's bytes: the image must not outlive them.
struct NexImage {
    std::vector<NexBank> banks;  // in loading order 5, 2, 0, 1, 3, 4, 6, 7, ...
    NexHeader header;
    std::span<const uint8_t> palette;  // 512 bytes, empty when the file carries none
    std::vector<NexScreen> screens;    // in file order
    std::span<const uint8_t> copper;   // 2,048 bytes of copper code, empty when none
};

// The version text of the header as a number: "V1.3" is 13; 0 when it is not of
// that form.
unsigned nex_version(const NexHeader& h);

Result<NexHeader> parse_nex_header(std::span<const uint8_t> file);
Result<NexImage> load_nex(std::span<const uint8_t> file);

}  // namespace korvale::spectrum
