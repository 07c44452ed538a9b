// The Next's savestate payload: the machine record in the compact codec form, one
// `visit` list per saved record in the order of the file format (13 top-level fields,
// then the bus record's 72 and the component records inside them). The same lists
// drive the writer, the decoder and the move of a decoded state into the running
// machine, so a field is named in one place only.
//
// The machine keeps its state flat, while the file groups it by record: the records
// below are views, small objects holding references to the machine's fields. A view
// is made on the fly inside a visit list and visited like any record. Where the file
// stores a field in another shape than the machine (a byte saved as a u64, joystick
// bits saved as eight bools, the flash part's variant order), an adapter holds the
// reference and gives the saved form; its `codec_json` gives the form the JSON state
// shows (state_json.hpp), the name and shape the field has there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "machines/classic_state.hpp"
#include "machines/savestate_container.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace saved {

// ---- adapters: one field in its saved shape -------------------------------------

// An integer saved as a u64 (a machine byte, or a bool the file counts as a number).
// A value above `max` is refused with the field's name: it would index a store.
template <class T>
struct AsU64 {
    T& value;
    uint64_t max;
    std::string_view name;
    void codec_write(codec::Encoder& e) const { e.u64(uint64_t(value)); }
    nlohmann::ordered_json codec_json() const { return uint64_t(value); }
    Status codec_read(codec::Decoder& d) {
        const uint64_t v = TRY(d.u64());
        if (v > max) return d.custom(fmt_above(name, v, max));
        value = T(v);
        return ok();
    }
    template <class V>
    void visit(V& v) {
        v("value", value);
    }
    static std::string fmt_above(std::string_view name, uint64_t v, uint64_t max) {
        return "savestate field " + std::string(name) + " is " + std::to_string(v) + ", above " + std::to_string(max);
    }
};

// A 0/1 byte of the machine saved as a bool.
struct ByteAsBool {
    uint8_t& value;
    void codec_write(codec::Encoder& e) const { e.boolean(value != 0); }
    nlohmann::ordered_json codec_json() const { return value != 0; }
    Status codec_read(codec::Decoder& d) {
        value = TRY(d.boolean()) ? 1 : 0;
        return ok();
    }
    template <class V>
    void visit(V& v) {
        v("value", value);
    }
};

// Joystick bits (bit 0 right ... bit 7 start) saved as eight bools.
struct JoystickBits {
    uint8_t& bits;
    void codec_write(codec::Encoder& e) const {
        for (int i = 0; i < 8; ++i) e.boolean((bits >> i) & 1);
    }
    nlohmann::ordered_json codec_json() const;
    Status codec_read(codec::Decoder& d) {
        uint8_t b = 0;
        for (int i = 0; i < 8; ++i) b = uint8_t(b | (TRY(d.boolean()) ? 1 : 0) << i);
        bits = b;
        return ok();
    }
    template <class V>
    void visit(V& v) {
        v("value", bits);
    }
};

// The RETN snoop as the two-variant enumeration Waiting / SeenEd.
struct RetnState {
    bool& seen_ed;
    void codec_write(codec::Encoder& e) const { e.enum_index(seen_ed ? 1 : 0); }
    nlohmann::ordered_json codec_json() const { return seen_ed ? "SeenEd" : "Waiting"; }
    Status codec_read(codec::Decoder& d) {
        seen_ed = TRY(d.enum_index(2)) == 1;
        return ok();
    }
    template <class V>
    void visit(V& v) {
        v("value", seen_ed);
    }
};

// The board: 0 Ks1 followed by its bool two_mb, 1 Ks2, 2 Ks3.
struct BoardField {
    next::Board& board;
    void codec_write(codec::Encoder& e) const;
    nlohmann::ordered_json codec_json() const;
    Status codec_read(codec::Decoder& d);
    template <class V>
    void visit(V& v) {
        v("value", board);
    }
};

// The flash part: 0 the 32 MB MX25L25645G, 1 the 16 MB W25Q128JV.
struct FlashPartField {
    next::FlashPart& part;
    void codec_write(codec::Encoder& e) const { e.enum_index(part == next::FlashPart::W25q128jv ? 1 : 0); }
    nlohmann::ordered_json codec_json() const {
        return part == next::FlashPart::W25q128jv ? "W25q128jv" : "Mx25l25645g";
    }
    Status codec_read(codec::Decoder& d) {
        part = TRY(d.enum_index(2)) == 1 ? next::FlashPart::W25q128jv : next::FlashPart::Mx25l25645g;
        return ok();
    }
    template <class V>
    void visit(V& v) {
        v("value", part);
    }
};

