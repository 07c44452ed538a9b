// The Next's savestate: the payload written and read through the visit lists of
// savestate.hpp, the checks a decoded state must pass, and the load that moves a
// decoded state into the running machine.
#include "machines/spectrum_next/savestate.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/log.hpp"
#include "next/timing.hpp"
#include "sdcard/open.hpp"

namespace korvale::machines::spectrum_next {
namespace saved {

void BoardField::codec_write(codec::Encoder& e) const {
    switch (board) {
        case next::Board::Ks1:
        case next::Board::Ks1TwoMb:
            e.enum_index(0);
            e.boolean(board == next::Board::Ks1TwoMb);
            return;
        case next::Board::Ks2: e.enum_index(1); return;
        case next::Board::Ks3: e.enum_index(2); return;
    }
}

nlohmann::ordered_json BoardField::codec_json() const {
    switch (board) {
        case next::Board::Ks1:
        case next::Board::Ks1TwoMb: return {{"Ks1", {{"two_mb", board == next::Board::Ks1TwoMb}}}};
        case next::Board::Ks2: return "Ks2";
        case next::Board::Ks3: return "Ks3";
    }
    return nullptr;
}

// Keys in byte order, as the JSON state shows every object.
nlohmann::ordered_json JoystickBits::codec_json() const {
    static constexpr std::pair<std::string_view, int> kKeys[] = {{"a", 6},    {"down", 2},  {"fire", 4}, {"fire2", 5},
                                                                  {"left", 1}, {"right", 0}, {"start", 7}, {"up", 3}};
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [key, bit] : kKeys) o[std::string(key)] = bool((bits >> bit) & 1);
    return o;
}

nlohmann::ordered_json FlashPage::codec_json() const {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& [written, byte] : page) a.push_back(written ? nlohmann::ordered_json(byte) : nullptr);
    return a;
}

Status BoardField::codec_read(codec::Decoder& d) {
    switch (TRY(d.enum_index(3))) {
        case 0: board = TRY(d.boolean()) ? next::Board::Ks1TwoMb : next::Board::Ks1; break;
        case 1: board = next::Board::Ks2; break;
        default: board = next::Board::Ks3; break;
    }
    return ok();
}

void FlashPage::codec_write(codec::Encoder& e) const {
    e.length(page.size());
    for (const auto& [written, byte] : page) {
        e.option_tag(written);
        if (written) e.u8(byte);
    }
}

Status FlashPage::codec_read(codec::Decoder& d) {
    std::vector<std::optional<uint8_t>> entries;
    const uint64_t n = TRY(d.length());
    TRY(codec::detail::read_sequence(d, entries, n));
    if (entries.size() != page.size())
        return d.custom(fmt::format("savestate field spi.flash.page holds {} entries; the flash's page buffer has {}",
                                    entries.size(), page.size()));
    for (size_t i = 0; i < page.size(); ++i) page[i] = {entries[i].has_value(), entries[i].value_or(0)};
    return ok();
}

}  // namespace saved

namespace {

constexpr std::string_view kSavestate = "machines::spectrum_next::savestate";

// Walks a visit list and notes where each saved value lives. A field the list names
// directly is one value; a view made on the fly is walked into, down to the fields it
// refers to. Two walks of the same list over two machines meet the same values in the
// same order, which is how a decoded machine's saved parts are moved into another.
struct Collect {
    std::vector<void*> at;
    template <class T>
    void operator()(std::string_view, T&& field) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_lvalue_reference_v<T>) at.push_back(&field);
        else if constexpr (codec::detail::is_block<U>::value) at.push_back(&field.data);
        else if constexpr (codec::detail::is_std_array<U>::value) {
            for (auto& x : field) (*this)("", std::move(x));
        } else if constexpr (codec::Record<U>) field.visit(*this);
        else static_assert(codec::detail::dependent_false<U>, "a field made on the fly needs a visit list");
    }
};

