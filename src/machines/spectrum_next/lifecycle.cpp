// The Next's lifecycle: the boot ROM, the hard and soft resets with the device resets
// they share, the hardware buttons by kind, and the SD images put into the two slots.
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/timing.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "sdcard/open.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kLifecycle = "machines::spectrum_next::lifecycle";

// The CPU speed and scanline buttons cycle a register's bits 1:0.
void step_low_bits(uint8_t& reg) { reg = uint8_t((reg & ~3) | ((reg + 1) & 3)); }

}  // namespace

Result<std::vector<uint8_t>> load_boot_rom(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "tbblue_loader.rom";
    auto bytes = platform::read_bounded(path, platform::kMaxRomFileBytes);
    if (!bytes)
        return Error(fmt::format("could not load the ZX Spectrum Next boot ROM from\n{}\n({})\n\nThe KS3 Next needs the "
                                 "v3.02.04 boot ROM (tbblue_loader.rom).",
                                 path.string(), bytes.error().to_string()));
    // An empty file maps no boot ROM at all (its image would be all 0xFF) and the
    // machine would start from ROM page 0 as if nothing were wrong.
    if (bytes->empty())
        return Error(fmt::format("could not load the ZX Spectrum Next boot ROM from\n{}\n(the file is empty)\n\nThe KS3 Next "
                                 "needs the v3.02.04 boot ROM (tbblue_loader.rom).",
                                 path.string()));
    if (bytes->size() != next::kBootRomBytes)
        logging::warn(kLifecycle, "{} is {} bytes where the boot ROM has {}: {}", path.string(), bytes->size(),
                      next::kBootRomBytes,
                      bytes->size() < next::kBootRomBytes ? "the rest reads 0xFF" : "the bytes past it are left out");
    std::vector<uint8_t> image(next::kBootRomBytes, 0xFF);
    const size_t n = std::min<size_t>(bytes->size(), image.size());
    std::copy_n(bytes->begin(), n, image.begin());
    logging::info(kLifecycle, "loaded tbblue_loader.rom ({} bytes)", n);
    return image;
}

// ---- resets

void SpectrumNext::reset_raster() {
    // The raster moves on by 256 pixel clocks on lines of 456.
    ula.last_advance_from = uint32_t(ula.vc) * 456 + ula.hc;
    ula.timing = next::next_video_timing(2, false);
    ula.frame_complete = false;
    if (ula.hc < 200) {
        ula.hc = uint16_t(ula.hc + 256);
    } else {
        ula.hc = uint16_t(ula.hc - 200);
        if (++ula.vc > 310) ula.vc = 0, ++ula.frame, ula.frame_complete = true;
    }
    copper_last_vc = 0xFFFF;
}

void SpectrumNext::next_hard_reset() {
    const z80::Z80Registers kept = cpu.registers;
    cpu = z80::Z80{};
    cpu.variant = z80::CpuVariant::Z80n;
    z80::Z80Registers& r = cpu.registers;
    r.bc = kept.bc, r.de = kept.de, r.hl = kept.hl, r.bc_alt = kept.bc_alt, r.de_alt = kept.de_alt;
    r.hl_alt = kept.hl_alt, r.ix = kept.ix, r.iy = kept.iy, r.wz = kept.wz;
    r.pc = 0, r.sp = 0xFFFF, r.af = 0xFFFF, r.af_alt = 0xFFFF;

    reset_raster();
    ula_port = spectrum::UlaPort{};
    beeper_stale = true;
    border = 0;
    flash_boot.reset();

    next::nextregs_hard_reset(map.nextreg);
    scanlines_set = false;
    map.reset_slots();
    map.divmmc = next::DivMmcPaging{};
    map.mf_enable = false;
    map.layer2 = next::Layer2Mapping{};
    map.nr_03_config_mode = true;
    map.nr_04_romram_bank = 0;
    map.bootrom_active = map.bootloader_rom[0] != 0xFF;
    reset_interfaces();
    frame_ts = 0;
    nr_03_machine_type = 3;
    nr_03_machine_timing = 3;
    timing_in_force = 2;
    nr_03_user_dt_lock = false;
    nr_05_joy0 = 1, nr_05_joy1 = 0;
    reset_request = nmi_pending = iotrap_cause = 0;
    stackless_retn_pending = false;
    stackless = StacklessOverride{};
    palettes = next::Palettes{};
    layer2 = next::Layer2{};
    next_reset_devices();
    ula_clip = next::ClipWindow{};
    ula_clip_idx = 0;
    port_ff = 0;
    port_bf3b_ulap_mode = port_bf3b_ulap_index = 0;
    turbosound_en = false;
    multiface.mode = 0;
    std::fill(picture.begin(), picture.end(), uint8_t(0));
}

void SpectrumNext::next_soft_reset() {
    next::NextRegs& nr = map.nextreg;
    nr.reset_type = uint8_t(((nr.reset_type >> 1) & 2) | ((nr.reset_type & 3) ? 1 : 0));
    nr.register_latch = 0x24;
    next::nextregs_soft_reset(nr);
    z80::Z80Registers& r = cpu.registers;
    const bool at_zero = r.pc == 0;
    r.pc = 0, r.sp = 0xFFFF, r.af = 0xFFFF, r.af_alt = 0xFFFF, r.i = 0, r.r = 0;
    r.interrupt_mode = z80::InterruptMode::Mode0, r.iff1 = r.iff2 = false;
    cpu.signals &= ~z80::signal::halted;
    if (!at_zero) {
        cpu.signals &= 0xE0006;
        cpu.finished_cycle = {};
        cpu.opened_cycle.reset();
    }
    cpu.cycle_t_states = cpu.cycle_waits = cpu.wait_states = 0;
    reset_raster();
    ula_port = spectrum::UlaPort{};
    beeper_stale = true;
    border = 0;
    reset_interfaces();
    map.reset_slots();
    frame_ts = 0;
    reset_request = nmi_pending = iotrap_cause = 0;
    stackless_retn_pending = false;
    map.bootrom_active = map.nr_03_config_mode && map.bootloader_rom[0] != 0xFF;
    palettes = next::Palettes{};
    layer2 = next::Layer2{};
    next_reset_devices();
    map.invalidate_view();
    std::fill(picture.begin(), picture.end(), uint8_t(0));
}

