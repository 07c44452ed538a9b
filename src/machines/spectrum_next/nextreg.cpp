// The NextREG write path with the side effects of each register, and the reads that
// show live machine state.
#include "machines/spectrum_next/spectrum_next.hpp"

#include <array>

#include "machines/extended_keys.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// The extra keys NextREG 0xB0 and 0xB1 show, bit 7 first.
constexpr std::array<uint16_t, 8> kExtendedKeysB0 = {
    extended_key::Semicolon, extended_key::Quote, extended_key::Comma, extended_key::Period,
    extended_key::Up,        extended_key::Down,  extended_key::Left,  extended_key::Right,
};
constexpr std::array<uint16_t, 8> kExtendedKeysB1 = {
    extended_key::Delete,    extended_key::Edit,  extended_key::Break,    extended_key::InvVideo,
    extended_key::TrueVideo, extended_key::Graph, extended_key::CapsLock, extended_key::Extend,
};

// The layout's first entry lands in bit 7 and its last in bit 0, so Edit held alone reads 0x40
// through the 0xB1 layout.
uint8_t extended_key_register(uint16_t held, const std::array<uint16_t, 8>& layout) {
    uint8_t value = 0;
    for (size_t i = 0; i < layout.size(); ++i)
        if (held & layout[i]) value = uint8_t(value | 0x80 >> i);
    return value;
}

// The registers whose write can change what the CPU's map reads or writes: the boot ROM
// and configuration mode, the configuration bank, MAPRAM, Layer 2's banks, the MMU, the
// divMMC's enable, the alternative ROM and the paging registers. Any other write leaves
// the settled view in force (palette and copper writes come on every line).
constexpr bool pages_memory(uint8_t r) {
    switch (r) {
        case 0x03: case 0x04: case 0x09: case 0x0A: case 0x12: case 0x13:
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
        case 0x83: case 0x8C: case 0x8E: case 0x8F: return true;
        default: return false;
    }
}

// The registers whose write changes the picture alone (layers, scrolls, clips, palettes,
// transparency, sprites): nothing a stretch of steps between events takes as settled,
// and neither whether the CTC counts nor whether the UARTs have work (NextREG 0x0B wires
// the joystick pins to a UART, the resets put both back, the interrupt group holds the
// CTC's controls). Palette writes come thousands a frame.
constexpr bool picture_only(uint8_t r) {
    switch (r) {
        case 0x14: case 0x15: case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C:
        case 0x2F: case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
        case 0x38: case 0x39: case 0x40: case 0x41: case 0x43: case 0x44: case 0x4A: case 0x4B: case 0x4C:
        case 0x6A: case 0x6B: case 0x6C: case 0x6E: case 0x6F: case 0x70: case 0x71:
        case 0x75: case 0x76: case 0x77: case 0x78: case 0x79: return true;
        default: return false;
    }
}

// kShows has the picture caught up before the store and the write put on the timeline after it;
// kPages drops the CPU's memory view at the end; kSettled ends a quiet stretch of steps and syncs
// the raster first.
enum : uint8_t { kShows = 1, kPages = 2, kSettled = 4 };

// What a write to each register needs around its side effect, looked up once.
constexpr std::array<uint8_t, 256> kWriteNeeds = [] {
    std::array<uint8_t, 256> needs{};
    for (uint32_t r = 0; r < 256; ++r)
        needs[r] = uint8_t((next::nextreg_affects_video(uint8_t(r)) ? kShows : 0) | (pages_memory(uint8_t(r)) ? kPages : 0) |
                           (picture_only(uint8_t(r)) ? 0 : kSettled));
    return needs;
}();

}  // namespace

