#include "machines/spectrum128k.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/classic_state.hpp"
#include "platform/file.hpp"
#include "spectrum/mixer.hpp"
#include "spectrum/rom.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::machines {
namespace {

constexpr std::string_view kTarget = "machines::spectrum128k";

// The AY's T-states per output sample: at most one sample per T-state, at least one a
// second.
constexpr double kAyMinThreshold = 1.0;
constexpr double kAyMaxThreshold = 3'546'900.0;

// A version 2 or 3 Z80 file keeps the AY's selected register at byte 38 and its sixteen
// registers at bytes 39-54 (PC 0 in the first header marks those versions).
struct Z80AyState {
    uint8_t selected = 0;
    std::array<uint8_t, 16> regs{};
};

std::optional<Z80AyState> z80_ay_state(std::string_view extension, std::span<const uint8_t> file) {
    std::string ext(extension);
    while (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext != "z80" || file.size() < 55) return std::nullopt;
    if (file[6] != 0 || file[7] != 0) return std::nullopt;
    const unsigned extra = unsigned(file[30]) | unsigned(file[31]) << 8;
    if (extra < 23) return std::nullopt;
    Z80AyState s;
    s.selected = file[38] & 0x0F;
    std::copy(file.begin() + 39, file.begin() + 55, s.regs.begin());
    return s;
}

}  // namespace

Spectrum128K::Spectrum128K() {
    timing = kClassicTiming128k;
    raster.timing = video_timing_for(timing);
    ula.begin_frame_logs();
}

Result<std::unique_ptr<Spectrum128K>> Spectrum128K::create(std::span<const uint8_t> rom0, std::span<const uint8_t> rom1) {
    for (const auto& rom : {rom0, rom1})
        if (rom.size() != spectrum::kRomSize)
            return Error(fmt::format("ROM must be exactly {} bytes, got {}", spectrum::kRomSize, rom.size()));
    std::unique_ptr<Spectrum128K> m(new Spectrum128K());
    std::copy(rom0.begin(), rom0.end(), m->memory.rom.begin());
    std::copy(rom1.begin(), rom1.end(), m->memory.rom.begin() + kBankSize);
    return m;
}

Result<std::unique_ptr<Spectrum128K>> Spectrum128K::from_rom_folder(const std::filesystem::path& dir) {
    const std::vector<uint8_t> rom0 = TRY(spectrum::load_rom(dir / "128-0.rom"));
    const std::vector<uint8_t> rom1 = TRY(spectrum::load_rom(dir / "128-1.rom"));
    return create(rom0, rom1);
}

void Spectrum128K::clear_ram() {
    std::fill(memory.ram.begin(), memory.ram.end(), uint8_t(0));
    memory.reset_paging();
    ulaplus_register = 0;
    ulaplus.enabled = false;
    spectrum::AyChip fresh(ay.clock);
    fresh.threshold = ay.threshold;
    fresh.aymode_ay = ay.aymode_ay;
    fresh.chan_a = std::move(ay.chan_a), fresh.chan_b = std::move(ay.chan_b), fresh.chan_c = std::move(ay.chan_c);
    fresh.chan_a.clear(), fresh.chan_b.clear(), fresh.chan_c.clear();
    ay = std::move(fresh);
    ay_time_ = 0;
}

void Spectrum128K::model_frame_end(uint32_t frame) {
    deck.elapsed_t_states += frame;
    tape_frame_open_ = false;
    // Without a sample ring nobody takes the AY's samples: drop the last frame's.
    if (!(beeper && producer)) ay.chan_a.clear(), ay.chan_b.clear(), ay.chan_c.clear();
    ay_catch_up(frame);
    ay_time_ = 0;
}

void Spectrum128K::mix_frame_audio(std::span<const float> beeper_samples) {
    spectrum::mix_sources_into(ay, ay_samples_);
    spectrum::capture_record_frame(capture, 2, ay_samples_);
    const size_t n = std::max(beeper_samples.size(), ay_samples_.size());
    mixed_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float b = i < beeper_samples.size() ? beeper_samples[i] : 0.0f;
        const float a = i < ay_samples_.size() ? ay_samples_[i] : 0.0f;
        mixed_[i] = std::clamp(b + a, -1.0f, 1.0f);
    }
    producer.push(mixed_);
    spectrum::capture_record_frame(capture, 0, mixed_);
}

Status Spectrum128K::insert_tape(const std::filesystem::path& path) {
    TRY(deck.insert(path, kTapeClock128k, false, tape_now()));
    // A TAP tape is ready to play at once on the 128K.
    if (deck.mode == TapeMode::Trap) {
        deck.set_playing(true, tape_now());
        logging::debug(kTarget, "tape: queued {} TAP blocks", deck.blocks.size());
    }
    return ok();
}

Status Spectrum128K::load_program_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TRY(platform::read_file(path));
    return load_program_bytes(path.extension().string(), bytes);
}

