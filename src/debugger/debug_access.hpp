// The side-effect-free reads through which the debugger (conditions, symbols,
// annotations, scripts) looks at a machine. Every model implements it; nothing
// here may change the machine, so a read never contends, never trips a
// watchpoint and never pages memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvale::debugger {

class Symbols;
class SymbolExport;

// Processor register numbering shared by conditions, register watches, scripts and
// DebugAccess::reg. Ids 0-7, 16 and 17 are 8-bit, 8-15 and 18-21 16-bit; IM reads 0-2,
// IFF1, IFF2 and HALT read 0 or 1.
namespace reg {
inline constexpr uint8_t A = 0, F = 1, B = 2, C = 3, D = 4, E = 5, H = 6, L = 7;
inline constexpr uint8_t AF = 8, BC = 9, DE = 10, HL = 11, IX = 12, IY = 13, SP = 14, PC = 15;
inline constexpr uint8_t I = 16, R = 17, AF2 = 18, BC2 = 19, DE2 = 20, HL2 = 21;
inline constexpr uint8_t IM = 22, IFF1 = 23, IFF2 = 24, HALT = 25;
inline constexpr uint8_t COUNT = 26;
inline constexpr uint8_t NONE = 255;
}  // namespace reg
using RegisterId = uint8_t;

// Flag numbering of DebugAccess::flag.
namespace flag {
inline constexpr uint8_t S = 0, Z = 1, H = 2, PV = 3, N = 4, C = 5;
inline constexpr uint8_t NONE = 255;
}  // namespace flag
using FlagId = uint8_t;

// The first busy IM2 daisy-chain source, or index -1 when none is.
struct Im2OpenSource {
    int32_t index = -1;
    uint8_t state = 0;
};

// The 28 reads, in slot order. The operations with bodies answer as the classic
// models do, so a classic model overrides only what it actually has.
class DebugAccess {
public:
    virtual ~DebugAccess() = default;

    // The register's current value, 8-bit registers zero-extended.
    virtual uint16_t reg(RegisterId id) const = 0;
    // The byte the CPU would read at the low 16 bits of address under the current mapping.
    virtual uint8_t mem(uint32_t address) const = 0;
    // A byte of physical memory: an 8 KiB page number and an offset 0-0x1FFF.
    virtual uint8_t pmem(uint32_t page, uint32_t offset) const { (void)page, (void)offset; return 0; }
    virtual uint8_t sram(uint64_t page, uint16_t offset) const { (void)page, (void)offset; return 0xFF; }
    // Bytes addressable as page * 8192 + offset; 0 means no physical addressing.
    virtual uint32_t phys_size() const { return 0; }
    // A NextREG as a CPU read would return it, and the byte last stored in it.
    virtual uint8_t nr(uint8_t reg) const { (void)reg; return 0xFF; }
    virtual uint8_t nrraw(uint8_t reg) const { (void)reg; return 0xFF; }
    // 1 when that flag of F is set.
    virtual uint8_t flag(FlagId id) const = 0;
    virtual uint16_t scanline() const { return 0; }
    virtual uint64_t cycles() const { return 0; }
    // The execution history, oldest first: PC in bits 0-15, SP in bits 16-31.
    virtual std::vector<uint32_t> history() const = 0;
    virtual bool records_history() const { return true; }
    virtual uint64_t divmmc() const { return 0; }
    virtual uint64_t rom_paging() const { return 0; }
    // The loaded SLD tables and plain symbol export, or nullptr.
    virtual const Symbols* sld() const = 0;
    virtual const SymbolExport* symbols() const = 0;
    virtual bool iff1() const = 0;
    virtual bool iff2() const = 0;
    virtual uint8_t im() const = 0;
    virtual bool halted() const = 0;
    // What an IN would return, only for ports that can be read without side effects.
    virtual std::optional<uint8_t> port(uint16_t port) const { (void)port; return std::nullopt; }
    virtual std::optional<uint8_t> port_in(uint16_t port) const { (void)port; return std::nullopt; }
    // The last value written to a write-only port, where the machine latches it.
    virtual std::optional<uint8_t> port_written(uint16_t port) const { (void)port; return std::nullopt; }
    virtual uint64_t copper() const { return 0; }
    virtual std::array<uint64_t, 2> im2_counter_a() const { return {0, 0}; }
    virtual std::array<uint64_t, 2> im2_counter_b() const { return {0, 0}; }
    virtual std::array<uint64_t, 3> interrupt_counts() const { return {0, 0, 0}; }
    virtual Im2OpenSource im2_open_source() const { return {}; }
};

}  // namespace korvale::debugger