// The order matters: the raster and the picture are brought up to date while the registers still
// hold their old values, then the byte is stored, the side effects run, and the slot changes they
// made are queued before the memory view is dropped. A script event carries the value as written,
// not as stored.
void SpectrumNext::nextreg_write(uint8_t r, uint8_t v) {
    next::NextRegs& nr = map.nextreg;
    const uint8_t needs = kWriteNeeds[r];
    // The picture's registers read neither the raster nor the AY's count.
    if (needs & kSettled) {
        devices_recheck = quiet_break = true;
        raster_sync();
    }
    if (needs & kShows) catch_up();
    if (hook_mask & hook::on_nextreg)
        events.push_back(ScriptEvent(ScriptEventKind::NextReg).put8(1, r).put8(2, v).put16(4, event_line()));
    // The old value is kept because 0x09, 0x0A and 0x11 compare with it or restore bits from it
    // after the store has replaced them.
    nr_pre = nr.regs[r];
    next::nextreg_store(nr, r, v);
    if (needs & kShows) timeline.nextreg(frame_ts, r, v);
    // The handlers get the register as it stands after the store, not the written byte, and
    // several of them then correct it in place.
    nextreg_side_effects(r, nr.regs[r]);
    if (!map.slot_changes.empty()) queue_slot_changes();
    if (needs & kPages) map.invalidate_view();
}

