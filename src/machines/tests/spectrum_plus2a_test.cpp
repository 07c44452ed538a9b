// The +2A and +3: the real ROMs' start-up menu and +3 BASIC reading a disk, identity,
// 0x1FFD paging and the all-RAM configurations, the gate array's contention, the narrow
// port decoding and the floating bus latch, the drive's operations, savestates with a
// disk, and a changed disk written back to its file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"
#include "test_support/testdata.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "machines/tests/savestate_patch.hpp"
#include "machines/tests/keyboard.hpp"
#include "test_support/screen_text.hpp"
#include "platform/file.hpp"
#include "spectrum/disk_image.hpp"
#include "spectrum/tests/disk_builder.hpp"

namespace korvale::machines {
namespace {

using spectrum::DiskImage;
using spectrum::DiskKind;

std::unique_ptr<SpectrumPlus2A> blank(bool plus3) {
    std::vector<uint8_t> page(16384, 0);
    const std::array<std::span<const uint8_t>, 4> roms{page, page, page, page};
    auto m = SpectrumPlus2A::create(roms, plus3);
    EXPECT_TRUE(m);
    return m ? std::move(*m) : nullptr;
}

std::unique_ptr<SpectrumPlus2A> real(const std::filesystem::path& data, bool plus3) {
    auto m = SpectrumPlus2A::from_rom_folder(data / "roms", plus3);
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    return m ? std::move(*m) : nullptr;
}

std::string text(const SpectrumPlus2A& m) {
    const std::span<const uint8_t> font(m.memory.rom().data() + 3 * kBankSize + test_support::kRomFontAddress,
                                        test_support::kFontBytes);
    return test_support::screen_text_joined(m.screen(), font);
}

// A scratch folder of its own for each test.
std::filesystem::path scratch(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("korvale_plus2a_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path write_disk(const std::filesystem::path& path, const DiskImage& d, DiskKind kind) {
    auto bytes = spectrum::serialize_disk_image(d, kind);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().to_string());
    EXPECT_TRUE(platform::write_file_atomic(path, *bytes));
    return path;
}

DiskImage read_disk(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path);
    EXPECT_TRUE(bytes);
    auto d = spectrum::parse_disk_image(*bytes);
    EXPECT_TRUE(d) << (d ? "" : d.error().to_string());
    return d ? *d : DiskImage{};
}

void out(SpectrumPlus2A& m, uint16_t port, uint8_t v) { m.port_out(port, v, 0); }

TEST(BootPlus2A, BothModelsReachTheStartUpMenu) {
    KORVALE_REQUIRE_TESTDATA(data);
    for (bool plus3 : {false, true}) {
        auto m = real(data, plus3);
        ASSERT_TRUE(m);
        for (int i = 0; i < 200; ++i) m->run_frame_hooked();
        const std::string menu = text(*m);
        for (const char* item : {"Loader", "+3 BASIC", "Calculator", "48 BASIC"})
            EXPECT_NE(menu.find(item), std::string::npos) << plus3 << " " << item << "\n" << menu;
        EXPECT_NE(menu.find("Amstrad"), std::string::npos) << menu;
    }
}

// A blank disk in the +3's own format: 40 tracks of 9 sectors of 512 bytes, filled
// with 0xE5 (empty directory entries), the format record +3DOS reads in track 0 sector 1.
DiskImage blank_plus3_disk() {
    DiskImage d = spectrum::testing::plus3_disk(40, 1);
    for (auto& track : d.tracks)
        for (auto& sector : track) std::fill(sector.data.begin(), sector.data.end(), uint8_t(0xE5));
    const uint8_t spec[10] = {0x00, 0x00, 40, 9, 2, 1, 3, 2, 0x2A, 0x52};
    std::copy(std::begin(spec), std::end(spec), d.track(0, 0)->at(0).data.begin());
    return d;
}

TEST(BootPlus2A, Plus3BasicCatsAnInsertedDisk) {
    KORVALE_REQUIRE_TESTDATA(data);
    const std::filesystem::path dir = scratch("cat");
    auto m = real(data, true);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->insert_media(1, write_disk(dir / "blank.dsk", blank_plus3_disk(), DiskKind::Extended)));
    for (int i = 0; i < 200; ++i) m->run_frame_hooked();
    // Cursor down (CAPS SHIFT + 6) to +3 BASIC, ENTER; then C, A, T, ENTER.
    const testing::Key k6{4, 4}, kC{0, 3}, kT{2, 4};
    testing::type_chords(*m, {{testing::kCapsShift, k6}, {testing::kEnter}});
    for (int i = 0; i < 100; ++i) m->run_frame_hooked();
    testing::type_chords(*m, {{kC}, {testing::kA}, {kT}, {testing::kEnter}});
    for (int i = 0; i < 300; ++i) m->run_frame_hooked();
    const std::string screen = text(*m);
    for (const char* line : {"No files found", "173K free", "0 OK, 0:1"})
        EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;

