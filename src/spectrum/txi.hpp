// TXI files: one or more relocatable program images, each a header, a region
// table, an optional relocation table and the regions' bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

inline constexpr uint8_t kTxiCode = 0, kTxiData = 1, kTxiBss = 2;

struct TxiRegion {
    std::vector<uint8_t> data;  // the bytes the image carries (none for BSS)
    uint16_t address = 0;
    uint16_t size = 0;  // bytes the region occupies in memory
    uint8_t kind = 0;   // kTxiCode, kTxiData or kTxiBss
};

struct TxiImage {
    std::vector<uint16_t> relocations;
    std::vector<TxiRegion> regions;
    std::optional<uint8_t> page;  // none when the header holds 0xFF
    uint16_t page_address = 0;    // its 8 KiB slot receives the page
    uint16_t entry = 0;
    bool has_relocations = false;
    bool flag_bit1 = false;
    uint8_t byte5 = 0;
};

// Reads every image of a file, up to its end or a version byte of 0xFF. An empty
// file has no images. Errors inside an image are under "txi image at offset N".
Result<std::vector<TxiImage>> parse_txi(std::span<const uint8_t> file);

}  // namespace korvale::spectrum