// The flash's page buffer, a list of optional bytes that must hold 256 entries.
struct FlashPage {
    std::array<std::pair<bool, uint8_t>, 256>& page;
    void codec_write(codec::Encoder& e) const;
    nlohmann::ordered_json codec_json() const;
    Status codec_read(codec::Decoder& d);
    template <class V>
    void visit(V& v) {
        v("value", page);
    }
};

// The tape's path as optional text. A path whose bytes are not UTF-8 is saved with each
// bad sequence replaced by U+FFFD, as the classic models save theirs: one odd file name
// must not make the machine unsavable (Save State and every step-back snapshot).
struct TapePath {
    std::optional<std::filesystem::path>& path;
    void codec_write(codec::Encoder& e) const { encode_tape_path(e, path); }
    Status codec_read(codec::Decoder& d) {
        path = TRY(decode_tape_path(d));
        return ok();
    }
    template <class V>
    void visit(V& v) {
        v("value", path);
    }
};

// The processor record: the core, then the two bus-side values beside it.
struct CpuFields {
    z80::Z80& core;
    bool& int_active;
    uint32_t& frame_ts;
    void codec_write(codec::Encoder& e) const { codec::write(e, CpuState{core, int_active, frame_ts}); }
    Status codec_read(codec::Decoder& d) {
        CpuState s;
        TRY(s.codec_read(d));
        core = s.core, int_active = s.int_active, frame_ts = s.frame_ts;
        return ok();
    }
    template <class V>
    void visit(V& v) {
        v("core", core), v("int_active", int_active), v("frame_ts", frame_ts);
    }
};

// ---- the component records --------------------------------------------------------

// Eight bytes under a key of their own: the MMU's `slots`, the ULA port's `rows`.
struct EightBytes {
    std::string_view key;
    std::array<uint8_t, 8>& bytes;
    template <class V>
    void visit(V& v) {
        v(key, bytes);
    }
};

struct Memory {
    next::MemoryMap& map;
    template <class V>
    void visit(V& v) {
        v("ram", map.ram), v("rom_bank", map.rom_bank), v("mmu", EightBytes{"slots", map.slots}), v("config", map.config);
    }
};

struct UlaPortRecord {
    spectrum::UlaPort& p;
    template <class V>
    void visit(V& v) {
        v("border", p.border), v("mic", p.mic), v("ear_out", p.ear_out), v("ear_in", p.ear_in);
        v("keys", EightBytes{"rows", p.rows});
    }
};

struct NextRegRecord {
    next::NextRegs& r;
    template <class V>
    void visit(V& v) {
        v("regs", r.regs), v("register_latch", r.register_latch), v("reset_type", r.reset_type);
        v("clip", r.clip), v("clip_idx", r.clip_idx), v("core_id", r.core_id), v("board", BoardField{r.board});
    }
};

struct Flash {
    next::SpiFlash& f;
    template <class V>
    void visit(V& v) {
        v("part", FlashPartField{f.part}), v("clocked", f.clocked), v("header", f.header);
        v("page", FlashPage{f.page}), v("write_enabled", f.write_enabled), v("four_byte_mode", f.four_byte_mode);
    }
};

struct Spi {
    next::SpiBus& s;
    template <class V>
    void visit(V& v) {
        v("cs", s.cs), v("miso", s.miso), v("sd0", s.sd0), v("sd1", s.sd1), v("flash", Flash{s.flash});
        v("transfers", s.transfers), v("cs_writes", s.cs_writes);
    }
};

struct DivMmcRecord {
    next::DivMmcPaging& paging;
    next::DivMmc& d;
    template <class V>
    void visit(V& v) {
        v("conmem", paging.conmem), v("mapram", paging.mapram), v("ram_bank", paging.ram_bank);
        v("automap", ByteAsBool{paging.automap}), v("automap_hold_on", d.automap_hold_on);
        v("automap_hold_off", d.automap_hold_off), v("retn_state", RetnState{d.retn_seen_ed});
        v("nmi_active", d.nmi_active), v("rom", codec::block(d.rom, 8192)), v("ram", codec::block(d.ram, 131072));
    }
};

