// The 48K: its memory map, the ULA+ ports, savestates, and a BASIC tape loaded by the
// real ROMs through the trap and in real time through the EAR input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/testdata.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/tests/keyboard.hpp"
#include "test_support/screen_text.hpp"

namespace korvale::machines {
namespace {

// Tests a 48K Spectrum in two settings: a blank machine whose ROM is all zeros, and one booted
// from a real ROM image. The blank-machine tests set registers, RAM or ports directly and check
// what comes back. The tape tests need a fixed order: boot, insert the tape, choose the mode, type
// the load command, then run frames until the program stores its marker byte. Real-time loads are
// also repeated from a savestate and with per-step watching, and must end in an identical machine.
// Tests that need a real ROM skip when none is found.
std::unique_ptr<Spectrum48K> blank_48k() {
    std::vector<uint8_t> rom(16384, 0x00);
    auto m = Spectrum48K::create(rom);
    EXPECT_TRUE(m);
    return std::move(*m);
}

TEST(Spectrum48K, MemoryFillsTheAddressSpaceAboveTheRom) {
    auto m = blank_48k();
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    m->write_memory(0x9000, bytes);
    EXPECT_EQ(m->read_memory(0x9000, 4), bytes) << "RAM above 0x7FFF";
    m->write_memory(0x1234, bytes);
    EXPECT_EQ(m->read_memory(0x1234, 1)[0], 0) << "ROM";
    // Bytes 1 and 2 land at 0xFFFE and 0xFFFF; 3 and 4 fall on 0x0000 and 0x0001, where writes are
    // ignored, so the read-back ends in the blank ROM's zeros.
    m->write_memory(0xFFFE, bytes);
    EXPECT_EQ(m->read_memory(0xFFFE, 4), (std::vector<uint8_t>{1, 2, 0, 0})) << "wraps into the ROM";
    EXPECT_TRUE(Spectrum48K::mem_contended(0x4000));
    EXPECT_FALSE(Spectrum48K::mem_contended(0x8000));
    EXPECT_EQ(m->name(), "ZX Spectrum 48K");
    EXPECT_EQ(m->kind(), MachineKind::Spectrum48K);
    EXPECT_EQ(m->tape_mode(), TapeMode::Trap);
    EXPECT_EQ(m->queued_tape_blocks(), 0u);
    EXPECT_FALSE(m->tape_progress());
}

TEST(Spectrum48K, UlaPlusPortsAndReset) {
    auto m = blank_48k();
    // 0xBF3B selects a register and 0xFF3B carries its data. The top two bits of the selection are
    // the group: 0x05 is group 0, palette entry 5; 0x40 is group 1, the mode, whose data bit 0
    // turns ULA+ on; 0x80 is group 2, which reads as 0xFF.
    m->port_out(0xBF3B, 0x05, 0);
    m->port_out(0xFF3B, 0x1C, 0);  // palette entry 5
    m->port_out(0xBF3B, 0x40, 0);
    m->port_out(0xFF3B, 0x01, 0);
    EXPECT_TRUE(m->ulaplus.enabled);
    EXPECT_EQ(m->port_in(0xFF3B, 0), 1);
    m->port_out(0xBF3B, 0x05, 0);
    EXPECT_EQ(m->port_in(0xFF3B, 0), 0x1C);
    m->port_out(0xBF3B, 0x80, 0);
    EXPECT_EQ(m->port_in(0xFF3B, 0), 0xFF);
    m->port_out(0xFF3B, 0x00, 0);  // group 2 changes nothing
    EXPECT_TRUE(m->ulaplus.enabled);
    EXPECT_EQ(m->port_in(0xBF3B, 0), 0xFF) << "not decoded: the idle floating bus";

    // The selected register is still 0x80 and the mode still on here, so both checks see the reset
    // act. The palette is meant to survive it.
    m->hard_reset();
    EXPECT_FALSE(m->ulaplus.enabled);
    EXPECT_EQ(m->ulaplus_register, 0);
    EXPECT_EQ(m->ulaplus.palette[5], 0x1C);
}

TEST(Spectrum48K, SavestateRoundTripAndRefusals) {
    auto m = blank_48k();
    // ram starts at address 0x4000, so index 0x5000 is address 0x9000.
    m->ram[0x5000] = 0x77;
    m->ulaplus.palette[3] = 9;
    m->ulaplus.enabled = true;
    // The fields are data, flag and checksum, the checksum being the XOR of the flag and the data:
    // 0xFF ^ 1 ^ 2 = 0xFC.
    m->deck.blocks.push_back(spectrum::TapBlock{{1, 2}, 0xFF, 0xFC});
    m->deck.elapsed_t_states = 123'456'789;
    m->deck.name = "x.tap";
    m->deck.path = "/tmp/x.tap";
    m->deck.mode = TapeMode::Edge;
    auto state = m->save_state(true);
    ASSERT_TRUE(state) << state.error().to_string();

    auto other = blank_48k();
    ASSERT_TRUE(other->load_state(*state));
    EXPECT_EQ(other->ram[0x5000], 0x77);
    EXPECT_EQ(other->ulaplus.palette[3], 9);
    EXPECT_TRUE(other->ulaplus.enabled);
    EXPECT_EQ(other->deck.blocks.size(), 1u);
    EXPECT_EQ(other->deck.elapsed_t_states, 123'456'789u);
    EXPECT_EQ(other->deck.name, "x.tap");
    EXPECT_EQ(other->deck.path, std::filesystem::path("/tmp/x.tap"));
    EXPECT_EQ(other->deck.mode, TapeMode::Edge);
    // Saving the restored machine again and comparing the bytes also covers saved fields that have
    // no check of their own above.
    auto again = other->save_state(false);
    auto plain = m->save_state(false);
    ASSERT_TRUE(again && plain);
    EXPECT_EQ(*again, *plain);

    // A payload cut anywhere leaves the machine as it was.
    auto fresh = blank_48k();
    auto sixteen = Spectrum16K::create(std::vector<uint8_t>(16384, 0));
    ASSERT_TRUE(sixteen);
    auto s16 = (*sixteen)->save_state(false);
    ASSERT_TRUE(s16);
    EXPECT_FALSE(fresh->load_state(*s16)) << "a 16K savestate";
    EXPECT_FALSE((*sixteen)->load_state(*plain)) << "a 48K savestate on the 16K";
    EXPECT_EQ(fresh->ram[0x5000], 0);
}

TEST(Spectrum48K, TrapRunsInTheFrameAfterTheBreakpointCheck) {
    auto m = blank_48k();
    m->deck.blocks.push_back(spectrum::TapBlock{{5}, 0xFF, 0xFA});
    m->set_register(0, kLdStartAddress);
    // Blank RAM at 0x9000 holds two zeros, which is where the return address comes from.
    m->set_register(1, 0x9000);  // SP: the return address 0x0000
    // DE is the number of bytes wanted and matches the one-byte block; IX is where they go.
    m->set_register(4, 1);       // DE
    m->set_register(6, 0x8000);  // IX
    m->set_register(8, 0xFF01);  // A' = 0xFF, carry set: LOAD, as LD-BYTES leaves them at LD-START
    ASSERT_TRUE(m->add_breakpoint(debugger::pc_spec(kLdStartAddress)));
    m->set_breakpoints_armed(true);
    m->run_frame_hooked();
    EXPECT_TRUE(debugger::is_hit(m->take_break_hit()));
    EXPECT_EQ(m->pc(), kLdStartAddress);
    EXPECT_EQ(m->queued_tape_blocks(), 1u) << "stopped before the trap";

    m->set_breakpoints_armed(false);
    m->step();
    EXPECT_EQ(m->queued_tape_blocks(), 1u) << "a single step runs no trap";
    // The step ran the blank ROM's 0x00, a NOP, and moved PC on, so PC must be put back for the
    // trap to be reached.
    m->set_register(0, kLdStartAddress);
    m->run_frame_hooked();
    EXPECT_EQ(m->queued_tape_blocks(), 0u);
    // Index 0x4000 is address 0x8000, the IX set above. One byte loaded moves IX on by one and
    // takes DE from 1 to 0.
    EXPECT_EQ(m->ram[0x4000], 5);
    EXPECT_EQ(m->registers().ix, 0x8001);
    EXPECT_EQ(m->registers().de, 0);
}

// ---- real ROMs and a BASIC tape

std::filesystem::path marker_tape() { return std::filesystem::path(KORVALE_MACHINES_TEST_TAPES) / "marker.tap"; }

// Reads the display as text by matching it against the font in the machine's own ROM. The display
// file is at the very start of ram, so ram is passed without an offset.
std::string screen(const Spectrum48K& m) {
    const std::span<const uint8_t> font(&m.rom[test_support::kRomFontAddress], test_support::kFontBytes);
    return test_support::screen_text_joined(m.ram, font);
}

// Returns null when the ROM cannot be loaded, so callers assert on the result first. The 150
// frames, about three seconds, let the ROM finish its start-up before any key is typed.
std::unique_ptr<Spectrum48K> booted(const std::filesystem::path& rom) {
    auto m = Spectrum48K::from_rom_file(rom);
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    if (!m) return nullptr;
    for (int i = 0; i < 150; ++i) (*m)->run_frame_hooked();
    return std::move(*m);
}

// Runs until the program's marker is in memory, at most `frames` frames; the frames used.
int run_until_marker(Machine& m, int frames) {
    for (int i = 0; i < frames; ++i) {
        // Checked before each frame, so 0 means the marker was already there, and a marker stored
        // during the last allowed frame still gives -1. Address 30000 lies below 0x8000, so this
        // works on the 16K too.
        if (m.read_memory(30000, 1)[0] == 42) return i;
        m.run_frame_hooked();
    }
    return -1;
}

// Types LOAD "" in the way the ROM's editor takes it.
void type_load(Machine& m, const std::filesystem::path& rom) {
    // The choice goes by file name alone.
    if (rom.filename() == "opense.rom") testing::type_load_spelled(m);
    else testing::type_load_quote_quote(m);
}

// The order matters: the watcher test takes only the first entry, which is 48.rom whenever the
// test data folder is present.
std::vector<std::filesystem::path> roms() {
    std::vector<std::filesystem::path> out;
    if (auto data = korvale::test_support::testdata_dir()) out.push_back(*data / "roms" / "48.rom");
    if (std::filesystem::exists("/usr/share/spectrum-roms/opense.rom"))
        out.push_back("/usr/share/spectrum-roms/opense.rom");
    return out;
}

TEST(Spectrum48KTape, BasicProgramLoadsThroughTheTrap) {
    const auto list = roms();
    if (list.empty()) GTEST_SKIP() << "no ROM image";
    for (const auto& rom : list) {
        auto m = booted(rom);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->insert_tape(marker_tape()));
        EXPECT_EQ(m->queued_tape_blocks(), 2u);
        type_load(*m, rom);
        EXPECT_GE(run_until_marker(*m, 100), 0) << rom << "\n" << screen(*m);
        // The marker can be seen before the text is on screen, so the program gets some more
        // frames to print.
        for (int i = 0; i < 20; ++i) m->run_frame_hooked();
        EXPECT_NE(screen(*m).find("TAPE PROGRAM RAN"), std::string::npos) << rom << "\n" << screen(*m);
        EXPECT_EQ(m->queued_tape_blocks(), 0u);
    }
}

TEST(Spectrum48KTape, BasicProgramLoadsInRealTimeAndThroughASavestate) {
    const auto list = roms();
    if (list.empty()) GTEST_SKIP() << "no ROM image";
    for (const auto& rom : list) {
        auto m = booted(rom);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->insert_tape(marker_tape()));
        // Set before typing, or the trap would take the blocks as soon as the ROM starts loading.
        // The tape starts only after the command is typed, so that the ROM is listening when the
        // pilot begins.
        m->set_tape_mode(TapeMode::Edge);
        type_load(*m, rom);
        m->set_tape_playing(true);
        // Halfway through the header's pilot tone.
        for (int i = 0; i < 120; ++i) m->run_frame_hooked();
        // A standard header pilot is 8063 pulses of 2168 T-states, about 17.5 million, or 250
        // frames of 69,888; 120 frames is near its middle. The tape position and the ROM's own
        // loop must both survive the save.
        auto state = m->save_state(true);
        ASSERT_TRUE(state) << state.error().to_string();

        // Counted from the moment of the save, so the restored machine can be held to exactly the
        // same number.
        const int frames = run_until_marker(*m, 1500);
        ASSERT_GE(frames, 0) << rom << "\n" << screen(*m);
        EXPECT_EQ(m->queued_tape_blocks(), 0u) << "the queue follows the tape the edges played";
        for (int i = 0; i < 20; ++i) m->run_frame_hooked();
        EXPECT_NE(screen(*m).find("TAPE PROGRAM RAN"), std::string::npos) << rom << "\n" << screen(*m);
        auto progress = m->tape_progress();
        ASSERT_TRUE(progress);
        EXPECT_GT(progress->fraction_played, 0.99f);

        // Neither booted nor given a tape: beyond the ROM, what it needs to finish the load has to
        // come from the savestate.
        auto restored = Spectrum48K::from_rom_file(rom);
        ASSERT_TRUE(restored);
        ASSERT_TRUE((*restored)->load_state(*state));
        EXPECT_EQ(run_until_marker(**restored, 1500), frames) << rom << ": the restored load runs the same course";
        for (int i = 0; i < 20; ++i) (*restored)->run_frame_hooked();
        // Both machines have now run the same number of frames since the save, so their RAM can be
        // compared whole.
        EXPECT_EQ((*restored)->ram, m->ram) << rom;
    }
}

