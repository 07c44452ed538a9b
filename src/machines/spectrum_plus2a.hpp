// The ZX Spectrum +2A and +3: the 128K's machine with a second paging latch at 0x1FFD
// (four ROM pages and the all-RAM configurations), the gate array's contention (banks
// 4-7, memory cycles only, checked once a cycle), narrow port decoding, a floating bus
// that holds the last byte moved to or from contended memory, and on the +3 the floppy
// controller with drive A.
//
// A disk the emulated program changed is written back to the file it came from when it
// leaves the drive (eject, another insert, a restored savestate, the machine dropped),
// unless it is write-protected; a change that cannot be written back is reported as lost.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "machines/capabilities.hpp"
#include "machines/classic.hpp"
#include "machines/memory128.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/tape_deck.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/fdc.hpp"

namespace korvale::machines {

// The +2A/+3 frame: the 128K's, with INT one T-state earlier and the gate array's
// pattern from T-state 64 of each display line.
inline constexpr ClassicTiming kClassicTimingPlus2A{
    .line_t_states = 228,
    .lines = 311,
    .first_display_line = 64,
    .display_lines = 192,
    .contended_from = 64,
    .contended_to = 191,
    .int_start = kClassicTiming128k.int_start - 1,
    .int_length = 36,
    .pattern = {1, 0, 7, 6, 5, 4, 3, 2},
};

class SpectrumPlus2A final : public ClassicMachine<SpectrumPlus2A>, public DiskDrive {
public:
    // Four ROM pages of 16,384 bytes each (plus3-0.rom to plus3-3.rom).
    static Result<std::unique_ptr<SpectrumPlus2A>> create(std::span<const std::span<const uint8_t>, 4> roms,
                                                          bool is_plus3);
    static Result<std::unique_ptr<SpectrumPlus2A>> from_rom_folder(const std::filesystem::path& dir, bool is_plus3);
    ~SpectrumPlus2A() override;

    Memory128 memory;
    spectrum::AyChip ay{spectrum::kAyClock128k};
    TapeDeck deck;
    uint8_t bus_latch = 0xFF;
    spectrum::Fdc fdc;
    bool is_plus3 = false;
    // The file the disk in drive A came from; none for a disk restored from a savestate.
    std::optional<std::filesystem::path> disk_path;

    // ---- memory map
    uint8_t mem_read(uint16_t a) const { return memory.read(a); }
    void mem_write(uint16_t a, uint8_t v) { memory.write(a, v); }
    bool mem_contended(uint16_t a) const { return memory.bank_at(a >> 14) >= 4; }
    int attr_index(uint16_t a) const {
        const uint16_t offset = a & 0x3FFF;
        if (offset < 0x1800 || offset >= 0x1B00) [[likely]]
            return -1;
        return memory.bank_at(a >> 14) == memory.displayed_bank() ? int(offset - 0x1800) : -1;
    }
    std::span<const uint8_t> screen() const { return memory.bank(memory.displayed_bank()); }
    uint8_t screen_page() const { return memory.displayed_bank(); }
    // The hard reset's part: RAM, both paging latches, the AY and the controller (whose
    // disk stays, with its protection and side).
    void clear_ram();

    // ---- hooks of the classic core
    uint32_t model_contention(uint32_t word, uint32_t t) const {
        switch (z80::cycle_word_kind(word)) {
            case z80::CycleKind::OpcodeFetch:
            case z80::CycleKind::MemoryRead:
            case z80::CycleKind::MemoryWrite:
                return mem_contended(z80::cycle_word_address(word)) ? delay_at(t) : 0;
            default: return 0;
        }
    }
    void bus_access(uint16_t a, uint8_t v) {
        if (mem_contended(a)) bus_latch = v;
    }
    uint8_t model_port_read(uint16_t port, uint32_t t);
    bool model_port_out(uint16_t port, uint8_t v);
    // The ULA's fetch at bus clock t with bit 0 set, or the latch between fetches.
    uint8_t floating_latch(uint32_t t) const;

