// The Next's port decodes: every read and every write tests its port against the
// devices in a fixed order, each gated by its enable bit in NextREGs 0x82-0x85.
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/divmmc.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// Answers the CPU's port reads and carries out its port writes. A read is split in two:
// next_port_in is const and packs the value with the code of a side effect, then port_read applies
// the effect and unpacks the value, which was fixed before the effect ran. A write walks the
// numbered steps of next_io_write, where a device either claims the port and returns or lets the
// write go on. Both directions share the NextREG array, the paging ports and the Multiface flags.
// Where a step finds that the picture will change, catch_up runs before the new state is stored.
constexpr uint8_t kNoEffect = 0xFF;
// Decode test 20: the Multiface and the ULA side answer.
constexpr uint8_t kFallback = 20;

// Low byte 0xFF, value in bits 15:8, test number in bits 31:24: plain(0x12, 7) is 0x070012FF.
constexpr uint32_t plain(uint8_t value, uint8_t test) { return kNoEffect | uint32_t(value) << 8 | uint32_t(test) << 24; }
// The value moves up to bits 23:16 to make room for the argument, so the low byte must be looked
// at before the value is unpacked. with_effect(5, 0, 0xBF, 20) is 0x14BF0005.
constexpr uint32_t with_effect(uint8_t kind, uint8_t argument, uint8_t value, uint8_t test) {
    return kind | uint32_t(argument) << 8 | uint32_t(value) << 16 | uint32_t(test) << 24;
}

// The key presses a joystick makes in half-rows 3 (keys 1-5) and 4 (keys 0, 9, 8, 7, 6)
// in the modes that map it onto keys.
void joystick_key_mask(std::array<uint8_t, 8>& mask, uint8_t mode, uint8_t state) {
    // Keys for right, left, down, up, fire: the order of the joystick's state bits.
    static constexpr uint8_t kSinclair2[5] = {7, 6, 8, 9, 0};
    static constexpr uint8_t kCursor[5] = {8, 5, 6, 7, 0};
    static constexpr uint8_t kSinclair1[5] = {2, 1, 3, 4, 5};
    const uint8_t* keys = mode == 0 ? kSinclair2 : mode == 2 ? kCursor : mode == 3 ? kSinclair1 : nullptr;
    if (!keys) return;
    for (uint8_t b = 0; b < 5; ++b) {
        if (!(state & (1u << b))) continue;
        const uint8_t k = keys[b];
        // A pressed key clears its bit, as in the keyboard rows. Keys 1 to 5 take bits 0 to 4 of
        // half-row 3; in half-row 4 key 0 takes bit 0 and the others bit 10 - k, so 9 is bit 1 and
        // 6 is bit 4.
        if (k >= 1 && k <= 5) mask[3] &= uint8_t(~(1u << (k - 1)));
        else mask[4] &= uint8_t(~(1u << (k == 0 ? 0 : 10 - k)));
    }
}

}  // namespace

