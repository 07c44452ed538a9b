// The ZX Spectrum +2A and +3: the 128K's machine with a second paging latch at 0x1FFD
// (four ROM pages and the all-RAM configurations), the gate array's contention (banks
// 4-7, memory cycles only, checked once a cycle), narrow port decoding, a floating bus
// that holds the last byte moved to or from contended memory, and on the +3 the floppy
// controller with drive A.
//
// A disk the emulated program changed is written back to the file it came from a few
// seconds after the controller's last access, and when it leaves the drive (eject,
// another insert, a restored savestate, the machine dropped), unless it is
// write-protected. A disk that could not be written back (a read-only file, a folder
// that cannot be written) goes in write-protected and stays so, so the guest is told at
// its first write; a write-back that fails later is kept as the first failure of the
// machine, with the changed image kept beside the file when it could be written at all.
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
#include "machines/classic_shared.hpp"
#include "machines/memory128.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/tape_deck.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/fdc.hpp"

namespace korvale::machines {

// The +2A/+3 frame: the 128K's, with INT one T-state earlier and the gate array's
// pattern from T-state 64 of each display line.
inline constexpr ClassicTiming kClassicTimingPlus2A = [] {
    ClassicTiming t = kClassicTiming128k;
    t.int_start -= 1;
    t.pattern = {1, 0, 7, 6, 5, 4, 3, 2};
    return t;
}();

class SpectrumPlus2A final : public Classic128<SpectrumPlus2A>, public DiskDrive {
public:
    static constexpr size_t kRomCount = 4;
    // Four ROM pages of 16,384 bytes each (plus3-0.rom to plus3-3.rom).
    static Result<std::unique_ptr<SpectrumPlus2A>> create(std::span<const std::span<const uint8_t>, 4> roms,
                                                          bool is_plus3);
    static Result<std::unique_ptr<SpectrumPlus2A>> from_rom_folder(const std::filesystem::path& dir, bool is_plus3);
    ~SpectrumPlus2A() override;

    static constexpr ClassicHooks hooks{.bus_access = true, .contention = true, .port_read = true, .port_out = true,
                                        .frame_end = true, .mix_audio = true, .tape = true};

    uint8_t bus_latch = 0xFF;
    spectrum::Fdc fdc;
    bool is_plus3 = false;
    // The file the disk in drive A came from; none for a disk restored from a savestate.
    std::optional<std::filesystem::path> disk_path;
    // The file cannot be written back: the disk stays write-protected whatever is asked.
    bool disk_file_read_only = false;
    // The first write-back that failed; the frame loop ends the run on it.
    std::optional<Error> disk_write_failure;
    // Frames a changed disk has been quiet since the activity of its last access ran
    // out (50 frames); at kDiskWriteBackIdleFrames it is written back, so a process
    // killed outright loses at most the last six seconds of changes.
    static constexpr uint32_t kDiskWriteBackIdleFrames = 250;
    uint32_t disk_idle_frames = 0;
    bool disk_write_back_failed = false;

    // ---- memory map (the rest is Classic128's)
    bool mem_contended(uint16_t a) const { return memory.high_bank(a); }
    int attr_index(uint16_t a) const {
        const uint16_t offset = a & 0x3FFF;
        if (offset < 0x1800 || offset >= 0x1B00) [[likely]]
            return -1;
        return memory.bank_at(a >> 14) == memory.displayed_bank() ? int(offset - 0x1800) : -1;
    }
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

    void model_frame_end(uint32_t frame) {
        end_sound_and_tape_frame(frame);
        spectrum::fdc_end_frame(fdc);
        write_back_when_idle();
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

    std::optional<uint8_t> port_written(uint16_t port) const override {
        if ((port & 0xF002) == 0x1000) return memory.port_1ffd();
        if ((port & 0xC002) == 0x4000) return memory.port_7ffd();
        return std::nullopt;
    }

    // ---- programs and savestates
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) override;
    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Status load_state(std::span<const uint8_t> bytes) override;

    // ---- tape
    Status insert_tape(const std::filesystem::path& path) override;
    // ---- the drive: the +2A has the media slots too, and refuses a disk
    DiskDrive* disk_drive() override { return this; }
    using Machine::disk_drive;
    Status insert_media(uint8_t slot, const std::filesystem::path& path) override;
    void eject_media(uint8_t slot) override;
    bool flip_disk() override { return spectrum::fdc_flip_disk(fdc); }
    void set_disk_write_protect(bool on) override;
    std::vector<DriveStatus> disk_status() const override {
        if (!is_plus3) return {};
        return {spectrum::fdc_drive_status(fdc)};
    }
    // Writes a changed, writable disk back to its file now; ok when there was nothing to
    // write. The disk stays in the drive, no longer marked changed.
    Status write_back_disk() override;
    std::optional<Error> disk_write_back_failure() const override { return disk_write_failure; }
    // Once a frame: a changed disk quiet for kDiskWriteBackIdleFrames goes back to its file.
    void write_back_when_idle();

private:
    explicit SpectrumPlus2A(bool plus3);
    // The disk leaves the drive: written back when it must be, its loss reported when
    // it cannot be.
    void release_disk(std::optional<spectrum::DiskImage> disk, const std::optional<std::filesystem::path>& path);
    // The image to its file, staged and renamed over it; on a failure the image goes
    // beside the file under a new name and the first failure is kept in disk_write_failure.
    struct WriteBackOutcome {
        Status status;
        bool saved = false;  // the image is in the file or in the copy beside it
    };
    WriteBackOutcome write_image_back(const spectrum::DiskImage& disk, const std::filesystem::path& path);
};

// The model's core is compiled once, in spectrum_plus2a.cpp, rather than in every file that builds one.
extern template class ClassicMachine<SpectrumPlus2A>;
extern template class Classic128<SpectrumPlus2A>;

}  // namespace korvale::machines