// A frame run takes the steps between its events (INT, the frame's end, a tape edge) in
// bulk unless something must look after every step; the history ring is such a watcher.
// Both ways must give the same machine, edge for edge, through a real-time load.
TEST(Spectrum48KTape, RealTimeLoadRunsTheSameWithAWatcherAfterEveryStep) {
    const auto list = roms();
    if (list.empty()) GTEST_SKIP() << "no ROM image";
    const std::filesystem::path rom = list.front();
    std::unique_ptr<Spectrum48K> bulk = booted(rom), watched = booted(rom);
    ASSERT_TRUE(bulk && watched);
    watched->set_history_enabled(true);
    for (Spectrum48K* m : {bulk.get(), watched.get()}) {
        ASSERT_TRUE(m->insert_tape(marker_tape()));
        m->set_tape_mode(TapeMode::Edge);
        type_load(*m, rom);
        m->set_tape_playing(true);
    }
    for (int frame = 0; frame < 400; ++frame) {
        bulk->run_frame_hooked();
        watched->run_frame_hooked();
        // Comparing after each frame stops the test at the first one where the two runs part,
        // rather than only showing a difference at the end.
        ASSERT_EQ(bulk->bus_clock, watched->bus_clock) << "frame " << frame;
        ASSERT_EQ(bulk->ula.ear_in, watched->ula.ear_in) << "frame " << frame;
    }
    EXPECT_EQ(*bulk->save_state(false), *watched->save_state(false));
    EXPECT_EQ(bulk->framebuffer().size(), watched->framebuffer().size());
    EXPECT_TRUE(std::ranges::equal(bulk->framebuffer(), watched->framebuffer()));
}

TEST(Spectrum16KTape, QueuesTapesBehindEachOtherForTheTrap) {
    KORVALE_REQUIRE_TESTDATA(data);
    // The 16K runs the same ROM image as the 48K.
    auto m = Spectrum16K::from_rom_file(data / "roms" / "48.rom");
    ASSERT_TRUE(m);
    for (int i = 0; i < 150; ++i) (*m)->run_frame_hooked();
    ASSERT_TRUE((*m)->insert_tape(marker_tape()));
    ASSERT_TRUE((*m)->insert_tape(marker_tape()));
    // A second insert adds to the queue instead of replacing it: two tapes of two blocks make
    // four, and one LOAD takes the first tape's pair.
    EXPECT_EQ((*m)->queued_tape_blocks(), 4u);
    testing::type_load_quote_quote(**m);
    EXPECT_GE(run_until_marker(**m, 100), 0);
    EXPECT_EQ((*m)->queued_tape_blocks(), 2u);
    // The 16K reports no tape mode at all, where a new 48K reports Trap.
    EXPECT_FALSE((*m)->tape_mode());
    EXPECT_FALSE((*m)->tape_progress());
}

}  // namespace
}  // namespace korvale::machines
