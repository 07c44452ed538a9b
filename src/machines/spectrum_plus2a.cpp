#include "machines/spectrum_plus2a.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/classic_shared.hpp"
#include "machines/classic_state.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/disk_image.hpp"
#include "spectrum/mixer.hpp"
#include "spectrum/rom.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::machines {
namespace {

constexpr std::string_view kTarget = "machines::plus2a";

}  // namespace

SpectrumPlus2A::SpectrumPlus2A(bool plus3) : is_plus3(plus3) {
    use_timing(kClassicTimingPlus2A);
    ula.begin_frame_logs();
}

SpectrumPlus2A::~SpectrumPlus2A() { release_disk(std::move(fdc.disk), disk_path); }

Result<std::unique_ptr<SpectrumPlus2A>> SpectrumPlus2A::create(std::span<const std::span<const uint8_t>, 4> roms,
                                                               bool is_plus3) {
    for (size_t i = 0; i < roms.size(); ++i)
        if (roms[i].size() != spectrum::kRomSize)
            return Error(fmt::format("ROM page {} must be exactly {} bytes, got {}", i, spectrum::kRomSize,
                                     roms[i].size()));
    std::unique_ptr<SpectrumPlus2A> m(new SpectrumPlus2A(is_plus3));
    for (size_t i = 0; i < roms.size(); ++i)
        std::copy(roms[i].begin(), roms[i].end(), m->memory.rom().begin() + ptrdiff_t(i * kBankSize));
    return m;
}

Result<std::unique_ptr<SpectrumPlus2A>> SpectrumPlus2A::from_rom_folder(const std::filesystem::path& dir,
                                                                        bool is_plus3) {
    std::array<std::vector<uint8_t>, 4> files;
    for (size_t i = 0; i < files.size(); ++i)
        files[i] = TRY(spectrum::load_rom(dir / fmt::format("plus3-{}.rom", i)));
    const std::array<std::span<const uint8_t>, 4> roms{files[0], files[1], files[2], files[3]};
    return create(roms, is_plus3);
}

void SpectrumPlus2A::clear_ram() {
    clear_memory_and_ay();
    memory.set_1ffd(0);
    bus_latch = 0xFF;
    spectrum::fdc_reset(fdc);
}

// ---- ports --------------------------------------------------------------------------

uint8_t SpectrumPlus2A::floating_latch(uint32_t t) const {
    const uint32_t frame = timing.frame_t_states();
    const uint32_t c = t < frame ? t : t % frame;
    const uint32_t line = c / timing.line_t_states;
    const uint32_t x = c - line * timing.line_t_states;
    if (line - timing.first_display_line >= timing.display_lines || x < timing.contended_from) return bus_latch;
    const uint32_t r = x - timing.contended_from;
    if (r > 127 || (r & 7) > 3) return bus_latch;
    const uint32_t column = ((r >> 2) & 0x1E) | ((r & 7) >> 1);
    const uint32_t y = line - timing.first_display_line;
    const std::span<const uint8_t> s = screen();
    if (r & 1) return uint8_t(s[6144 + (y / 8) * 32 + column] | 1);
    return uint8_t(s[(((y & 7) << 8) | ((y & 0x38) << 2) | ((y & 0xC0) << 5)) + column] | 1);
}

uint8_t SpectrumPlus2A::model_port_read(uint16_t port, uint32_t t) {
    if ((port & 0xC002) == 0xC000) return ay.read();
    if ((port & 0xE1) == 0x01 && kempston) return kempston_byte();
    if (!(port & 1)) return keyboard(port);
    if (is_plus3 && (port & 0xF002) == 0x2000) return spectrum::fdc_status(fdc);
    if (is_plus3 && (port & 0xF002) == 0x3000) return spectrum::fdc_read(fdc);
    if ((port & 0xF003) == 0x0001 && !memory.paging_locked()) return floating_latch(t);
    return 0xFF;
}

// Every line that decodes the port takes the write; the ULA (bit 0 clear) is the core's.
bool SpectrumPlus2A::model_port_out(uint16_t port, uint8_t v) {
    if ((port & 0xF002) == 0x1000) {
        memory.write_1ffd(v);
        // The motor line is outside the paging latch: the lock does not hold it.
        if (is_plus3) spectrum::fdc_set_motor(fdc, v & 0x08);
    }
    if ((port & 0xC002) == 0x4000) memory.write_7ffd(v);
    if ((port & 0xC000) == 0xC000) ay.select(v);
    else if ((port & 0xC000) == 0x8000) {
        ay_catch_up(access_t_state);
        ay.write(v);
    }
    if ((port & 0xF002) == 0x3000) spectrum::fdc_write(fdc, v);
    return false;
}

