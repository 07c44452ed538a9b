// What the models with 128 KiB of paged RAM (128K, +2A/+3) share: the paged memory map,
// the AY beside the beeper (catch-up, rate, sources, mix, frame end), the tape deck
// (operations, loader trap, per-step hooks), program loading and the savestate pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "machines/classic.hpp"
#include "machines/classic_state.hpp"
#include "machines/memory128.hpp"
#include "machines/tape_deck.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/mixer.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::machines {

inline constexpr uint64_t kTapeClock128k = 3'546'900;

// Puts `next` in the place of `ay`, taking over ay's channel buffers (emptied) so that the
// frames after do not allocate them again.
// A restored AY's output timing must be one a host rate gives (at most one sample per
// T-state, at least one a second), else a frame's rendering would be unbounded.
inline bool ay_timing_in_range(const spectrum::AyChip& chip) {
    const auto fraction = [](double f) { return f >= 0.0 && f < 1.0; };
    return chip.threshold >= 1.0 && chip.threshold <= 3'546'900.0 && chip.accumulated >= 0.0 &&
           chip.accumulated <= chip.threshold && fraction(chip.tone_frac) && fraction(chip.env_frac);
}

inline void replace_ay(spectrum::AyChip& ay, spectrum::AyChip&& next) {
    next.chan_a = std::move(ay.chan_a), next.chan_b = std::move(ay.chan_b), next.chan_c = std::move(ay.chan_c);
    next.chan_a.clear(), next.chan_b.clear(), next.chan_c.clear();
    ay = std::move(next);
}

// One frame of the beeper and the AY summed into `mixed`, clipped to -1..1; the shorter
// source is silent past its end.
inline void mix_beeper_and_ay(std::span<const float> beeper, std::span<const float> ay, std::vector<float>& mixed) {
    const size_t n = std::max(beeper.size(), ay.size());
    mixed.resize(n);
    const size_t both = std::min(beeper.size(), ay.size());
    for (size_t i = 0; i < both; ++i) mixed[i] = std::clamp(beeper[i] + ay[i], -1.0f, 1.0f);
    for (size_t i = both; i < n; ++i) {
        const float b = i < beeper.size() ? beeper[i] : 0.0f;
        const float a = i < ay.size() ? ay[i] : 0.0f;
        mixed[i] = std::clamp(b + a, -1.0f, 1.0f);
    }
}

// A snapshot sets the paging itself, whatever the lock: a 128K one its own 0x7FFD (whose
// bit 5 locks again), a 48K one the 48 BASIC ROM with bank 0 at 0xC000, locked. After the
// paging reset, `port_1ffd` (where the model has that port) is set before 0x7FFD, or the
// file's own value when it was taken on a +2A/+3; a model without the port refuses such a
// file. A Z80 file's AY registers come back too.
template <class Model>
Status load_snapshot_128(Model& m, std::optional<uint8_t> port_1ffd, std::string_view extension,
                         std::span<const uint8_t> bytes) {
    Memory128& memory = m.memory;
    const auto reset_paging = [&] {
        memory.reset_paging();
        if (port_1ffd) memory.set_1ffd(*port_1ffd);
    };
    auto snap128 = spectrum::parse_snapshot_128k(extension, bytes);
    if (snap128) {
        if (snap128->port_1ffd && !port_1ffd) return spectrum::z80_hardware_elsewhere(snap128->hardware);
        if (snap128->ram.size() != memory.ram().size())
            return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap128->ram.size(),
                                     memory.ram().size()));
        std::copy(snap128->ram.begin(), snap128->ram.end(), memory.ram().begin());
        reset_paging();
        if (snap128->port_1ffd) memory.set_1ffd(*snap128->port_1ffd);
        memory.write_7ffd(snap128->port_7ffd);
        m.apply_snapshot_registers(*snap128);
        m.restart_frame(snap128->border);
    } else {
        const spectrum::Snapshot48 snap = TRY(spectrum::parse_snapshot_48k(extension, bytes));
        if (snap.ram.size() != 3 * kBankSize)
            return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap.ram.size(), 3 * kBankSize));
        reset_paging();
        memory.write_7ffd(0x30);
        m.apply_snapshot_registers(snap);
        for (size_t i = 0; i < snap.ram.size(); ++i) memory.write(uint16_t(0x4000 + i), snap.ram[i]);
        m.restart_frame(snap.border);
    }
    apply_z80_ay_state(m.ay, extension, bytes);
    return ok();
}