    // SAVE "a": +3DOS writes the file through the controller; ejecting writes the
    // changed image back, and the file's directory entry is in it.
    const testing::Key kS{1, 1}, kV{0, 4}, kE{2, 2};
    const testing::Chord quote{testing::kSymbolShift, testing::kP};
    for (int i = 0; i < 50; ++i) m->run_frame_hooked();
    testing::type_chords(*m, {{testing::kEnter}});
    for (int i = 0; i < 50; ++i) m->run_frame_hooked();
    testing::type_chords(*m, {{kS}, {testing::kA}, {kV}, {kE}, {testing::kSpace}, quote, {testing::kA}, quote,
                              {testing::kEnter}});
    for (int i = 0; i < 300; ++i) m->run_frame_hooked();
    EXPECT_TRUE(m->fdc.disk->dirty);
    m->eject_media(1);
    const DiskImage back = read_disk(dir / "blank.dsk");
    const std::vector<uint8_t>& directory = back.track(1, 0)->at(0).data;
    EXPECT_EQ(std::string(directory.begin() + 1, directory.begin() + 12), "A          ") << text(*m);
    std::filesystem::remove_all(dir);
}

// +3 BASIC at the menu, then SAVE "a" typed letter by letter, then frames to let it work.
void plus3_basic_save(SpectrumPlus2A& m) {
    const testing::Key k6{4, 4}, kS{1, 1}, kV{0, 4}, kE{2, 2};
    const testing::Chord quote{testing::kSymbolShift, testing::kP};
    for (int i = 0; i < 200; ++i) m.run_frame_hooked();
    testing::type_chords(m, {{testing::kCapsShift, k6}, {testing::kEnter}});
    for (int i = 0; i < 100; ++i) m.run_frame_hooked();
    testing::type_chords(m, {{kS}, {testing::kA}, {kV}, {kE}, {testing::kSpace}, quote, {testing::kA}, quote,
                             {testing::kEnter}});
    for (int i = 0; i < 300; ++i) m.run_frame_hooked();
}

// A disk file the user may not change goes in write-protected: +3 BASIC's SAVE is told
// so, asking for the drive to turn the protection off is refused, and the file is the
// same, byte for byte and in its mode, after the disk has left the drive.
TEST(BootPlus2A, Plus3BasicSaveOnAReadOnlyDiskFileIsRefused) {
    KORVALE_REQUIRE_TESTDATA(data);
    const std::filesystem::path dir = scratch("readonly");
    const auto path = write_disk(dir / "ro.dsk", blank_plus3_disk(), DiskKind::Extended);
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    const auto before = platform::read_file(path);
    auto m = real(data, true);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->insert_media(1, path));
    m->set_disk_write_protect(false);
    EXPECT_FALSE(m->fdc.disk->writable);
    plus3_basic_save(*m);
    const std::string screen = text(*m);
    EXPECT_NE(screen.find("write protected"), std::string::npos) << screen;
    EXPECT_FALSE(m->fdc.disk->dirty);
    m->eject_media(1);
    m.reset();
    EXPECT_EQ(*platform::read_file(path), *before);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0444));
    std::filesystem::remove_all(dir);
}