// Inline into the write path: the palette and copper registers come thousands of times a
// frame, and one call in place of two saves a prologue and an epilogue on each.
[[gnu::always_inline]] inline void SpectrumNext::nextreg_side_effects(uint8_t r, uint8_t v) {
    next::NextRegs& nr = map.nextreg;
    auto& regs = nr.regs;
    switch (r) {
        // Bits 1:0 only add reset requests; nothing resets inside the write. The two NMI bits work
        // only when NextREG 0x06 enables the matching button, bit 4 for the divMMC and bit 3 for
        // the Multiface. A zero in bits 4, 3 or 2 clears the matching cause, so writing 0 clears
        // all three and asks for nothing.
        case 0x02:
            reset_request |= v & 3;
            if ((v & 0x04) && (regs[0x06] & 0x10)) nmi_pending |= 1;
            if ((v & 0x08) && (regs[0x06] & 0x08)) nmi_pending |= 2;
            if (!(v & 0x08)) nr02_gen_mf_nmi = false;
            if (!(v & 0x04)) nr02_gen_divmmc_nmi = false;
            if (!(v & 0x10)) iotrap_cause = 0;
            break;
        case 0x03: {
            // Any write here, whatever its value, unmaps the boot ROM.
            map.bootrom_active = false;
            // The timing moves only with bit 7 set, bit 3 clear and the lock open. Timing 0 is
            // taken as 1 and 5 to 7 as 3, so 0xB1 selects timing 3 and, in configuration mode,
            // machine type 1.
            if ((v & 0x88) == 0x80 && !nr_03_user_dt_lock) {
                const uint8_t t = (v >> 4) & 7;
                nr_03_machine_timing = t == 0 ? 1 : t >= 5 ? 3 : t;
            }
            if (v & 0x08) nr_03_user_dt_lock = !nr_03_user_dt_lock;
            const uint8_t type = v & 7;
            // The type is tested before configuration mode changes, so the write that leaves the
            // mode can still set the machine. Type 7 enters the mode, 0 leaves it as it is, and 5
            // or 6 end it with the old machine kept.
            if (map.nr_03_config_mode && type >= 1 && type <= 4) nr_03_machine_type = type;
            if (type != 0) map.nr_03_config_mode = type == 7;
            if (nr_03_machine_timing & 4) regs[0x05] &= uint8_t(~4);
            break;
        }
        case 0x04: map.nr_04_romram_bank = nr.board == Board::Ks3 ? v : uint8_t(v & 0x7F); break;
        case 0x05:
            // Undoes the packing of set_next_joystick_modes: 0x68 gives left 5 and right 2.
            nr_05_joy0 = uint8_t(((v >> 6) & 3) | ((v >> 1) & 4));
            nr_05_joy1 = uint8_t(((v >> 4) & 3) | ((v << 1) & 4));
            if (nr_03_machine_timing & 4) regs[0x05] &= uint8_t(~4);
            break;
        case 0x06:
            // The sound up to this point is produced before the chips change mode, so that the new
            // mode does not reach back over it.
            audio_catch_up();
            for (spectrum::AyChip& c : ay.chip) c.aymode_ay = v & 1;
            break;
        case 0x08: turbosound_en = v & 2; break;
        case 0x09:
            if ((v ^ nr_pre) & 3) scanlines_set = true;
            // Bit 3 is a command: a 1 clears MAPRAM, and a 0 leaves it alone.
            if (v & 0x08) map.divmmc.mapram = false;
            sprites.mirror_tie = v & 0x10;
            break;
        case 0x0A:
            // Outside configuration mode the register takes what is written and reads it
            // back; in it, bit 5 changes only together with bit 2.
            if (map.nr_03_config_mode && !(v & 0x04)) regs[r] = uint8_t((v & 0xDB) | (nr_pre & 0x20));
            multiface.mode = regs[r] >> 6;
            break;
        case 0x10:
            // The core number changes only in configuration mode. KS1 boards take five bits; the
            // others take 0 to 14 and ignore 15 or a value with bit 4 set. Bit 7 asks for a boot
            // from flash in either mode, with whichever core number is then in force.
            if (map.nr_03_config_mode) {
                if (next::is_ks1(nr.board)) nr.core_id = v & 0x1F;
                else if (!(v & 0x10) && (v & 0x0F) != 0x0F) nr.core_id = v & 0x0F;
            }
            if (v & 0x80) flash_boot_request(nr.core_id);
            break;
        case 0x11:
            // Bits 2:0, the video timing, are fixed outside configuration mode. Inside it 7 is
            // stored as 0, and a KS1 board keeps only bit 0 of the three, so 3 becomes 1 there.
            if (!map.nr_03_config_mode) regs[r] = uint8_t((v & ~7) | (nr_pre & 7));
            else if ((v & 7) == 7) regs[r] = uint8_t(v & ~7);
            else if (next::is_ks1(nr.board)) regs[r] = uint8_t(v & ~6);
            // The corrected bits are compared, so a refused change asks for no reset. A real one
            // raises the same request bit as writing 2 to NextREG 0x02.
            if ((regs[r] & 7) != (nr_pre & 7)) {
                timing_change_pending = true;
                reset_request |= 2;
            }
            break;
        case 0x15: lores.enabled = v & 0x80; break;
        // The scroll is nine bits wide over two registers: this write keeps bit 8, which 0x71
        // sets, and 0x71 keeps the low eight.
        case 0x16: layer2.scroll_x = uint16_t((layer2.scroll_x & 0x100) | v); break;
        case 0x17: layer2.scroll_y = v; break;
        case 0x18: next::clip_window_write(layer2.clip, layer2.clip_idx, v); break;
        case 0x19: next::clip_window_write(sprites.clip, sprites.clip_idx, v); break;
        case 0x1A: next::clip_window_write(ula_clip, ula_clip_idx, v); break;
        case 0x1B: next::clip_window_write(tilemap.clip, tilemap.clip_idx, v); break;
        case 0x1C:
            if (v & 1) layer2.clip_idx = 0;
            if (v & 2) sprites.clip_idx = 0;
            if (v & 4) ula_clip_idx = 0;
            if (v & 8) tilemap.clip_idx = 0;
            break;
        // The ULA interrupt's disable is kept in bit 6 of port_ff, where ula_interrupt_active and
        // the reads look for it, so bit 2 is moved up four places.
        case 0x22: port_ff = uint8_t((port_ff & ~0x40) | (v & 0x04) << 4); break;
        case 0x2C:
            // The DAC registers do nothing until bit 3 of NextREG 0x08 enables them; 0x2D drives
            // channels 0 and 3 together.
            if (regs[0x08] & 0x08) spectrum::dac_write(dac, frame_ts, 1, v);
            break;
        case 0x2D:
            if (regs[0x08] & 0x08) {
                spectrum::dac_write(dac, frame_ts, 0, v);
                spectrum::dac_write(dac, frame_ts, 3, v);
            }
            break;
        case 0x2E:
            if (regs[0x08] & 0x08) spectrum::dac_write(dac, frame_ts, 2, v);
            break;
        case 0x2F: tilemap.scroll_x = uint16_t((tilemap.scroll_x & 0xFF) | (v & 3) << 8); break;
        case 0x30: tilemap.scroll_x = uint16_t((tilemap.scroll_x & 0x300) | v); break;
        case 0x31: tilemap.scroll_y = v; break;
        case 0x32: lores.scroll_x = v; break;
        case 0x33: lores.scroll_y = v; break;
        case 0x34: sprites.select_mirror_sprite(v); break;
        case 0x35: case 0x36: case 0x37: case 0x38: case 0x39:
        case 0x75: case 0x76: case 0x77: case 0x78: case 0x79:
            // The picture up to here must use the old attributes. Both groups of registers reduce
            // to index 0 to 4, as 0x35 + 3 = 0x38 and 0x75 + 3 = 0x78 both end in 0; bit 6 of the
            // register number is what sets mirror_inc.
            catch_up();
            sprites.mirror_inc = r & 0x40;
            sprites.mirror_index = uint8_t((r + 3) & 7);
            sprites.sprite_attr_write_nextreg(v);
            break;
        case 0x40:
            // A nine-bit colour arrives as two writes to 0x44, so choosing an entry starts a new
            // pair; a left-over first half would otherwise join the next byte.
            palettes.palette_idx = v;
            palettes.restart_pair();
            break;
        case 0x41: palettes.palette_write_8bit(v); break;
        case 0x43:
            palettes.palette_write_sel = (v >> 4) & 7;
            palettes.palette_sel = v & 0x04;
            palettes.ula_palette_sel = v & 0x02;
            palettes.sprite_palette_sel = v & 0x08;
            palettes.palette_autoinc = !(v & 0x80);
            palettes.restart_pair();
            break;
        case 0x44: palettes.palette_write_9bit(v); break;
        case 0x4B: sprites.transparent_index = v; break;
        case 0x4C: tilemap.transp_index = v & 0x0F; break;
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            map.set_slot(uint8_t(r - 0x50), v, next::PagingSource::NextReg);
            break;
        case 0x60:
            // A changed instruction can alter when the copper next acts, so its timing is worked
            // out again; 0x64 needs the same because it renumbers the lines.
            copper.write_program_byte(v);
            copper_retime();
            break;
        case 0x61: copper.set_write_addr_low(v); break;
        case 0x62:
            copper.set_control(v);
            copper_retime();
            break;
        case 0x63:
            copper.copper_write_byte(v);
            copper_retime();
            break;
        case 0x64: copper_retime(); break;
        case 0x68: apply_key_rows(); break;
        case 0x69:
            layer2.enabled = v & 0x80;
            map.paging.shadow_screen = v & 0x40;
            // Only the low six bits are replaced; bit 6 must survive, since it holds the ULA
            // interrupt's disable.
            port_ff = uint8_t((port_ff & 0xC0) | (v & 0x3F));
            break;
        case 0x6A:
            lores.radastan = v & 0x20;
            lores.radastan_xor = v & 0x10;
            lores.palette_offset = v & 0x0F;
            break;
        case 0x6B: tilemap.control = v; break;
        case 0x6C: tilemap.default_attr = v; break;
        case 0x6E: tilemap.map_base = v; break;
        case 0x6F: tilemap.tile_base = v; break;
        case 0x70:
            layer2.resolution = (v >> 4) & 3;
            layer2.palette_offset = v & 0x0F;
            break;
        case 0x71: layer2.scroll_x = uint16_t((layer2.scroll_x & 0xFF) | (v & 1) << 8); break;
        case 0x8C:
            map.paging.altrom_en = v & 0x80;
            map.rebuild_paging(next::PagingWriter::NextReg8c);
            break;
        case 0x8E: {
            next::PagingPorts& p = map.paging;
            // Bit 3 decides whether the RAM bank changes at all, and a set bit 2 keeps the 7FFD
            // ROM bit. With 0x98 the low bank bits become 1 and the high part 1.
            if (v & 0x08) p.port_7ffd_bank_lo = (v >> 4) & 7, p.port_dffd_bank_hi = v >> 7;
            if (!(v & 0x04)) p.port_7ffd_rom_bit = v & 1;
            p.port_1ffd_rom_bit = v & 2;
            p.port_1ffd_page = v & 1;
            p.port_1ffd_special = v & 4;
            map.rebuild_paging(next::PagingWriter::NextReg8e, v);
            break;
        }
        case 0x8F: map.rebuild_paging(next::PagingWriter::NextReg8f); break;
        case 0xC0:
            im2_mode = v & 1;
            // With bit 0 set, the top three bits become the vector base here and in the CTC, so
            // 0x41 gives 0x40 to both.
            im2_vector_base = (v & 1) ? uint8_t(v & 0xE0) : 0xFF;
            ctc.vector_base = (v & 1) ? uint8_t(v & 0xE0) : 0xF8;
            // Turning the stackless mode off drops a return that was still pending.
            if (!(v & 0x08)) stackless_retn_pending = false;
            break;
        case 0xC4:
            // Both enables live elsewhere: the line interrupt's in bit 1 of 0x22 and the ULA's,
            // inverted, in bit 6 of port_ff. Writing 1 therefore enables the ULA's and disables
            // the line's.
            regs[0x22] = uint8_t((regs[0x22] & ~2) | (v & 2));
            port_ff = uint8_t((port_ff & ~0x40) | ((v & 1) ? 0 : 0x40));
            break;
        case 0xC5: ctc.ctc_set_int_enables(v); break;
        default: break;
    }
}