// Returns at the first device that answers, with the number of the test in the top byte. When a
// port is recognised but its device is switched off, fallback skips the remaining device tests and
// leaves the port to the Multiface and the ULA side. Being const, the decode must not change a
// device itself; such work is returned as an effect.
uint32_t SpectrumNext::next_port_in(uint16_t p) const {
    const auto& r = map.nextreg.regs;
    const uint8_t lo = uint8_t(p);
    const next::PagingPorts& pg = map.paging;
    // Port 0x2FFD gives argument 1 and 0x3FFD gives 2, which can become iotrap_cause; a trapped
    // write to 0x3FFD uses 3.
    if ((p & 0xC003) == 0x0001 && (p >> 12 == 2 || p >> 12 == 3) && (r[0xD8] & 1))
        return with_effect(0, uint8_t((p >> 12) - 1), 0xFF, 1);
    bool fallback = false;
    if (p == 0x123B) {
        if (!(r[0x83] & 0x80)) fallback = true;
        else {
            const next::Layer2Mapping& l = map.layer2;
            // The bits sit where a write with bit 4 clear puts them: segment 2 with reading mapped
            // and the layer enabled reads 0x86.
            return plain(uint8_t(l.segment << 6 | l.map_shadow << 3 | l.map_rd_en << 2 | layer2.enabled << 1 | l.map_wr_en),
                         2);
        }
    }
    if (!fallback && (p & 0xF8FF) == 0x183B && (r[0x85] & 0x08)) {
        const uint8_t c = (p >> 8) & 7;
        return plain(c >= 4 || ctc.channel[c].down >= 256 ? 0 : uint8_t(ctc.channel[c].down), 3);
    }
    if (!fallback && p == 0xFF3B) {
        if (!(r[0x85] & 1)) fallback = true;
        else if (port_bf3b_ulap_mode != 0) return plain((r[0x68] >> 3) & 1, 4);
        else {
            // The ULA+ colours are the last 64 entries of the palette: index 5 is entry 0xC5.
            const uint8_t palette = (palettes.palette_write_sel & 4) ? next::kUlaSecondPalette : next::kUlaFirstPalette;
            return plain(next::ulaplus_colour(palettes.entry(palette, uint8_t(0xC0 + port_bf3b_ulap_index))), 4);
        }
    }
    if (!fallback && ((lo == 0x0B && (r[0x85] & 0x02)) || (lo == 0x6B && (r[0x82] & 0x20))))
        return with_effect(1, lo == 0x6B, dma_port_value(), 5);
    if (!fallback && p == 0x303B) {
        if (!(r[0x83] & 0x40)) fallback = true;
        else return plain(sprites.status(next::line_t_states(ula.timing)), 6);
    }
    if (!fallback) {
        if ((p & 0xE002) == 0xE000 && (r[0x84] & 1)) return plain(ay.read_selected(), 7);
        // This takes only ports with bit 3 clear. 0xBFFD has it set and passes on to the next
        // test, which answers it when the AY is enabled and the machine timing is 3.
        if ((p & 0xC00B) == 0x8001) return plain(turbosound_en ? ay.ay_select : 0, 8);
        if ((p & 0xC003) == 0x8001 && nr_03_machine_timing == 3 && (r[0x84] & 1)) return plain(ay.read_selected(), 9);
    }
    if (!fallback && p >= 0x103B && p <= 0x163B && lo == 0x3B) {
        const bool i2c_on = r[0x83] & 0x04, uart_on = r[0x83] & 0x10;
        switch (p >> 8) {
            case 0x10:
                if (i2c_on) return plain(uint8_t(i2c.scl | 0xFE), 10);
                fallback = true;
                break;
            case 0x11:
                // The data line is high only when both ends let it go: a master holding it low
                // reads 0 whatever the slave sends.
                if (i2c_on) return plain(uint8_t((i2c.m_sda ? i2c.s_sda : 0) | 0xFE), 11);
                fallback = true;
                break;
            case 0x13:
                if (uart_on) return with_effect(2, 3, uarts.uart_read(3), 12);
                fallback = true;
                break;
            case 0x14:
                if (!uart_on) fallback = true;
                else if (uarts.selected().rx_stored != 0) return with_effect(2, 0, uarts.uart_read(0), 13);
                else return plain(uarts.uart_read(0), 13);
                break;
            case 0x15:
                if (uart_on) return plain(uarts.uart_read(1), 14);
                fallback = true;
                break;
            case 0x16:
                if (uart_on) return plain(uarts.uart_read(2), 15);
                fallback = true;
                break;
            default: break;
        }
    }
    if (!fallback) {
        if (p == 0x243B) return plain(map.nextreg.register_latch, 16);
        if (p == 0x253B) return plain(nextreg_read(map.nextreg.register_latch), 17);
        if (lo == 0xE3) {
            if (r[0x83] & 1)
                return plain(uint8_t(map.divmmc.conmem << 7 | map.divmmc.mapram << 6 | map.divmmc.ram_bank), 18);
        } else if (lo == 0xEB && (r[0x83] & 0x08)) {
            // The reader gets the byte already in miso; the effect then exchanges 0xFF, so that
            // the next read finds a new one.
            return with_effect(3, 0, spi.miso, 19);
        }
    }

    if (r[0x83] & 0x02) {
        const uint8_t mode = multiface.mode;
        const uint8_t in = mode == 0 ? 0x3F : mode == 1 ? 0xBF : 0x9F;
        const uint8_t out = mode == 0 ? 0xBF : mode == 1 ? 0x3F : 0x1F;
        if (lo == in) {
            uint8_t v;
            if (mode == 3 || multiface.invisible) {
                v = next_ula_port_in(p);
            } else if (mode == 0) {
                // In mode 0 the top four address bits choose which paging port is read back:
                // 0x7F3F with bank 3, the shadow screen and the ROM bit set gives 0x1B.
                switch (p >> 12) {
                    case 0x1: v = uint8_t(pg.port_1ffd_rom_bit << 2 | pg.port_1ffd_page << 1); break;
                    case 0x7:
                        v = uint8_t(pg.port_7ffd_bank_lo | pg.shadow_screen << 3 | pg.port_7ffd_rom_bit << 4 |
                                    pg.port_7ffd_locked << 5);
                        break;
                    case 0xD: v = pg.port_dffd_bank_hi & 1; break;
                    case 0xE: v = uint8_t(pg.port_eff7_reg_2 << 2 | pg.port_eff7_reg_3 << 3); break;
                    default: v = border & 7; break;
                }
            } else {
                v = uint8_t(pg.shadow_screen << 7 | 0x7F);
            }
            return with_effect(4, 0, v, kFallback);
        }
        if (lo == out) return with_effect(5, 0, next_ula_port_in(p), kFallback);
    }
    return plain(next_ula_port_in(p), kFallback);
}

