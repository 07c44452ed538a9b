// What the Next's opcode fetches do besides fetching: the divMMC's automatic mapping at
// its entry points, the Multiface paging in at 0x0066, and the two RETN snoops.
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

bool divmmc_rom_entry(uint16_t a) {
    return a < 0x0040 || (a & 0xFF00) == 0x3D00 || a == 0x04C6 || a == 0x04D7 || a == 0x0562 || a == 0x056A;
}

}  // namespace

void SpectrumNext::fetch_snoop_full(uint16_t a) {
    const auto& regs = map.nextreg.regs;
    next::DivMmcPaging& d = map.divmmc;
    const uint32_t paged_before = uint32_t(d.automap) | uint32_t(map.mf_enable) << 8;
    const bool off = !(regs[0x83] & 1) || !(regs[0x0A] & 0x10);
    if (off) {
        d.automap = 0;
        divmmc.automap_hold_on = divmmc.automap_hold_off = divmmc.nmi_active = false;
    }

    // The entry points in the ROM apply only while the ROM that holds them (the 48K
    // BASIC, ROM 3 of the 128K models) is what the CPU sees there. Only the automap
    // below reads them.
    const bool automap_checks = !off && !map.bootrom_active;
    bool anytime = false, rom3 = false;
    if (automap_checks && divmmc_rom_entry(a)) {
        anytime = !map.mf_enable;
        if (map.slots[a >> 13] == 0xFF && !map.mf_enable && !map.layer2.map_rd_en && !map.nr_03_config_mode) {
            const uint8_t alt = regs[0x8C];
            const bool b5 = alt & 0x20, b4 = alt & 0x10, locked = alt & 0x30;
            const bool alt_read = (alt & 0xC0) == 0x80;
            const bool r7 = map.paging.port_7ffd_rom_bit, r1 = map.paging.port_1ffd_rom_bit;
            switch (nr_03_machine_type) {
                case 0:
                case 1: rom3 = !alt_read || b5 || !b4; break;
                case 2:
                case 4: rom3 = locked ? b5 : r7; break;
                default:
                    rom3 = alt_read ? (locked ? b5 : r7) : (locked ? b5 && b4 : r1 && r7);
                    break;
            }
        }
    }

    if (divmmc.automap_hold_on) {
        d.automap = 1;
        divmmc.automap_hold_on = false;
    }
    if (divmmc.automap_hold_off) {
        d.automap = 0;
        divmmc.automap_hold_off = false;
    } else if (d.automap) {
        divmmc.nmi_active = false;
    }

    if (automap_checks) {
        if ((a & 0xFFC7) == 0) {
            const uint8_t n = uint8_t(a >> 3), bit = uint8_t(1u << n);
            if ((regs[0xB8] & bit) && ((regs[0xB9] & bit) ? anytime : rom3)) {
                if (regs[0xBA] & bit) d.automap = 1;
                else divmmc.automap_hold_on = true;
            }
        } else if ((a & 0xFF00) == 0x3D00) {
            if ((regs[0xBB] & 0x80) && rom3) d.automap = 1;
        } else if (a == 0x04C6 || a == 0x0562 || a == 0x04D7 || a == 0x056A) {
            const uint8_t bit = a == 0x04C6 ? 0x04 : a == 0x0562 ? 0x08 : a == 0x04D7 ? 0x10 : 0x20;
            if ((regs[0xBB] & bit) && rom3) divmmc.automap_hold_on = true;
        } else if (a == 0x0066 && divmmc.nmi_active) {
            if (regs[0xBB] & 0x02) d.automap = 1;
            else if (regs[0xBB] & 0x01) divmmc.automap_hold_on = true;
        } else if ((a & 0xFFF8) == 0x1FF8 && (regs[0xBB] & 0x40)) {
            divmmc.automap_hold_off = true;
        }
    }

    multiface.port_io_dly = false;
    if (a == 0x0066 && multiface.nmi_active) map.mf_enable = true;

    if (hook_mask & hook::on_divmmc) [[unlikely]] {
        const uint8_t now = uint8_t(d.automap << 7 | d.conmem << 6 | d.mapram << 5 | d.ram_bank);
        if (now != divmmc.reported) {
            divmmc.reported = now;
            events.push_back(ScriptEvent(ScriptEventKind::DivMmc)
                                 .put8(1, d.ram_bank)
                                 .put8(2, d.automap)
                                 .put8(3, d.conmem)
                                 .put8(4, d.mapram)
                                 .put16(6, a)
                                 .put16(8, event_line()));
        }
    }
    // The fetch's own read below sees what this fetch paged, and what changed since the
    // last instruction.
    if (map.view_dirty || paged_before != (uint32_t(d.automap) | uint32_t(map.mf_enable) << 8))
        map.refresh_overlay_flag();
}

// ED 45 in two consecutive opcode fetches is a RETN, unless that ED is itself the second
// byte of an ED ED pair. The divMMC's flag and the Multiface's follow each other so that
// both see the same pairs.
void SpectrumNext::retn_snoop_full(uint8_t x) {
    bool& dflag = divmmc.retn_seen_ed;
    bool& mflag = multiface.retn_seen_ed;
    auto end_multiface_nmi = [this] { multiface.nmi_active = map.mf_enable = false; };
    if (!dflag) {
        if (x == 0xED) {
            dflag = true;
            mflag = !mflag;
        } else if (mflag) {
            if (x == 0x45) end_multiface_nmi();
            mflag = false;
        }
    } else if (x == 0x45) {
        map.divmmc.automap = 0;
        divmmc.automap_hold_on = divmmc.automap_hold_off = divmmc.nmi_active = false;
        dflag = false;
        if (mflag) {
            end_multiface_nmi();
            mflag = false;
        }
    } else {
        dflag = false;
        mflag = !mflag && x == 0xED;
    }
}

}  // namespace korvale::machines::spectrum_next