// A changed disk goes back to its file once the controller has been quiet a while, with
// the disk still in the drive, so a process killed outright keeps what was saved.
TEST(BootPlus2A, ChangedDiskIsWrittenBackWhenTheDriveIsQuiet) {
    KORVALE_REQUIRE_TESTDATA(data);
    const std::filesystem::path dir = scratch("idle");
    const auto path = write_disk(dir / "w.dsk", blank_plus3_disk(), DiskKind::Extended);
    auto m = real(data, true);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->insert_media(1, path));
    plus3_basic_save(*m);
    for (uint32_t i = 0; i < SpectrumPlus2A::kDiskWriteBackIdleFrames + 60; ++i) m->run_frame_hooked();
    EXPECT_FALSE(m->fdc.disk->dirty);
    const DiskImage back = read_disk(path);
    const std::vector<uint8_t>& directory = back.track(1, 0)->at(0).data;
    EXPECT_EQ(std::string(directory.begin() + 1, directory.begin() + 12), "A          ") << text(*m);
    std::filesystem::remove_all(dir);
}

// A write-back that cannot reach the file (here the file was made read-only after the
// insert) keeps the changed image beside it and is the machine's failure, naming both:
// the guest's SAVE is not lost, and the run cannot end as a success.
TEST(BootPlus2A, AFailedWriteBackKeepsTheChangedImageBesideTheFile) {
    KORVALE_REQUIRE_TESTDATA(data);
    const std::filesystem::path dir = scratch("lost");
    const auto path = write_disk(dir / "w.dsk", blank_plus3_disk(), DiskKind::Extended);
    const auto before = platform::read_file(path);
    auto m = real(data, true);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->insert_media(1, path));
    EXPECT_FALSE(m->disk_write_back_failure());
    plus3_basic_save(*m);
    EXPECT_NE(text(*m).find("0 OK"), std::string::npos) << text(*m);
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    for (uint32_t i = 0; i < 2 * SpectrumPlus2A::kDiskWriteBackIdleFrames + 60; ++i) m->run_frame_hooked();

    const std::optional<Error> lost = m->disk_write_back_failure();
    ASSERT_TRUE(lost);
    const std::string prefix =
        fmt::format("failed to write disk image back to {}: it is read-only now; the changed image is kept as ",
                    path.string());
    ASSERT_TRUE(lost->to_string().starts_with(prefix)) << lost->to_string();
    const std::filesystem::path kept = lost->to_string().substr(prefix.size());
    EXPECT_EQ(kept.parent_path(), dir);
    EXPECT_TRUE(kept.filename().string().starts_with("w.kept-")) << kept;
    EXPECT_EQ(*platform::read_file(path), *before) << "the read-only file is not touched";
    const DiskImage back = read_disk(kept);
    const std::vector<uint8_t>& directory = back.track(1, 0)->at(0).data;
    EXPECT_EQ(std::string(directory.begin() + 1, directory.begin() + 12), "A          ");
    EXPECT_TRUE(m->write_back_disk()) << "kept, the changes are not written again";
    EXPECT_TRUE(m->disk_write_back_failure()) << "but the failure stays";
    m.reset();
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u) << "the file and one copy beside it";
    std::filesystem::remove_all(dir);
}

// The assembled program drives SEEK, SENSE INTERRUPT STATUS and READ DATA through the
// ports, polling the main status register, and finds the sector's bytes.
TEST(Plus3Fdc, AssembledProgramSeeksAndReads) {
    auto image = platform::read_file(std::filesystem::path(KORVALE_MACHINES_TEST_ROMS) / "fdc_plus3.rom");
    ASSERT_TRUE(image) << image.error().to_string();
    std::vector<uint8_t> page0(16384, 0), page(16384, 0);
    std::copy_n(image->begin(), std::min(image->size(), page0.size()), page0.begin());
    const std::array<std::span<const uint8_t>, 4> roms{page0, page, page, page};
    auto made = SpectrumPlus2A::create(roms, true);
    ASSERT_TRUE(made);
    auto& m = *made;
    const std::filesystem::path dir = scratch("fdc");
    DiskImage disk = spectrum::testing::plus3_disk(40, 1);
    ASSERT_TRUE(m->insert_media(1, write_disk(dir / "d.dsk", disk, DiskKind::Extended)));
    for (int i = 0; i < 20 && m->mem_read(0x8222) != 0xEF; ++i) m->run_frame_hooked();
    ASSERT_EQ(m->mem_read(0x8222), 0xEF) << "pc " << m->pc() << " phase " << int(m->fdc.phase) << " st " << int(m->mem_read(0x8200)) << " " << int(m->mem_read(0x8201)) << " moved " << int(m->mem_read(0x8220));
    ASSERT_EQ(m->mem_read(0x8223), 0xBE);
    EXPECT_EQ(m->mem_read(0x8220) | m->mem_read(0x8221) << 8, 512);
    const std::vector<uint8_t>& want = disk.track(2, 0)->at(2).data;
    EXPECT_EQ(m->read_memory(0x8000, 512), want);
    EXPECT_EQ(m->mem_read(0x8200), 0x20);  // seek end, drive 0
    EXPECT_EQ(m->mem_read(0x8201), 2);
    // ST0 0x40 (abnormal: the end of the cylinder at EOT), ST1 0x80, ST2 0, then C H R N
    // as the controller reports them.
    EXPECT_EQ(m->read_memory(0x8210, 7), (std::vector<uint8_t>{0x40, 0x80, 0x00, 2, 0, 3, 2}));
    std::filesystem::remove_all(dir);
}