// The 128K-family machine between the classic core and the model. The model adds its
// ports, its own frame-end parts and its savestate order.
namespace saved {

// The 128K family's memory (encode_memory128).
struct Memory {
    Memory128& memory;
    void codec_write(codec::Encoder& e) const { encode_memory128(e, memory); }
    Status codec_read(codec::Decoder& d) {
        memory = TRY(decode_memory128(d));
        return ok();
    }
};

// The AY in its codec form; read back, only registers 0-15 can be selected and the
// output timing must be one the chip can run.
struct Ay {
    spectrum::AyChip& chip;
    void codec_write(codec::Encoder& e) const { codec::write(e, chip); }
    Status codec_read(codec::Decoder& d) {
        TRY(codec::read(d, chip));
        chip.selected_reg &= 0x0F;
        if (!ay_timing_in_range(chip)) return d.custom("AY output timing out of range");
        return ok();
    }
};

}  // namespace saved

template <class Model>
class Classic128 : public ClassicMachine<Model> {
public:
    Memory128 memory;
    spectrum::AyChip ay{spectrum::kAyClock128k};
    TapeDeck deck;

    // ---- memory map, as the classic core calls it
    uint8_t mem_read(uint16_t a) const { return memory.read(a); }
    void mem_write(uint16_t a, uint8_t v) { memory.write(a, v); }
    std::span<const uint8_t> screen() const { return memory.bank(memory.displayed_bank()); }
    uint8_t screen_page() const { return memory.displayed_bank(); }
    uint8_t model_page_at(uint16_t a) const {
        const int bank = memory.bank_at(a >> 14);
        const uint8_t half = (a >> 13) & 1;
        if (bank < 0) return classic_page(ClassicBank{true, memory.rom_page()}, half);
        return classic_page(ClassicBank{false, uint8_t(bank)}, half);
    }
    std::span<uint8_t> model_page(uint8_t page) { return page_span<uint8_t>(memory.rom(), memory.ram(), page); }
    std::span<const uint8_t> model_page(uint8_t page) const {
        return page_span<const uint8_t>(memory.rom(), memory.ram(), page);
    }

    // ---- hooks of the classic core
    // LD-BYTES served from the deck, only under a ROM that has the loader at 0x0556.
    bool trap_armed(uint16_t pc) const { return deck.trap_armed(pc, true); }
    bool loader_trap() {
        z80::Z80Registers& r = this->cpu.registers;
        if (!trap_armed(r.pc)) [[likely]]
            return false;
        if (!rom_has_loader()) return false;
        const uint16_t old_pc = r.pc;
        if (!deck.rom_trap(r, *this, tape_now())) return false;
        if (r.pc != old_pc) this->to_instruction_boundary();
        return true;
    }
    // The ROM paged in has LD-BYTES where the 48K's has it, and LD-START calls LD-EDGE-1.
    bool rom_has_loader() const {
        for (size_t i = 0; i < kLdBytesSignature.size(); ++i)
            if (memory.read(uint16_t(kLdBytesAddress + i)) != kLdBytesSignature[i]) return false;
        return memory.read(kLdStartAddress) == 0xCD && memory.read(kLdStartAddress + 1) == 0xE7 &&
               memory.read(kLdStartAddress + 2) == 0x05;
    }
    // A run that resumes a frame stopped by a breakpoint does not start the tape's frame
    // again (its edges are already in the frame's sound).
    void tape_frame_start() {
        if (tape_frame_open_) return;
        tape_frame_open_ = true;
        deck.begin_frame(this->beeper ? &*this->beeper : nullptr, this->timing.frame_t_states());
    }
    void tape_after_step() { deck.after_instruction(tape_now(), this->ula.ear_in); }
    uint32_t tape_quiet_until() const { return this->tape_quiet_bus_clock(deck); }
    // Renders the AY up to bus clock t of this frame.
    void ay_catch_up(uint32_t t) {
        if (t > ay_time_) {
            spectrum::ay_render(ay, t - ay_time_);
            ay_time_ = t;
        }
    }
    void mix_frame_audio(std::span<const float> beeper_samples) {
        spectrum::mix_sources_into(ay, ay_samples_);
        spectrum::capture_record_frame(this->capture, 2, ay_samples_);
        mix_beeper_and_ay(beeper_samples, ay_samples_, mixed_);
        this->producer.push(mixed_);
        spectrum::capture_record_frame(this->capture, 0, mixed_);
    }