// Gives the beam at the current I/O cycle rather than at the step's start. With hc 450, beam_ahead
// 10 and lines of 456, the 460 wraps to clock 4 of the next line.
std::pair<uint16_t, uint16_t> SpectrumNext::beam() const {
    const uint32_t line = uint32_t(ula.timing.hc_max) + 1;
    uint32_t hc = ula.hc + beam_ahead, vc = ula.vc;
    // The I/O cycle is at most one instruction past the step's start: a few lines at most.
    for (int lines = 0; hc >= line && lines < 64; ++lines) {
        hc -= line;
        if (++vc > ula.timing.vc_max) vc = 0;
    }
    return {uint16_t(vc), uint16_t(hc)};
}

uint16_t SpectrumNext::active_video_line() const {
    const auto [vc, hc] = beam();
    return video_line_at(vc, hc);
}

uint16_t SpectrumNext::video_line_at(uint16_t vc, uint16_t hc) const {
    const spectrum::VideoTiming& t = ula.timing;
    const uint16_t lines = uint16_t(t.vc_max + 1);
    const uint16_t effective = hc < t.min_hactive - 12 ? (vc == 0 ? t.vc_max : uint16_t(vc - 1)) : vc;
    const int offset = (timing_in_force & 4) ? -80 : hz60 ? -40 : -64;
    const uint16_t r = map.nextreg.regs[0x64];
    // Adding a whole frame first keeps the negative offset from taking the sum below zero.
    uint16_t line = uint16_t(lines + offset + (r < lines ? r : r % lines) + effective);
    // The copper asks on every run: a frame's lines come to more than 255, so the sum
    // lies below three frames, and two subtractions take the place of the divisions.
    if (line >= lines) line = uint16_t(line - lines);
    if (line >= lines) line = uint16_t(line - lines);
    return line < lines ? line : uint16_t(line % lines);
}

