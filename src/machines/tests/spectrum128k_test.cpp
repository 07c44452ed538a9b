// The 128K: paging, the shadow screen, the AY ports, timing and contention measured by
// test programs; snapshots into the right banks; savestates; the real ROMs' menu and 48
// BASIC; the trap only under a ROM with the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/tests/savestate_patch.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/tests/keyboard.hpp"
#include "test_support/screen_text.hpp"
#include "platform/file.hpp"

namespace korvale::machines {
namespace {

// A 128K on the assembled program as ROM page 0 (padded to 16 KiB) and a blank page 1,
// or a blank pair when `name` is empty.
std::unique_ptr<Spectrum128K> program_128k(const char* name) {
    std::vector<uint8_t> rom0(16384, 0), rom1(16384, 0);
    if (*name) {
        auto image = platform::read_file(std::filesystem::path(KORVALE_MACHINES_TEST_ROMS) / name);
        EXPECT_TRUE(image) << (image ? "" : image.error().to_string());
        if (!image) return nullptr;
        std::copy_n(image->begin(), std::min(image->size(), rom0.size()), rom0.begin());
    }
    auto m = Spectrum128K::create(rom0, rom1);
    EXPECT_TRUE(m);
    return m ? std::move(*m) : nullptr;
}

// Runs one instruction placed at 0x8000 (bank 2) starting at frame T-state t; its T-states.
uint32_t timed(Spectrum128K& m, std::initializer_list<uint8_t> code, uint32_t t) {
    uint16_t a = 0x8000;
    for (uint8_t b : code) m.mem_write(a++, b);
    m.set_register(0, 0x8000);
    m.bus_clock = t;
    return m.step();
}

std::unique_ptr<Spectrum128K> real_128k(const std::filesystem::path& data) {
    auto m = Spectrum128K::from_rom_folder(data / "roms");
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    return m ? std::move(*m) : nullptr;
}

std::string text_with_48_font(const Spectrum128K& m) {
    const std::span<const uint8_t> font(&m.memory.rom()[kBankSize + test_support::kRomFontAddress], test_support::kFontBytes);
    return test_support::screen_text_joined(m.screen(), font);
}

TEST(Boot128K, MenuThen48Basic) {
    KORVALE_REQUIRE_TESTDATA(data);
    auto m = real_128k(data);
    ASSERT_TRUE(m);
    for (int i = 0; i < 150; ++i) m->run_frame_hooked();
    const std::string menu = text_with_48_font(*m);
    for (const char* item : {"Tape Loader", "128 BASIC", "Calculator", "48 BASIC", "\u00A9 1986 Sinclair Research Ltd"})
        EXPECT_NE(menu.find(item), std::string::npos) << item << "\n" << menu;
    EXPECT_EQ(m->memory.port_7ffd() & 0x20, 0);

    // Three times cursor down (CAPS SHIFT + 6) to 48 BASIC, then ENTER.
    const testing::Key k6{4, 4};
    testing::type_chords(*m, {{testing::kCapsShift, k6}, {testing::kCapsShift, k6}, {testing::kCapsShift, k6},
                              {testing::kEnter}});
    for (int i = 0; i < 150; ++i) m->run_frame_hooked();
    const std::string basic = text_with_48_font(*m);
    EXPECT_NE(basic.find("\u00A9 1982 Sinclair Research Ltd"), std::string::npos) << basic;
    // 48 BASIC runs with its ROM, bank 0 at the top and the paging locked.
    EXPECT_EQ(m->memory.port_7ffd() & 0x37, 0x30);
    EXPECT_TRUE(m->memory.paging_locked());
}

// ---- the assembled program: paging, the shadow screen, the AY ports, the interrupt

TEST(Spectrum128K, PagingShadowScreenAyPortsAndInterrupt) {
    auto m = program_128k("paging128.rom");
    ASSERT_TRUE(m);
    constexpr uint16_t r = 0x8100;
    int frames = 0;
    while (frames < 50 && m->mem(r + 18) != 0xEF) m->run_frame_hooked(), ++frames;
    ASSERT_EQ(m->mem(r + 18) | m->mem(r + 19) << 8, 0xBEEF) << "the program did not finish";
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(m->mem(r + b), 0x10 + b) << "bank " << b << " at 0xC000";
    EXPECT_EQ(m->mem(r + 8), 0x15) << "bank 5 at 0x4000";
    EXPECT_EQ(m->mem(r + 9), 0x12) << "bank 2 at 0x8000";
    EXPECT_EQ(m->mem(r + 10), 0xFF) << "AY register 7";
    EXPECT_EQ(m->mem(r + 11), 0x0F) << "AY register 1 keeps bits 3-0";
    EXPECT_EQ(m->mem(r + 12), 0x1F) << "AY register 8 keeps bits 4-0";
    EXPECT_NE(m->mem(r + 13), 0x1F) << "0xFFFF (bit 1 set) is not the AY";
    EXPECT_EQ(m->mem(r + 14), 0x13) << "a locked latch keeps bank 3";
    EXPECT_EQ(m->memory.port_7ffd(), 0x2B);
    EXPECT_TRUE(m->memory.paging_locked());
    EXPECT_EQ(m->screen_page(), 7);
    EXPECT_EQ(m->screen()[0], 0xAA) << "the shadow screen is bank 7";
    // One interrupt a frame.
    EXPECT_EQ(m->mem(r + 16), 10);
    EXPECT_GE(frames, 10);
    EXPECT_LE(frames, 12);
    EXPECT_EQ(m->port_written(0x7FFD), 0x2B);
    EXPECT_EQ(m->port_written(0x00FD), 0x2B);
    EXPECT_EQ(m->port_written(0xBFFD), std::nullopt);

    m->hard_reset();
    EXPECT_EQ(m->memory.port_7ffd(), 0);
    EXPECT_FALSE(m->memory.paging_locked());
    EXPECT_EQ(m->mem(0xC000), 0);
    EXPECT_EQ(m->ay.regs[7], 0);
    EXPECT_EQ(m->frame_t_states(), 70'908u);
}

// ---- contention

TEST(Spectrum128K, ContentionFollowsThePagedBank) {
    auto m = program_128k("");
    ASSERT_TRUE(m);
    // LD A,(nn) from bank 2: its data read comes 10 T-states after the start.
    constexpr uint32_t kFirst = 64 * 228 + 64;  // 14,656: line 64, the first fetch
    const auto ld = [&](uint16_t a, uint32_t read_at) {
        return timed(*m, {0x3A, uint8_t(a), uint8_t(a >> 8)}, read_at - 10);
    };
    constexpr uint32_t kPattern[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(ld(0x4000, kFirst + k), 13 + kPattern[k]) << k;
    EXPECT_EQ(ld(0x4000, kFirst - 1), 13u);
    EXPECT_EQ(ld(0x4000, kFirst + 228 - 36), 13u) << "line 65, T-state 28";
    EXPECT_EQ(ld(0x8000, kFirst), 13u);
    for (uint8_t bank = 0; bank < 8; ++bank) {
        m->memory.write_7ffd(bank);
        EXPECT_EQ(ld(0xC000, kFirst), bank & 1 ? 19u : 13u) << "bank " << int(bank);
    }
    // The published distance from INT to the first contended cycle, and INT's length.
    EXPECT_EQ(kFirst - m->timing.int_start, 14'361u);
    EXPECT_TRUE(m->int_active(m->timing.int_start + 35));
    EXPECT_FALSE(m->int_active(m->timing.int_start + 36));
}

TEST(Spectrum128K, AttributeWritesCarryTheirBank) {
    auto m = program_128k("");
    ASSERT_TRUE(m);
    m->memory.write_7ffd(7);
    m->ula.attr_events.clear();
    m->set_register(2, 0x4200);  // A = 0x42
    timed(*m, {0x32, 0x00, 0x59}, 1000);  // LD (0x5900),A
    timed(*m, {0x32, 0x00, 0xD9}, 1100);  // LD (0xD900),A: bank 7
    m->memory.write_7ffd(3);
    timed(*m, {0x32, 0x00, 0xD9}, 1200);  // bank 3 is never shown
    ASSERT_EQ(m->ula.attr_events.size(), 2u);
    EXPECT_EQ(m->ula.attr_events[0].index, 0x100);
    EXPECT_EQ(m->ula.attr_events[0].page, 5);
    EXPECT_EQ(m->ula.attr_events[1].index, 0x100);
    EXPECT_EQ(m->ula.attr_events[1].page, 7);
    EXPECT_EQ(m->ula.attr_events[1].value, 0x42);
}

// ---- snapshots

std::vector<uint8_t> sna_header(uint16_t sp) {
    std::vector<uint8_t> h(27, 0);
    h[19] = 0x04;  // IFF2
    h[21] = 0x44, h[22] = 0x11;  // AF = 0x1144
    h[23] = uint8_t(sp), h[24] = uint8_t(sp >> 8);
    h[25] = 1;  // IM 1
    h[26] = 2;  // border
    return h;
}

std::vector<uint8_t> bank_of(uint8_t marker) {
    std::vector<uint8_t> b(16384, 0);
    b[0] = marker, b[100] = uint8_t(marker ^ 0xFF);
    return b;
}

TEST(Spectrum128K, SnapshotsSetThePagingThemselves) {
    auto m = program_128k("");
    ASSERT_TRUE(m);
    m->memory.write_7ffd(0x27);  // locked with bank 7 at the top
    ASSERT_TRUE(m->memory.paging_locked());

    // SNA: banks 5, 2 and the paged bank (3), PC, 0x7FFD, TR-DOS flag, the rest in order.
    std::vector<uint8_t> sna = sna_header(0x9000);
    for (uint8_t b : {5, 2, 3}) {
        const auto bank = bank_of(uint8_t(0x40 + b));
        sna.insert(sna.end(), bank.begin(), bank.end());
    }
    for (uint8_t v : {0x34, 0x12, 0x13, 0x00}) sna.push_back(uint8_t(v));
    for (uint8_t b : {0, 1, 4, 6, 7}) {
        const auto bank = bank_of(uint8_t(0x40 + b));
        sna.insert(sna.end(), bank.begin(), bank.end());
    }
    ASSERT_EQ(sna.size(), spectrum::kSna128Size);
    ASSERT_TRUE(m->load_program_bytes("sna", sna));
    for (unsigned b = 0; b < 8; ++b) {
        EXPECT_EQ(m->memory.bank(b)[0], 0x40 + b) << "bank " << b;
        EXPECT_EQ(m->memory.bank(b)[100], (0x40 + b) ^ 0xFF) << "bank " << b;
    }
    EXPECT_EQ(m->memory.port_7ffd(), 0x13) << "a locked machine takes the snapshot's paging";
    EXPECT_FALSE(m->memory.paging_locked());
    EXPECT_EQ(m->mem(0xC000), 0x43);
    EXPECT_EQ(m->pc(), 0x1234);
    EXPECT_EQ(m->registers().sp, 0x9000);

    // Z80 version 3, 128K hardware, uncompressed blocks; its AY registers come back.
    std::vector<uint8_t> z80(86, 0);
    z80[0] = 0x11, z80[8] = 0x00, z80[9] = 0x90;
    z80[12] = 3 << 1;
    z80[29] = 1;
    z80[30] = 54;
    z80[32] = 0x78, z80[33] = 0x56;
    z80[34] = 4;
    z80[35] = 0x06 | 0x20;  // bank 6, locked
    z80[38] = 8;
    for (uint8_t i = 0; i < 16; ++i) z80[39 + i] = uint8_t(0xF0 | i);
    for (uint8_t b = 0; b < 8; ++b) {
        for (uint8_t v : {uint8_t(0xFF), uint8_t(0xFF), uint8_t(b + 3)}) z80.push_back(v);
        const auto bank = bank_of(uint8_t(0x60 + b));
        z80.insert(z80.end(), bank.begin(), bank.end());
    }
    ASSERT_TRUE(m->load_program_bytes("Z80", z80));
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(m->memory.bank(b)[0], 0x60 + b) << "bank " << b;
    EXPECT_EQ(m->memory.port_7ffd(), 0x26);
    EXPECT_TRUE(m->memory.paging_locked());
    EXPECT_EQ(m->mem(0xC000), 0x66);
    EXPECT_EQ(m->pc(), 0x5678);
    EXPECT_EQ(m->ay.selected_reg, 8);
    EXPECT_EQ(m->ay.regs[7], 0xF7);
    EXPECT_EQ(m->ay.regs[1], 0x01) << "stored under the register's mask";
    EXPECT_EQ(m->ay.regs[8], 0x18);

    // A 48K snapshot runs as a 128K in 48K mode: 48 BASIC, bank 0 at the top, locked.
    std::vector<uint8_t> sna48 = sna_header(0x8000);
    std::vector<uint8_t> ram(49152, 0);
    ram[0] = 0x55, ram[0x4000] = 0x34, ram[0x4001] = 0x12, ram[0x8000] = 0x77;
    sna48.insert(sna48.end(), ram.begin(), ram.end());
    ASSERT_TRUE(m->load_program_bytes("sna", sna48));
    EXPECT_EQ(m->memory.port_7ffd(), 0x30);
    EXPECT_TRUE(m->memory.paging_locked());
    EXPECT_EQ(m->memory.bank(5)[0], 0x55);
    EXPECT_EQ(m->memory.bank(2)[0], 0x34);
    EXPECT_EQ(m->memory.bank(0)[0], 0x77);
    EXPECT_EQ(m->memory.bank(6)[0], 0x66) << "the other banks are left alone";
    EXPECT_EQ(m->pc(), 0x1234);
    EXPECT_EQ(m->memory.rom_page(), 1);

    EXPECT_FALSE(m->load_program_bytes("sna", std::vector<uint8_t>(1000, 0)));
}

// ---- savestates

TEST(Spectrum128K, SavestateRoundTripAndRefusals) {
    auto m = program_128k("paging128.rom");
    ASSERT_TRUE(m);
    for (int i = 0; i < 5; ++i) m->run_frame_hooked();
    m->memory.bank(4)[7] = 0x99;
    m->ay.select(3);
    auto saved = m->save_state(false);
    ASSERT_TRUE(saved) << saved.error().to_string();
    auto packed = m->save_state(true);
    ASSERT_TRUE(packed);

    auto fresh = program_128k("");
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->add_breakpoint(debugger::BreakpointSpec{}));
    // Every cut of the container fails and changes nothing.
    for (size_t n : {size_t(0), size_t(10), saved->size() / 2, saved->size() - 1}) {
        EXPECT_FALSE(fresh->load_state(std::span(saved->data(), n))) << n;
        EXPECT_EQ(fresh->memory.bank(4)[7], 0);
    }
    ASSERT_TRUE(fresh->load_state(*packed));
    EXPECT_EQ(fresh->memory.bank(4)[7], 0x99);
    EXPECT_EQ(fresh->memory.port_7ffd(), m->memory.port_7ffd());
    EXPECT_EQ(fresh->ay.selected_reg, 3);
    auto again = fresh->save_state(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *saved);
    // Both run on alike.
    for (int i = 0; i < 10; ++i) m->run_frame_hooked(), fresh->run_frame_hooked();
    EXPECT_EQ(*fresh->save_state(false), *m->save_state(false));

    // An AY whose output timing no host rate gives is refused (its threshold, the f64
    // after the AY's clock, found by its saved value).
    {
        const std::vector<uint8_t> bad = testing::with_f64_replaced(*saved, m->ay.threshold, 0.0);
        const Status refused = fresh->load_state(bad);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().to_string().find("AY output timing out of range"), std::string::npos)
            << refused.error().to_string();
    }

    auto forty_eight = Spectrum48K::create(std::vector<uint8_t>(16384, 0));
    ASSERT_TRUE(forty_eight);
    auto other = (*forty_eight)->save_state(false);
    ASSERT_TRUE(other);
    EXPECT_FALSE(fresh->load_state(*other)) << "a 48K savestate";
}

TEST(Memory128, CodecRefusesMisSizedImages) {
    for (auto [rom, ram] : {std::pair<size_t, size_t>{65'535, 131'072}, {65'536, 131'071}, {16'384, 131'072}}) {
        std::vector<uint8_t> bytes;
        codec::Encoder e(bytes);
        e.bytes(std::vector<uint8_t>(rom, 0));
        e.bytes(std::vector<uint8_t>(ram, 0));
        e.u8(0), e.boolean(false), e.u8(0);
        codec::Decoder d(bytes);
        EXPECT_FALSE(decode_memory128(d)) << rom << " " << ram;
    }
}

// ---- audio

TEST(Spectrum128K, RingSizesAndTheClampedMix) {
    auto m = program_128k("");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->set_audio_rate(8'000).capacity(), 2'048u);
    EXPECT_EQ(m->set_audio_rate(48'000).capacity(), 8'880u);
    spectrum::SampleConsumer c = m->set_audio_rate(44'100);
    EXPECT_NEAR(m->ay.threshold, 3'546'900.0 / 44'100.0, 1e-9);
    m->ay.chan_a.assign(881, 1.0f), m->ay.chan_b.assign(881, 1.0f), m->ay.chan_c.assign(881, 1.0f);
    const std::vector<float> beeper(882, 0.8f);
    m->mix_frame_audio(beeper);
    std::vector<float> out(2000);
    ASSERT_EQ(c.pop(out), 882u);
    EXPECT_FLOAT_EQ(out[0], 1.0f) << "0.8 + 0.5 clamps";
    EXPECT_FLOAT_EQ(out[881], 0.8f) << "the beeper alone";

    EXPECT_EQ(m->audio_sources(), (std::vector<std::string>{"mixed", "beeper", "ay"}));
    auto dac = m->start_audio_capture("/nonexistent/x.wav", 3, 10);
    ASSERT_FALSE(dac);
    EXPECT_EQ(dac.error().message(), "audio source not supported by this machine");
}

// ---- the script hooks' events

TEST(Spectrum128KScriptEvents, PortReadsWritesAndPagingAreRecordedWhileWatched) {
    auto m = program_128k("");
    ASSERT_TRUE(m);
    // LD BC,0x7FFD; LD A,3; OUT (C),A; IN A,(0xFE); JR $
    const std::vector<uint8_t> code{0x01, 0xFD, 0x7F, 0x3E, 0x03, 0xED, 0x79, 0xDB, 0xFE, 0x18, 0xFE};
    m->write_memory(0x8000, code);
    m->set_register(0, 0x8000);
    m->run_frame_hooked();
    EXPECT_TRUE(m->take_io_events().empty()) << "nothing watched";

    m->set_register(0, 0x8000);
    m->set_io_watch(hook::on_io_write | hook::on_io_read | hook::on_paging, 0, IoWatch{IoWatch::Mode::All, {}});
    m->memory.write_7ffd(0x00);
    m->run_frame_hooked();
    const std::vector<ScriptEvent> events = m->take_io_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind(), ScriptEventKind::IoWrite);
    EXPECT_EQ(events[0].u16(2), 0x7FFD);
    EXPECT_EQ(events[0].u8(1), 0x03);
    // Bank 3 at 0xC000: slots 6 and 7 hold its pages 6 and 7, from the OUT's fetch.
    EXPECT_EQ(events[1].kind(), ScriptEventKind::Paging);
    EXPECT_EQ(events[1].u8(1), 6);
    EXPECT_EQ(events[1].u8(2), 6);
    EXPECT_EQ(events[1].u8(3), 1) << "a paging port";
    EXPECT_EQ(events[1].u16(4), 0x8006) << "the OUT's last opcode fetch, after its prefix";
    EXPECT_EQ(events[2].u8(1), 7);
    EXPECT_EQ(events[3].kind(), ScriptEventKind::IoRead);
    EXPECT_EQ(events[3].u16(2), 0x03FE);

    m->set_io_watch(hook::on_io_write, 0, IoWatch{IoWatch::Mode::Ports, {0x1234}});
    m->set_register(0, 0x8000);
    m->run_frame_hooked();
    EXPECT_TRUE(m->take_io_events().empty()) << "another port watched";
}

// ---- tape: the trap needs the loader in the paged ROM

TEST(Spectrum128KTape, TrapOnlyUnderARomWithTheLoader) {
    auto blank = program_128k("");
    ASSERT_TRUE(blank);
    ASSERT_TRUE(blank->insert_tape(std::filesystem::path(KORVALE_MACHINES_TEST_TAPES) / "marker.tap"));
    EXPECT_EQ(blank->deck.playing, false) << "a TAP tape waits for its loader";
    blank->set_register(0, kLdStartAddress);
    blank->run_frame_hooked();
    EXPECT_EQ(blank->queued_tape_blocks(), 2u) << "no loader, no trap";

    KORVALE_REQUIRE_TESTDATA(data);
    auto m = real_128k(data);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->rom_has_loader()) << "the 128 editor ROM";
    m->memory.write_7ffd(0x13);
    EXPECT_TRUE(m->rom_has_loader()) << "the 48 BASIC ROM";

    // A block the trap loads to 0xC000 with bank 3 paged lands in bank 3.
    {
        korvale::test_support::TempFolder dir("spectrum128k");
        const std::filesystem::path tap = dir.path() / "three.tap";
        const std::vector<uint8_t> bytes{0x05, 0x00, 0xFF, 0x01, 0x02, 0x03, uint8_t(0xFF ^ 0x01 ^ 0x02 ^ 0x03)};
        ASSERT_TRUE(platform::write_file_atomic(tap, bytes));
        ASSERT_TRUE(m->insert_tape(tap));
        m->mem_write(0x8000, 0x00), m->mem_write(0x8001, 0x90);
        m->set_register(1, 0x8000);  // SP, the return address 0x9000
        m->set_register(6, 0xC000);  // IX
        m->set_register(4, 3);       // DE
        m->set_register(8, 0xFF01);  // A' the flag, carry set: load
        m->set_register(0, kLdStartAddress);
        m->run_frame_hooked();
        EXPECT_EQ(m->memory.bank(3)[0], 1);
        EXPECT_EQ(m->memory.bank(3)[2], 3);
        EXPECT_EQ(m->memory.bank(0)[0], 0);
        EXPECT_EQ(m->queued_tape_blocks(), 0u);
    }
    m->hard_reset();

    // 48 BASIC from the menu, then LOAD "".
    for (int i = 0; i < 150; ++i) m->run_frame_hooked();
    const testing::Key k6{4, 4};
    testing::type_chords(*m, {{testing::kCapsShift, k6}, {testing::kCapsShift, k6}, {testing::kCapsShift, k6},
                              {testing::kEnter}});
    for (int i = 0; i < 100; ++i) m->run_frame_hooked();
    ASSERT_TRUE(m->insert_tape(std::filesystem::path(KORVALE_MACHINES_TEST_TAPES) / "marker.tap"));
    testing::type_load_quote_quote(*m);
    int frames = 0;
    while (frames < 100 && m->mem(30000) != 42) m->run_frame_hooked(), ++frames;
    EXPECT_EQ(m->mem(30000), 42) << text_with_48_font(*m);
    for (int i = 0; i < 20; ++i) m->run_frame_hooked();
    EXPECT_NE(text_with_48_font(*m).find("TAPE PROGRAM RAN"), std::string::npos) << text_with_48_font(*m);
    EXPECT_EQ(m->queued_tape_blocks(), 0u);
}

}  // namespace
}  // namespace korvale::machines


namespace korvale::machines {
namespace {

// The timing program (timing128.rom: asm/shared/timing.asm pinned to the 128K's first
// contended cycle) as ROM page 0: its landings come 1,020 T-states later in the sled on
// the longer frame.
TEST(Timing128K, MatchesThePublishedFigures) {
    auto m = program_128k("timing128.rom");
    ASSERT_TRUE(m);
    constexpr uint16_t kSled = 0x0400, kStack = 0x7F00, kResults = 0x7000;
    constexpr size_t kWords = 90;
    const auto at = [&](size_t i) { return uint16_t(m->mem(uint16_t(kResults + 2 * i)) | m->mem(uint16_t(kResults + 2 * i + 1)) << 8); };
    int frames = 0;
    while (frames < 300 && at(kWords - 1) != 0xBEEF) m->run_frame_hooked(), ++frames;
    ASSERT_EQ(at(kWords - 1), 0xBEEF) << "the timing program did not finish";
    const auto landing_sum = [&](size_t first, size_t stride) {
        int sum = 0;
        for (size_t v = 0; v < 4; ++v) sum += int(at(first + v * stride)) - kSled;
        return sum;
    };
    constexpr int kPattern[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    for (int p = 0; p < 8; ++p) {
        const int contended = landing_sum(1 + size_t(p) * 8, 1);
        const int plain = landing_sum(1 + size_t(p) * 8 + 4, 1);
        EXPECT_EQ(70'908 - 54'871 - p - plain - 62, 14'361) << "p " << p;
        EXPECT_EQ(plain - contended, kPattern[(7 + p) % 8]) << "delay at pattern position " << (7 + p) % 8;
    }
    const int im1 = 623 + 1'020 - landing_sum(66, 2);
    const int im2 = 623 + 1'020 - landing_sum(74, 2);
    EXPECT_EQ(im1, 13);
    EXPECT_EQ(im2, 19);
    // The pulse runs see INT again in all four phases: it lasts longer than 33 T-states.
    for (size_t v = 0; v < 4; ++v) EXPECT_EQ(at(81 + 2 * v), kStack - 4) << v;
}

}  // namespace
}  // namespace korvale::machines