    // ---- Machine: audio, the AY beside the beeper
    spectrum::SampleConsumer set_audio_rate(uint32_t rate) override {
        spectrum::SampleConsumer c = ClassicMachine<Model>::set_audio_rate(rate);
        ay.set_output_rate(rate);
        return c;
    }
    std::vector<std::string> audio_sources() const override { return {"mixed", "beeper", "ay"}; }

    // ---- Machine: programs
    Status load_program_file(const std::filesystem::path& path) override {
        const std::vector<uint8_t> bytes = TRY(platform::read_bounded(path, platform::kMaxProgramFileBytes));
        return this->load_program_bytes(path.extension().string(), bytes);
    }

    // ---- Machine: tape (inserting is the model's: whether a TAP plays at once)
    void set_tape_playing(bool on) override { deck.set_playing(on, tape_now()); }
    Status rewind_tape() override { return deck.rewind(kTapeClock128k, false, tape_now()); }
    void set_tape_mode(TapeMode mode) override { deck.set_mode(mode, tape_now()); }
    std::optional<TapeMode> tape_mode() const override { return deck.mode; }
    std::optional<TapeProgress> tape_progress() const override { return deck.progress(); }
    std::optional<uint64_t> queued_tape_blocks() const override { return deck.blocks.size(); }
    bool tape_accelerated() const override { return deck.accelerated(); }

protected:
    Classic128() = default;

    // The 128K has two ROMs, the +2A/+3 four; both have eight RAM banks.
    template <class T>
    static std::span<T> page_span(std::span<T> rom_bytes, std::span<T> ram_bytes, uint8_t page) {
        constexpr size_t kPage = kClassicPageBytes;
        if (page < kFirstClassicRomPage) return ram_bytes.subspan(page * kPage, kPage);
        const size_t rom_page = page - kFirstClassicRomPage;
        if (rom_page >= 2 * Model::kRomCount) return {};
        return rom_bytes.subspan(rom_page * kPage, kPage);
    }

    uint64_t tape_now() const { return deck.elapsed_t_states + this->bus_clock; }

    // The hard reset's shared part: RAM cleared, paging reset, the AY as built (its
    // clock, output timing and mode kept).
    void clear_memory_and_ay() {
        std::ranges::fill(memory.ram(), uint8_t(0));
        memory.reset_paging();
        spectrum::AyChip fresh(ay.clock);
        fresh.threshold = ay.threshold;
        fresh.aymode_ay = ay.aymode_ay;
        replace_ay(ay, std::move(fresh));
        ay_time_ = 0;
    }
    // The frame end's shared part: the deck's clock moves on and the AY renders the rest
    // of the frame.
    void end_sound_and_tape_frame(uint32_t frame) {
        deck.end_frame(tape_now(), this->ear_reads, this->cpu.registers.iff1);
        deck.elapsed_t_states += frame;
        tape_frame_open_ = false;
        // Without a sample ring nobody takes the AY's samples: drop the last frame's.
        if (!(this->beeper && this->producer)) ay.chan_a.clear(), ay.chan_b.clear(), ay.chan_c.clear();
        ay_catch_up(frame);
        ay_time_ = 0;
    }
    Status load_snapshot(std::optional<uint8_t> port_1ffd, std::string_view extension, std::span<const uint8_t> bytes) {
        TRY(load_snapshot_128(static_cast<Model&>(*this), port_1ffd, extension, bytes));
        ay_time_ = 0;
        return ok();
    }

    // ---- savestate pieces; the models' payload records give the order. The AY runs
    // behind the bus clock between its port writes, so it catches up first.
    void catch_up_for_save() { ay_catch_up(this->bus_clock); }
    // Installs what passed the checks; the model has installed its own fields.
    void install_128(ClassicCommon&& s, Memory128&& mem, spectrum::AyChip&& chip, TapeDeck&& tape) {
        memory = std::move(mem);
        replace_ay(ay, std::move(chip));
        tape.blocks = std::move(s.tape_blocks);
        deck = std::move(tape);
        this->install_common(std::move(s));
        ay_time_ = this->bus_clock;
        tape_frame_open_ = false;
    }

private:
    bool tape_frame_open_ = false;
    uint32_t ay_time_ = 0;  // the bus clock of this frame up to which the AY has run
    std::vector<float> ay_samples_, mixed_;
};

}  // namespace korvale::machines
