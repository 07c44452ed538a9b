// Memory pages and ports as the debugger reaches them. Pages are 8 KiB: the Next's are
// its RAM pages; a classic model numbers its 16 KiB RAM banks' halves 2n and 2n + 1 and
// its ROMs' halves from 16 (README, "Memory pages of the classic models").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::machines {

// The classic models' 8 KiB pages: RAM bank n (16 KiB) is pages 2n and 2n + 1, as on the
// Next; ROM r is pages 16 + 2r and 17 + 2r. The pair below is the one statement of it.
inline constexpr uint8_t kFirstClassicRomPage = 16;

// One of a classic model's 16 KiB banks: RAM bank `number`, or ROM `number`.
struct ClassicBank {
    bool rom = false;
    uint8_t number = 0;
    friend bool operator==(const ClassicBank&, const ClassicBank&) = default;
};

// The page of the bank's first (half 0) or second (half 1) 8 KiB.
constexpr uint8_t classic_page(ClassicBank bank, uint8_t half) {
    return uint8_t((bank.rom ? kFirstClassicRomPage : 0) + 2 * bank.number + (half & 1));
}

// The bank the page is a half of.
constexpr ClassicBank classic_bank(uint8_t page) {
    if (page < kFirstClassicRomPage) return ClassicBank{false, uint8_t(page / 2)};
    return ClassicBank{true, uint8_t((page - kFirstClassicRomPage) / 2)};
}

class PagedMemory {
public:
    virtual ~PagedMemory() = default;
    // Maps the page into the slot, or says why it cannot (no such slot, no MMU).
    virtual Status set_mmu_slot(uint8_t slot, uint8_t page) = 0;
    virtual bool write_bank(uint8_t page, std::span<const uint8_t> bytes) = 0;
    // Bytes into a page from an offset, or why nothing was written (the page is ROM or
    // not there, the bytes do not fit in it).
    virtual Status write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) = 0;
    virtual std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const = 0;
    virtual uint8_t read_port(uint16_t port) = 0;
    virtual void write_port(uint16_t port, uint8_t value) = 0;
    virtual bool is_ram_address(uint16_t address) const = 0;
    // The page the processor reaches at the address, ROM included; none where nothing answers.
    virtual std::optional<uint8_t> page_at(uint16_t address) const = 0;
};

}  // namespace korvale::machines