struct MultifaceRecord {
    next::Multiface& mf;
    bool& mf_enable;
    template <class V>
    void visit(V& v) {
        v("mode", mf.mode), v("nmi_active", mf.nmi_active), v("invisible", mf.invisible), v("mf_enable", mf_enable);
        v("port_io_dly", mf.port_io_dly), v("retn_state", RetnState{mf.retn_seen_ed});
    }
};

struct MouseRecord {
    next::Mouse& m;
    template <class V>
    void visit(V& v) {
        v("x", m.x), v("y", m.y), v("buttons", m.buttons), v("wheel", m.wheel), v("packet_ts", m.packet_ts);
        v("pending_dx", m.pending_dx), v("pending_dy", m.pending_dy), v("pending_wheel", m.pending_wheel);
        v("pending_buttons", m.pending_buttons);
    }
};

struct CopperRecord {
    next::Copper& c;
    template <class V>
    void visit(V& v) {
        v("ram", codec::block(c.ram, 2048)), v("write_addr", c.write_addr), v("exec_addr", c.exec_addr);
        v("mode", c.mode), v("data_stored", c.data_stored), v("dout_pending", c.dout_pending);
        v("prev_mode", c.prev_mode);
    }
};

struct Layer2Record {
    next::Layer2& l;
    next::Layer2Mapping& map;
    next::Palettes& p;
    template <class V>
    void visit(V& v) {
        v("enabled", l.enabled), v("map_wr_en", map.map_wr_en), v("map_rd_en", map.map_rd_en);
        v("map_shadow", map.map_shadow), v("segment", map.segment), v("paging_offset", map.paging_offset);
        v("resolution", l.resolution), v("palette_offset", l.palette_offset), v("scroll_x", l.scroll_x);
        v("scroll_y", l.scroll_y), v("clip_x1", l.clip.x1), v("clip_x2", l.clip.x2), v("clip_y1", l.clip.y1);
        v("clip_y2", l.clip.y2), v("clip_idx", l.clip_idx), v("palettes", codec::block(p.colours, 2048));
        v("palette_idx", p.palette_idx), v("palette_write_sel", p.palette_write_sel);
        v("palette_sel", AsU64<bool>{p.palette_sel, 1, "layer2.palette_sel"});
        v("ula_palette_sel", AsU64<bool>{p.ula_palette_sel, 1, "layer2.ula_palette_sel"});
        v("sprite_palette_sel", AsU64<bool>{p.sprite_palette_sel, 1, "layer2.sprite_palette_sel"});
        v("palette_autoinc", p.palette_autoinc), v("palette_first_byte", p.palette_first_byte);
        v("palette_sub_idx", p.palette_sub_idx), v("stored_palette_value", p.stored_palette_value);
    }
};

struct LoResRecord {
    next::LoRes& l;
    template <class V>
    void visit(V& v) {
        v("enabled", l.enabled), v("radastan", l.radastan), v("radastan_xor", l.radastan_xor);
        v("palette_offset", l.palette_offset), v("scroll_x", l.scroll_x), v("scroll_y", l.scroll_y);
    }
};

struct SpritesRecord {
    next::Sprites& s;
    template <class V>
    void visit(V& v) {
        v("attr", codec::block(s.attr, 1024)), v("pattern", codec::block(s.pattern, 16384));
        v("transparent_index", s.transparent_index), v("attr_index", s.attr_index);
        v("pattern_index", s.pattern_index), v("mirror_index", s.mirror_index), v("mirror_inc", s.mirror_inc);
        v("mirror_sprite", s.mirror_sprite), v("mirror_tie", s.mirror_tie);
    }
};

struct TilemapRecord {
    next::Tilemap& t;
    template <class V>
    void visit(V& v) {
        v("control", t.control), v("default_attr", t.default_attr), v("transp_index", t.transp_index);
        v("map_base", t.map_base), v("tile_base", t.tile_base), v("scroll_x", t.scroll_x);
        v("scroll_y", t.scroll_y), v("clip", t.clip), v("clip_idx", t.clip_idx);
    }
};

struct RtcRecord {
    next::I2cRtc& r;
    template <class V>
    void visit(V& v) {
        v("cmos", r.cmos), v("scl", r.scl), v("m_sda", r.m_sda), v("s_sda", r.s_sda), v("state", r.state);
        v("shifter", r.shifter), v("bits", r.bits), v("byte_num", r.byte_num), v("reading", r.reading);
        v("addressed", r.addressed), v("ack", r.ack), v("reg", r.reg);
    }
};