TEST(Plus2A, Identity) {
    struct Case {
        bool plus3;
        MachineKind kind;
        const char* name;
        const char* id;
        uint8_t marker;
        std::vector<std::string> disks;
        size_t drives;
    };
    const Case cases[] = {
        {false, MachineKind::SpectrumPlus2A, "ZX Spectrum +2A", "plus2a", 4, {}, 0},
        {true, MachineKind::SpectrumPlus3, "ZX Spectrum +3", "plus3", 5, {"dsk", "edsk"}, 1},
    };
    for (const Case& c : cases) {
        auto m = blank(c.plus3);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kind(), c.kind);
        EXPECT_EQ(uint8_t(m->kind()), c.plus3 ? 4 : 3);
        EXPECT_EQ(m->name(), c.name);
        EXPECT_EQ(machine_id(m->kind()), c.id);
        EXPECT_EQ(savestate_marker(m->kind()), c.marker);
        EXPECT_EQ(m->disk_extensions(), c.disks);
        EXPECT_EQ(m->disk_status().size(), c.drives);
        EXPECT_EQ(m->snapshot_extensions(), (std::vector<std::string>{"sna", "z80"}));
        EXPECT_EQ(m->audio_sources(), (std::vector<std::string>{"mixed", "beeper", "ay"}));
        EXPECT_FLOAT_EQ(m->cpu_mhz(), 3.5f);
        EXPECT_EQ(m->frame_t_states(), 70'908u);
        EXPECT_EQ((*dev_view_json(*m, "overlays"))["machine"], c.id);
        // A state of one is refused by the other.
        auto other = blank(!c.plus3);
        auto state = m->save_state(false);
        ASSERT_TRUE(state);
        EXPECT_FALSE(other->load_state(*state));
        EXPECT_TRUE(m->load_state(*state));
    }
}