struct Take {
    std::span<void* const> from;
    size_t next = 0;
    template <class X>
    void take(X& into) {
        into = std::move(*static_cast<X*>(from[next++]));
    }
    template <class T>
    void operator()(std::string_view, T&& field) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_lvalue_reference_v<T>) take(field);
        else if constexpr (codec::detail::is_block<U>::value) take(field.data);
        else if constexpr (codec::detail::is_std_array<U>::value) {
            for (auto& x : field) (*this)("", std::move(x));
        } else if constexpr (codec::Record<U>) field.visit(*this);
        else static_assert(codec::detail::dependent_false<U>, "a field made on the fly needs a visit list");
    }
};

// Every saved field of `from` into `into`.
void take_saved_fields(SpectrumNext& into, SpectrumNext& from) {
    Collect c;
    saved::State{from}.visit(c);
    Take t{c.at};
    saved::State{into}.visit(t);
}

Error refuse(const std::string& text) { return Error("savestate refused: " + text); }

bool finite_at_least(double v, double low) { return std::isfinite(v) && v >= low; }

Status check_card(const sdcard::SdCard& card, unsigned slot) {
    using namespace sdcard::card_phase;
    const std::string at = fmt::format("spi.sd{}.phase", slot);
    if (const auto* c = std::get_if<Collecting>(&card.phase); c && c->count > c->buf.size())
        return refuse(fmt::format("{} has {} command bytes; a command has {}", at, c->count, c->buf.size()));
    if (const auto* r = std::get_if<Responding>(&card.phase); r && r->pos > r->data.size())
        return refuse(fmt::format("{} stands at byte {} of a {}-byte response", at, r->pos, r->data.size()));
    if (const auto* r = std::get_if<ReadMulti>(&card.phase); r && r->pos > r->chunk.size())
        return refuse(fmt::format("{} stands at byte {} of a {}-byte packet", at, r->pos, r->chunk.size()));
    const auto block = [&](const std::vector<uint8_t>& buf) -> Status {
        if (buf.size() > 514) return refuse(fmt::format("{} holds a {}-byte block; a block has 514", at, buf.size()));
        return ok();
    };
    if (const auto* w = std::get_if<WriteSingle>(&card.phase)) TRY(block(w->buf));
    if (const auto* w = std::get_if<WriteMulti>(&card.phase)) TRY(block(w->buf));
    return ok();
}

Status check_transfer(const next::DmaTransfer& t, std::string_view name) {
    if (t.remaining > 65536 || t.block_bytes > 65536)
        return refuse(fmt::format("{} moves {} of {} bytes; a block has at most 65536", name, t.remaining, t.block_bytes));
    if (t.active && t.remaining == 0) return refuse(fmt::format("{} is active with no byte left", name));
    return ok();
}

}  // namespace

Status encode_next_state_into(std::vector<uint8_t>& out, SpectrumNext& m) {
    // The AY's saved fields are those of a chip run to the last step.
    m.audio_catch_up();
    // A state the reader would refuse is not written: a file that cannot be loaded
    // again is worse than a save that says why it failed.
    if (Status s = check_next_state(m); !s)
        return Error("savestate not written: the machine's state cannot be restored (" + s.error().message() + ")");
    // Room for about the whole payload at once: the memory image is most of it, and
    // growing into it by doubling would copy it several times over.
    out.reserve(out.size() + m.map.ram.size() + m.divmmc.ram.size() + (size_t{64} << 10));
    return codec::encode_into(out, saved::State{m});
}

Result<std::vector<uint8_t>> encode_next_state(SpectrumNext& m) {
    std::vector<uint8_t> out;
    TRY(encode_next_state_into(out, m));
    return out;
}