struct UartRecord {
    next::Uart& u;
    template <class V>
    void visit(V& v) {
        v("prescalar_lsb", u.prescalar_lsb), v("prescalar_msb", u.prescalar_msb), v("framing", u.framing);
        v("rx_fifo", u.rx), v("rx_head", u.rx_head), v("rx_tail", u.rx_tail), v("rx_stored", u.rx_stored);
        v("rx_staged", u.rx_staged), v("status_rx_err_overflow", u.status_rx_err_overflow);
        v("status_rx_err_framing", u.status_rx_err_framing), v("status_rx_err_break", u.status_rx_err_break);
        v("tx_fifo", u.tx), v("tx_head", u.tx_head), v("tx_tail", u.tx_tail), v("tx_stored", u.tx_stored);
        v("rx_shifting", u.rx_shifting), v("rx_shift_accum", u.rx_shift_accum);
        v("tx_shift_accum", u.tx_shift_accum);
    }
};

struct UartsRecord {
    next::UartPair& p;
    template <class V>
    void visit(V& v) {
        v("uarts", std::array<UartRecord, 2>{UartRecord{p.uart[0]}, UartRecord{p.uart[1]}});
        v("select", ByteAsBool{p.select});
    }
};

// A daisy-chain device's state machine, under its own key.
struct Im2StateRecord {
    next::Im2State& state;
    template <class V>
    void visit(V& v) {
        v("state", state);
    }
};

struct Im2DeviceRecord {
    next::Im2Device& d;
    template <class V>
    void visit(V& v) {
        v("device", Im2StateRecord{d.state}), v("int_req_d", d.int_req_d), v("isr_serviced_d", d.isr_serviced_d);
        v("int_status", d.int_status), v("im2_int_req", d.im2_int_req);
    }
};

struct Im2Record {
    next::Im2DaisyChain& chain;
    template <class V>
    void visit(V& v) {
        v("periph", devices(std::make_index_sequence<next::kIm2Devices>{}));
    }
    template <size_t... I>
    std::array<Im2DeviceRecord, sizeof...(I)> devices(std::index_sequence<I...>) {
        return {Im2DeviceRecord{chain.device[I]}...};
    }
};

// ---- the bus record and the whole machine ------------------------------------------