// A snapshot sets the paging itself, whatever the lock: a 128K one its own 0x7FFD (whose
// bit 5 locks again), a 48K one the 48 BASIC ROM with bank 0 at 0xC000, locked, as a
// 128K in 48K mode runs. A Z80 file's AY registers come back too.
Status Spectrum128K::load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) {
    auto snap128 = spectrum::parse_snapshot_128k(extension, bytes);
    if (snap128) {
        if (snap128->ram.size() != memory.ram.size())
            return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap128->ram.size(),
                                     memory.ram.size()));
        std::copy(snap128->ram.begin(), snap128->ram.end(), memory.ram.begin());
        memory.reset_paging();
        memory.write_7ffd(snap128->port_7ffd);
        apply_snapshot_registers(*snap128);
        restart_frame(snap128->border);
    } else {
        const spectrum::Snapshot48 snap = TRY(spectrum::parse_snapshot_48k(extension, bytes));
        if (snap.ram.size() != 3 * kBankSize)
            return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap.ram.size(), 3 * kBankSize));
        memory.reset_paging();
        memory.write_7ffd(0x30);
        apply_snapshot_registers(snap);
        for (size_t i = 0; i < snap.ram.size(); ++i) memory.write(uint16_t(0x4000 + i), snap.ram[i]);
        restart_frame(snap.border);
    }
    if (const std::optional<Z80AyState> s = z80_ay_state(extension, bytes)) {
        for (uint8_t r = 0; r < 16; ++r) {
            ay.select(r);
            ay.write(s->regs[r]);
        }
        ay.select(s->selected);
    }
    ay_time_ = 0;
    return ok();
}

// Payload: processor, Memory128, port, raster, ULA+ (palette, register, enabled), AY,
// tape blocks, joystick (bools), kempston, joystick interface, access_t_state, then the
// deck: player, name, path, mode, playing, elapsed T-states, origin.
Result<std::vector<uint8_t>> Spectrum128K::save_state(bool compress) {
    // The AY runs behind the bus clock between its port writes.
    ay_catch_up(bus_clock);
    return save_payload(compress, [this](codec::Encoder& e) {
        save_processor(e);
        encode_memory128(e, memory);
        save_port(e);
        save_raster(e);
        e.raw(ulaplus.palette);
        e.u8(ulaplus_register);
        e.boolean(ulaplus.enabled);
        codec::write(e, ay);
        encode_tape_blocks(e, deck.blocks);
        save_joystick_settings(e);
        e.u32(access_t_state);
        encode_edge_timeline(e, deck.player);
        e.option_tag(deck.name.has_value());
        if (deck.name) e.text(*deck.name);
        encode_tape_path(e, deck.path);
        e.enum_index(uint32_t(deck.mode));
        e.boolean(deck.playing);
        e.u64(deck.elapsed_t_states);
        e.u64(deck.origin);
    });
}

Status Spectrum128K::load_state(std::span<const uint8_t> bytes) {
    const std::vector<uint8_t> payload = TRY(open_savestate(bytes));
    codec::Decoder d(payload);
    ClassicCommon s;
    TRY(load_processor(d, s));
    Memory128 mem = TRY(decode_memory128(d));
    TRY(load_port(d, s));
    TRY(load_raster(d, s));
    spectrum::UlaPlusPalette palette;
    TRY(d.raw(palette.palette));
    const uint8_t palette_register = TRY(d.u8());
    palette.enabled = TRY(d.boolean());
    spectrum::AyChip chip;
    TRY(codec::read(d, chip));
    // The ports can only select registers 0-15.
    chip.selected_reg &= 0x0F;
    // Output timing that no host rate gives would make a frame's rendering unbounded.
    const auto fraction = [](double f) { return f >= 0.0 && f < 1.0; };
    if (!(chip.threshold >= kAyMinThreshold && chip.threshold <= kAyMaxThreshold) ||
        !(chip.accumulated >= 0.0 && chip.accumulated <= chip.threshold) || !fraction(chip.tone_frac) ||
        !fraction(chip.env_frac))
        return d.custom("AY output timing out of range");
    s.tape_blocks = TRY(decode_tape_blocks(d));
    TRY(load_joystick_settings(d, s, JoystickForm::Bools, true));
    s.access_t_state = TRY(d.u32());
    TapeDeck tape;
    tape.player = TRY(decode_edge_timeline(d));
    if (TRY(d.option_tag())) tape.name = TRY(d.text());
    tape.path = TRY(decode_tape_path(d));
    tape.mode = TapeMode(TRY(d.enum_index(2)));
    tape.playing = TRY(d.boolean());
    tape.elapsed_t_states = TRY(d.u64());
    tape.origin = TRY(d.u64());
    TRY(check_common(s));

    memory = std::move(mem);
    ulaplus = palette;
    ulaplus_register = palette_register;
    chip.chan_a = std::move(ay.chan_a), chip.chan_b = std::move(ay.chan_b), chip.chan_c = std::move(ay.chan_c);
    chip.chan_a.clear(), chip.chan_b.clear(), chip.chan_c.clear();
    ay = std::move(chip);
    tape.blocks = std::move(s.tape_blocks);
    deck = std::move(tape);
    install_common(std::move(s));
    ay_time_ = bus_clock;
    tape_frame_open_ = false;
    return ok();
}

}  // namespace korvale::machines