TEST(Plus2A, PagingAndSpecialConfigurations) {
    auto m = blank(true);
    for (size_t page = 0; page < 4; ++page) m->memory.rom()[page * kBankSize] = uint8_t(0xA0 + page);
    for (unsigned b = 0; b < 8; ++b) m->memory.bank(b)[0x100] = uint8_t(b);
    auto bank_at = [&](uint16_t a) { return m->mem_read(uint16_t(a + 0x100)); };

    // ROM page: 0x1FFD bit 2 high, 0x7FFD bit 4 low.
    const struct { uint8_t p1, p7, rom; } roms[] = {{0, 0, 0xA0}, {0, 0x10, 0xA1}, {4, 0, 0xA2}, {4, 0x10, 0xA3}};
    for (const auto& r : roms) {
        out(*m, 0x1FFD, r.p1);
        out(*m, 0x7FFD, r.p7);
        EXPECT_EQ(m->mem_read(0), r.rom);
    }
    const struct { uint8_t p1; uint8_t banks[4]; } special[] = {
        {0x01, {0, 1, 2, 3}}, {0x03, {4, 5, 6, 7}}, {0x05, {4, 5, 6, 3}}, {0x07, {4, 7, 6, 3}}};
    for (const auto& s : special) {
        out(*m, 0x1FFD, s.p1);
        for (unsigned slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(bank_at(uint16_t(slot * 0x4000)), s.banks[slot]) << int(s.p1) << " slot " << slot;
            EXPECT_EQ(m->mem_contended(uint16_t(slot * 0x4000)), s.banks[slot] >= 4);
        }
    }
    out(*m, 0x1FFD, 0x01);
    m->mem_write(0x0000, 0x5A);
    EXPECT_EQ(m->memory.bank(0)[0], 0x5A);
    out(*m, 0x1FFD, 0x00);
    m->mem_write(0x0000, 0x11);
    EXPECT_EQ(m->mem_read(0x0000), 0xA1);

    // Contention follows banks 4-7, not the odd ones.
    out(*m, 0x7FFD, 4);
    EXPECT_TRUE(m->mem_contended(0xC000));
    out(*m, 0x7FFD, 1);
    EXPECT_FALSE(m->mem_contended(0xC000));
    EXPECT_TRUE(m->mem_contended(0x4000));
    EXPECT_FALSE(m->mem_contended(0x8000));

    // Narrow decoding: 0x7FFD needs A14 and not A15 nor A1; 0x1FFD A12 alone of the top four.
    out(*m, 0x3FFD, 0x03);  // the controller's data port, not the paging latch
    EXPECT_EQ(m->memory.port_7ffd(), 1);
    EXPECT_EQ(m->memory.port_1ffd(), 0);
    out(*m, 0x5FFD, 0x03);  // (port & 0xC002) == 0x4000
    EXPECT_EQ(m->memory.port_7ffd(), 3);

    // The lock freezes both latches, but the +3's motor still follows 0x1FFD.
    out(*m, 0x7FFD, 0x20);
    out(*m, 0x7FFD, 0x07);
    out(*m, 0x1FFD, 0x0D);
    EXPECT_EQ(m->memory.port_7ffd(), 0x20);
    EXPECT_EQ(m->memory.port_1ffd(), 0);
    EXPECT_TRUE(m->fdc.motor);
    EXPECT_TRUE(m->disk_status()[0].motor);
    EXPECT_EQ(m->port_written(0x1FFD), 0);
    EXPECT_EQ(m->port_written(0x7FFD), 0x20);
    m->hard_reset();
    EXPECT_FALSE(m->memory.paging_locked());
    out(*m, 0x1FFD, 0x01);
    EXPECT_EQ(m->memory.port_1ffd(), 1);
}

// A version 3 Z80 file of the +2A/+3 (hardware `hw`), uncompressed, each bank b filled
// with 0x60 + b, with AY register r holding 0xF0 | r.
std::vector<uint8_t> plus3_z80(uint8_t hw, uint8_t port_7ffd, uint8_t port_1ffd) {
    std::vector<uint8_t> z80(87, 0);
    z80[8] = 0x00, z80[9] = 0x90;  // SP
    z80[30] = 55;
    z80[32] = 0x78, z80[33] = 0x56;  // PC
    z80[34] = hw;
    z80[35] = port_7ffd;
    z80[38] = 7;
    for (uint8_t i = 0; i < 16; ++i) z80[39 + i] = uint8_t(0xF0 | i);
    z80[86] = port_1ffd;
    for (uint8_t b = 0; b < 8; ++b) {
        for (uint8_t v : {uint8_t(0xFF), uint8_t(0xFF), uint8_t(b + 3)}) z80.push_back(v);
        z80.resize(z80.size() + kBankSize, uint8_t(0x60 + b));
    }
    return z80;
}

