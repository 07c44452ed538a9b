// The Next as the debugger reads it. Nothing here changes the machine: memory is
// peeked (the last-read cell that a CPU read of RAM updates is left alone) and ports
// are decoded without their deferred effects.
#include "machines/spectrum_next/debug_api.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "machines/registers.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kTrace = "machines::spectrum_next::trace";

}  // namespace

uint16_t display_line(uint32_t frame_ts, uint32_t hc_max, uint8_t timing, bool hz60) {
    uint32_t length = hc_max - hc_max / 2;
    if (length == 0) length = 1;
    const uint32_t top = (timing & 4) ? 48 : hz60 ? 8 : 32;
    const uint32_t line = frame_ts / length;
    return uint16_t(std::min<uint32_t>(line > top ? line - top : 0, 256));
}

std::optional<uint8_t> paging_port_written(uint16_t port, const next::PagingPorts& p, uint8_t ulap_mode,
                                           uint8_t ulap_index, uint8_t machine_timing) {
    if ((port & 0xF003) == 0xD001) return uint8_t(p.port_dffd_bank_hi & 0x0F);
    if ((port & 0xF003) == 0x1001)
        return uint8_t(p.port_1ffd_rom_bit << 2 | p.port_1ffd_page << 1 | uint8_t(p.port_1ffd_special));
    if ((port & 0xF0FF) == 0xE0F7) return uint8_t(p.port_eff7_reg_3 << 3 | p.port_eff7_reg_2 << 2);
    if (port == 0xBF3B) return uint8_t(ulap_mode << 6 | (ulap_index & 0x3F));
    if (!(port & 0x8000) && (port & 3) == 1 && (port >= 0x4000 || machine_timing != 3))
        return uint8_t(p.port_7ffd_hi << 6 | p.port_7ffd_locked << 5 | p.port_7ffd_rom_bit << 4 |
                       p.shadow_screen << 3 | (p.port_7ffd_bank_lo & 7));
    return std::nullopt;
}

debugger::Im2OpenSource first_open_source(const next::Im2DaisyChain& chain) {
    for (uint32_t i = 0; i < next::kIm2Devices; ++i) {
        const next::Im2Device& d = chain.device[i];
        if (d.state != next::Im2State::S0) return {int32_t(i), uint8_t(d.state)};
        if (d.im2_int_req) return {int32_t(i), 0};
    }
    return {};
}

// ---- the trace file

Result<bool> PcTrace::open(const std::filesystem::path& path) {
    auto created = platform::StagedFile::create(path);
    if (!created) return Error(fmt::format("{}: {}", path.string(), created.error().root_cause().message()));
    close();
    file_.emplace(std::move(*created));
    path_ = path;
    failed_ = false;
    return true;
}

void PcTrace::line(uint16_t pc, uint16_t sp, uint8_t opcode) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint8_t text[13] = {uint8_t(kHex[pc >> 12]),       uint8_t(kHex[(pc >> 8) & 15]), uint8_t(kHex[(pc >> 4) & 15]),
                              uint8_t(kHex[pc & 15]),        ' ',
                              uint8_t(kHex[sp >> 12]),       uint8_t(kHex[(sp >> 8) & 15]), uint8_t(kHex[(sp >> 4) & 15]),
                              uint8_t(kHex[sp & 15]),        ' ',
                              uint8_t(kHex[opcode >> 4]),    uint8_t(kHex[opcode & 15]),    '\n'};
    if (Status s = file_->write(text); !s && !failed_) {
        // Once: every later write fails the same way.
        failed_ = true;
        logging::error(kTrace, "pc-trace: writing {}: {}", path_.string(), s.error().root_cause().message());
    }
}

void PcTrace::close() {
    if (!file_) return;
    if (Status s = file_->commit(); !s)
        logging::error(kTrace, "pc-trace: finishing {}: {}", path_.string(), s.error().root_cause().message());
    file_.reset();
}

// ---- the 28 reads

uint16_t SpectrumNext::reg(debugger::RegisterId id) const {
    // An index outside the numbering reads 0 rather than some register.
    return id < debugger::reg::COUNT ? register_value(cpu, id) : 0;
}

uint8_t SpectrumNext::pmem(uint32_t page, uint32_t offset) const {
    const uint64_t physical = uint64_t(page) + 32;
    if (physical >= map.ram.size() / 0x2000) return 0;
    return map.ram[physical * 0x2000 + (offset & 0x1FFF)];
}

uint8_t SpectrumNext::sram(uint64_t page, uint16_t offset) const {
    if (page >= map.ram.size() / 0x2000) return 0xFF;
    return map.ram[page * 0x2000 + (offset & 0x1FFF)];
}

uint8_t SpectrumNext::flag(debugger::FlagId id) const {
    // The two indices past the six flags read the carry.
    static constexpr uint8_t bits[8] = {7, 6, 4, 2, 1, 0, 0, 0};
    return id < 8 ? uint8_t((cpu.registers.af >> bits[id]) & 1) : 0;
}

uint16_t SpectrumNext::scanline() const { return display_line(frame_ts, ula.timing.hc_max, timing_in_force, hz60); }

uint64_t SpectrumNext::divmmc_paging() const {
    const next::DivMmcPaging& d = map.divmmc;
    return uint64_t(d.automap) | uint64_t(d.conmem) << 8 | uint64_t(d.mapram) << 16 |
           uint64_t(divmmc.automap_hold_on) << 24 | uint64_t(d.ram_bank) << 32 |
           uint64_t(divmmc.automap_hold_off) << 40;
}

uint64_t SpectrumNext::rom_paging() const {
    const next::PagingPorts& p = map.paging;
    return uint64_t(p.port_1ffd_rom_bit) | uint64_t(p.port_7ffd_rom_bit) << 8 | uint64_t(map.nr_03_config_mode) << 16 |
           uint64_t(map.rom_bank) << 24 | uint64_t(map.nextreg.regs[0x8C] >> 7) << 32;
}

std::optional<uint8_t> SpectrumNext::port_written(uint16_t p) const {
    return paging_port_written(p, map.paging, port_bf3b_ulap_mode, port_bf3b_ulap_index, nr_03_machine_timing);
}

uint64_t SpectrumNext::copper_indexes() const {
    return uint64_t(copper.exec_addr) | uint64_t(copper.mode) << 16 | uint64_t(copper.write_addr) << 32;
}

debugger::Im2OpenSource SpectrumNext::im2_open_source() const { return first_open_source(im2); }

}  // namespace korvale::machines::spectrum_next
