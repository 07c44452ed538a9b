// The debugger's operations on a Next: the call stack over planted stack words, the
// layer switches, the copper and sprite listings, memory and register writes, the
// symbol-annotated disassembly and the mixed symbol-file load.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "machines/spectrum_next/debug_api.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;

// A 64 KiB memory and a stack pointer, nothing else.
struct StackOnly final : debugger::DebugAccess {
    std::array<uint8_t, 0x10000> memory{};
    uint16_t sp = 0xF000;
    uint16_t reg(debugger::RegisterId id) const override { return id == debugger::reg::SP ? sp : 0; }
    uint8_t mem(uint32_t a) const override { return memory[a & 0xFFFF]; }
    uint8_t flag(debugger::FlagId) const override { return 0; }
    std::vector<uint32_t> history() const override { return {}; }
    const debugger::Symbols* sld() const override { return nullptr; }
    const debugger::SymbolExport* symbols() const override { return nullptr; }
    bool iff1() const override { return false; }
    bool iff2() const override { return false; }
    uint8_t im() const override { return 0; }
    bool halted() const override { return false; }
    void word(uint16_t at, uint16_t w) { memory[at] = uint8_t(w), memory[uint16_t(at + 1)] = uint8_t(w >> 8); }
};

TEST(NextDebugOps, CallStackListsWordsAfterCallsAndRsts) {
    StackOnly s;
    s.memory[0x8000] = 0xCD;  // CALL nn ends at 0x8003
    s.memory[0x9000] = 0xDC;  // CALL C,nn ends at 0x9003
    s.memory[0x7000] = 0xEF;  // RST 0x28 ends at 0x7001
    s.memory[0x6001] = 0xCD;  // a CALL opcode two bytes before the word: not a return
    s.word(0xF000, 0x8003);
    s.word(0xF002, 0x6003);   // stray
    s.word(0xF004, 0x9003);
    s.word(0xF006, 0x1234);   // stray
    s.word(0xF008, 0x7001);
    EXPECT_EQ(walk_call_stack(s), (std::vector<uint16_t>{0x8003, 0x9003, 0x7001}));

    // The stack wraps at 64 KiB, and only words within 128 of SP are read.
    StackOnly w;
    w.sp = 0xFFFE;
    w.memory[0x8000] = 0xCD;
    w.word(0xFFFE, 0x8003);
    w.word(0x0000, 0x8003);
    w.word(uint16_t(0xFFFE + 256), 0x8003);  // the 129th word: past the walk
    EXPECT_EQ(walk_call_stack(w), (std::vector<uint16_t>{0x8003, 0x8003}));

    // 40 return addresses: the 32 nearest.
    StackOnly many;
    std::vector<uint16_t> nearest;
    for (uint16_t k = 0; k < 40; ++k) {
        const uint16_t ret = uint16_t(0x8003 + 3 * k);
        many.memory[uint16_t(ret - 3)] = 0xCD;
        many.word(uint16_t(0xF000 + 2 * k), ret);
        if (k < 32) nearest.push_back(ret);
    }
    EXPECT_EQ(walk_call_stack(many), nearest);
}

TEST(NextDebugOps, LayerSwitchesAnswerTheirStates) {
    auto m = bare();
    EXPECT_EQ(m->set_layer_state(std::nullopt, std::nullopt), "ula=on  lores=on  tilemap=on  layer2=on  sprites=on ");
    EXPECT_EQ(m->set_layer_state("L2", false), "unknown layer 'L2' (ula|lores|tilemap|layer2|sprites)");
    EXPECT_TRUE(m->compositor.layers.layer2);
    EXPECT_EQ(m->set_layer_state("spr", false), "ula=on  lores=on  tilemap=on  layer2=on  sprites=off");
    EXPECT_EQ(m->set_layer_state("tm", false), "ula=on  lores=on  tilemap=off layer2=on  sprites=off");
    EXPECT_EQ(m->set_layer_state("l2", std::nullopt), "ula=on  lores=on  tilemap=off layer2=off sprites=off");
    EXPECT_EQ(m->set_layer_state("l2", std::nullopt), "ula=on  lores=on  tilemap=off layer2=on  sprites=off");
    EXPECT_FALSE(m->set_layer_enabled("Ula", false));
    EXPECT_TRUE(m->set_layer_enabled("ula", false));
    EXPECT_FALSE(m->compositor.layers.ula);

    LayerToggles layers;
    EXPECT_EQ(switch_layer(layers, "lores", 7), layer_states_text(LayerToggles{}));  // no such action
}