namespace {

// check_next_state with the memory image's size given apart: a decoding that left the
// image in the payload has none in the machine yet.
Status check_state(const SpectrumNext& d, size_t ram_size) {
    const next::MemoryMap& map = d.map;
    if (ram_size != next::ram_bytes(map.config))
        return refuse(fmt::format("memory.ram holds {} bytes; its config {} has {}", ram_size,
                                  codec::enum_name(map.config), next::ram_bytes(map.config)));
    for (size_t i = 0; i < 4; ++i) {
        const next::CtcChannel& c = d.ctc.channel[i];
        const bool counting = c.state == next::CtcState::Run || c.state == next::CtcState::RunTc;
        if (c.tc == 0 || c.tc > 256) return refuse(fmt::format("ctc.ch[{}].tc is {}; a time constant is 1 to 256", i, c.tc));
        if (c.down > 256 || (counting && c.down == 0))
            return refuse(fmt::format("ctc.ch[{}].down is {}; a running count is 1 to 256", i, c.down));
    }
    for (size_t i = 0; i < 3; ++i) {
        const spectrum::AyChip& a = d.ay.chip[i];
        if (a.selected_reg > 15) return refuse(fmt::format("ay[{}].selected_reg is {}, above 15", i, a.selected_reg));
        // A sample period below one T-state, or an unbounded backlog, would make a frame's
        // sound without end.
        if (!finite_at_least(a.threshold, 1.0) || !finite_at_least(a.accumulated, 0.0) ||
            a.accumulated > 1e7 || !std::isfinite(a.tone_frac) || !std::isfinite(a.env_frac))
            return refuse(fmt::format("ay[{}] has a sample period of {} and {} T-states pending", i, a.threshold,
                                      a.accumulated));
    }
    if (d.ay.ay_select > 2) return refuse(fmt::format("ay_select is {}, above 2", d.ay.ay_select));
    if (d.dac.sample_rate > 1'000'000)
        return refuse(fmt::format("dac.sample_rate is {}, above 1000000", d.dac.sample_rate));
    for (size_t i = 0; i < 2; ++i) {
        const next::Uart& u = d.uarts.uart[i];
        const std::string at = fmt::format("uart.uarts[{}]", i);
        if (u.rx_head >= u.kRxSize || u.rx_tail >= u.kRxSize || u.rx_stored > u.kRxSize)
            return refuse(fmt::format("{}: receive FIFO at {}, {} holding {}; it has {} entries", at, u.rx_head,
                                      u.rx_tail, u.rx_stored, u.kRxSize));
        if (u.tx_head >= u.kTxSize || u.tx_tail >= u.kTxSize || u.tx_stored > u.kTxSize)
            return refuse(fmt::format("{}: transmit FIFO at {}, {} holding {}; it has {} entries", at, u.tx_head,
                                      u.tx_tail, u.tx_stored, u.kTxSize));
    }
    const next::Sprites& s = d.sprites;
    if (s.attr_index > 0x3FF) return refuse(fmt::format("sprites.attr_index is {}, above 1023", s.attr_index));
    if (s.pattern_index > 0x3FFF)
        return refuse(fmt::format("sprites.pattern_index is {}, above 16383", s.pattern_index));
    if (s.mirror_index > 7) return refuse(fmt::format("sprites.mirror_index is {}, above 7", s.mirror_index));
    if (d.spi.sd0) TRY(check_card(*d.spi.sd0, 0));
    if (d.spi.sd1) TRY(check_card(*d.spi.sd1, 1));
    if (d.spi.flash.header.size() > 5)
        return refuse(fmt::format("spi.flash.header holds {} bytes; a command has at most 5", d.spi.flash.header.size()));
    if (d.copper.exec_addr > 0x3FF) return refuse(fmt::format("copper.exec_addr is {}, above 1023", d.copper.exec_addr));
    if (d.copper.write_addr > 0x7FF)
        return refuse(fmt::format("copper.write_addr is {}, above 2047", d.copper.write_addr));
    // An entry is a 9-bit colour with two flag bits above it; nothing writes higher bits.
    for (size_t i = 0; i < d.palettes.colours.size(); ++i)
        if (d.palettes.colours[i] > 0x7FF)
            return refuse(fmt::format("layer2.palettes[{}] is {}; an entry holds 11 bits", i, d.palettes.colours[i]));
    if (d.i2c.reg > 63) return refuse(fmt::format("rtc.reg is {}, above 63", d.i2c.reg));
    TRY(check_transfer(d.dma_stream, "dma_stream"));
    TRY(check_transfer(d.dma_held, "dma_held"));
    // The raster must lie inside the frame that the loaded timing gives.
    const spectrum::VideoTiming t = next::next_video_timing(d.nr_03_machine_timing, d.map.nextreg.regs[0x05] & 4);
    if (d.ula.hc > t.hc_max || d.ula.vc > t.vc_max)
        return refuse(fmt::format("ula stands at ({}, {}) in a frame of {} by {}", d.ula.hc, d.ula.vc, t.hc_max + 1,
                                  t.vc_max + 1));
    return ok();
}

// decode_next_state; with `ram_image`, the memory image is left in the payload and
// `*ram_image` views it there, the decoded machine's own memory empty.
Result<std::unique_ptr<SpectrumNext>> decode_state(std::span<const uint8_t> payload, const SpectrumNext& like,
                                                   std::span<const uint8_t>* ram_image) {
    auto d = std::make_unique<SpectrumNext>(like.map.bootloader_rom, false, like.map.nextreg.board, like.map.config,
                                            /*with_memory=*/false);
    codec::Decoder dec(payload);
    if (ram_image) dec.lend(&d->map.ram);
    saved::State state{*d};
    TRY(codec::read(dec, state));
    const bool lent = ram_image && dec.lent();
    TRY(check_state(*d, lent ? dec.lent()->size() : d->map.ram.size()));
    if (lent) *ram_image = *dec.lent();
    d->dac = spectrum::dac_restore(d->dac.clock_rate, d->dac.sample_rate, d->dac.levels);
    d->im2.active_mask = 0x3FFF;
    d->sprites.touched();
    return d;
}

}  // namespace