TEST(Plus2A, LoadsItsOwnZ80SnapshotsWhichOtherModelsRefuse) {
    for (bool plus3 : {false, true}) {
        auto m = blank(plus3);
        m->memory.write_7ffd(0x20);  // locked: the snapshot sets the paging all the same
        // The all-RAM mode with banks 4, 7, 6, 3 and the lock set in 0x7FFD.
        ASSERT_TRUE(m->load_program_bytes("z80", plus3_z80(plus3 ? 7 : 13, 0x21, 0x07)));
        EXPECT_EQ(m->memory.port_1ffd(), 0x07);
        EXPECT_EQ(m->memory.port_7ffd(), 0x21);
        EXPECT_TRUE(m->memory.paging_locked());
        EXPECT_EQ(m->mem(0x0000), 0x64);
        EXPECT_EQ(m->mem(0x4000), 0x67);
        EXPECT_EQ(m->mem(0xC000), 0x63);
        EXPECT_EQ(m->pc(), 0x5678);
        EXPECT_EQ(m->registers().sp, 0x9000);
        EXPECT_EQ(m->ay.selected_reg, 7);
        EXPECT_EQ(m->ay.regs[7], 0xF7);
        // Normal mode, 48 BASIC (0x1FFD bit 2 with 0x7FFD bit 4).
        ASSERT_TRUE(m->load_program_bytes("z80", plus3_z80(8, 0x10, 0x04)));
        EXPECT_EQ(m->memory.rom_page(), 3);
        EXPECT_EQ(m->mem(0xC000), 0x60);
    }
    const std::vector<uint8_t> rom(16384, 0);
    auto m128 = Spectrum128K::create(rom, rom);
    ASSERT_TRUE(m128);
    auto m48 = Spectrum48K::create(rom);
    ASSERT_TRUE(m48);
    const std::string plus3 = "Z80 snapshot taken on a ZX Spectrum +3 (hw=7); run it with --machine plus3";
    EXPECT_EQ((*m128)->load_program_bytes("z80", plus3_z80(7, 0, 4)).error().to_string(), plus3);
    EXPECT_EQ((*m48)->load_program_bytes("z80", plus3_z80(7, 0, 4)).error().to_string(), plus3);
    EXPECT_EQ((*m128)->load_program_bytes("z80", plus3_z80(13, 0, 4)).error().to_string(),
              "Z80 snapshot taken on a ZX Spectrum +2A (hw=13); run it with --machine plus2a");
    // The 128K family's own variants load on the 128K.
    for (uint8_t hw : {6, 12}) {
        ASSERT_TRUE((*m128)->load_program_bytes("z80", plus3_z80(hw, 0x03, 0))) << int(hw);
        EXPECT_EQ((*m128)->mem(0xC000), 0x63);
    }
    EXPECT_EQ((*m48)->load_program_bytes("z80", plus3_z80(12, 0, 0)).error().to_string(),
              "Z80 snapshot taken on a ZX Spectrum +2 (hw=12); run it with --machine 128k");
}

TEST(Plus2A, ContentionPortsAndFloatingBus) {
    auto m = blank(false);
    // Memory cycles in contended banks wait by the gate array's pattern, checked once.
    const uint32_t line = 64 * 228;
    const uint8_t pattern[8] = {1, 0, 7, 6, 5, 4, 3, 2};
    for (uint32_t p = 64; p < 72; ++p) {
        const uint32_t word = z80::cycle_word(z80::CycleKind::MemoryRead, 0x4000);
        EXPECT_EQ(m->contention(word, 3, line + p, 0), pattern[p & 7]) << p;
        EXPECT_EQ(m->contention(z80::cycle_word(z80::CycleKind::MemoryRead, 0x8000), 3, line + p, 0), 0u);
        // Port and internal cycles are never contended, not even with a contended high byte.
        for (auto kind : {z80::CycleKind::PortRead, z80::CycleKind::PortWrite, z80::CycleKind::Internal})
            EXPECT_EQ(m->contention(z80::cycle_word(kind, 0x40FE), 4, line + p, 0), 0u);
    }
    EXPECT_EQ(m->contention(z80::cycle_word(z80::CycleKind::OpcodeFetch, 0x4000), 4, line + 63, 0), 0u);
    EXPECT_EQ(m->contention(z80::cycle_word(z80::CycleKind::OpcodeFetch, 0x4000), 4, line + 192, 0), 0u);
    EXPECT_EQ(m->contention(z80::cycle_word(z80::CycleKind::OpcodeFetch, 0x4000), 4, 256 * 228 + 70, 0), 0u);

    // The floating bus: the ULA's fetch with bit 0 set, else the last contended access.
    m->memory.bank(5)[0] = 0x40;       // first bitmap byte of line 0
    m->memory.bank(5)[0x1800] = 0x38;  // its attribute
    EXPECT_EQ(m->port_in(0x0FFD, line + 64), 0x41);
    EXPECT_EQ(m->port_in(0x0FFD, line + 65), 0x39);
    SpectrumPlus2A::Bus bus{*m, 0};
    bus.write_memory(0x4123, 0x86);
    EXPECT_EQ(m->bus_latch, 0x86);
    bus.write_memory(0x8000, 0x11);  // bank 2: not contended, the latch stays
    EXPECT_EQ(m->bus_latch, 0x86);
    EXPECT_EQ(m->port_in(0x0FFD, 100), 0x86);
    EXPECT_EQ(m->port_in(0x0FFD, line + 68), 0x86);
    EXPECT_EQ(m->port_in(0x00FF, line + 64), 0xFF);
    // On the +2A the controller's ports read as 0xFF; writes still reach it.
    EXPECT_EQ(m->port_in(0x2FFD, 100), 0xFF);
    EXPECT_EQ(m->port_in(0x3FFD, 100), 0xFF);
    out(*m, 0x3FFD, 0x04);  // SENSE DRIVE STATUS begins
    EXPECT_EQ(m->fdc.phase, spectrum::FdcPhase::Command);
    // Locked paging: the floating bus reads 0xFF.
    out(*m, 0x7FFD, 0x20);
    EXPECT_EQ(m->port_in(0x0FFD, 100), 0xFF);
    // No ULA+ ports.
    out(*m, 0xBF3B, 0x40);
    out(*m, 0xFF3B, 0x01);
    EXPECT_EQ(m->port_in(0xFF3B, 100), 0xFF);
}

