/*
 * Runs small guest programs on the Next machine and checks memory sizes, frame timing, waits,
 * interrupts, breakpoints, script events and the boot ROM. Many tests give boot_next() register
 * values and a program, pass the boot code with run_to_program(), then advance by step(), one
 * instruction at a time, or by run_frame_hooked(), which can return early and leave the frame
 * open. Both advance the same frame counter and clock, so a frame begun one way can be finished
 * the other. A new video timing counts only from the next frame, so tests that measure one cross a
 * frame boundary first.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "debugger/breakpoints.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using test_support::TempFolder;

TEST(SpectrumNext, BoardsGiveTheirMemoryFlashAndBoardRegister) {
    struct Case {
        Board board;
        uint32_t ram_mb, flash_mb;
        uint8_t nr0f;
        uint8_t first_absent_page;
    };
    // The first absent page follows from the RAM less 256 KiB, in 8 KiB pages: (1024 - 256) / 8 =
    // 96 and (2048 - 256) / 8 = 224. Zero for the 4 MB board means that no absent page is tried.
    const Case cases[] = {{Board::Ks1, 1, 16, 0, 96}, {Board::Ks1TwoMb, 2, 16, 0, 224}, {Board::Ks2, 2, 32, 2, 224},
                          {Board::Ks3, 4, 32, 3, 0}};
    for (const Case& c : cases) {
        SpectrumNext m(std::vector<uint8_t>(8192, 0xFF), false, c.board, next::ram_for_board(c.board));
        EXPECT_EQ(m.map.ram.size(), c.ram_mb << 20);
        EXPECT_EQ(m.spi.flash.image.size(), c.flash_mb << 20);
        EXPECT_EQ(m.spi.flash.image.back(), 0xFF);
        EXPECT_EQ(m.spi.flash.image.present_pages(), 0u) << "an erased flash takes no memory until written";
        EXPECT_EQ(m.nr(0x0F), c.nr0f);
        m.nr_03_machine_type = 1;  // the 48K personality
        EXPECT_EQ(m.next_machine_type(), uint8_t(c.board)) << "the board, not NextREG 0x03's machine type";
        m.nr_03_machine_type = 3;
        EXPECT_EQ(m.nr(0x05), 0x01);
        EXPECT_EQ(m.nr(0x11), 0x00);
        EXPECT_EQ(m.frame_t_states(), 70'908u);
        EXPECT_EQ(m.ula_port.rows, (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        if (c.first_absent_page) {
            const uint8_t page[] = {0x42};
            // Slot 4 is the 8 KiB at 0x8000. The last present page keeps the byte written to it;
            // on the page after it the same write is dropped and the read gives 0xFF.
            m.map.set_slot(4, uint8_t(c.first_absent_page - 1), next::PagingSource::NextReg);
            m.write_memory(0x8000, page);
            EXPECT_EQ(m.mem(0x8000), 0x42);
            m.map.set_slot(4, c.first_absent_page, next::PagingSource::NextReg);
            m.write_memory(0x8000, page);
            EXPECT_EQ(m.mem(0x8000), 0xFF);
        }
    }
}

TEST(SpectrumNext, ANewMachineStartsInTheBootRomOrInRomPageZero) {
    std::vector<uint8_t> rom(8192, 0x00);
    rom[0] = 0x3E;  // LD A,0x77
    rom[1] = 0x77;
    SpectrumNext booted(rom, true, Board::Ks3, RamConfig::FourMb);
    booted.step();
    EXPECT_EQ(booted.reg(debugger::reg::A), 0x77);
    // The same ROM bytes are passed but not mapped, so the LD A in them must not run: A keeps its
    // 0xFF and PC moves by the one byte of a NOP.
    SpectrumNext bare(rom, false, Board::Ks3, RamConfig::FourMb);
    bare.step();
    EXPECT_EQ(bare.reg(debugger::reg::A), 0xFF) << "ROM page 0 is zero: a NOP";
    EXPECT_EQ(bare.pc(), 1);
    // The first two ULA palettes hold the Spectrum's colours for ink and paper.
    EXPECT_EQ(booted.palettes.colours[2], 0xA0 * 2);
    // Entries have nine bits: the eight-bit RRRGGGBB colour doubled, plus a third blue bit at the
    // bottom. Bright blue is 0x03 * 2 + 1 = 7, all three blue bits set, while the red ink above
    // has none.
    EXPECT_EQ(booted.palettes.colours[16 + 9], 0x03 * 2 + 1);
    EXPECT_EQ(booted.palettes.colours[1024 + 15], 0xFF * 2 + 1);
}

// Steps whole frames; the T-states of `frames` frames, counted from a frame boundary.
uint64_t frames_of(SpectrumNext& m, uint32_t frames) {
    // The frame under way is finished first and not counted, so a timing chosen during it is in
    // force for the count. With `frames` 0 this is all the function does, which callers use to
    // reach a frame boundary.
    const uint32_t start = m.frame_count();
    while (m.frame_count() == start) m.step();
    uint64_t t = 0;
    while (m.frame_count() < start + 1 + frames) t += m.step();
    return t;
}

TEST(SpectrumNext, FrameLengthsFollowTheTimingAndTheSixtyHertzFlag) {
    struct Case {
        uint8_t nr03, nr05;
        uint32_t frame;
    };
    // Lengths are T-states a line times lines: 224 * 312 = 69,888 for timing 1, 228 * 311 = 70,908
    // for timings 2 and 3, 224 * 320 = 71,680 for timing 4. At 60 Hz timing 1 has 264 lines,
    // 59,136 T-states.
    const Case cases[] = {
        {0x90, 0x00, 69'888}, {0xA0, 0x00, 70'908}, {0xB0, 0x00, 70'908}, {0xC0, 0x00, 71'680},
        {0x90, 0x04, 59'136}, {0xC0, 0x04, 71'680},  // the 320-line timing has no 60 Hz form
    };
    for (const Case& c : cases) {
        auto m = boot_next({c.nr03, c.nr05});
        const uint64_t t = frames_of(*m, 3);
        EXPECT_EQ(m->frame_t_states(), c.frame) << std::hex << int(c.nr03);
        // The raster carries the last step's overshoot, at most one idle fetch.
        EXPECT_NEAR(double(t), 3.0 * c.frame, 4.0) << std::hex << int(c.nr03) << " " << int(c.nr05);
    }
}

TEST(SpectrumNext, ATimingChangeTakesEffectAtTheFrameEnd) {
    auto m = boot_next({0x90});
    uint64_t first = 0;
    // The guest selects timing 1 early in this frame, yet the length has to read 70,908 until the
    // counter moves. The nominal length, not the stepped total with its overshoot, is what
    // frame_base_t gains at the end.
    while (m->frame_count() == 0) {
        first += m->step();
        if (m->frame_count() == 0) {
            EXPECT_EQ(m->frame_t_states(), 70'908u);
        }
    }
    EXPECT_EQ(m->nr_03_machine_timing, 1);
    EXPECT_NEAR(double(first), 70'908, 4.0) << "the frame that ends keeps the old length";
    EXPECT_EQ(m->frame_t_states(), 69'888u);
    EXPECT_EQ(m->frame_base_t, 70'908u);
}

TEST(SpectrumNext, AtTwentyEightMegahertzFourTStatesMakeNoBaseTStateYet) {
    auto m = boot_next({0xB0, 0x00, 0x03});
    // Without the SRAM waits an idle HALT fetch costs exactly 4 T-states, the figure that the sums
    // below depend on.
    m->set_mem_wait(false);
    run_to_program(*m);
    m->step();
    m->step();
    ASSERT_TRUE(m->halted());
    EXPECT_EQ(m->speed_multiplier, 8u);
    for (int tries = 0; tries < 100; ++tries) {
        // Eight processor T-states make one base T-state. From an empty accumulator the first 4
        // move the clock by nothing and stay in turbo_acc; the next 4 make 8, so the clock moves
        // by one and the remainder is 0.
        m->turbo_acc = 0;
        const uint32_t c0 = m->frame_clock;
        EXPECT_EQ(m->step(), 4u);
        const uint32_t c1 = m->frame_clock;
        EXPECT_EQ(m->turbo_acc, 4u);
        m->step();
        const uint32_t c2 = m->frame_clock;
        // The frame clock starts again at a frame's end, which would spoil the differences, so
        // such a pair of steps is thrown away and tried again.
        if (c2 < c0) continue;  // a frame ended between
        EXPECT_EQ(c1 - c0, 0u);
        EXPECT_EQ(c2 - c1, 1u);
        EXPECT_EQ(m->turbo_acc, 0u);
        return;
    }
    FAIL() << "no two steps inside one frame";
}

TEST(SpectrumNext, ContentionByTimingOnlyAtThreeAndAHalfMegahertz) {
    struct Case {
        uint8_t nr03, nr07;
        bool contended;
    };
    const Case cases[] = {{0x90, 0, true}, {0x90, 3, false}, {0xC0, 0, false}, {0xB0, 0, true}};
    for (const Case& c : cases) {
        auto m = boot_next({c.nr03, 0, c.nr07, kContendedReads});
        m->set_mem_wait(false);
        run_to_program(*m);
        // Reaches a frame boundary, so the chosen timing is in force and the loop below covers a
        // frame from its start.
        frames_of(*m, 0);
        uint64_t extra = 0;
        const uint32_t f = m->frame_count();
        while (m->frame_count() == f) {
            m->step();
            // The sum has to stay at zero in the uncontended cases, so last_step_t_states() is
            // read here as the T-states added to a step, not its whole length. With the SRAM waits
            // off, those cannot add to it at 28 MHz.
            extra += m->last_step_t_states();
        }
        // 0x4000 is page 10, contended at the 48K timing and on the +3 (pages 8-15).
        EXPECT_EQ(extra > 0, c.contended) << std::hex << int(c.nr03) << " " << int(c.nr07);
    }
}

TEST(SpectrumNext, SramWaitsAtTwentyEightMegahertz) {
    for (bool wait : {true, false}) {
        auto m = boot_next({0xB0, 0x00, 0x03, kReadWrite});
        m->set_mem_wait(wait);
        run_to_program(*m);
        m->step();  // NEXTREG 0x03
        // One wait is added for each byte read. LD A,(nn) fetches three bytes and reads one, so 13
        // + 4; LD (nn),A fetches three and its write adds nothing, so 13 + 3.
        EXPECT_EQ(m->step(), wait ? 13u + 4 : 13u) << "LD A,(nn)";
        EXPECT_EQ(m->step(), wait ? 13u + 3 : 13u) << "LD (nn),A";
    }
}

TEST(SpectrumNext, TheStacklessNmiKeepsItsReturnAddressInNextRegs) {
    auto m = boot_next({0xB0, 0x00, 0x00, kNmi});
    run_to_program(*m);
    for (int i = 0; i < 20; ++i) m->step();
    const uint16_t sp = m->reg(debugger::reg::SP);
    ASSERT_EQ(sp, 0xC000);
    // 0x45 is the second byte of RETN, so the handler is one single-byte instruction at 0x0066
    // followed by RETN at 0x0067. The loop below watches C to learn when that first instruction
    // has run.
    ASSERT_EQ(m->mem(0x0068), 0x45);
    // The divMMC's button: a Multiface NMI would page the Multiface in over the handler.
    m->map.nextreg.regs[0x06] |= 0x10;
    // In spite of its name, this call restarts nothing: the program goes on and the NMI is taken
    // within the next few steps.
    m->reset(ResetKind::DivMmcNmi);
    uint16_t interrupted = 0;
    for (int i = 0; i < 10 && m->reg(debugger::reg::C) == 0; ++i) {
        // Remembers the last PC outside the handler, which is the address the NMI must return to.
        // NextREG 0xC2 holds its low byte and 0xC3 its high byte.
        if (m->pc() != 0x0066) interrupted = m->pc();
        m->step();
    }
    EXPECT_EQ(m->nr(0xC2) | m->nr(0xC3) << 8, interrupted);
    EXPECT_TRUE(m->stackless_retn_pending);
    m->step();  // RETN
    EXPECT_EQ(m->pc(), interrupted);
    EXPECT_EQ(m->reg(debugger::reg::SP), sp);
    EXPECT_FALSE(m->stackless_retn_pending);
    // An ordinary NMI would push the return address to 0xBFFE and 0xBFFF, just below SP at 0xC000.
    // The fill bytes being intact shows that nothing was written there.
    EXPECT_EQ(m->mem(0xBFFE), 0xAA);
    EXPECT_EQ(m->mem(0xBFFF), 0xAA);
}

// A boot ROM from its first bytes, with bytes of its own at 0x0038.
std::vector<uint8_t> rom_of(std::vector<uint8_t> code, std::vector<uint8_t> at_38 = {}) {
    // The rest is filled with 0xFF, which the processor runs as RST 0x38. The bytes for 0x0038 are
    // copied last and overwrite what is there, so code used with them has to end before that
    // address.
    code.resize(8192, 0xFF);
    std::copy(at_38.begin(), at_38.end(), code.begin() + 0x38);
    return code;
}

// A frame run keeps the processor's working state across its instructions; stepping
// writes the record after each one. Both must leave the same machine, interrupts and
// HALTs included, at either speed.
TEST(SpectrumNext, AFrameRunLeavesTheMachineAsStepsDo) {
    // DI; NEXTREG 0x07,speed; IM 1; EI; loop: HALT; INC A; LD (0xC000),A; EXX; INC HL; EXX; JR loop
    // and at 0x0038: EX AF,AF'; INC A; EX AF,AF'; EI; RET
    for (uint8_t speed : {uint8_t(0), uint8_t(3)}) {
        // The JR ends at offset 18 and jumps back 10, to the HALT at offset 8. The handler counts
        // in the alternate A, so its runs can be told from the loop's own INC A.
        const std::vector<uint8_t> rom = rom_of({0xF3, 0xED, 0x91, 0x07, speed, 0xED, 0x56, 0xFB, 0x76, 0x3C, 0x32, 0x00,
                                                 0xC0, 0xD9, 0x23, 0xD9, 0x18, 0xF6},
                                                {0x08, 0x3C, 0x08, 0xFB, 0xC9});
        SpectrumNext run(rom, true, Board::Ks3, next::ram_for_board(Board::Ks3));
        SpectrumNext stepped(rom, true, Board::Ks3, next::ram_for_board(Board::Ks3));
        for (int f = 0; f < 3; ++f) run.run_frame_hooked();
        // Stepping goes on to the frame number the other machine reached. Equal T-state totals
        // then show that both stopped after the same instruction, not just in the same frame.
        for (int i = 0; i < 10'000'000 && stepped.ula.frame < run.ula.frame; ++i) stepped.step();
        EXPECT_EQ(run.cpu, stepped.cpu) << int(speed);
        EXPECT_EQ(run.cpu_t_total, stepped.cpu_t_total) << int(speed);
        EXPECT_EQ(run.read_memory(0xC000, 1), stepped.read_memory(0xC000, 1)) << int(speed);
        EXPECT_GT(run.cpu.registers.af_alt >> 8, 0) << "the handler ran";
    }
}

// Inside a run the record lags behind the processor: the interrupt mode the guest set
// still reads back through NextREG 0xC0, and a reset the guest asks for holds.
TEST(SpectrumNext, InsideARunTheGuestSeesItsOwnStateAndItsResetHolds) {
    // DI; IM 2; LD BC,0x243B; LD A,0xC0; OUT (C),A; INC B; IN A,(C); LD (0xC000),A;
    // LD SP,0x1234; NEXTREG 0x02,1; loop: JR loop
    const std::vector<uint8_t> rom = rom_of({0xF3, 0xED, 0x5E, 0x01, 0x3B, 0x24, 0x3E, 0xC0, 0xED, 0x79, 0x04, 0xED,
                                             0x78, 0x32, 0x00, 0xC0, 0x31, 0x34, 0x12, 0xED, 0x91, 0x02, 0x01, 0x18,
                                             0xFE});
    SpectrumNext m(rom, true, Board::Ks3, next::ram_for_board(Board::Ks3));
    // INC B turns port 0x243B, which selects a register, into 0x253B, which reads it. After the
    // guest's reset the run has to end at once: going on would move PC from 0, and writing back
    // the processor's working copy would restore SP 0x1234.
    m.run_frame_hooked();
    EXPECT_EQ(m.read_memory(0xC000, 1)[0] & 6, 4) << "bits 2:1 IM 2";
    EXPECT_EQ(m.pc(), 0x0000);
    EXPECT_EQ(m.cpu.registers.sp, 0xFFFF);
    EXPECT_EQ(m.im(), 0);
}

TEST(SpectrumNext, WatchpointsStopTheHookedFrameAfterTheInstruction) {
    struct Case {
        uint8_t program;
        debugger::BreakpointKind kind;
        uint16_t address, pc_after;
    };
    // PC is expected past the instruction that hit, since a watchpoint lets it complete. The write
    // is a three-byte LD (nn),A at 0x8006, so the stop is at 0x8009.
    const Case cases[] = {{kReadWrite, debugger::BreakpointKind::MemWrite, 0xC001, 0x8009},
                          {kPortRead, debugger::BreakpointKind::PortRead, 0x123B, 0x8008}};
    for (const Case& c : cases) {
        auto m = boot_next({0xB0, 0, 0, c.program});
        const uint16_t id = *m->add_breakpoint(debugger::make_spec(c.kind, 0, c.address));
        m->set_breakpoints_armed(true);
        // One call may end at a frame's end before the program reaches the watched access, so up
        // to five are made, stopping once a hit is pending.
        for (int i = 0; i < 5 && !debugger::is_hit(m->pending_hit); ++i) m->run_frame_hooked();
        EXPECT_EQ(m->pc(), c.pc_after);
        EXPECT_TRUE(m->frame_started) << "the frame stays open";
        const debugger::BreakpointHit hit = m->take_break_hit();
        ASSERT_TRUE(debugger::is_hit(hit));
        EXPECT_EQ(debugger::hit_id(hit), id);
    }
}

TEST(SpectrumNext, AFrameStoppedAtABreakpointIsFinishedByRunStep) {
    auto m = boot_next({0x90});
    run_to_program(*m);
    frames_of(*m, 0);
    (void)m->add_breakpoint(debugger::pc_spec(0x8003));
    m->set_breakpoints_armed(true);
    for (int i = 0; i < 200 && m->pc() != 0x8003; ++i) m->step();
    // The halt has to be cleared as well as PC moved, or the processor would idle in the HALT and
    // not take the jump at 0x8004.
    m->set_halted(false);  // run into the breakpoint again from the loop's JR
    m->set_register(0, 0x8004);
    const uint32_t frame = m->frame_count();
    const uint32_t clock_before = m->frame_clock;
    m->run_frame_hooked();
    ASSERT_EQ(m->pc(), 0x8003);
    ASSERT_TRUE(debugger::is_hit(m->take_break_hit()));
    EXPECT_TRUE(m->frame_started);
    EXPECT_GT(m->frame_clock, clock_before);
    EXPECT_EQ(m->frame_count(), frame);
    m->set_breakpoints_armed(false);
    // Starts from the part of the frame already run. If run_frame_hooked() lost or repeated
    // T-states when it stopped, the total would miss 69,888.
    uint64_t t = m->frame_clock;
    while (m->frame_count() == frame) t += m->step();
    EXPECT_FALSE(m->frame_started);
    EXPECT_NEAR(double(t), 69'888, 4.0);
}

TEST(SpectrumNext, AHookedFrameClosesACompletedFrameBeforeReturningForEvents) {
    auto m = boot_next({0x90, 0, 0, kWriteLoop});
    run_to_program(*m);
    m->set_io_watch(hook::on_mem_write, MemWatch::word(0xC000, 0xC000), {});
    std::vector<ScriptEvent> events;
    // Each watched write can end a call early, so a frame may take many calls; the limit only
    // keeps a stuck machine from looping for ever.
    for (int calls = 0; calls < 100'000 && m->frame_count() < 3; ++calls) {
        const uint32_t before = m->frame_count();
        m->run_frame_hooked();
        std::vector<ScriptEvent> e = m->take_io_events();
        if (events.empty() && !e.empty()) events = e;
        // When the counter has moved, the frame must already be closed and its clock back at zero,
        // even if the call returned because events were waiting. Otherwise the next call would
        // resume a frame that is over.
        if (m->frame_count() != before) {
            EXPECT_FALSE(m->frame_started);
            EXPECT_EQ(m->frame_clock, 0u);
        }
    }
    ASSERT_EQ(m->frame_count(), 3u);
    // The boot frame at the +3 timing, then two frames of the 48K.
    EXPECT_EQ(m->frame_base_t, 70'908u + 2 * 69'888u);
    ASSERT_FALSE(events.empty());
    const ScriptEvent& e = events.front();
    EXPECT_EQ(e.kind(), ScriptEventKind::MemWrite);
    EXPECT_EQ(e.u8(1), 0x90);
    EXPECT_EQ(e.u16(2), 0xC000);
    EXPECT_EQ(e.u16(4), 0x8003);
    EXPECT_LE(e.u16(6), 256);
}

TEST(SpectrumNext, NextRegWritesQueueTheirEventsAndAFlashBootStopsTheFrame) {
    auto m = boot_next({0xB0, 0, 0, kNmi});
    run_to_program(*m);
    m->set_io_watch(hook::on_nextreg | hook::on_paging | hook::on_flash_boot, 0, {});
    for (int i = 0; i < 2; ++i) m->step();
    std::vector<ScriptEvent> events = m->take_io_events();
    // Two instructions give three events: a register event for each, and a paging event after the
    // second because NextREG 0x50 maps slot 0. The register event is queued before the paging it
    // causes.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind(), ScriptEventKind::NextReg);
    EXPECT_EQ(events[0].u8(1), 0x03);
    EXPECT_EQ(events[1].kind(), ScriptEventKind::NextReg);
    EXPECT_EQ(events[1].u8(2), 0x20);
    EXPECT_EQ(events[2].kind(), ScriptEventKind::Paging);
    EXPECT_EQ(events[2].u8(1), 0);     // slot
    EXPECT_EQ(events[2].u8(2), 0x20);  // page
    EXPECT_EQ(events[2].u8(3), 0);     // by NextREG
    EXPECT_EQ(events[2].u16(4), 0x8004);  // NEXTREG's second opcode byte
    EXPECT_EQ(m->nr(0x50), 0x20);

    m->nextreg_write(0x10, 0x9F);  // bits 3:0 = 0xF keep the core slot on a KS2
    EXPECT_EQ(m->flash_boot_request(), 1);
    (void)m->take_break_hit();
    // Here bits 3:0 name slot 3, which replaces the request for slot 1 still pending from the
    // write before.
    m->nextreg_write(0x10, 0x83);
    EXPECT_EQ(m->flash_boot_request(), 3);
    m->run_frame_hooked();
    EXPECT_TRUE(m->frame_started) << "the pending flash boot leaves the frame open";
    EXPECT_FALSE(debugger::is_hit(m->take_break_hit()));
    events = m->take_io_events();
    // Each of the two writes queued a register event and then a flash boot event, so the boots are
    // at 1 and 3. A total of four also shows that the frame run in between added none.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].kind(), ScriptEventKind::FlashBoot);
    EXPECT_EQ(events[1].u8(1), 1);
    EXPECT_EQ(events[3].u8(1), 3);

    m->set_io_watch(0, 0, {});
    m->nextreg_write(0x52, 0x30);
    EXPECT_TRUE(m->take_io_events().empty());
}

TEST(SpectrumNext, TheBootRomPrintsAndReportsThroughNextRegTen) {
    logging::CaptureSink log(logging::Level::Info);
    SpectrumNext m(test_rom("next_report"), true, Board::Ks1, RamConfig::OneMb);
    // Zero means that no flash boot is asked for. The loop ends at the guest's request, with five
    // frames as the limit for a ROM that never makes one.
    for (int frame = 0; frame < 5 && !m.flash_boot_request(); ++frame) m.run_frame_hooked();
    EXPECT_EQ(m.flash_boot_request(), 2);
    const std::vector<std::string> lines = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[bootrom] ROM OK"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "flash boot: the guest reloads the FPGA from slot 2"), lines.end());
}

// Once the boot ROM is unmapped, what runs at its print routine's address is no
// message: a step there logs nothing, however printable the bytes the pointer finds.
TEST(SpectrumNext, OnlyTheMappedBootRomPrints) {
    std::vector<uint8_t> rom(8192, 0x00);
    const std::string text = "HELLO";
    std::copy(text.begin(), text.end(), rom.begin() + 0x1000);
    for (const bool mapped : {true, false}) {
        logging::CaptureSink log(logging::Level::Info);
        SpectrumNext m(rom, mapped, Board::Ks2, RamConfig::TwoMb);
        // Sets up the stack as a call would leave it: the return address at SP and the text
        // pointer above it, at 0x8002. The pointer is 0x1000, low byte first, where the text lies
        // in the ROM, ended by the zero fill.
        m.cpu.registers.sp = 0x8000;
        const uint8_t pointer[] = {0x00, 0x10};
        m.write_memory(0x8002, pointer);
        m.cpu.registers.pc = 0x0103;
        m.step();
        const std::vector<std::string> lines = log.messages(logging::Level::Info);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[bootrom] HELLO"), mapped ? 1 : 0) << mapped;
    }
}

TEST(SpectrumNext, BootRomFilesArePaddedOrCut) {
    TempFolder folder;
    // The folder is still empty here. The expected text takes the reason from the same failing
    // read, so it matches on each platform whatever its wording.
    EXPECT_EQ(load_boot_rom(folder.path()).error().message(),
              "could not load the ZX Spectrum Next boot ROM from\n" + (folder.path() / "tbblue_loader.rom").string() +
                  "\n(" + platform::read_file(folder.path() / "tbblue_loader.rom").error().to_string() +
                  ")\n\nThe KS3 Next needs the v3.02.04 boot ROM (tbblue_loader.rom).");
    folder.sized_file("tbblue_loader.rom", 100);
    auto small = load_boot_rom(folder.path());
    ASSERT_TRUE(small);
    ASSERT_EQ(small->size(), 8192u);
    // Index 100 is the first byte past the file's own 100, so it shows the 0xFF padding.
    EXPECT_EQ((*small)[100], 0xFF);
    folder.sized_file("tbblue_loader.rom", 10'000);
    logging::CaptureSink log;
    // The length is cut to 8192, leaving out 1808 bytes, and the load still succeeds with a
    // warning.
    EXPECT_EQ(load_boot_rom(folder.path())->size(), 8192u);
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{(folder.path() / "tbblue_loader.rom").string() +
                                       " is 10000 bytes where the boot ROM has 8192: the bytes past it are left out"});
    // An empty file would map no boot ROM and start the machine as if nothing were wrong.
    folder.sized_file("tbblue_loader.rom", 0);
    EXPECT_EQ(load_boot_rom(folder.path()).error().message(),
              "could not load the ZX Spectrum Next boot ROM from\n" + (folder.path() / "tbblue_loader.rom").string() +
                  "\n(the file is empty)\n\nThe KS3 Next needs the v3.02.04 boot ROM (tbblue_loader.rom).");
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