Status check_next_state(const SpectrumNext& d) { return check_state(d, d.map.ram.size()); }

Result<std::unique_ptr<SpectrumNext>> decode_next_state(std::span<const uint8_t> payload, const SpectrumNext& like) {
    return decode_state(payload, like, nullptr);
}

Status next_load_state(SpectrumNext& m, std::span<const uint8_t> file) {
    // 1-2: the container and the payload; nothing of m changes before both succeed.
    const SavestatePayload payload = TRY(savestate_decode(file, marker::spectrum_next));
    std::span<const uint8_t> ram_image;
    std::unique_ptr<SpectrumNext> loaded = TRY(decode_state(payload, m, &ram_image));
    SpectrumNext& d = *loaded;

    // 4: the SD images stay with the machine. A restored card whose CSD describes another
    // image than the live one holds file-system state of that other image: its writes
    // go to the overlay for the rest of the run, so they never reach this file.
    for (uint8_t slot = 0; slot < 2; ++slot) {
        std::optional<sdcard::SdCard>& restored = d.spi.slot(slot);
        std::optional<sdcard::SdCard>& live = m.spi.slot(slot);
        if (!restored || !live) continue;
        sdcard::sd_replace_store(*restored, *live);
        if (restored->store && restored->csd != sdcard::build_csd(restored->store->sectors()) && !restored->read_only) {
            restored->read_only = true;
            logging::warn(kSavestate,
                          "SD slot {}: the savestate's card is not this image; its writes stay in memory for the rest "
                          "of the run",
                          slot);
        }
    }

    // 5: the flash image and its file stay when the part is the same; another part
    // starts erased and without a file.
    const next::FlashPart live_part = m.spi.flash.part;
    const bool same_part = d.spi.flash.part == live_part;

    // 3, 8, 9: every saved field of the decoded state replaces the machine's; the host's
    // parts (breakpoints, settings, the ESP endpoint, the RTC's presence and clock, sound
    // output, history) are outside the saved fields and stay. The samples the frame has
    // made so far stay too, so the steps before the load make theirs first.
    m.audio_catch_up();
    // The memory image goes from the payload straight into the machine's own memory,
    // whose pages are there already: filling megabytes of fresh pages cost more than
    // the rest of the load.
    if (!ram_image.empty()) {
        d.map.ram = std::move(m.map.ram);
        d.map.ram.assign(ram_image.begin(), ram_image.end());
    }
    take_saved_fields(m, d);
    // The tape's pulses are counted at the standard clock whatever clock its queue is at.
    m.tape.pulse_clock = kTapeRenderClock;
    if (!same_part) {
        next::SpiFlash blank = next::flash_blank_image(m.spi.flash.part == next::FlashPart::W25q128jv);
        m.spi.flash.image = std::move(blank.image);
        m.spi.flash.dirty = std::move(blank.dirty);
        if (m.flash_media.attached()) {
            m.flash_media.detach();
            logging::warn(kSavestate,
                          "flash: the savestate's board has another flash part; its flash starts erased and the "
                          "image file is detached");
        }
    }
    // The bus's unsaved parts start as in a new machine: no queued events, no hooks, no
    // transfer log, every layer shown.
    m.hook_mask = 0;
    m.mem_watch = {};
    m.io_watch = {};
    m.events.clear();
    m.dma_log = {};
    m.dma_moving = false;
    m.compositor.layers = LayerToggles{};
    m.compositor.screen_page_override.reset();
    m.compositor.restart_frame();
    m.map.slot_changes.clear();
    m.map.last_ram_read = d.map.last_ram_read;
    m.divmmc.reported = d.divmmc.reported;
    m.stackless = d.stackless;
    m.isr_marker.reset();
    m.skip_once_pc.reset();
    m.line_condition = d.line_condition, m.ula_request = d.ula_request, m.source_active = d.source_active;
    m.im2_reti_seen = d.im2_reti_seen, m.im2_quiet = d.im2_quiet, m.cpu_im = d.cpu_im, m.ack_vector = d.ack_vector;
    m.interrupt_taken = false;
    m.timing_change_pending = false;
    m.flash_boot_pending_action = false;
    m.uarts.nr_0b = d.uarts.nr_0b;
    m.uarts.joy_fire = d.uarts.joy_fire;

    // 7: a clock that is not fitted lets go of the bus, as switching it off does.
    if (!m.i2c.fitted) m.i2c.set_fitted(false);
    // 8: the Next's core is a Z80N whatever the file says.
    m.cpu.variant = z80::CpuVariant::Z80n;

    // 10-11: values derived from the loaded ones.
    const auto& regs = m.map.nextreg.regs;
    m.uarts.uart[0].flow_reporting = !next::is_ks1(m.map.nextreg.board);
    m.hz60 = regs[0x05] & 4;
    m.contention_off = regs[0x08] & 0x40;
    m.timing_in_force = m.nr_03_machine_timing;
    m.presented = {m.hz60, bool(regs[0x05] & 1), m.timing_in_force, uint8_t(regs[0x09] & 3)};
    m.ula.timing = next::next_video_timing(m.timing_in_force, m.hz60);
    m.map.nextreg.cpu_speed = uint8_t(std::min<uint32_t>(regs[0x07] & 3, m.max_speed));
    m.speed_multiplier = 1u << m.map.nextreg.cpu_speed;
    m.map.invalidate_view();
    m.devices_recheck = true;
    m.beeper_stale = true;
    m.copper_retime();
    m.sprites.touched();
    // The sources' clock and resamplers follow the loaded video mode. A machine with no
    // output rate yet has no resamplers to derive, and its sources keep the rates they
    // were saved with, as a run that never stopped would have them; the first output
    // rate derives them all.
    if (m.mixer.output_rate) m.audio_clock_rederive();
    // The mouse's pace is not saved, and wants no output rate to follow the video mode.
    m.mouse.clock_hz = audio_clock_hz(regs[0x11]);
    m.ay_retime();
    return ok();
}

Result<std::vector<uint8_t>> SpectrumNext::save_state(bool compress) {
    // The payload is only on its way into the file: its buffer stays for the next save,
    // since the debugger saves at every step and a fresh buffer of a few megabytes has
    // its every page faulted in again.
    thread_local std::vector<uint8_t> payload;
    payload.clear();
    TRY(encode_next_state_into(payload, *this));
    return savestate_encode(marker::spectrum_next, payload, compress);
}

Status SpectrumNext::load_state(std::span<const uint8_t> bytes) { return next_load_state(*this, bytes); }

}  // namespace korvale::machines::spectrum_next
