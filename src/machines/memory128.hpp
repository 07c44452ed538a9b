// The 128K-class memory: four 16 KiB ROM pages and eight 16 KiB RAM banks, paged through
// the 0x7FFD latch (and, on the +2A/+3, the 0x1FFD latch; on the 128K it keeps the value
// the machine was built or restored with). Shared by the 128K and the +2A/+3.
//
// Port 0x7FFD: bits 2-0 the bank at 0xC000, bit 3 the shadow screen (bank 7), bit 4 the
// low ROM select bit, bit 5 the lock (paging frozen until a hard reset or a restore).
// Port 0x1FFD: bit 0 the all-RAM mode, bits 2-1 its configuration; bit 2 is also the
// high ROM select bit in normal mode.
//
// Every access goes through a page table of the four 16 KiB slots (where a read comes
// from, where a write goes, which slots each model's ULA contends), rebuilt whenever
// the latches change, so that an access is one index and one load. The latches are
// therefore only changed through the calls below, and the storage never moves: its
// size is fixed, and a copy builds its own table.
#pragma once

#include <algorithm>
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

class Memory128 {
public:
    Memory128() { refresh(); }
    Memory128(const Memory128& o) : rom_(o.rom_), ram_(o.ram_), port_7ffd_(o.port_7ffd_),
                                    paging_locked_(o.paging_locked_), port_1ffd_(o.port_1ffd_) {
        refresh();
    }
    Memory128& operator=(const Memory128& o) {
        if (this != &o) {
            std::copy(o.rom_.begin(), o.rom_.end(), rom_.begin());
            std::copy(o.ram_.begin(), o.ram_.end(), ram_.begin());
            port_7ffd_ = o.port_7ffd_;
            paging_locked_ = o.paging_locked_;
            port_1ffd_ = o.port_1ffd_;
            refresh();
        }
        return *this;
    }

    // ---- the images: their bytes may be changed in place
    std::span<uint8_t> rom() { return rom_; }
    std::span<const uint8_t> rom() const { return rom_; }
    std::span<uint8_t> ram() { return ram_; }
    std::span<const uint8_t> ram() const { return ram_; }
    std::span<const uint8_t> bank(unsigned n) const { return {ram_.data() + (n & 7) * kBankSize, kBankSize}; }
    std::span<uint8_t> bank(unsigned n) { return {ram_.data() + (n & 7) * kBankSize, kBankSize}; }

    // ---- the latches
    uint8_t port_7ffd() const { return port_7ffd_; }
    uint8_t port_1ffd() const { return port_1ffd_; }
    bool paging_locked() const { return paging_locked_; }
    bool special() const { return port_1ffd_ & 1; }
    uint8_t rom_page() const { return uint8_t(((port_1ffd_ >> 2) & 1) * 2 + ((port_7ffd_ >> 4) & 1)); }
    // The RAM bank mapped at a slot (0-3), or -1 for the ROM in slot 0 in normal mode.
    int bank_at(unsigned slot) const { return slot_bank_[slot & 3]; }
    uint8_t displayed_bank() const { return (port_7ffd_ & 0x08) ? 7 : 5; }

    // A write to the paging latch; false when the lock dropped it.
    bool write_7ffd(uint8_t v) {
        if (paging_locked_) return false;
        port_7ffd_ = v;
        if (v & 0x20) paging_locked_ = true;
        refresh();
        return true;
    }
    // A write to the +2A/+3's second latch; false when the lock dropped it.
    bool write_1ffd(uint8_t v) {
        if (paging_locked_) return false;
        set_1ffd(v);
        return true;
    }
    // The second latch set whatever the lock (a reset, a snapshot).
    void set_1ffd(uint8_t v) {
        port_1ffd_ = v;
        refresh();
    }
    void reset_paging() {
        port_7ffd_ = 0;
        paging_locked_ = false;
        refresh();
    }

    // ---- the processor's view
    uint8_t read(uint16_t a) const { return read_[a >> 14][a & 0x3FFF]; }
    // A write to ROM lands in a scratch page nobody reads.
    void write(uint16_t a, uint8_t v) { write_[a >> 14][a & 0x3FFF] = v; }
    // The 128K's ULA contends bank 5's slot always, and 0xC000 when an odd bank is paged
    // there; in the all-RAM mode every slot with bit 14 set.
    bool contended(uint16_t a) const { return (ula_contended_ >> (a >> 14)) & 1; }
    // The +2A/+3's gate array contends the slots holding banks 4-7.
    bool high_bank(uint16_t a) const { return (high_bank_ >> (a >> 14)) & 1; }

    friend void encode_memory128(codec::Encoder& e, const Memory128& m);
    friend Result<Memory128> decode_memory128(codec::Decoder& d);

private:
    void refresh() {
        static constexpr int8_t kSpecial[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3}};
        ula_contended_ = 0;
        high_bank_ = 0;
        for (unsigned slot = 0; slot < 4; ++slot) {
            int b;
            if (special()) b = kSpecial[(port_1ffd_ >> 1) & 3][slot];
            else b = slot == 0 ? -1 : slot == 1 ? 5 : slot == 2 ? 2 : port_7ffd_ & 7;
            slot_bank_[slot] = int8_t(b);
            if (b < 0) {
                read_[slot] = rom_.data() + size_t(rom_page()) * kBankSize;
                write_[slot] = sink_.data();
            } else {
                read_[slot] = write_[slot] = ram_.data() + size_t(b) * kBankSize;
                if (b >= 4) high_bank_ |= uint8_t(1u << slot);
            }
            const bool ula = special() ? (slot & 1) != 0 : slot == 1 || (slot == 3 && (port_7ffd_ & 1));
            if (ula) ula_contended_ |= uint8_t(1u << slot);
        }
    }

    std::vector<uint8_t> rom_ = std::vector<uint8_t>(kMemory128RomSize, 0);
    std::vector<uint8_t> ram_ = std::vector<uint8_t>(kMemory128RamSize, 0);
    std::vector<uint8_t> sink_ = std::vector<uint8_t>(kBankSize, 0);
    uint8_t port_7ffd_ = 0;
    bool paging_locked_ = false;
    uint8_t port_1ffd_ = 0;
    std::array<const uint8_t*, 4> read_{};
    std::array<uint8_t*, 4> write_{};
    std::array<int8_t, 4> slot_bank_{};
    uint8_t ula_contended_ = 0;  // bit n: slot n
    uint8_t high_bank_ = 0;
};

// rom (sequence of exactly 65,536 bytes), ram (sequence of exactly 131,072 bytes),
// port_7ffd, paging_locked, port_1ffd. A sequence of another length is refused.
void encode_memory128(codec::Encoder& e, const Memory128& m);
Result<Memory128> decode_memory128(codec::Decoder& d);

}  // namespace korvale::machines