void SpectrumNext::reset(ResetKind kind) {
    const uint8_t nr06 = map.nextreg.regs[0x06];
    switch (kind) {
        case ResetKind::Hard: next_hard_reset(); break;
        case ResetKind::Soft: next_soft_reset(); break;
        case ResetKind::Toggle5060:
            if (nr06 & 0x20) {
                uint8_t& nr05 = map.nextreg.regs[0x05];
                nr_05_joy0 = uint8_t((nr05 >> 6 & 3) | (nr05 >> 1 & 4));
                nr_05_joy1 = uint8_t((nr05 >> 4 & 3) | (nr05 << 1 & 4));
                nr05 = (nr_03_machine_timing & 4) ? uint8_t(nr05 & ~4) : uint8_t(nr05 ^ 4);
            }
            break;
        case ResetKind::StepCpuSpeed:
            if (nr06 & 0x80) step_low_bits(map.nextreg.regs[0x07]);
            break;
        case ResetKind::StepScanlines:
            step_low_bits(map.nextreg.regs[0x09]);
            scanlines_set = true;
            break;
        case ResetKind::MultifaceNmi:
            if (nr06 & 0x08) nmi_pending |= 2;
            break;
        case ResetKind::DivMmcNmi:
            if ((nr06 & 0x10) && (map.nextreg.regs[0x83] & 1)) nmi_pending |= 1;
            break;
    }
}

void SpectrumNext::reset_interfaces() {
    map.divmmc = next::DivMmcPaging{};
    divmmc.automap_hold_on = divmmc.automap_hold_off = divmmc.nmi_active = divmmc.retn_seen_ed = false;
    map.mf_enable = false;
    multiface.nmi_active = multiface.retn_seen_ed = false;
    multiface.invisible = true;
    multiface.port_io_dly = false;
    map.invalidate_view();
    devices_recheck = true;
}

void SpectrumNext::next_reset_devices() {
    audio_catch_up();
    ay.reset();
    // The channels return to the midpoint one by one, each change a step in the frame's sound.
    for (uint8_t c = 0; c < 4; ++c) spectrum::dac_write(dac, frame_ts, c, 0x80);
    ctc = next::Ctc{};
    im2 = next::Im2DaisyChain{};
    im2_reti_seen = prev_int = false;
    im2_quiet = true;
    isr_marker.reset();
    // The DMA's transfers stop with it.
    dma = next::ZxnDma{};
    dma_stream = {};
    dma_held = {};
    copper = next::Copper{};
    copper_retime();
    sprites = next::Sprites{};
    tilemap = next::Tilemap{};
    lores = next::LoRes{};
    spi.spi_select(0xFF);
}

Status SpectrumNext::attach_sd_slot(uint8_t slot, const std::filesystem::path& path, bool read_only,
                                    bool need_writable) {
    TRY(check_sd_slot(slot));
    bool own_lock = false;
    if (!read_only) {
        // A writable image is locked by whichever card holds it: the other slot keeps it
        // and is named; our own slot must let go of it before the new card can lock it.
        for (uint8_t n = 0; n < 2; ++n) {
            const std::optional<sdcard::SdCard>& held = spi.slot(n);
            if (!held || held->read_only || !held->path) continue;
            std::error_code ec;
            if (!std::filesystem::equivalent(*held->path, path, ec)) continue;
            if (n != slot) return Error(fmt::format("{} is in use by SD slot {}", path.string(), n));
            own_lock = true;
        }
    }
    std::optional<sdcard::SdCard>& target = spi.slot(slot);
    if (own_lock) {
        // The slot keeps its card until the new one stands: whatever can refuse the image
        // is tried first. An image that is no longer raw needs no lock and opens beside
        // the old card; a raw one must still open for writing.
        const sdcard::ImageKind kind = TRY(sdcard::detect_image_kind(path));
        if (kind == sdcard::ImageKind::Raw) {
            const platform::File probe = TRY(platform::File::open(path, platform::File::Mode::ReadWrite));
            (void)TRY(probe.size());
            target.reset();
        }
    }
    sdcard::SdCard card = TRY(sdcard::open_image(path, read_only));
    if (!read_only && need_writable && card.read_only)
        return Error(fmt::format("writable SD policy unavailable for {}", path.string()));
    target.reset();
    target = std::move(card);
    logging::info(kLifecycle, "attached SD slot {} ({}): {}", slot, target->read_only ? "read-only" : "read-write",
                  path.string());
    return {};
}

Status SpectrumNext::insert_sd_bytes(uint8_t slot, std::vector<uint8_t> bytes) {
    TRY(check_sd_slot(slot));
    sdcard::SdCard card = TRY(sdcard::card_from_bytes(std::move(bytes)));
    std::optional<sdcard::SdCard>& target = spi.slot(slot);
    target.reset();
    target = std::move(card);
    return {};
}

}  // namespace korvale::machines::spectrum_next