std::string copper_text_of(const std::vector<uint16_t>& words, uint8_t mode = 0) {
    next::Copper c;
    for (size_t i = 0; i < words.size(); ++i) c.ram[2 * i] = uint8_t(words[i] >> 8), c.ram[2 * i + 1] = uint8_t(words[i]);
    c.mode = mode;
    return copper_listing(c);
}

size_t count_lines(const std::string& text, std::string_view starting) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (std::string_view(text).substr(at, end - at).starts_with(starting)) ++n;
        at = end + 1;
    }
    return n;
}

TEST(NextDebugOps, CopperListing) {
    EXPECT_EQ(copper_text_of({}),
              "copper: mode=0 (stop) exec_addr=0 write_addr=0 dout_pending=false\n"
              "list: WAITs=0 MOVEs=0 NOPs=1024 (of 1024 words)\n");

    EXPECT_EQ(copper_text_of({0x0000, 0x00FF, 0x4010, 0x8123, 0xFE05, 0x0000}, 3),
              "copper: mode=3 (restart-each-frame) exec_addr=0 write_addr=0 dout_pending=false\n"
              "list: WAITs=2 MOVEs=1 NOPs=1021 (of 1024 words)\n"
              "        (NOP x2)\n"
              "  0002: MOVE $40,$10\n"
              "  0003: WAIT line=291 hcol=0 (hc>=12)\n"
              "  0004: WAIT line=5 hcol=63 (hc>=516)\n");

    const std::string waits = copper_text_of(std::vector<uint16_t>(200, 0x8000));
    EXPECT_EQ(count_lines(waits, "  0"), 160u);
    EXPECT_TRUE(waits.ends_with("  0159: WAIT line=0 hcol=0 (hc>=12)\n  \u2026 +40 more instructions\n")) << waits;

    // A NOP run's line takes one of the 160 like an instruction's: 100 runs each ended
    // by a WAIT make 200 lines, of which 80 runs and 80 WAITs are shown.
    std::vector<uint16_t> runs;
    for (int k = 0; k < 100; ++k) runs.push_back(0x0000), runs.push_back(0x8000);
    const std::string mixed = copper_text_of(runs);
    EXPECT_EQ(count_lines(mixed, "        (NOP x1)"), 80u);
    EXPECT_EQ(count_lines(mixed, "  0"), 80u);
    EXPECT_TRUE(mixed.ends_with("  0159: WAIT line=0 hcol=0 (hc>=12)\n  \u2026 +40 more instructions\n")) << mixed;
}

// Slot attributes, 8 bytes a slot as the sprite store keeps them.
struct Attrs {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1024, 0);
    void set(uint32_t slot, std::array<uint8_t, 5> a) { std::copy(a.begin(), a.end(), bytes.begin() + slot * 8); }
};