struct Bus {
    SpectrumNext& m;
    template <class V>
    void visit(V& v) {
        next::PagingPorts& pp = m.map.paging;
        v("memory", Memory{m.map}), v("ula_port", UlaPortRecord{m.ula_port}), v("ula", m.ula);
        v("next_regs", NextRegRecord{m.map.nextreg}), v("spi", Spi{m.spi});
        v("divmmc", DivMmcRecord{m.map.divmmc, m.divmmc}), v("multiface", MultifaceRecord{m.multiface, m.map.mf_enable});
        v("kempston", JoystickBits{m.joystick[0]}), v("kempston2", JoystickBits{m.joystick[1]});
        v("mouse", MouseRecord{m.mouse}), v("mouse_enabled", m.mouse.mouse_enabled);
        v("extended_keys", m.extended_key_bits), v("key_rows_base", m.key_rows_base), v("key_rows_ext", m.key_rows_ext);
        v("ay", m.ay.chip), v("ay_select", AsU64<uint8_t>{m.ay.ay_select, 2, "ay_select"});
        v("turbosound_en", m.turbosound_en), v("ay_pan", m.ay.ay_pan), v("dac", m.dac), v("ctc", m.ctc);
        v("copper", CopperRecord{m.copper}), v("copper_last_vc", m.copper_last_vc);
        v("im2_mode", ByteAsBool{m.im2_mode}), v("im2_vector_base", m.im2_vector_base), v("dma", m.dma);
        v("flash_boot", m.flash_boot), v("frame_ts", m.frame_ts), v("dma_stream", m.dma_stream);
        v("dma_held", m.dma_held), v("ula_clip", m.ula_clip), v("ula_clip_idx", m.ula_clip_idx);
        v("sprite_clip", m.sprites.clip), v("sprite_clip_idx", m.sprites.clip_idx), v("border", m.border);
        v("port_7ffd_rom_bit", pp.port_7ffd_rom_bit), v("port_7ffd_bank_lo", pp.port_7ffd_bank_lo);
        v("port_7ffd_hi", pp.port_7ffd_hi), v("port_dffd_bank_hi", pp.port_dffd_bank_hi);
        v("port_7ffd_locked", pp.port_7ffd_locked), v("altrom_en", pp.altrom_en);
        v("port_eff7_reg_2", pp.port_eff7_reg_2), v("port_eff7_reg_3", pp.port_eff7_reg_3);
        v("port_1ffd_rom_bit", pp.port_1ffd_rom_bit), v("port_1ffd_special", pp.port_1ffd_special);
        v("port_1ffd_page", pp.port_1ffd_page), v("bootrom_active", m.map.bootrom_active);
        v("nr_03_config_mode", m.map.nr_03_config_mode), v("nr_03_machine_type", m.nr_03_machine_type);
        v("nr_03_machine_timing", m.nr_03_machine_timing), v("nr_03_user_dt_lock", m.nr_03_user_dt_lock);
        v("nr_pre", m.nr_pre), v("nr_05_joy0", m.nr_05_joy0), v("nr_05_joy1", m.nr_05_joy1);
        v("nr_04_romram_bank", m.map.nr_04_romram_bank);
        v("bootloader_rom", codec::block(m.map.bootloader_rom, next::kBootRomBytes));
        v("shadow_screen", pp.shadow_screen), v("port_bf3b_ulap_mode", m.port_bf3b_ulap_mode);
        v("port_bf3b_ulap_index", m.port_bf3b_ulap_index);
        v("layer2", Layer2Record{m.layer2, m.map.layer2, m.palettes}), v("lores", LoResRecord{m.lores});
        v("sprites", SpritesRecord{m.sprites}), v("tilemap", TilemapRecord{m.tilemap});
        v("reset_request", m.reset_request), v("nmi_pending", m.nmi_pending);
        v("nr02_gen_mf_nmi", m.nr02_gen_mf_nmi), v("nr02_gen_divmmc_nmi", m.nr02_gen_divmmc_nmi);
        v("iotrap_cause", m.iotrap_cause), v("stackless_retn_pending", m.stackless_retn_pending);
        v("rtc", RtcRecord{m.i2c}), v("uart", UartsRecord{m.uarts}), v("im2", Im2Record{m.im2});
        v("port_ff", m.port_ff);
    }
};

// The payload's top level.
struct State {
    SpectrumNext& m;
    template <class V>
    void visit(V& v) {
        v("cpu", CpuFields{m.cpu, m.int_active, m.frame_ts}), v("bus", Bus{m}), v("turbo_acc", m.turbo_acc);
        v("prev_int", m.prev_int), v("int_hold", m.int_hold), v("frame_in_progress", m.frame_started);
        v("frame_resume_t", m.frame_clock), v("tape", m.tape), v("tape_label", m.tape_label);
        v("tape_path", TapePath{m.tape_path}), v("tape_playing", m.tape_playing);
        v("t_states_total", m.frame_base_t), v("tape_started_at", m.tape_started_at);
    }
};

}  // namespace saved

// The payload of a machine: its saved fields in file order. Refused, with nothing
// written, when the state would not pass check_next_state on loading.
Result<std::vector<uint8_t>> encode_next_state(SpectrumNext& m);
// The same, appended to `out`; on an error `out` may hold part of a payload.
Status encode_next_state_into(std::vector<uint8_t>& out, SpectrumNext& m);

// Decodes a payload into a new machine built like `like` (the same boot ROM, board and
// RAM), all or nothing: the first byte that breaks a rule ends it with the codec's own
// error text, and bytes after the last field are ignored. The parts the payload does
// not carry are those of a new machine; the DAC's buffers are rebuilt from its rates
// and the daisy chain watches all its devices. The result has passed
// check_next_state.
Result<std::unique_ptr<SpectrumNext>> decode_next_state(std::span<const uint8_t> payload, const SpectrumNext& like);

// Refuses, naming the field, every decoded value that a device indexes a store with or
// divides by: the devices keep them in range while they run and rely on it.
Status check_next_state(const SpectrumNext& d);

// The Next's Machine::load_state: the container, the payload into a new record, then
// that record into `m` with the host's parts (SD images, the flash image and its file,
// breakpoints, settings) kept and the derived values computed again. Nothing of `m`
// changes unless the whole payload decoded and passed the check.
Status next_load_state(SpectrumNext& m, std::span<const uint8_t> file);

}  // namespace korvale::machines::spectrum_next