TEST(Plus3Drive, InsertEjectFlipProtect) {
    const std::filesystem::path dir = scratch("drive");
    const auto two = write_disk(dir / "two.dsk", spectrum::testing::plus3_disk(40, 2), DiskKind::Standard);
    const auto one = write_disk(dir / "one.dsk", spectrum::testing::plus3_disk(40, 1), DiskKind::Extended);
    ASSERT_TRUE(platform::write_file_atomic(dir / "bad.dsk", std::vector<uint8_t>(7, 0)));

    // Through Machine, as the frame loop reaches the drive.
    auto p2a = blank(false);
    auto r = static_cast<Machine&>(*p2a).insert_media(1, two);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Spectrum +2A has no floppy drive");
    EXPECT_TRUE(static_cast<Machine&>(*p2a).disk_status().empty());

    auto m = blank(true);
    Machine& machine = *m;
    r = machine.insert_media(2, two);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "unsupported media slot for ZX Spectrum +3");
    r = machine.insert_media(1, dir / "missing.dsk");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("failed to read disk image: ", 0), 0u) << r.error().to_string();
    r = machine.insert_media(1, dir / "bad.dsk");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("unrecognised disk image format"), std::string::npos);
    EXPECT_EQ(machine.disk_status()[0].sides, 0);

    machine.set_disk_write_protect(true);  // no disk: nothing
    ASSERT_TRUE(machine.insert_media(1, one));
    EXPECT_TRUE(m->fdc.disk->writable);
    EXPECT_FALSE(machine.flip_disk());
    ASSERT_TRUE(machine.insert_media(1, two));
    EXPECT_EQ(machine.disk_status()[0].sides, 2);
    EXPECT_TRUE(machine.flip_disk());
    EXPECT_EQ(machine.disk_status()[0].side, 'B');
    EXPECT_TRUE(machine.flip_disk());
    EXPECT_EQ(machine.disk_status()[0].side, 'A');
    EXPECT_TRUE(machine.flip_disk());
    machine.eject_media(1);
    EXPECT_EQ(machine.disk_status()[0].sides, 0);
    ASSERT_TRUE(machine.insert_media(1, two));
    EXPECT_EQ(machine.disk_status()[0].side, 'A');
    // A hard reset keeps the disk, its side and protection.
    machine.flip_disk();
    machine.set_disk_write_protect(true);
    m->hard_reset();
    EXPECT_EQ(machine.disk_status()[0].side, 'B');
    EXPECT_FALSE(m->fdc.disk->writable);
    std::filesystem::remove_all(dir);
}

