// A machine for debugger tests: every read comes from plain fields that a test sets.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "debugger/debug_access.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"

namespace korvale::debugger::testing {

// Reads have no side effects and fields start at zero or empty unless given a default. The two
// table pointers are borrowed, so what they point to must outlive this object.
struct FakeAccess final : DebugAccess {
    std::array<uint16_t, reg::COUNT> regs{};
    std::array<uint8_t, 6> flags{};
    std::array<uint8_t, 65536> memory{};
    std::vector<uint8_t> physical;  // phys_size() is its size
    std::array<uint8_t, 256> nextregs{};
    std::array<uint8_t, 256> nextregs_raw{};
    std::map<uint16_t, uint8_t> ports;  // the readable ones
    const Symbols* sld_tables = nullptr;
    const SymbolExport* exports = nullptr;
    std::vector<uint32_t> history_entries;  // PC in bits 0-15, SP in bits 16-31
    bool classic = true;  // answer NextREG reads with 255 as the classic models do
    uint64_t rom_paging_word = 0;  // what rom_paging() answers

    // Sets a register as a machine would: a pair and its two halves stay in step.
    void set_reg(RegisterId id, uint16_t value) {
        // An unknown id is ignored on writing, whereas reg() answers it with A.
        if (id >= regs.size()) return;
        static constexpr RegisterId pairs[4] = {reg::AF, reg::BC, reg::DE, reg::HL};
        // Ids up to reg::L are the halves, high before low, two to a pair. Id 3 is the low half of
        // BC: writing 0x12 turns a BC of 0x5634 into 0x5612.
        if (id <= reg::L) {
            const RegisterId pair = pairs[id / 2];
            const uint16_t v = value & 0xFF;
            regs[pair] = id % 2 == 0 ? uint16_t((regs[pair] & 0x00FF) | v << 8) : uint16_t((regs[pair] & 0xFF00) | v);
            regs[id] = v;
            return;
        }
        // These registers keep the low byte only.
        const bool is_8bit = id == reg::I || id == reg::R || id >= reg::IM;
        regs[id] = is_8bit ? uint16_t(value & 0xFF) : value;
        // Writing 0x1234 to BC also sets id 2 to 0x12 and id 3 to 0x34. Writing regs directly
        // skips this step.
        for (RegisterId p = 0; p < 4; ++p)
            if (id == pairs[p]) regs[p * 2] = value >> 8, regs[p * 2 + 1] = value & 0xFF;
    }

    uint16_t reg(RegisterId id) const override { return id < regs.size() ? regs[id] : regs[reg::A]; }
    // Addresses wrap at 64K: 0x10000 reads byte 0.
    uint8_t mem(uint32_t a) const override { return memory[a & 0xFFFF]; }
    uint8_t pmem(uint32_t page, uint32_t offset) const override {
        // Pages are 8192 bytes, so page 2, offset 5 is byte 16389. Reads past the end give 0.
        const size_t at = size_t(page) * 8192 + offset;
        return at < physical.size() ? physical[at] : 0;
    }
    uint32_t phys_size() const override { return uint32_t(physical.size()); }
    // nextregs stays hidden until a test clears classic, which starts out true.
    uint8_t nr(uint8_t r) const override { return classic ? 0xFF : nextregs[r]; }
    uint8_t nrraw(uint8_t r) const override { return classic ? 0xFF : nextregs_raw[r]; }
    uint64_t rom_paging() const override { return rom_paging_word; }
    uint8_t flag(FlagId f) const override { return f < flags.size() ? flags[f] : 0; }
    std::vector<uint32_t> history() const override { return history_entries; }
    const Symbols* sld() const override { return sld_tables; }
    // An empty export counts as none.
    const SymbolExport* symbols() const override { return exports && !exports->empty() ? exports : nullptr; }
    bool iff1() const override { return regs[reg::IFF1] != 0; }
    bool iff2() const override { return regs[reg::IFF2] != 0; }
    uint8_t im() const override { return uint8_t(regs[reg::IM]); }
    bool halted() const override { return regs[reg::HALT] != 0; }
    std::optional<uint8_t> port(uint16_t p) const override {
        // A port that was not set gives no value, which differs from reading 0.
        auto it = ports.find(p);
        if (it == ports.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace korvale::debugger::testing