// Answers in the order joystick, mouse, odd ports, keyboard. A Kempston port with no joystick in a
// matching mode does not read 0: it falls through to the odd-port rule, so 0x1F then reads 0xFF.
uint8_t SpectrumNext::next_ula_port_in(uint16_t p) const {
    const auto& r = map.nextreg.regs;
    const uint8_t lo = uint8_t(p);
    // The Kempston interfaces answer for the joysticks in their modes: 1 and 5 on the
    // first, 4 and 6 on the second; modes 5 and 6 add the A and start buttons.
    auto kempston = [this](uint8_t interface) -> std::optional<uint8_t> {
        bool any = false;
        uint8_t v = 0;
        const uint8_t modes[2] = {nr_05_joy0, nr_05_joy1};
        for (uint8_t j = 0; j < 2; ++j) {
            const uint8_t m = modes[j];
            const bool answers = interface == 0 ? (m == 1 || m == 5) : (m == 4 || m == 6);
            if (!answers) continue;
            any = true;
            v |= joystick[j] & ((m == 5 || m == 6) ? 0xFF : 0x3F);
        }
        if (!any) return std::nullopt;
        return v;
    };
    if (lo == 0x1F || (lo == 0xDF && (r[0x84] & 0x80) && !(r[0x83] & 0x20)))
        if (r[0x82] & 0x40)
            if (const std::optional<uint8_t> v = kempston(0)) return *v;
    if (lo == 0x37 && (r[0x82] & 0x80))
        if (const std::optional<uint8_t> v = kempston(1)) return *v;
    if (lo == 0xDF && (r[0x83] & 0x20) && mouse.mouse_enabled) {
        switch ((p >> 8) & 0x0F) {
            case 0xB: return mouse.x;
            case 0xF: return mouse.y;
            case 0xA: {
                const bool swap = r[0x0A] & 0x08;
                const uint8_t first = swap ? (mouse.buttons >> 1) & 1 : mouse.buttons & 1;
                const uint8_t second = swap ? mouse.buttons & 1 : (mouse.buttons >> 1) & 1;
                // The XOR inverts the three button bits, so a pressed button reads 0. Wheel 2 with
                // only bit 0 of buttons set and no swap makes 0x2A, returned as 0x2D.
                return uint8_t(((mouse.wheel & 0x0F) << 4 | (mouse.buttons & 4) | first << 1 | second | 8) ^ 7);
            }
            default: break;
        }
    }
    if (p & 1) {
        if (lo != 0xFF) return 0xFF;
        if ((r[0x08] & 0x04) && (r[0x82] & 0x01)) return port_ff;
        // The floating bus: the byte the ULA fetches at this point of the line, else idle.
        if ((timing_in_force & 3) == 3 || (timing_in_force & 4)) return 0xFF;
        const auto [v, hc] = beam();
        const uint32_t h = hc / 2u, start = ula.timing.active_start_in_line;
        if (v < 64 || v > 255 || h < start || h - start > 127 || ((h - start) & 7) > 3) return 0xFF;
        const uint32_t f = h - start, g = v - 64u;
        const uint32_t column = (f >> 3) * 2 + ((f & 7) >> 1);
        // Even f reads pixels, odd f attributes. For g = 65 the attribute row starts at 0x1900 and
        // the pixel row at 0x0900, because the low three bits of g go to bits 10:8 and the top two
        // to bits 12:11.
        const uint32_t offset = (f & 1) ? 0x1800 + (g >> 3) * 32 + column
                                        : (((g & 7) << 8) | ((g & 0x38) << 2) | ((g & 0xC0) << 5)) + column;
        const uint32_t bank = map.paging.shadow_screen ? 7 : 5;
        const uint64_t at = uint64_t(next::kSramBase) + bank * 0x4000u + offset;
        return at < map.ram.size() ? map.ram[at] : 0xFF;
    }
    const auto& rows = ula_port.rows;
    // A low address bit from 8 to 15 selects a half-row, and several selected at once are ANDed,
    // so a key pressed in one of them shows as 0. With none selected the five key bits read 1.
    uint8_t v = (p & 0x100) ? 0x1F : uint8_t(rows[0] & 0x1F);
    for (uint32_t k = 1; k < 8; ++k)
        if (!(p & (0x100u << k))) v &= rows[k];
    v = uint8_t((v & 0x1F) | ula_port.ear_in << 6 | 0xA0);
    const auto maps_keys = [](uint8_t mode) { return mode == 0 || mode == 2 || mode == 3; };
    if (maps_keys(nr_05_joy0) || maps_keys(nr_05_joy1)) {
        std::array<uint8_t, 8> mask;
        mask.fill(0xFF);
        joystick_key_mask(mask, nr_05_joy0, joystick[0]);
        joystick_key_mask(mask, nr_05_joy1, joystick[1]);
        uint8_t selected = 0xFF;
        for (uint32_t k = 0; k < 8; ++k)
            if (!(p & (0x100u << k))) selected &= mask[k];
        v &= uint8_t(selected | 0xE0);
    }
    return v;
}