// The interrupt comes at the end of the line before the target, from 243 clocks past min_hactive
// until the beam wraps. Target 0 has no lower line, so the frame's last one is used. The target is
// nine bits, with bit 8 taken from 0x22.
bool SpectrumNext::line_interrupt_active() const {
    const auto& regs = map.nextreg.regs;
    if (!(regs[0x22] & 2)) return false;
    const uint16_t target = uint16_t((regs[0x22] & 1) << 8 | regs[0x23]);
    const uint16_t before = target == 0 ? ula.timing.vc_max : uint16_t(target - 1);
    return before == active_video_line() && beam().second >= ula.timing.min_hactive + 243;
}

// True for 32 pixel clocks from the timing's interrupt point, int_hc + 31 being the last, unless
// port_ff disables it.
bool SpectrumNext::ula_interrupt_active() const {
    const auto [vc, hc] = beam();
    const spectrum::VideoTiming& t = ula.timing;
    return vc == t.int_vc && hc >= t.int_hc && hc < t.int_hc + 32 && !(port_ff & 0x40);
}

// Reads are rebuilt from live state where ports or the hardware can change it behind the register;
// the default case falls back to the stored bytes. The method is const, so reading a pending bit
// does not clear it.
uint8_t SpectrumNext::nextreg_read(uint8_t r) const {
    const next::NextRegs& nr = map.nextreg;
    const auto& regs = nr.regs;
    const next::PagingPorts& p = map.paging;
    auto ctc_pending = [this] {
        uint8_t bits = 0;
        for (uint8_t n = 0; n < 4; ++n) bits = uint8_t(bits | ctc.channel[n].int_pending << n);
        return bits;
    };
    switch (r) {
        case 0x02:
            return uint8_t((iotrap_cause != 0) << 4 | nr02_gen_mf_nmi << 3 | nr02_gen_divmmc_nmi << 2 | (nr.reset_type & 3));
        case 0x03: return uint8_t(nr_03_machine_timing << 4 | nr_03_user_dt_lock << 3 | nr_03_machine_type);
        // Bit 2 shows the refresh rate in force, not the one last written.
        case 0x05: return uint8_t((regs[r] & ~4) | hz60 << 2);
        case 0x08: {
            // Bit 6 reads as written; the contention it turns off follows it only once the
            // beam is 256 pixel clocks into a line.
            const bool unlocked = !p.port_7ffd_locked || ((regs[0x8F] & 3) == 3 && !p.port_eff7_reg_2);
            // Bit 7 says whether the paging is unlocked and hides whatever was written there.
            return uint8_t(unlocked << 7 | (regs[r] & 0x7F));
        }
        case 0x09: return regs[r] & 0xF7;
        case 0x1E: return uint8_t(active_video_line() >> 8);
        case 0x1F: return uint8_t(active_video_line());
        // Gathers what 0xC8 and 0xC9 show apart: the line interrupt in bit 7, the ULA's in bit 6
        // and the CTC channels in bits 3:0.
        case 0x20: return uint8_t(line_interrupt_active() << 7 | ula_interrupt_active() << 6 | ctc_pending());
        case 0x22: return uint8_t((int_hold > 0) << 7 | (port_ff & 0x40) >> 4 | (regs[r] & 3));
        case 0x28: return palettes.stored_palette_value;
        case 0x34: return sprites.mirror_sprite & 0x7F;
        case 0x40: return palettes.palette_idx;
        case 0x41: return uint8_t(palettes.target() >> 1);
        // The colour's lowest bit goes to bit 0 and the entry's bits 10:9 to bits 7:6; the eight
        // upper colour bits read through 0x41.
        case 0x44: return uint8_t((palettes.target() & 1) | ((palettes.target() >> 9) & 3) << 6);
        case 0x61: return uint8_t(copper.write_addr);
        case 0x62: return copper.control();
        case 0x69: return uint8_t(layer2.enabled << 7 | p.shadow_screen << 6 | (port_ff & 0x3F));
        case 0x8E:
            return uint8_t((p.port_dffd_bank_hi & 1) << 7 | p.port_7ffd_bank_lo << 4 | 0x08 | p.port_1ffd_rom_bit << 1 |
                           p.port_7ffd_rom_bit);
        case 0xB0: return extended_key_register(extended_key_bits, kExtendedKeysB0);
        case 0xB1: return extended_key_register(extended_key_bits, kExtendedKeysB1);
        case 0xC0: {
            // Inside a run the record lags behind the core's working copy.
            const uint8_t im = live_core ? uint8_t(live_core->im > 2 ? 0 : live_core->im)
                                         : uint8_t(cpu.registers.interrupt_mode);
            // The mask clears bits 4, 2 and 1, and the CPU's interrupt mode fills bits 2:1, so
            // mode 2 adds 0x04.
            return uint8_t((regs[r] & 0xE9) | im << 1);
        }
        case 0xC4: return uint8_t((regs[r] & 0x80) | (regs[0x22] & 2) | ((port_ff & 0x40) ? 0 : 1));
        case 0xC5: {
            uint8_t bits = 0;
            // A channel's interrupt enable is bit 7 of its control word, moved down to the bit of
            // the channel's number.
            for (uint8_t n = 0; n < 4; ++n) bits = uint8_t(bits | (ctc.channel[n].control >> 7) << n);
            return bits;
        }
        case 0xC8: return uint8_t(line_interrupt_active() << 1 | ula_interrupt_active());
        case 0xC9: return ctc_pending();
        case 0xCA: return 0;
        case 0xD8: return regs[r] & 1;
        case 0xDA: return iotrap_cause & 3;
        default: return next::nextreg_read_back(nr, r);
    }
}

}  // namespace korvale::machines::spectrum_next