    bool loader_trap() {
        if (!deck.trap_armed(cpu.registers.pc, true)) [[likely]]
            return false;
        if (!rom_has_loader()) return false;
        const uint16_t old_pc = cpu.registers.pc;
        deck.rom_trap(cpu.registers, *this);
        if (cpu.registers.pc != old_pc) to_instruction_boundary();
        return true;
    }
    bool rom_has_loader() const {
        for (size_t i = 0; i < kLdBytesSignature.size(); ++i)
            if (memory.read(uint16_t(kLdBytesAddress + i)) != kLdBytesSignature[i]) return false;
        return true;
    }
    void tape_frame_start() {
        if (tape_frame_open_) return;
        tape_frame_open_ = true;
        deck.begin_frame(beeper ? &*beeper : nullptr, timing.frame_t_states());
    }
    void tape_after_step() { deck.after_instruction(deck.elapsed_t_states + bus_clock, ula.ear_in); }
    void model_frame_end(uint32_t frame);
    void mix_frame_audio(std::span<const float> beeper_samples);
    void ay_catch_up(uint32_t t) {
        if (t > ay_time_) {
            spectrum::ay_render(ay, t - ay_time_);
            ay_time_ = t;
        }
    }

    // ---- identity
    std::string name() const override { return std::string(machine_name(kind())); }
    MachineKind kind() const override { return is_plus3 ? MachineKind::SpectrumPlus3 : MachineKind::SpectrumPlus2A; }
    std::vector<std::string> snapshot_extensions() const override { return {"sna", "z80"}; }
    std::vector<std::string> disk_extensions() const override {
        if (!is_plus3) return {};
        return {"dsk", "edsk"};
    }
    float cpu_mhz() const override { return 3.5f; }

    // ---- audio
    spectrum::SampleConsumer set_audio_rate(uint32_t rate) override {
        spectrum::SampleConsumer c = ClassicMachine::set_audio_rate(rate);
        ay.set_output_rate(rate);
        return c;
    }
    std::vector<std::string> audio_sources() const override { return {"mixed", "beeper", "ay"}; }

    std::optional<uint8_t> port_written(uint16_t port) const override {
        if ((port & 0xF002) == 0x1000) return memory.port_1ffd;
        if ((port & 0xC002) == 0x4000) return memory.port_7ffd;
        return std::nullopt;
    }

    // ---- programs and savestates
    Status load_program_file(const std::filesystem::path& path) override;
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) override;
    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Status load_state(std::span<const uint8_t> bytes) override;

    // ---- tape
    Status insert_tape(const std::filesystem::path& path) override;
    void set_tape_playing(bool on) override { deck.set_playing(on, tape_now()); }
    Status rewind_tape() override { return deck.rewind(kTapeClock128k, false, tape_now()); }
    void set_tape_mode(TapeMode mode) override { deck.set_mode(mode, tape_now()); }
    std::optional<TapeMode> tape_mode() const override { return deck.mode; }
    std::optional<TapeProgress> tape_progress() const override { return deck.progress(); }
    std::optional<uint64_t> queued_tape_blocks() const override { return deck.blocks.size(); }

    // ---- the drive: the +2A has the media slots too, and refuses a disk
    DiskDrive* disk_drive() override { return this; }
    using Machine::disk_drive;
    Status insert_media(uint8_t slot, const std::filesystem::path& path) override;
    void eject_media(uint8_t slot) override;
    bool flip_disk() override { return spectrum::fdc_flip_disk(fdc); }
    void set_disk_write_protect(bool on) override { spectrum::fdc_set_write_protect(fdc, on); }
    std::vector<DriveStatus> disk_status() const override {
        if (!is_plus3) return {};
        return {spectrum::fdc_drive_status(fdc)};
    }
    // Writes a changed, writable disk back to its file now; ok when there was nothing to
    // write. The disk stays in the drive, no longer marked changed.
    Status write_back_disk();

private:
    explicit SpectrumPlus2A(bool plus3);
    // The disk leaves the drive: written back when it must be, its loss reported when
    // it cannot be.
    void release_disk(std::optional<spectrum::DiskImage> disk, const std::optional<std::filesystem::path>& path);
    bool tape_frame_open_ = false;
    uint32_t ay_time_ = 0;
    std::vector<float> ay_samples_, mixed_;
    uint64_t tape_now() const { return deck.elapsed_t_states + bus_clock; }
};

}  // namespace korvale::machines