void SpectrumNext::apply_port_read_effect(uint8_t kind, uint8_t argument) {
    const auto& r = map.nextreg.regs;
    switch (kind) {
        case 0:
            if ((r[0xD8] & 1) && (r[0x06] & 0x08)) {
                iotrap_cause = argument;
                nmi_pending |= 2;
            }
            break;
        case 1:
            dma_read_effect(argument);
            break;
        case 2: uarts.uart_read_effect(argument); break;
        case 3: spi.spi_exchange(0xFF); break;
        case 4:
            map.mf_enable = !multiface.invisible || multiface.mode == 3;
            map.invalidate_view();
            multiface.port_io_dly = true;
            break;
        case 5:
            map.mf_enable = false;
            map.invalidate_view();
            // In mode 0 only an access that finds port_io_dly clear ends nmi_active; the flag is
            // then set, so further accesses leave it alone until it is cleared.
            if (multiface.mode == 0 && !multiface.port_io_dly) multiface.nmi_active = false;
            multiface.port_io_dly = true;
            break;
        default: break;
    }
}

uint8_t SpectrumNext::port_read(uint16_t port) {
    devices_recheck = true;
    const uint32_t decoded = next_port_in(port);
    if (uint8_t(decoded) != kNoEffect) apply_port_read_effect(uint8_t(decoded), uint8_t(decoded >> 8));
    const uint8_t v = port_value(decoded);
    if ((hook_mask & hook::on_io_read) && io_watch.passes(port)) [[unlikely]]
        events.push_back(ScriptEvent(ScriptEventKind::IoRead).put8(1, v).put16(2, port).put16(4, event_line()));
    return v;
}

