// The debugger on a classic machine: its debug access, the machine driven through its
// DebugTarget, symbol files loaded into it, source annotations armed as its breakpoints
// and reached by a running program, and step-back snapshots.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"
#include "debugger/annotations.hpp"
#include "debugger/sld.hpp"
#include "debugger/sld_load.hpp"
#include "machines/debug_target.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/tests/rom_16k.hpp"
#include "machines/spectrum48k.hpp"
#include "platform/file.hpp"

namespace korvale::machines {
namespace {

using Strings = std::vector<std::string>;
using Level = logging::Level;

// With no code given the machine still starts and can be stepped, which is enough for the tests
// that look only at registers, symbols or log lines.
std::unique_ptr<Spectrum16K> make_target(std::vector<uint8_t> code = {}) { return testing::make_16k(std::move(code)); }

// Builds the machine whose program the annotation tests run, from a ROM image read off disk. The
// addresses in annotated_sld() belong to this image, so the two have to change together.
std::unique_ptr<Spectrum16K> annotated_program() {
    auto rom = platform::read_file(std::filesystem::path(KORVALE_MACHINES_TEST_ROMS) / "annotated.rom");
    EXPECT_TRUE(rom) << (rom ? "" : rom.error().to_string());
    // An unreadable ROM has already been recorded as a test failure above; returning a plain
    // machine lets the caller go on without dereferencing an empty result.
    if (!rom) return make_target();
    // The image may be shorter than a ROM, so it is filled up with zeros to the full 16K (16384
    // bytes) before the machine is created from it.
    rom->resize(16384, 0);
    auto m = Spectrum16K::create(*rom);
    EXPECT_TRUE(m);
    return std::move(*m);
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller loads it or reads its time. Binary mode keeps the newlines and the
// byte order mark exactly as given.
void write(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The record that gives the page layout: eight slots of 8192 bytes each, starting at 0, 8192 and
// so on up to 57344. It ends in a newline, so callers can append further records directly.
const char* Z = "annotated.asm|1||0|-1|0|Z|pages.size:8192,pages.count:224,slots.count:8,slots.adr:0,8192,16384,"
                "24576,32768,40960,49152,57344\n";

// The SLD file an assembler would write for asm/annotated.asm, with some annotations
// that cannot be armed.
std::string annotated_sld() {
    // Z is a pointer, not a literal, so the text has to start as a std::string for the + to join
    // them. In each record the number after the file name is the source line, and the two before
    // the type letter are the page, with -1 for a plain address, and the address.
    return std::string("|SLD.data.version|1\n") + Z +
           "annotated.asm|7||0|-1|6|T|nop\n"
           "annotated.asm|7||0|-1|6|K|!assert a == 1\n"
           "annotated.asm|7||0|-1|6|K|!debug show_state\n"
           "annotated.asm|7||0|-1|6|K|!assert b == 0\n"          // a second assert: warned
           "annotated.asm|8||0|-1|7|K|!debug \"loading b\"\n"
           "annotated.asm|9||0|-1|9|K|!asserted x\n"             // unknown keyword
           "annotated.asm|10||0|-1|10|K|!assert a == 1, \"a went up\"\n"
           "annotated.asm|11||0|-1|11|K|!debug\n"                // no operand; its site stays empty
           "annotated.asm|11||0|-1|11|K|!watch q == 1\n"         // no such register
           "annotated.asm|12||0|-1|12|K|!watch b == 7\n"
           "annotated.asm|20||0|5|41251|K|!assert a == 2\n"      // page 5 at 0xA123
           "annotated.asm|21||0|300|41251|K|!assert a == 3\n";   // beyond 2 MB
}

TEST(ClassicDebugAccess, Answers) {
    auto m = make_target();
    // The machine's own set_register numbers registers differently from debugger::reg: here 2 is
    // AF, 14 is IM and 0 is PC. The value 0x12F0 puts 0x12 in A and 0xF0 in F, so the top flag
    // bit, S, reads 1 and the lowest, C, reads 0.
    m->set_register(2, 0x12F0);  // AF
    EXPECT_EQ(m->reg(debugger::reg::AF), 0x12F0);
    EXPECT_EQ(m->reg(debugger::reg::F), 0xF0);
    EXPECT_EQ(m->reg(30), 0x12);
    EXPECT_EQ(m->flag(debugger::flag::S), 1);
    EXPECT_EQ(m->flag(debugger::flag::C), 0);
    // From here on come the questions this machine has no hardware or loaded file for. Each has a
    // fixed answer, no value, 0, 0xFF, -1 or null, so a debugger can ask any machine without first
    // finding out its model.
    EXPECT_EQ(m->port(0xFE), std::nullopt);
    EXPECT_EQ(m->port_written(0x7FFD), std::nullopt);
    EXPECT_EQ(m->phys_size(), 0u);
    EXPECT_EQ(m->nr(0), 0xFF);
    EXPECT_EQ(m->sram(0, 0), 0xFF);
    EXPECT_EQ(m->im2_open_source().index, -1);
    EXPECT_EQ(m->sld(), nullptr);
    EXPECT_EQ(m->symbols(), nullptr);
    // A condition that reads a port cannot be evaluated on the 16K and counts as false.
    {
        logging::CaptureSink log;
        EXPECT_FALSE(m->eval_condition(*debugger::Condition::compile("port[$fe] == 255")));
    }
    // Both halves must hold: A is the 0x12 set through AF above, and a 16K has no RAM at 0x8000,
    // where a read gives 0xFF.
    EXPECT_TRUE(m->eval_condition(*debugger::Condition::compile("a == $12 && mem[$8000] == 255")));

    // This route takes a bad interrupt mode and turns 3 into 0, while 2 is kept.
    // DebugTarget::set_reg differs: it refuses 3 and leaves the mode as it was.
    m->set_register(14, 3);
    EXPECT_EQ(m->reg(debugger::reg::IM), 0);
    m->set_register(14, 2);
    EXPECT_EQ(m->reg(debugger::reg::IM), 2);
    m->set_register(0, 0x0100);
    // Setting PC has to move cpu.address as well; the step that follows then runs a one-byte
    // instruction at 0x0100 and ends at 0x0101.
    EXPECT_EQ(m->cpu.address, 0x0100);
    m->step();
    EXPECT_EQ(m->pc(), 0x0101);

    // A listing at the top of memory wraps to 0: FF FF are RST 38s, 00 a NOP.
    const auto list = m->disassemble(0xFFFE, 3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].address, 0xFFFE);
    EXPECT_EQ(list[1].address, 0xFFFF);
    EXPECT_EQ(list[2].address, 0x0000);
    EXPECT_EQ(list[0].bytes, "FF");
}

// A 48K on its own ROM, driven only through the DebugTarget: a program written into RAM
// runs to a breakpoint, and a savestate taken there brings everything back.
TEST(MachineDebugTarget, RunsAProgramToABreakpointAndRestoresAState) {
    KORVALE_REQUIRE_TESTDATA(data);
    auto built = Spectrum48K::from_rom_file(data / "roms" / "48.rom");
    ASSERT_TRUE(built) << built.error().to_string();
    std::unique_ptr<Machine> machine = std::move(*built);
    MachineDebugTarget adapter(*machine);
    // All later calls go through this base reference, so the test can use only what DebugTarget
    // offers. The machine is declared before the adapter and is therefore destroyed after it.
    debugger::DebugTarget& t = adapter;
    namespace reg = debugger::reg;

    // ROM is read through the paging and never written.
    const uint8_t rom0 = t.read_memory(0, 1)[0];
    EXPECT_EQ(rom0, 0xF3);  // DI
    // The two bytes straddle the end of memory: 0xAA lands in RAM at 0xFFFF, and 0x55 wraps to
    // address 0, where the ROM ignores it. Reading two bytes back wraps in the same way and gives
    // 0xAA and the old ROM byte.
    t.write_memory(0xFFFF, std::vector<uint8_t>{0xAA, 0x55});
    EXPECT_EQ(t.read_memory(0xFFFF, 2), (std::vector<uint8_t>{0xAA, rom0}));

    // LD A,$11; LD B,5; loop: INC A; DJNZ loop; LD ($9000),A; done: JR done
    const std::vector<uint8_t> program = {0x3E, 0x11, 0x06, 0x05, 0x3C, 0x10, 0xFD, 0x32, 0x00, 0x90, 0x18, 0xFE};
    // The program starts at 0x8000 and its first five instructions take 2 + 2 + 1 + 2 + 3 = 10
    // bytes, so the closing jump to itself sits at 0x800A. A change to the program moves this
    // address.
    const uint16_t done = 0x800A;
    t.write_memory(0x8000, program);
    EXPECT_EQ(t.read_memory(0x8000, uint16_t(program.size())), program);
    // With interrupts on, the ROM's handler could run in the middle of the program, change memory
    // and push return addresses, and the checks on the call stack and the frame would no longer be
    // certain.
    ASSERT_TRUE(t.set_reg(reg::IFF1, 0) && t.set_reg(reg::IFF2, 0));
    ASSERT_TRUE(t.set_reg(reg::SP, 0xFF00) && t.set_reg(reg::PC, 0x8000));

    auto id = t.add_breakpoint(debugger::pc_spec(done));
    ASSERT_TRUE(id);
    t.set_breakpoints_armed(true);
    const uint32_t first_frame = t.frame_count();
    debugger::BreakpointHit hit = debugger::NO_HIT;
    // The program ends in an endless jump, so a breakpoint that is missed would never end the
    // wait; five frames is the limit.
    for (int frames = 0; frames < 5 && !debugger::is_hit(hit); ++frames) {
        t.run_frame_hooked();
        hit = t.take_break_hit();
    }
    ASSERT_TRUE(debugger::is_hit(hit));
    EXPECT_EQ(debugger::hit_id(hit), *id);
    // Taking a hit also clears it, so a second call finds none. Without that, the loop above would
    // mistake an old hit for a new one.
    EXPECT_EQ(t.take_break_hit(), debugger::NO_HIT);
    EXPECT_EQ(t.frame_count(), first_frame);  // stopped inside the first frame
    EXPECT_EQ(t.reg(reg::PC), done);
    // A starts at 0x11 and the DJNZ loop adds one five times, giving 0x16 and leaving B at 0. The
    // same 0x16 is then stored at 0x9000.
    EXPECT_EQ(t.reg(reg::A), 0x16);
    EXPECT_EQ(t.reg(reg::B), 0);
    EXPECT_EQ(t.read_memory(0x9000, 1)[0], 0x16);
    EXPECT_TRUE(t.call_stack().empty());

    // Each pass saves at the breakpoint, spoils memory, HL and PC, and steps once so that A
    // becomes 0x11. The load must undo all of it, and the second pass relies on that, because it
    // saves the state the first one restored.
    for (const bool compress : {false, true}) {
        auto saved = t.save_state(compress);
        ASSERT_TRUE(saved) << saved.error().to_string();
        t.write_memory(0x9000, std::vector<uint8_t>{0x00});
        ASSERT_TRUE(t.set_reg(reg::HL, 0x1234) && t.set_reg(reg::PC, 0x8000));
        t.step();
        EXPECT_EQ(t.reg(reg::A), 0x11);

        ASSERT_TRUE(t.load_state(*saved));
        EXPECT_EQ(t.reg(reg::PC), done);
        EXPECT_EQ(t.reg(reg::A), 0x16);
        EXPECT_NE(t.reg(reg::HL), 0x1234);
        EXPECT_EQ(t.read_memory(0x9000, 1)[0], 0x16);
    }
    // A state that does not read changes nothing.
    EXPECT_FALSE(t.load_state(std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(t.reg(reg::PC), done);

    // The breakpoint stays through a restore and fires again; removed, the loop runs on.
    ASSERT_TRUE(t.set_reg(reg::PC, 0x8000));
    t.run_frame_hooked();
    EXPECT_EQ(debugger::hit_id(t.take_break_hit()), *id);
    t.remove_breakpoint(*id);
    // With the breakpoint gone, the jump at 0x800A spins until the frame is over. This run
    // finishes the frame that the hits had cut short, which is why the count rises by just one.
    t.run_frame_hooked();
    EXPECT_EQ(t.take_break_hit(), debugger::NO_HIT);
    EXPECT_EQ(t.frame_count(), first_frame + 1);

    t.hard_reset();
    EXPECT_EQ(t.reg(reg::PC), 0);
}

TEST(MachineDebugTarget, RegistersByTheSharedNumbering) {
    auto m = make_target();
    MachineDebugTarget t(*m);
    namespace reg = debugger::reg;
    // Distinct digits in AF show which half a later write touches. IX is set here and is not in
    // the table, so its check after the loop shows that no row has spilled into it.
    ASSERT_TRUE(t.set_reg(reg::AF, 0x1234) && t.set_reg(reg::HL2, 0xBEEF) && t.set_reg(reg::IX, 0x4567));
    struct Case {
        debugger::RegisterId id;
        uint16_t value;
        debugger::RegisterId seen;  // read back through this register
        uint16_t expected;
    };
    // The rows run in order on one machine and build on each other. AF starts at 0x1234; writing
    // 0x1FF to A keeps only 0xFF and gives 0xFF34, then writing 0x80 to F gives 0xFF80. The IFF2
    // rows show that any nonzero value is stored as 1 and that IFF1 stays 0.
    const Case cases[] = {
        {reg::A, 0x1FF, reg::AF, 0xFF34},  // the low byte, into the high half
        {reg::F, 0x80, reg::AF, 0xFF80},
        {reg::C, 0x0C, reg::BC, 0x000C},
        {reg::H, 0x99, reg::HL, 0x9900},
        {reg::L, 0x01, reg::L, 0x01},
        {reg::HL2, 0xCAFE, reg::HL2, 0xCAFE},
        {reg::I, 0x13F, reg::I, 0x3F},
        {reg::R, 0x05, reg::R, 0x05},
        {reg::IM, 2, reg::IM, 2},
        {reg::IFF2, 7, reg::IFF2, 1},
        {reg::IFF2, 7, reg::IFF1, 0},
        {reg::HALT, 1, reg::HALT, 1},
        {reg::HALT, 0, reg::HALT, 0},
        {reg::PC, 0x0100, reg::PC, 0x0100},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(t.set_reg(c.id, c.value)) << int(c.id);
        EXPECT_EQ(t.reg(c.seen), c.expected) << int(c.id) << " read as " << int(c.seen);
    }
    EXPECT_EQ(t.reg(reg::IX), 0x4567);
    // The target's reads agree with the machine's own debugger reads.
    for (debugger::RegisterId id = 0; id < reg::COUNT; ++id) EXPECT_EQ(t.reg(id), m->reg(id)) << int(id);

    // Refused, and nothing changes.
    for (const auto& [id, value] : {std::pair<debugger::RegisterId, uint16_t>{reg::IM, 3}, {reg::COUNT, 1},
                                    {reg::NONE, 1}}) {
        // IM 3 is a bad value for a real register, while COUNT, one past the last register, and
        // NONE name no register. All three give InvalidArgument, and the mode is still the 2 left
        // by the table.
        const Status s = t.set_reg(id, value);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code(), ErrorCode::InvalidArgument) << s.error().to_string();
    }
    EXPECT_EQ(t.reg(reg::IM), 2);
}

TEST(SymbolLoading, LogLinesAndDescriptions) {
    test_support::TempFolder dir("sld-load");
    const auto a = dir.path() / "game.sld", b = dir.path() / "more.sld", e = dir.path() / "game.sym";
    const auto bom = dir.path() / "bom.sld";
    // The label's address is written in decimal: 32768 is 0x8000 for start, and the 32770 in the
    // next file is 0x8002.
    write(a, std::string("|SLD.data.version|1\n") + Z + "annotated.asm|3||0|-1|32768|L|,start,,\n");
    write(b, std::string("|SLD.data.version|1\n") + Z + "annotated.asm|4||0|-1|32770|L|,next,,\n");
    write(e, "lives\t$8010\n");
    // The three mark bytes come before the header, so the first line does not begin the way an SLD
    // file must.
    write(bom, "\xEF\xBB\xBF|SLD.data.version|1\n");
    auto m = make_target();
    MachineDebugTarget target(*m);
    logging::CaptureSink log;

    EXPECT_TRUE(debugger::sld_load(target, {a}, std::nullopt));
    EXPECT_EQ(log.messages(Level::Info), Strings{"sld: loaded " + a.string() + " (sld)"});
    EXPECT_EQ(m->lookup_symbol("start"), 0x8000);

    // Files named in one call are merged into one set of tables. The log lists them in the order
    // given but counts them by kind, so a and b make 2 sld and e makes 1 symbols.
    EXPECT_TRUE(debugger::sld_load(target, {a, e, b}, std::nullopt));
    EXPECT_EQ(log.messages(Level::Info).back(),
              "sld: loaded " + a.string() + ", " + e.string() + ", " + b.string() + " (2 sld, 1 symbols)");
    EXPECT_EQ(m->lookup_symbol("next"), 0x8002);
    EXPECT_EQ(m->lookup_symbol("lives"), 0x8010);

    // Taken for an export by its first line, it holds no symbol line: refused, not loaded
    // empty. A failure is the caller's to tell, so it is returned and not logged here.
    const Status refused = debugger::sld_load(target, {bom}, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("sld: " + bom.string() + ":1: not an SLD file or a symbol export"))
        << refused.error().to_string();

    // A path that cannot be read: its error, the tables unchanged.
    const size_t infos = log.messages(Level::Info).size();
    // The readable file a comes second and holds only start. If the load cleared or replaced the
    // tables before every file had been read, next would be gone; the lookup below shows that it
    // still stands.
    const Status unread = debugger::sld_load(target, {dir.path() / "missing.sld", a}, dir.path() / "program.bin");
    ASSERT_FALSE(unread);
    EXPECT_TRUE(unread.error().to_string().starts_with("sld: failed to read " + (dir.path() / "missing.sld").string() + ": "))
        << unread.error().to_string();
    EXPECT_TRUE(log.messages(Level::Error).empty());
    EXPECT_EQ(log.messages(Level::Info).size(), infos);
    EXPECT_EQ(m->lookup_symbol("next"), 0x8002);
    EXPECT_TRUE(log.messages(Level::Warn).empty());
}

TEST(SymbolLoading, WarnsWhenTheSymbolsAreOlderThanTheProgram) {
    test_support::TempFolder dir("sld-stale");
    const auto sld = dir.path() / "game.sld", program = dir.path() / "game.sna";
    write(sld, std::string("|SLD.data.version|1\n") + Z);
    write(program, "x");
    // The program's times are set relative to the symbol file's own time, so the result does not
    // depend on how fast the test runs. Whole seconds stay clear of file systems that keep coarse
    // times.
    const auto t = std::filesystem::last_write_time(sld);
    auto m = make_target();
    MachineDebugTarget target(*m);
    logging::CaptureSink log;

    std::filesystem::last_write_time(program, t + std::chrono::seconds(1));
    EXPECT_TRUE(debugger::sld_load(target, {sld}, program));
    EXPECT_EQ(log.messages(Level::Warn),
              Strings{"sld: " + sld.string() + " is older than " + program.string() +
                      " \u2014 symbols and source positions may name the wrong things"});

    std::filesystem::last_write_time(program, t);  // equal: no warning
    EXPECT_TRUE(debugger::sld_load(target, {sld}, program));
    std::filesystem::last_write_time(program, t - std::chrono::seconds(1));
    EXPECT_TRUE(debugger::sld_load(target, {sld}, program));
    // A program file that does not exist has no time to compare, so the check is left out and the
    // load still succeeds. The single warning counted below is the one from the first load.
    EXPECT_TRUE(debugger::sld_load(target, {sld}, dir.path() / "missing.sna"));
    EXPECT_EQ(log.messages(Level::Warn).size(), 1u);
}

TEST(Annotations, ArmTheExpectedBreakpoints) {
    test_support::TempFolder dir("annotations");
    write(dir.path() / "annotated.sld", annotated_sld());
    auto m = annotated_program();
    MachineDebugTarget target(*m);
    debugger::DebugSession session;
    ASSERT_TRUE(m->load_sld({dir.path() / "annotated.sld"}));

    logging::CaptureSink log;
    EXPECT_EQ(debugger::sld_arm_annotations(target, session), 5u);
    EXPECT_TRUE(m->breakpoints.armed());

    const auto labels = debugger::collect_sorted_by_id(session.descriptions);
    using Row = std::tuple<uint16_t, std::optional<uint16_t>, std::string>;
    EXPECT_EQ(labels, (std::vector<Row>{
                          {1, 6, "assert annotated.asm:7 (+1 debug)"},
                          {2, 7, "debug annotated.asm:8 \u2014 \"loading b\""},
                          {3, 10, "assert annotated.asm:10 \u2014 a went up"},
                          {4, 0xA123, "assert annotated.asm:20 (a == 2)"},
                          {5, std::nullopt, "watch annotated.asm:12 (b == 7)"},
                      }));
    EXPECT_EQ(session.annotation_ids, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    // A breakpoint stops when its condition is true, but an assert must stop when its own is
    // false, so the condition is stored negated.
    EXPECT_EQ(session.conditions.at(1).text, "!(a == 1)");
    // A debug with no assert gets a condition that is always false: each hit reports its text and
    // the program goes on.
    EXPECT_EQ(session.conditions.at(2).text, "0");
    EXPECT_FALSE(session.conditions.contains(5));
    EXPECT_EQ(session.asserts.at(3), (debugger::AssertInfo{"annotated.asm:10", "a == 1", "a went up"}));
    EXPECT_EQ(session.debug_items.at(1),
              (std::vector<debugger::DebugItem>{{{debugger::DebugAction::Kind::Call, "show_state"}, "annotated.asm:7"}}));
    EXPECT_TRUE(session.debug_items.at(3).empty());
    EXPECT_EQ(session.watchpoints, (std::unordered_set<uint16_t>{5}));

    using debugger::BreakpointKind;
    const auto& pcs = m->breakpoints.list(BreakpointKind::Pc);
    ASSERT_EQ(pcs.size(), 3u);
    EXPECT_EQ(debugger::BreakpointSet::entry_address(pcs[2]), 10);
    const auto& paged = m->breakpoints.list(BreakpointKind::PagedPc);
    ASSERT_EQ(paged.size(), 1u);
    EXPECT_EQ(debugger::BreakpointSet::entry_page(paged[0]), 5);
    // Paged breakpoints hold the offset within the 8K page, not the CPU address: 0xA123 lies in
    // the slot that starts at 0xA000, which leaves 0x0123.
    EXPECT_EQ(debugger::BreakpointSet::entry_address(paged[0]), 0x0123);
    const auto& watches = m->breakpoints.list(BreakpointKind::RegWatch);
    ASSERT_EQ(watches.size(), 1u);
    // The mask keeps the low 48 bits of the entry, the part that can be compared with a bare spec.
    EXPECT_EQ(debugger::BreakpointSet::entry_hit(watches[0]) & 0xFFFF'FFFF'FFFFull,
              debugger::reg_watch_spec(debugger::reg::B, debugger::WatchCompare::Equal, 7));

    // Warnings on single annotations come first, in source order, followed by the totals. The
    // page-qualified assert is counted as armed although this machine cannot reach it, so it is
    // not among the five that could not be armed.
    EXPECT_EQ(log.messages(Level::Warn),
              (Strings{
                  "sld: annotated.asm:7: a second assert on the same instruction as annotated.asm:7; only the first "
                  "is checked",
                  "sld: annotated.asm:9: unknown annotation '!asserted'; this build acts on !assert, !debug, !watch",
                  "sld: annotated.asm:11: debug has no operand",
                  "sld: annotated.asm:11: watch unknown register 'q'",
                  "sld: annotated.asm:21: page 300 lies beyond the Next's 256 8K pages",
                  "sld: 1 assertion(s) are page-qualified and will not fire on this machine",
                  "sld: 5 annotation(s) could not be armed",
              }));
    EXPECT_EQ(log.messages(Level::Info), Strings{"sld: armed 5 annotation(s), 1 page-qualified"});

    // Arming again replaces the first arming's breakpoints; a breakpoint of the user's stays.
    const uint16_t own = *m->add_breakpoint(debugger::pc_spec(0x0100));
    EXPECT_EQ(debugger::sld_arm_annotations(target, session), 5u);
    // Three from the annotations and one of the user's make four; if the first arming had not been
    // removed there would be seven.
    EXPECT_EQ(m->breakpoints.list(BreakpointKind::Pc).size(), 4u);
    EXPECT_EQ(session.descriptions.size(), 5u);
    // Without tables the last arming is removed and nothing is logged.
    m->sld_tables.reset();
    const size_t lines = log.messages().size();
    EXPECT_EQ(debugger::sld_arm_annotations(target, session), 0u);
    EXPECT_EQ(log.messages().size(), lines);
    EXPECT_TRUE(session.annotation_ids.empty() && session.descriptions.empty());
    ASSERT_EQ(m->breakpoints.list(BreakpointKind::Pc).size(), 1u);
    // The id is compared as well as the count, since the one breakpoint left must be the user's
    // own and not a leftover annotation.
    EXPECT_EQ(debugger::BreakpointSet::entry_id(m->breakpoints.list(BreakpointKind::Pc)[0]), own);
}

TEST(Annotations, AnAssertStopsTheProgramWhereItFails) {
    test_support::TempFolder dir("annotations-run");
    write(dir.path() / "annotated.sld", annotated_sld());
    auto m = annotated_program();
    MachineDebugTarget target(*m);
    debugger::DebugSession session;
    logging::CaptureSink log;
    ASSERT_TRUE(m->load_sld({dir.path() / "annotated.sld"}));
    ASSERT_EQ(debugger::sld_arm_annotations(target, session), 5u);

    // The frame loop: a hit whose condition does not stand reports its debug items and
    // the run goes on past the instruction.
    std::vector<std::string> reached;
    std::optional<debugger::AssertInfo> failed;
    for (int frames = 0; frames < 5 && !failed; ++frames) {
        m->run_frame_hooked();
        // Several stops can fall within one frame, so the frame is resumed after each until it
        // ends without a hit. The limit of ten keeps a breakpoint that fires again and again from
        // hanging the test.
        for (int stops = 0; stops < 10; ++stops) {
            const debugger::BreakpointHit hit = m->take_break_hit();
            if (!debugger::is_hit(hit)) break;
            const uint16_t id = debugger::hit_id(hit);
            // Evaluates the stored condition against the machine as it is now, so this must come
            // before the step below changes the registers.
            const auto r = session.resolve_breakpoint_hit(id, *m);
            for (const auto& item : r.debug_items) reached.push_back(item.site + " " + item.action.text);
            if (session.is_watchpoint(id)) reached.push_back(fmt::format("watch at {:04X}", m->pc()));
            if (r.stands && !session.is_watchpoint(id)) {
                failed = r.assert;
                break;
            }
            // A breakpoint stops before its instruction, which is stepped over here. A watch stops
            // after the change, with PC already on the next instruction. That is 0x000A here, so a
            // step would jump over the assert placed there and it would not be checked.
            if (!session.is_watchpoint(id)) m->step();
            m->run_frame_hooked();
        }
    }
    ASSERT_TRUE(failed);
    // The program rests on the asserted instruction, which has not run yet. A is 2, so the stored
    // condition !(a == 1) is true and the assert fails.
    EXPECT_EQ(m->pc(), 0x000A);
    EXPECT_EQ(m->reg(debugger::reg::A), 2);
    EXPECT_EQ(*failed, (debugger::AssertInfo{"annotated.asm:10", "a == 1", "a went up"}));
    // The step past the breakpoint at 0x0007 runs LD B,7 outside the frame run's watch
    // check, so the watch sees B become 7 after the next instruction.
    EXPECT_EQ(reached, (Strings{"annotated.asm:7 show_state", "annotated.asm:8 loading b", "watch at 000A"}));
}

TEST(Annotations, DebugOperands) {
    using K = debugger::DebugAction::Kind;
    struct Case {
        const char* text;
        std::optional<std::string> message;
        std::optional<debugger::DebugAction> action;
    };
    // A message, even an empty one, makes the action a text and wins over the operand; without one
    // the operand becomes a call. A missing or blank operand gives no action, and neither does a
    // cut-off keyword or a space before the exclamation mark.
    const Case cases[] = {
        {"!debug show_state", std::nullopt, debugger::DebugAction{K::Call, "show_state"}},
        {"!debug  \"hi\"", "hi", debugger::DebugAction{K::Text, "hi"}},
        {"!debug x,", "", debugger::DebugAction{K::Text, ""}},
        {"!debug", std::nullopt, std::nullopt},
        {"!debug   ", std::nullopt, std::nullopt},
        {"!debu", std::nullopt, std::nullopt},
        {" !debug x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(debugger::parse_debug_annotation(c.text, c.message), c.action) << c.text;
}

TEST(StepBack, KeepsTheNewest256States) {
    auto m = make_target({0xF3, 0x3C, 0x18, 0xFD});  // DI; loop: INC A; JR loop
    MachineDebugTarget target(*m);
    debugger::DebugSession session;
    // One state is pushed after each step, so 300 pushes overflow the limit by 44. The oldest are
    // dropped, and the front of the history is then the state after step 45.
    for (int i = 0; i < 300; ++i) {
        m->step();
        debugger::push_step_back(session, target);
    }
    ASSERT_EQ(session.step_history.size(), 256u);
    auto twin = make_target({0xF3, 0x3C, 0x18, 0xFD});
    ASSERT_TRUE(twin->load_state(session.step_history.back()));
    // The last push followed the last step, so the newest state must equal the machine as it
    // stands.
    EXPECT_EQ(twin->registers(), m->registers());
    // The snapshot, made faster than a file, restores the whole machine all the same.
    EXPECT_EQ(twin->save_state(false).value(), m->save_state(false).value());
    ASSERT_TRUE(twin->load_state(session.step_history.front()));
    // The oldest kept state is 255 steps back. The loop has run INC A 128 times since then and PC
    // rests on the other instruction, so the registers must differ.
    EXPECT_NE(twin->registers(), m->registers());
}

}  // namespace
}  // namespace korvale::machines