TEST(Plus3Drive, SavestateWithAFlippedProtectedDisk) {
    auto m = blank(true);
    const std::filesystem::path dir = scratch("state");
    ASSERT_TRUE(m->insert_media(1, write_disk(dir / "d.dsk", spectrum::testing::plus3_disk(40, 2), DiskKind::Extended)));
    m->fdc.disk->track(3, 1)->at(4).data[10] = 0x77;  // as a WRITE DATA would
    ASSERT_TRUE(m->flip_disk());
    m->set_disk_write_protect(true);
    m->fdc.pcn[0] = 3;
    m->bus_latch = 0x5C;
    out(*m, 0x1FFD, 0x0C);
    auto state = m->save_state(true);
    ASSERT_TRUE(state) << state.error().to_string();

    auto n = blank(true);
    ASSERT_TRUE(n->load_state(*state));
    ASSERT_TRUE(n->fdc.disk);
    const spectrum::DriveStatus s = n->disk_status()[0];
    EXPECT_EQ(s.side, 'B');
    EXPECT_TRUE(s.motor);
    EXPECT_EQ(s.sides, 2);
    EXPECT_FALSE(n->fdc.disk->writable);
    EXPECT_EQ(n->fdc.disk->track(3, 1)->at(4).data[10], 0x77);
    EXPECT_EQ(n->fdc.disk->tracks, m->fdc.disk->tracks);
    EXPECT_EQ(n->fdc.pcn[0], 3);
    EXPECT_EQ(n->bus_latch, 0x5C);
    EXPECT_EQ(n->memory.port_1ffd(), 0x0C);
    auto again = n->save_state(true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *state);

    // A truncated payload changes nothing.
    auto plain = m->save_state(false);
    ASSERT_TRUE(plain);
    std::vector<uint8_t> cut(plain->begin(), plain->end() - 3);
    EXPECT_FALSE(n->load_state(cut));
    EXPECT_EQ(n->disk_status()[0].side, 'B');
    std::filesystem::remove_all(dir);
}

// A disk the program changed goes back to its file when it leaves the drive, unless
// write-protected.
TEST(Plus3Drive, ChangedDiskIsWrittenBackOnEjectAndOnDrop) {
    const std::filesystem::path dir = scratch("writeback");
    for (DiskKind kind : {DiskKind::Standard, DiskKind::Extended}) {
        const auto path = write_disk(dir / "w.dsk", spectrum::testing::plus3_disk(40, 1), kind);
        auto m = blank(true);
        ASSERT_TRUE(m->insert_media(1, path));
        m->fdc.disk->track(1, 0)->at(0).data[0] = 0x42;
        m->fdc.disk->dirty = true;
        m->eject_media(1);
        EXPECT_EQ(read_disk(path).track(1, 0)->at(0).data[0], 0x42);
        auto bytes = platform::read_file(path);
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), kind == DiskKind::Standard ? "MV - CPC" : "EXTENDED");

        // Dropping the machine writes it back too.
        ASSERT_TRUE(m->insert_media(1, path));
        m->fdc.disk->track(2, 0)->at(1).data[3] = 0x43;
        m->fdc.disk->dirty = true;
        m.reset();
        EXPECT_EQ(read_disk(path).track(2, 0)->at(1).data[3], 0x43);
    }
    // Never a write-protected disk, nor an unchanged one.
    const auto path = write_disk(dir / "p.dsk", spectrum::testing::plus3_disk(40, 1), DiskKind::Extended);
    const auto before = platform::read_file(path);
    auto m = blank(true);
    ASSERT_TRUE(m->insert_media(1, path));
    m->fdc.disk->track(1, 0)->at(0).data[0] = 0x99;
    m->fdc.disk->dirty = true;
    m->set_disk_write_protect(true);
    m->eject_media(1);
    EXPECT_EQ(*platform::read_file(path), *before);
    ASSERT_TRUE(m->insert_media(1, path));
    std::filesystem::remove(path);
    m->eject_media(1);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvale::machines

namespace korvale::machines {
namespace {

// A restored AY whose output timing no host rate gives would make a frame's work unbounded.
TEST(Plus2A, SavestateWithAnImpossibleAyTimingIsRefused) {
    auto m = blank(false);
    m->run_frame_hooked();
    auto saved = m->save_state(false);
    ASSERT_TRUE(saved) << saved.error().to_string();
    const std::vector<uint8_t> bad = testing::with_f64_replaced(*saved, m->ay.threshold, 0.0);
    const Status refused = m->load_state(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("AY output timing out of range"), std::string::npos)
        << refused.error().to_string();
    EXPECT_EQ(*m->save_state(false), *saved);  // the machine is as it was
}

}  // namespace
}  // namespace korvale::machines