// ---- frame --------------------------------------------------------------------------

// ---- tape and programs --------------------------------------------------------------

Status SpectrumPlus2A::insert_tape(const std::filesystem::path& path) {
    // As on the 128K, a TAP tape waits for its loader.
    return deck.insert(path, kTapeClock128k, false, tape_now());
}

// As on the 128K: a snapshot sets the paging itself, whatever the lock. 0x1FFD is left
// in normal mode with the ROM pair the snapshot's 0x7FFD selects (a 48K one: the 48
// BASIC ROM, page 3).
Status SpectrumPlus2A::load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) {
    return load_snapshot(uint8_t(0x04), extension, bytes);
}

// ---- savestates ---------------------------------------------------------------------

// Payload: processor, Memory128, port, raster, AY, tape blocks, joystick (bools),
// kempston, joystick interface, controller with its disk, access_t_state, bus latch, the
// deck (player, name, path, mode, playing, elapsed T-states, origin), is_plus3.
namespace {

// The +2A's and the +3's payload, in file order; the last field says which of the two.
struct PayloadPlus2A {
    ClassicCommon& s;
    Memory128& memory;
    spectrum::AyChip& ay;
    spectrum::Fdc& fdc;
    uint8_t& bus_latch;
    TapeDeck& deck;
    bool& is_plus3;
    template <class V>
    void visit(V& v) {
        v("processor", s.cpu);
        v("memory", saved::Memory{memory});
        v("port", saved::Port{s.port});
        v("raster", saved::Raster{s.raster});
        v("ay", saved::Ay{ay});
        v("tape_blocks", saved::TapeBlocks{s.tape_blocks});
        v("joystick", saved::Joystick{s.joystick, JoystickForm::Bools});
        v("kempston", s.kempston);
        v("joystick_interface", saved::JoystickInterface{s.joystick_interface, true});
        v("fdc", fdc);
        v("access_t_state", s.access_t_state);
        v("bus_latch", bus_latch);
        v("deck", saved::Deck{deck});
        v("is_plus3", is_plus3);
    }
};

}  // namespace

Result<std::vector<uint8_t>> SpectrumPlus2A::save_state(bool compress) {
    catch_up_for_save();
    ClassicCommon s = saved_common(deck.blocks);
    return save_payload(compress, PayloadPlus2A{s, memory, ay, fdc, bus_latch, deck, is_plus3});
}

Status SpectrumPlus2A::load_state(std::span<const uint8_t> bytes) {
    ClassicCommon s;
    Memory128 mem;
    spectrum::AyChip chip;
    spectrum::Fdc controller;
    uint8_t latch = 0;
    TapeDeck tape;
    bool plus3 = false;
    TRY(load_payload(bytes, PayloadPlus2A{s, mem, chip, controller, latch, tape, plus3}));
    if (plus3 != is_plus3)
        return Error(fmt::format("savestate payload is of the {}, not the {}",
                                 plus3 ? "ZX Spectrum +3" : "ZX Spectrum +2A", name()));
    if (!is_plus3 && controller.disk) return Error("savestate of the ZX Spectrum +2A holds a disk");
    TRY(check_common(s));

    // The disk in the drive gives way to the saved one.
    release_disk(std::move(fdc.disk), disk_path);
    disk_path.reset();
    disk_file_read_only = false;
    fdc = std::move(controller);
    bus_latch = latch;
    install_128(std::move(s), std::move(mem), std::move(chip), std::move(tape));
    return ok();
}

// ---- the drive ----------------------------------------------------------------------