TEST(NextDebugOps, SpriteListMixesAnchorsAndRelatives) {
    Attrs a;
    a.set(0, {10, 20, 0x00, 0xC3, 0x00});  // visible anchor, pattern 3, five bytes
    a.set(1, {4, 2, 0x00, 0xC1, 0x40});    // visible relative of slot 0
    a.set(2, {0, 0, 0x00, 0x40, 0x00});    // hidden anchor
    a.set(3, {0, 0, 0x00, 0xC1, 0x40});    // visible relative of a hidden anchor
    a.set(4, {100, 50, 0x31, 0x85, 0x00}); // visible anchor, four bytes, palette 3, x + 256, rotated
    a.set(5, {0, 0, 0x00, 0x80, 0x80});    // visible, but byte 4 unused: an anchor
    const std::string text = sprite_listing(a.bytes);
    EXPECT_TRUE(text.starts_with("[  0] anc raw 0A 14 00 C3 00\n"
                                 "[  1] rel raw 04 02 00 C1 40\n"
                                 "[  4] anc raw 64 32 31 85 00\n"
                                 "[  5] anc raw 00 00 00 80 80\n"
                                 "resolved "))
        << text;
    const next::SpriteList resolved = next::resolve_sprites(a.bytes);
    EXPECT_EQ(count_lines(text, " #"), resolved.count);
    EXPECT_NE(text.find(fmt::format("resolved {} (plane coords; fb_x = x*2):\n", resolved.count)), std::string::npos);
    // The relative sprite's line carries its flag; every line ends with a line feed.
    EXPECT_NE(text.find("reltype=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" #00 x= 10 y= 20 xs=0 ys=0 pat="), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST(NextDebugOps, MemoryWritesSkipRomAndGoRoundTheDevices) {
    auto m = bare(Board::Ks1);  // 1 MiB: RAM pages 0 to 95
    const std::vector<uint8_t> rom = m->read_memory(0x0000, 0x4000);
    // Layer 2's write mapping over the bottom 16 KiB would catch a CPU write.
    m->map.layer2.map_wr_en = true;
    const std::vector<uint8_t> l2_before = *m->read_bank(18);
    m->write_memory(0x0000, std::vector<uint8_t>(0x4000, 0xAA));
    EXPECT_EQ(m->read_memory(0x0000, 0x4000), rom);
    EXPECT_EQ(*m->read_bank(18), l2_before);

    // Across slots and round the top of memory: the byte at 0x0000 falls on ROM.
    m->write_memory(0xBFFF, std::vector<uint8_t>{1, 2});
    m->write_memory(0xFFFF, std::vector<uint8_t>{3, 4});
    EXPECT_EQ(m->read_memory(0xBFFF, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(m->read_memory(0xFFFF, 2), (std::vector<uint8_t>{3, rom[0]}));
    EXPECT_EQ((*m->read_bank(5))[0x1FFF], 1);
    EXPECT_EQ((*m->read_bank(0))[0], 2);
    EXPECT_TRUE(m->read_memory(0, 0).empty());

    // A page past the end of memory takes nothing.
    EXPECT_TRUE(m->set_mmu_slot(3, 0xD0));
    EXPECT_EQ(m->map.nextreg.regs[0x53], 0xD0);
    m->write_memory(0x6000, std::vector<uint8_t>(0x2000, 0x55));
    EXPECT_EQ(m->set_mmu_slot(8, 0x10).error().to_string(), "MMU slot 8 does not exist (the slots are 0 to 7)");
    EXPECT_EQ(m->map.slots, (std::array<uint8_t, 8>{0xFF, 0xFF, 0x0A, 0xD0, 0x04, 0x05, 0x00, 0x01}));
}

TEST(NextDebugOps, RegisterWritesUseTheirOwnNumbering) {
    auto m = bare();
    const z80::Z80 start = m->cpu;
    struct Case {
        uint8_t index;
        uint16_t value;
        uint16_t z80::Z80Registers::*field;
    };
    for (const Case& c : {Case{1, 0x1111, &z80::Z80Registers::sp}, Case{2, 0x2222, &z80::Z80Registers::af},
                          Case{3, 0x3333, &z80::Z80Registers::bc}, Case{4, 0x4444, &z80::Z80Registers::de},
                          Case{5, 0x5555, &z80::Z80Registers::hl}, Case{6, 0x6666, &z80::Z80Registers::ix},
                          Case{7, 0x7777, &z80::Z80Registers::iy}, Case{8, 0x8888, &z80::Z80Registers::af_alt},
                          Case{9, 0x9999, &z80::Z80Registers::bc_alt}, Case{10, 0xAAAA, &z80::Z80Registers::de_alt},
                          Case{11, 0xBBBB, &z80::Z80Registers::hl_alt}}) {
        m->set_register(c.index, c.value);
        EXPECT_EQ(m->cpu.registers.*c.field, c.value) << int(c.index);
    }
    m->set_register(12, 0x1234);
    m->set_register(13, 0x1256);
    m->set_register(14, 2);
    EXPECT_EQ(m->registers().i, 0x34);
    EXPECT_EQ(m->registers().r, 0x56);
    EXPECT_EQ(m->registers().im, 2);
    const z80::Z80 set = m->cpu;
    m->set_register(14, 3);
    m->set_register(15, 0);
    m->set_register(255, 0);
    EXPECT_EQ(m->cpu, set);
    EXPECT_EQ(m->cpu.registers.pc, start.registers.pc);

    // PC to itself: nothing else changes; elsewhere: the CPU starts afresh there.
    m->cpu.t_state = 3;
    m->cpu.machine_cycle = z80::MachineCycle::M3;
    m->cpu.index_state = z80::IndexState::Ix;
    m->cpu.instruction_set = z80::InstructionSet::Cb;
    m->cpu.cycle_t_states = 9, m->cpu.wait_states = 4, m->cpu.data_bus = 0x77, m->cpu.tmp_addr = 0x1234;
    m->cpu.z80n_operand = 0x55, m->cpu.machine_cycles = 4, m->cpu.resumed_cycle = 3;
    m->cpu.opened_cycle = z80::BusCycle{z80::CycleKind::MemoryRead, 0x1234, 0};
    m->cpu.signals = 0xFFFFFFFF;
    const z80::Z80 busy = m->cpu;
    m->set_register(0, m->cpu.registers.pc);
    EXPECT_EQ(m->cpu, busy);
    m->set_register(0, 0x8000);
    const z80::Z80& c = m->cpu;
    EXPECT_EQ(c.registers.pc, 0x8000);
    EXPECT_EQ(c.address, 0x8000);
    EXPECT_FALSE(c.opened_cycle);
    EXPECT_FALSE(c.finished_cycle.cycle);
    EXPECT_EQ(c.t_state, 1);
    EXPECT_EQ(c.machine_cycle, z80::MachineCycle::M1);
    EXPECT_EQ(c.clock_edge, z80::ClockEdge::Falling);
    EXPECT_EQ(c.index_state, z80::IndexState::None);
    EXPECT_EQ(c.instruction_set, z80::InstructionSet::Base);
    EXPECT_EQ(c.cycle_t_states + c.wait_states + c.data_bus + c.tmp_addr + c.z80n_operand, 0u);
    EXPECT_EQ(c.machine_cycles, 1);
    EXPECT_EQ(c.resumed_cycle, 1);
    EXPECT_EQ(c.signals, 0x000E0007u);
    EXPECT_EQ(c.registers.sp, 0x1111);  // the other registers stay
}

std::filesystem::path write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

const std::string kSldHeader =
    "|SLD.data.version|1\n"
    "m.asm|1||0|-1|0|Z|pages.size:8192,pages.count:224,slots.count:8,slots.adr:0,8192,16384,24576,32768,40960,"
    "49152,57344\n";

TEST(NextDebugOps, DisassemblyNamesJumpTargetsOnlyWithSldTables) {
    const test_support::TempFolder dir("nextdebug-sld");
    auto m = bare();
    // CALL 0x4000; JP (HL); JP 0x8000; LD HL,0x8000; DJNZ -2
    const std::vector<uint8_t> code{0xCD, 0x00, 0x40, 0xE9, 0xC3, 0x00, 0x80, 0x21, 0x00, 0x80, 0x10, 0xFE};
    m->write_memory(0x9000, code);
    const auto texts = [&] {
        std::vector<std::string> out;
        for (const DisassemblyEntry& e : m->disassemble(0x9000, 5)) out.push_back(e.text);
        return out;
    };
    ASSERT_TRUE(m->load_symbols(write_text(dir.path() / "plain.sym", "start\t$8000\n")));
    const std::vector<std::string> plain = texts();
    EXPECT_EQ(plain[0], "CALL 0x4000");
    EXPECT_EQ(plain[2], "JP 0x8000");

    ASSERT_TRUE(m->load_sld({write_text(dir.path() / "a.sld", kSldHeader +
                                                                  "m.asm|2||0|-1|32768|L|,start\n"
                                                                  "m.asm|3||0|10|16384|L|,in_ten\n"
                                                                  "m.asm|4||0|12|16384|L|,in_twelve\n")}));
    const std::vector<std::string> named = texts();
    EXPECT_EQ(named[0], "CALL 0x4000  ; in_ten");  // slot 2 holds page 10
    EXPECT_EQ(named[1], plain[1]);                 // JP (HL): no address
    EXPECT_EQ(named[2], "JP 0x8000  ; start");
    EXPECT_EQ(named[3], plain[3]);                 // not a jump
    EXPECT_EQ(named[4], plain[4]);                 // a two-digit displacement
    ASSERT_TRUE(m->set_mmu_slot(2, 12));
    EXPECT_EQ(texts()[0], "CALL 0x4000  ; in_twelve");
}

TEST(NextDebugOps, SymbolFilesOfBothKindsLoadTogether) {
    const test_support::TempFolder dir("nextdebug-symbols");
    auto m = bare();
    const auto sld = write_text(dir.path() / "game.sld", kSldHeader + "m.asm|2||0|-1|32768|L|,start\n");
    const auto a = write_text(dir.path() / "a.sym", "alpha\t$6000\n");
    const auto b = write_text(dir.path() / "b.sym", "beta\t$6001\n");
    const Result<std::string> both = sld_parse(*m, {{a, 1}, {sld, 0}, {b, 2}});
    ASSERT_TRUE(both) << both.error().to_string();
    EXPECT_EQ(*both, "1 sld, 2 symbols");
    EXPECT_NE(m->sld(), nullptr);
    EXPECT_EQ(*sld_parse(*m, {{a, 0}, {b, 0}}), "symbols");
    EXPECT_EQ(*sld_parse_text(*m, sld), "sld");

    auto fresh = bare();
    const auto missing = dir.path() / "missing.sld";
    const Result<std::string> failed = sld_parse(*fresh, {{sld, 0}, {missing, 0}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("failed to read " + missing.string())) << failed.error().to_string();
    EXPECT_EQ(fresh->sld(), nullptr);  // nothing loaded before every file was read
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
