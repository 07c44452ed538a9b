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
