// The 128K-class memory: four 16 KiB ROM pages and eight 16 KiB RAM banks, paged through
// the 0x7FFD latch (and, on the +2A/+3, the 0x1FFD latch; on the 128K it keeps the value
// the machine was built or restored with). Shared by the 128K and the +2A/+3.
//
// Port 0x7FFD: bits 2-0 the bank at 0xC000, bit 3 the shadow screen (bank 7), bit 4 the
// low ROM select bit, bit 5 the lock (paging frozen until a hard reset or a restore).
// Port 0x1FFD: bit 0 the all-RAM mode, bits 2-1 its configuration; bit 2 is also the
// high ROM select bit in normal mode.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"

namespace korvale::machines {

inline constexpr size_t kBankSize = 0x4000;
inline constexpr size_t kMemory128RomSize = 4 * kBankSize;
inline constexpr size_t kMemory128RamSize = 8 * kBankSize;

struct Memory128 {
    std::vector<uint8_t> rom = std::vector<uint8_t>(kMemory128RomSize, 0);
    std::vector<uint8_t> ram = std::vector<uint8_t>(kMemory128RamSize, 0);
    uint8_t port_7ffd = 0;
    bool paging_locked = false;
    uint8_t port_1ffd = 0;

    bool special() const { return port_1ffd & 1; }
    // The RAM bank of a slot (0-3) in the all-RAM mode.
    uint8_t special_bank(unsigned slot) const {
        static constexpr uint8_t kBanks[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3}};
        return kBanks[(port_1ffd >> 1) & 3][slot & 3];
    }
    uint8_t rom_page() const { return uint8_t(((port_1ffd >> 2) & 1) * 2 + ((port_7ffd >> 4) & 1)); }
    // The RAM bank mapped at a slot, or -1 for the ROM in slot 0 in normal mode.
    int bank_at(unsigned slot) const {
        if (special()) [[unlikely]]
            return special_bank(slot);
        switch (slot & 3) {
            case 0: return -1;
            case 1: return 5;
            case 2: return 2;
            default: return port_7ffd & 7;
        }
    }
    uint8_t displayed_bank() const { return (port_7ffd & 0x08) ? 7 : 5; }
    std::span<const uint8_t> bank(unsigned n) const { return {ram.data() + (n & 7) * kBankSize, kBankSize}; }
    std::span<uint8_t> bank(unsigned n) { return {ram.data() + (n & 7) * kBankSize, kBankSize}; }

    uint8_t read(uint16_t a) const {
        const int b = bank_at(a >> 14);
        if (b < 0) return rom[rom_page() * kBankSize + a];
        return ram[size_t(b) * kBankSize + (a & 0x3FFF)];
    }
    void write(uint16_t a, uint8_t v) {
        const int b = bank_at(a >> 14);
        if (b >= 0) ram[size_t(b) * kBankSize + (a & 0x3FFF)] = v;
    }
    // The ULA contends bank 5's slot always, and 0xC000 when an odd bank is paged there;
    // in the all-RAM mode every slot with bit 14 set.
    bool contended(uint16_t a) const {
        if (special()) [[unlikely]]
            return a & 0x4000;
        const unsigned slot = a >> 14;
        return slot == 1 || (slot == 3 && (port_7ffd & 1));
    }
    // A write to the paging latch; false when the lock dropped it.
    bool write_7ffd(uint8_t v) {
        if (paging_locked) return false;
        port_7ffd = v;
        if (v & 0x20) paging_locked = true;
        return true;
    }
    void reset_paging() {
        port_7ffd = 0;
        paging_locked = false;
    }
};

// rom (sequence of exactly 65,536 bytes), ram (sequence of exactly 131,072 bytes),
// port_7ffd, paging_locked, port_1ffd. A sequence of another length is refused.
void encode_memory128(codec::Encoder& e, const Memory128& m);
Result<Memory128> decode_memory128(codec::Decoder& d);

}  // namespace korvale::machines