void SpectrumNext::paging_port_update(next::PagingWriter writer) {
    map.rebuild_paging(writer);
    if (!map.slot_changes.empty()) queue_slot_changes();
}

// Returns a mask of the steps the write got to: a Layer 2 write that ends at step 4 gives 0x1E. A
// step that does not return lets later steps act on the same write, as when 0x3F reaches both the
// Multiface and the DAC, so moving a step changes which devices see a port.
uint32_t SpectrumNext::next_io_write(uint16_t p, uint8_t v) {
    auto& r = map.nextreg.regs;
    const uint8_t lo = uint8_t(p);
    next::PagingPorts& pg = map.paging;
    uint32_t reached = 0;
    auto step = [&reached](uint32_t n) { reached |= 1u << n; };
    devices_recheck = true;

    step(1);
    if ((hook_mask & hook::on_io_write) && io_watch.passes(p)) [[unlikely]]
        events.push_back(ScriptEvent(ScriptEventKind::IoWrite).put8(1, v).put16(2, p).put16(4, event_line()));

    step(2);
    if ((p & 0xF003) == 0x3001 && (r[0xD8] & 1) && (r[0x06] & 0x08)) {
        iotrap_cause = 3;
        r[0xD9] = v;
        nmi_pending |= 2;
        return reached;
    }

    step(3);
    if (r[0x83] & 0x02) {
        const uint8_t mode = multiface.mode;
        const uint8_t first = mode == 0 ? 0x3F : mode == 1 ? 0xBF : 0x9F;
        const uint8_t second = mode == 0 ? 0xBF : mode == 1 ? 0x3F : 0x1F;
        if (lo == first || lo == second) {
            if (!multiface.port_io_dly) {
                // The port that hides the Multiface is 0x3F in modes 0 and 1 and 0x1F in the
                // others.
                if ((lo == first && mode == 0) || (lo == second && mode != 0)) multiface.invisible = true;
                multiface.nmi_active = false;
            }
            multiface.port_io_dly = true;
        }
    }

    step(4);
    if (p == 0x123B && (r[0x83] & 0x80)) {
        timeline.port(frame_ts, p, v);
        next::Layer2Mapping& l = map.layer2;
        // Of this port the picture reads only the enable: the shadow bit, the mapping of
        // the CPU's accesses and the paging offset choose what the CPU reaches, and the
        // picture always shows NextREG 0x12's banks.
        if (!(v & 0x10) && bool(v & 2) != layer2.enabled) catch_up();
        // With bit 4 set only the offset changes: 0x13 sets it to 3 and leaves the enable and
        // mapping bits alone.
        if (v & 0x10) {
            l.paging_offset = v & 7;
        } else {
            l.map_wr_en = v & 1;
            layer2.enabled = v & 2;
            l.map_rd_en = v & 4;
            l.map_shadow = v & 8;
            l.segment = v >> 6;
        }
        map.invalidate_view();
        return reached;
    }

    step(5);
    if ((p & 0xF8FF) == 0x183B && (r[0x85] & 0x08)) {
        // Ports 0x1C3B-0x1F3B belong to the CTC too: they are taken and do nothing.
        const uint8_t c = (p >> 8) & 7;
        if (c < 4) ctc.ctc_write(c, v);
        return reached;
    }

    step(6);
    if ((lo == 0x0B && (r[0x85] & 0x02)) || (lo == 0x6B && (r[0x82] & 0x20))) {
        dma_port_write(lo, v);
        return reached;
    }

    step(7);
    // A write to 0x303B or a ULA+ port whose device is off jumps over steps 8 and 9 and goes on at
    // step 10.
    bool skip_to_dac = false;
    if (r[0x83] & 0x40) {
        if (p == 0x303B) {
            sprites.set_upload_indices(v);
            return reached;
        }
        if (lo == 0x57) {
            catch_up();
            sprites.sprite_attr_upload(v);
        } else if (lo == 0x5B) {
            catch_up();
            sprites.sprite_pattern_upload(v);
        }
    } else if (p == 0x303B) {
        skip_to_dac = true;
    }

    if (!skip_to_dac && (p == 0xBF3B || p == 0xFF3B) && !(r[0x85] & 1)) skip_to_dac = true;
    if (!skip_to_dac) {
        step(8);
        if (r[0x85] & 1) {
            if (p == 0xBF3B) {
                port_bf3b_ulap_mode = v >> 6;
                if (port_bf3b_ulap_mode == 0) port_bf3b_ulap_index = v & 0x3F;
                return reached;
            }
            if (p == 0xFF3B) {
                // The ULA+ switch and palette change the picture as NextREG writes do.
                catch_up();
                if (port_bf3b_ulap_mode == 1) r[0x68] = uint8_t((r[0x68] & ~0x08) | (v & 1) << 3);
                else if (port_bf3b_ulap_mode == 0) palettes.ulaplus_palette_write(port_bf3b_ulap_index, v);
                return reached;
            }
        }
        step(9);
        if (r[0x84] & 1) {
            if ((p & 0xE002) == 0xA000) {
                // The sound up to now must be made with the old register value.
                audio_catch_up();
                ay.ay_write_data(v);
                return reached;
            }
            if ((p & 0xE002) == 0xE000) {
                ay.ay_select_write(v, turbosound_en);
                return reached;
            }
        }
    }

    step(10);
    if (r[0x08] & 0x08) {
        const uint8_t d = r[0x84];
        // A DAC port does not claim the write, and one byte can reach two channels: 0xDF drives 0
        // and 3, 0xB3 drives 1 and 2. A mask such as 0x12 lets either of two enable bits open the
        // port.
        bool ch[4] = {};
        switch (lo) {
            case 0x1F: ch[0] = d & 0x02; break;
            case 0xF1: ch[0] = d & 0x04; break;
            case 0x3F: ch[0] = d & 0x08; break;
            case 0x0F: ch[1] = d & 0x12; break;
            case 0xF3: ch[1] = d & 0x04; break;
            case 0x4F: ch[2] = d & 0x12; break;
            case 0xF9: ch[2] = d & 0x04; break;
            case 0x5F: ch[3] = d & 0x0A; break;
            case 0xFB:
                ch[3] = d & 0x04;
                if ((d & 0x20) && !(d & 0x04)) ch[0] = ch[3] = true;
                break;
            case 0xDF: ch[0] = ch[3] = d & 0x80; break;
            case 0xB3: ch[1] = ch[2] = d & 0x40; break;
            default: break;
        }
        for (uint8_t c = 0; c < 4; ++c)
            if (ch[c]) spectrum::dac_write(dac, frame_ts, c, v);
    }

    step(11);
    const bool i2c_on = r[0x83] & 0x04, uart_on = r[0x83] & 0x10, spi_on = r[0x83] & 0x08;
    // An enabled device returns through the comma operator after its write; a disabled one breaks
    // out, and the write goes on to the paging and ULA steps.
    switch (p) {
        case 0x103B:
            if (i2c_on) return i2c.rtc_i2c_scl(v & 1), reached;
            break;
        case 0x113B:
            if (i2c_on) return i2c.i2c_write_sda(v & 1), reached;
            break;
        case 0x133B:
            if (uart_on) return uarts.uart_write(3, v), reached;
            break;
        case 0x143B:
            if (uart_on) return uarts.uart_write(0, v), reached;
            break;
        case 0x153B:
            if (uart_on) return uarts.uart_write(1, v), reached;
            break;
        case 0x163B:
            if (uart_on) return uarts.uart_write(2, v), reached;
            break;
        case 0x243B: map.nextreg.register_latch = v; return reached;
        case 0x253B: nextreg_write(map.nextreg.register_latch, v); return reached;
        default:
            if (lo == 0xE7 && spi_on) {
                const bool swap = r[0x0A] & 0x20;
                uint8_t cs = 0xFF;
                // The low two bits can be tested before the whole values because 0x7F, 0xF7 and
                // 0xFB all end in binary 11. Bit 5 of NextREG 0x0A swaps the first two selects. A
                // value that matches nothing leaves 0xFF.
                if ((v & 3) == 1) cs = swap ? 0xFE : 0xFD;
                else if ((v & 3) == 2) cs = swap ? 0xFD : 0xFE;
                else if (v == 0x7F) cs = (map.nr_03_config_mode || (map.nextreg.reset_type & 4)) ? 0x7F : 0xFF;
                else if (v == 0xF7 || v == 0xFB) cs = v;
                spi.spi_select(cs);
            } else if (lo == 0xEB && spi_on) {
                spi.spi_exchange(v);
                if (hook_mask & hook::on_sd_command) [[unlikely]]
                    queue_sd_command();
            } else if (lo == 0xE3 && (r[0x83] & 1)) {
                next::divmmc_write_control(map.divmmc, v);
                map.invalidate_view();
            }
            break;
    }

    const uint8_t timing = nr_03_machine_timing;
    // The lock blocks ports 0x7FFD, 0xDFFD and 0x1FFD below, but not 0xEFF7. Low bits 3 in NextREG
    // 0x8F override it while port_eff7_reg_2 is clear.
    const bool unlocked = !pg.port_7ffd_locked || ((r[0x8F] & 3) == 3 && !pg.port_eff7_reg_2);
    step(12);
    // A partial decode: bit 15 low and the low two bits 01. Timing 3 also needs bit 14 high; under
    // timing 2 a write to 0x1FFD lands here too, unless bit 3 of NextREG 0x82 leaves it for step
    // 15.
    if (!(p & 0x8000) && !(timing == 3 && p < 0x4000) && (p & 3) == 1 &&
        !((r[0x82] & 0x08) && (p & 0xF003) == 0x1001) && (timing == 2 || timing == 3) && (r[0x82] & 0x02) && unlocked) {
        pg.port_7ffd_bank_lo = v & 7;
        pg.port_7ffd_hi = v >> 6;
        timeline.port(frame_ts, 0x7FFD, v);
        // The screen bank is all of this port that the picture reads.
        if (bool(v & 0x08) != pg.shadow_screen) catch_up();
        pg.shadow_screen = v & 0x08;
        pg.port_7ffd_rom_bit = v & 0x10;
        pg.port_7ffd_locked = v & 0x20;
        paging_port_update(next::PagingWriter::Port7ffd);
    }

    step(13);
    if ((p & 0xF003) == 0xD001) {
        if (!(r[0x82] & 0x04)) {
            // With 0xDFFD paging off, the port selects an AY register instead.
            ay.ay_select_write(v, turbosound_en);
        } else if (unlocked) {
            pg.port_dffd_bank_hi = v & 0x0F;
            paging_port_update(next::PagingWriter::PortDffd);
        }
    }

    step(14);
    if ((p & 0xF0FF) == 0xE0F7) {
        pg.port_eff7_reg_2 = v & 0x04;
        pg.port_eff7_reg_3 = v & 0x08;
        paging_port_update(next::PagingWriter::PortEff7);
    }

    step(15);
    if ((r[0x82] & 0x08) && (p & 0xF003) == 0x1001 && unlocked) {
        pg.port_1ffd_rom_bit = v & 0x04;
        pg.port_1ffd_page = v & 0x02;
        pg.port_1ffd_special = v & 0x01;
        paging_port_update(next::PagingWriter::Port1ffd);
    }

    step(16);
    if (!(p & 1)) {
        const uint8_t c = v & 7;
        // The border is all of this port that the picture reads: a write that keeps it
        // (the beeper's, the tape's) leaves the lines not yet drawn as they would be.
        if (c != border) catch_up();
        ula_port.border = c;
        if (c != border) {
            // An event is recorded only for a real change, with its time in the frame. border must
            // keep the old colour until here, since both comparisons need it.
            ula_port.border_events.push_back(spectrum::BorderEvent{frame_ts, c});
            border = c;
        }
        ula_port.mic = v & 0x08;
        ula_port.ear_out = v & 0x10;
        beeper_stale = true;
    }

    step(17);
    if (lo == 0xFF) {
        timeline.port(frame_ts, 0x00FF, v);
        // Bits 7:6 (the memory and interrupt controls) do not show.
        if ((v ^ port_ff) & 0x3F) catch_up();
        // Bit 6 acts through sample_interrupts_full, which holds off the ULA interrupt while it is
        // set.
        port_ff = v;
    }
    return reached;
}

}  // namespace korvale::machines::spectrum_next