Status SpectrumPlus2A::insert_media(uint8_t slot, const std::filesystem::path& path) {
    if (slot == 0) return insert_tape(path);
    if (slot != 1) return Error(fmt::format("unsupported media slot for {}", name()));
    if (!is_plus3) return Error("Spectrum +2A has no floppy drive");
    const std::vector<uint8_t> bytes = TRY_CTX("failed to read disk image", platform::read_bounded(path, platform::kMaxDiskFileBytes));
    spectrum::DiskImage disk = TRY(spectrum::parse_disk_image(bytes));
    release_disk(std::move(fdc.disk), disk_path);
    spectrum::fdc_insert_disk(fdc, std::move(disk));
    disk_path = path;
    // A disk that cannot go back to its file goes in write-protected, as the tab of a
    // real disk would be: the program is told at its first write, not after its work.
    const std::optional<std::string_view> why = platform::why_not_replaceable(path);
    disk_file_read_only = why.has_value();
    if (disk_file_read_only) {
        spectrum::fdc_set_write_protect(fdc, true);
        logging::info(kTarget, "disk: {} {}, so it cannot be written back; it goes in write-protected", path.string(),
                      *why);
    }
    disk_idle_frames = 0;
    return ok();
}

void SpectrumPlus2A::set_disk_write_protect(bool on) {
    spectrum::fdc_set_write_protect(fdc, on || disk_file_read_only);
}

void SpectrumPlus2A::write_back_when_idle() {
    if (!fdc.disk || !fdc.disk->dirty || fdc.activity > 0) {
        disk_idle_frames = 0;
        return;
    }
    if (++disk_idle_frames < kDiskWriteBackIdleFrames) return;
    disk_idle_frames = 0;
    if (auto written = write_back_disk(); !written) {
        // Tried again after the next quiet spell; told once until a write succeeds.
        if (!disk_write_back_failed)
            logging::error(kTarget, "disk: {}", written.error().to_string());
        disk_write_back_failed = true;
        return;
    }
    disk_write_back_failed = false;
}

void SpectrumPlus2A::eject_media(uint8_t slot) {
    if (slot != 1 || !is_plus3) return;
    release_disk(spectrum::fdc_eject_disk(fdc), disk_path);
    disk_path.reset();
    disk_file_read_only = false;
}

SpectrumPlus2A::WriteBackOutcome SpectrumPlus2A::write_image_back(const spectrum::DiskImage& disk,
                                                                  const std::filesystem::path& path) {
    const auto failed = [&](Error e, bool kept = false) -> WriteBackOutcome {
        if (!disk_write_failure) disk_write_failure = e;
        return {std::move(e), kept};
    };
    auto bytes = spectrum::serialize_disk_image(disk, disk.kind);
    if (!bytes) return failed(Error(fmt::format("disk image {}", path.string()), bytes.error()));
    std::string reason = "it is read-only now";
    if (platform::may_change_file(path)) {
        auto staged = platform::stage_file(path, *bytes);
        Status committed = staged ? staged->commit() : Status(staged.error());
        if (committed) return {ok(), true};
        reason = committed.error().root_cause().message();
    }
    // The guest's work is not lost with the file: it goes beside it, under a new name.
    const std::string head = fmt::format("failed to write disk image back to {}: {}", path.string(), reason);
    auto kept = platform::write_kept_copy(path, *bytes);
    if (!kept) return failed(Error(fmt::format("{}; the changed image could not be kept either: {}", head,
                                               kept.error().to_string())));
    return failed(Error(fmt::format("{}; the changed image is kept as {}", head, kept->string())), true);
}

Status SpectrumPlus2A::write_back_disk() {
    if (!fdc.disk || !fdc.disk->dirty || !fdc.disk->writable || !disk_path) return ok();
    WriteBackOutcome written = write_image_back(*fdc.disk, *disk_path);
    // Kept beside the file, the changes are safe: they are not written again (and kept
    // again) at every later chance, only the changes made after them.
    if (written.saved) fdc.disk->dirty = false;
    return std::move(written.status);
}

void SpectrumPlus2A::release_disk(std::optional<spectrum::DiskImage> disk,
                                  const std::optional<std::filesystem::path>& path) {
    if (!disk || !disk->dirty) return;
    const std::string where = path ? path->string() : std::string("the disk restored from a savestate");
    if (!path) {
        logging::warn(kTarget, "disk: the changes on {} are lost (it has no file to go back to)", where);
        return;
    }
    if (!disk->writable) {
        logging::warn(kTarget, "disk: {} is write-protected; the changes made on it are lost", where);
        return;
    }
    if (WriteBackOutcome written = write_image_back(*disk, *path); !written.status) {
        logging::error(kTarget, "disk: the changes on {} did not reach it: {}", where,
                       written.status.error().to_string());
        return;
    }
    logging::info(kTarget, "disk: wrote the changed image back to {}", where);
}

template class ClassicMachine<SpectrumPlus2A>;
template class Classic128<SpectrumPlus2A>;

}  // namespace korvale::machines
