// The assembled guest programs of next_irq.asm: the divMMC entry points, a Multiface
// NMI, hardware IM2 vectors, the CTC's in-service blocking and the ULA pulse; and the
// sampling rules on a bare machine.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "machines/spectrum_next/tests/fixture.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;

// Where a guest program ends up once it has finished. Tests wait for this address before they read
// the results at 0xC000.
constexpr uint16_t kDone = 0x8200;
// The values are written into the ROM image as the program selector, so they must agree with the
// numbering the assembled ROM uses.
enum InterruptProgram : uint8_t { kAutomap = 0, kMultiface = 1, kIm2Vectors = 2, kCtcBlocking = 3, kSpin = 4, kIm1Frames = 5 };

// Builds the machine from a patched copy of the boot ROM: byte 0x80 selects the program and byte
// 0x81 carries the NextREG 0x03 value, which decides the video timing. Both must be in the image
// before the machine is constructed from it.
std::unique_ptr<SpectrumNext> guest(uint8_t program, uint8_t nr03 = 0x91) {
    std::vector<uint8_t> image = test_rom("next_irq");
    image[0x80] = program, image[0x81] = nr03;
    return std::make_unique<SpectrumNext>(image, true, Board::Ks2, next::ram_for_board(Board::Ks2));
}

// Steps until the program chosen has started (it lies past `done`) and then `frames`
// frame ends more, so that its timing is in force.
void start(SpectrumNext& m, uint32_t frames) {
    // A failed ASSERT leaves only this helper, not the calling test. The step bound keeps a guest
    // that never gets going from hanging the run.
    for (int i = 0; i < 2'000'000 && m.pc() <= kDone; ++i) m.step();
    ASSERT_GT(m.pc(), kDone);
    // With frames = 0 the target is already met, and the machine is left where the program began.
    const uint32_t until = m.frame_count() + frames;
    for (int i = 0; i < 2'000'000 && m.frame_count() < until; ++i) m.step();
}

// PC is compared before each step, so on success the instruction at `pc` has not run yet, and a
// machine already there is not stepped at all.
bool run_to(SpectrumNext& m, uint16_t pc, uint32_t max_steps = 1'000'000) {
    for (uint32_t i = 0; i < max_steps; ++i) {
        if (m.pc() == pc) return true;
        m.step();
    }
    return false;
}

std::vector<ScriptEvent> events_of(const std::vector<ScriptEvent>& all, ScriptEventKind kind) {
    std::vector<ScriptEvent> out;
    for (const ScriptEvent& e : all)
        if (e.kind() == kind) out.push_back(e);
    return out;
}
// Taking the events empties the machine's list, and those of other kinds are dropped here. A test
// that needs several kinds has to take the list itself and filter it with events_of.
std::vector<ScriptEvent> interrupt_events(SpectrumNext& m) {
    return events_of(m.take_io_events(), ScriptEventKind::Interrupt);
}

TEST(NextDivMmc, EntryPointsMapForTheirOwnFetchOrTheNextAndRetnEndsTheMapping) {
    auto m = guest(kAutomap);
    ASSERT_TRUE(run_to(*m, kDone));
    // The guest stores one result byte per probe from 0xC000 on, so they are complete only once it
    // has reached kDone.
    const std::vector<uint8_t> r = m->read_memory(0xC000, 6);
    EXPECT_EQ(r[0], 0x20) << "RST 8 maps from the fetch after 0x0008";
    EXPECT_EQ(r[1], 0x12) << "0x1FF8 unmaps from the fetch after it";
    EXPECT_EQ(r[2], 0x42) << "0x3D2F is already fetched from the divMMC";
    EXPECT_EQ(r[3], 0x20) << "mapped";
    EXPECT_EQ(r[4], 0x20) << "ED ED 45 is no RETN";
    EXPECT_EQ(r[5], 0x10) << "CB ED 45 puts ED and 45 in consecutive fetches";
    EXPECT_EQ(m->map.divmmc.automap, 0);
}

// Entry points one fetch at a time: `at once` maps for the fetch itself, `later` from
// the next fetch.
TEST(NextDivMmc, EntryPointsByTheirRegistersAndConditions) {
    // `at_once` is the automap state after the fetch of `address`, `later` the state after one
    // more fetch elsewhere. So 1, 1 maps immediately, 0, 1 maps with a delay of one fetch, and 0,
    // 0 does not map.
    struct Case {
        const char* what;
        uint16_t address;
        void (*setup)(SpectrumNext&);
        uint8_t at_once, later;
    };
    const Case cases[] = {
        {"0x3D00 in the 48K ROM", 0x3D00, [](SpectrumNext&) {}, 1, 1},
        {"the boot ROM", 0x3D00, [](SpectrumNext& m) { m.map.bootrom_active = true; }, 0, 0},
        {"NextREG 0x0A bit 4 clear", 0x3D00, [](SpectrumNext& m) { m.map.nextreg.regs[0x0A] = 0; }, 0, 0},
        {"NextREG 0x83 bit 0 clear", 0x3D00, [](SpectrumNext& m) { m.map.nextreg.regs[0x83] = 0xFE; }, 0, 0},
        {"RAM paged at 0x2000", 0x3D00, [](SpectrumNext& m) { m.map.slots[1] = 0x20; }, 0, 0},
        {"the +3 with ROM 3", 0x3D00,
         [](SpectrumNext& m) {
             // The two paging bits form the ROM number, with port 0x1FFD's as the high one: both
             // set give ROM 3, the +3's 48K BASIC.
             m.nr_03_machine_type = 3;
             m.map.paging.port_7ffd_rom_bit = m.map.paging.port_1ffd_rom_bit = true;
         },
         1, 1},
        {"the +3 with ROM 1", 0x3D00,
         [](SpectrumNext& m) {
             // The low bit alone gives ROM 1, which on a +3 is not the 48K ROM, so 0x3D00 must not
             // map.
             m.nr_03_machine_type = 3;
             m.map.paging.port_7ffd_rom_bit = true;
         },
         0, 0},
        {"the 128K with ROM 1", 0x3D00,
         [](SpectrumNext& m) {
             // The same bit on a 128K selects the 48K ROM, as that machine has only ROMs 0 and 1;
             // the entry maps.
             m.nr_03_machine_type = 2;
             m.map.paging.port_7ffd_rom_bit = true;
         },
         1, 1},
        {"RST 0x08 from the next fetch", 0x0008, [](SpectrumNext&) {}, 0, 1},
        {"RST 0x08 at once with NextREG 0xBA bit 1", 0x0008, [](SpectrumNext& m) { m.map.nextreg.regs[0xBA] = 2; },
         1, 1},
        {"RST 0x08 with RAM at 0x0000 needs NextREG 0xB9 bit 1", 0x0008,
         [](SpectrumNext& m) { m.map.slots[0] = 0x20; }, 0, 0},
        {"RST 0x08 with RAM at 0x0000 and NextREG 0xB9 bit 1", 0x0008,
         [](SpectrumNext& m) { m.map.slots[0] = 0x20, m.map.nextreg.regs[0xB9] = 2; }, 0, 1},
        {"RST 0x10 not enabled", 0x0010, [](SpectrumNext&) {}, 0, 0},
        {"0x04C6 from the next fetch", 0x04C6, [](SpectrumNext&) {}, 0, 1},
        {"0x0066 in a divMMC NMI, NextREG 0xBB bit 1", 0x0066,
         [](SpectrumNext& m) { m.divmmc.nmi_active = true, m.map.nextreg.regs[0xBB] = 0x02; }, 1, 1},
        {"0x0066 in a divMMC NMI, NextREG 0xBB bit 0", 0x0066,
         [](SpectrumNext& m) { m.divmmc.nmi_active = true, m.map.nextreg.regs[0xBB] = 0x01; }, 0, 1},
        {"0x0066 without an NMI", 0x0066, [](SpectrumNext& m) { m.map.nextreg.regs[0xBB] = 0x03; }, 0, 0},
    };
    for (const Case& c : cases) {
        auto m = bare();
        auto& regs = m->map.nextreg.regs;
        m->map.nr_03_config_mode = false;
        m->nr_03_machine_type = 1;
        // The common starting point: automapping on through bit 4 of 0x0A, RST 0x08 enabled in
        // 0xB8 but not RST 0x10, and 0x3D00 and 0x04C6 enabled in 0xBB. The case's setup has to
        // come after this, since it overwrites some of these registers.
        regs[0x0A] = 0x10, regs[0xB8] = 0x02, regs[0xB9] = 0, regs[0xBA] = 0, regs[0xBB] = 0x84;
        m->set_io_watch(hook::on_divmmc, 0, {});
        c.setup(*m);
        m->fetch_snoop(c.address);
        EXPECT_EQ(m->map.divmmc.automap, c.at_once) << c.what;
        // 0x8000 is no entry point, so a change seen here can only be the delayed effect of the
        // fetch before it.
        m->fetch_snoop(0x8000);
        EXPECT_EQ(m->map.divmmc.automap, c.later) << c.what;
        const std::vector<ScriptEvent> events = m->take_io_events();
        // `later` doubles as the expected number of events: a case that maps reports one change
        // whether it came at the first fetch or the second, and a case that does not map reports
        // none.
        EXPECT_EQ(events.size(), size_t(c.later)) << c.what << ": on_divmmc reports the change once";
        if (c.later && !events.empty()) {
            EXPECT_EQ(events[0].kind(), ScriptEventKind::DivMmc);
            EXPECT_EQ(events[0].u8(2), 1) << "automap";
        }
    }
    // 0x1FF8 unmaps from the next fetch.
    auto m = bare();
    m->map.nr_03_config_mode = false;
    m->map.nextreg.regs[0x0A] = 0x10, m->map.nextreg.regs[0xBB] = 0x40;
    // Starts out mapped by hand, so that only the unmapping is tested. The fetch at 0x1FF8 itself
    // must still see the divMMC.
    m->map.divmmc.automap = 1;
    m->fetch_snoop(0x1FF8);
    EXPECT_EQ(m->map.divmmc.automap, 1);
    m->fetch_snoop(0x1FF9);
    EXPECT_EQ(m->map.divmmc.automap, 0);
}

TEST(NextMultiface, AnNmiPagesTheHandlerInAt0066AndItsRetnPagesItOut) {
    auto m = guest(kMultiface);
    ASSERT_TRUE(run_to(*m, kDone));
    const std::vector<uint8_t> r = m->read_memory(0xC000, 3);
    EXPECT_EQ(r[0], 0x66) << "the handler ran";
    // 0x3E is the opcode of the LD A,0x66 that opens the Multiface's handler, while the ROM has
    // 0xED at that address; the two bytes tell which memory was being read.
    EXPECT_EQ(r[1], 0x3E) << "it read its own memory at 0x0066";
    EXPECT_EQ(r[2], 0xED) << "after RETN the ROM is back";
    EXPECT_FALSE(m->multiface.nmi_active);
    EXPECT_FALSE(m->map.mf_enable);
    EXPECT_TRUE(m->nr02_gen_mf_nmi);

    // The same through the machine's button.
    auto b = guest(kSpin);
    start(*b, 0);
    // Bit 3 enables the Multiface button, so it has to be set before the button is pressed.
    b->map.nextreg.regs[0x06] |= 0x08;
    b->reset(ResetKind::MultifaceNmi);
    // The loop ends with the step that pages the Multiface in. That step fetches at 0x0066 and
    // completes the two-byte instruction there, hence PC = 0x0068.
    for (int i = 0; i < 4 && !b->map.mf_enable; ++i) b->step();
    EXPECT_TRUE(b->map.mf_enable);
    EXPECT_EQ(b->pc(), 0x0068) << "LD A,0x66 at 0x0066 came from the Multiface";
}

TEST(NextMultiface, TheRetnSnoopsFollowEdPairs) {
    struct Case {
        const char* what;
        std::vector<uint8_t> fetches;
        bool ends;
    };
    // An ED that follows an unpaired ED completes a pair and starts nothing. In ED ED 45 the 45
    // therefore stands alone, while in ED ED ED 45 the third ED opens a new pair that 45 completes
    // as RETN.
    const Case cases[] = {
        {"ED 45", {0xED, 0x45}, true},
        {"ED ED 45", {0xED, 0xED, 0x45}, false},
        {"CB ED 45", {0xCB, 0xED, 0x45}, true},
        {"ED ED ED 45", {0xED, 0xED, 0xED, 0x45}, true},
        {"ED 4D (RETI)", {0xED, 0x4D}, false},
    };
    for (const Case& c : cases) {
        auto m = bare();
        // Both devices are put into an NMI with their memory mapped, so each case shows that one
        // RETN ends both and that any other sequence leaves them as they are.
        m->multiface.nmi_active = m->map.mf_enable = true;
        m->map.divmmc.automap = 1;
        m->divmmc.nmi_active = true;
        for (uint8_t x : c.fetches) m->retn_snoop(x);
        EXPECT_EQ(!m->multiface.nmi_active && !m->map.mf_enable, c.ends) << c.what;
        EXPECT_EQ(m->map.divmmc.automap == 0 && !m->divmmc.nmi_active, c.ends) << c.what;
    }
}

TEST(NextInterrupts, HardwareIm2VectorsAreTheBaseOrTheIndexTimesTwo) {
    auto m = guest(kIm2Vectors);
    m->set_io_watch(hook::on_interrupt, 0, {});
    std::vector<ScriptEvent> all;
    // The events are gathered whole, step by step, because both the interrupts and the RETIs are
    // counted afterwards; interrupt_events would throw the RETIs away.
    for (int i = 0; i < 2'000'000 && m->pc() != kDone; ++i) {
        m->step();
        for (const ScriptEvent& e : m->take_io_events()) all.push_back(e);
    }
    ASSERT_EQ(m->pc(), kDone);
    const std::vector<ScriptEvent> events = events_of(all, ScriptEventKind::Interrupt);
    EXPECT_EQ(events_of(all, ScriptEventKind::Reti).size(), 2u) << "on_reti for each handler's RETI";
    const std::vector<uint8_t> log = m->read_memory(0xC000, 2);
    EXPECT_EQ(log, (std::vector<uint8_t>{0x00, 0x03})) << "the line handler, then CTC channel 0's";
    // The fields checked are the source in byte 1 (0 ULA, 1 CTC, 2 line), the vector in byte 2 and
    // the IM2 flag in byte 3. A vector is the base plus twice the source's place in the chain: the
    // line has index 0, giving 0xA0, and CTC channel 0 has index 3, giving 0xA0 + 6 = 0xA6.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].u8(1), 2) << "line";
    EXPECT_EQ(events[0].u8(2), 0xA0);
    EXPECT_EQ(events[0].u8(3), 1) << "im2";
    EXPECT_EQ(events[1].u8(1), 1) << "CTC";
    EXPECT_EQ(events[1].u8(2), 0xA6);
    EXPECT_FALSE(m->ctc.channel[0].int_in_service) << "its RETI closed it";
    // The chain's diagnostic counts, as the debugger reads them: updates and skips, and
    // among the updates those with the chain busy and with a source requesting.
    const debugger::DebugAccess& access = *m;
    const auto [steps, skips] = access.im2_counter_a();
    const auto [busy, requesting] = access.im2_counter_b();
    EXPECT_GT(steps, 0u);
    EXPECT_GT(skips, 0u);
    EXPECT_GT(busy, 0u);
    EXPECT_GT(requesting, 0u);
    // Both are subsets of the updates, so neither count can exceed them.
    EXPECT_LE(busy, steps);
    EXPECT_LE(requesting, steps);
}

TEST(NextInterrupts, ACtcChannelInServiceHoldsBackTheChannelsAfterIt) {
    auto m = guest(kCtcBlocking);
    ASSERT_TRUE(run_to(*m, kDone, 2'000'000));
    // The order is what matters. 0xC0 comes between 0xC1 and 0xE1, so channel 0, ahead in the
    // chain, gets through while channel 1 is in service; 0xC2 comes only after 0xE1, when channel
    // 1 no longer holds channel 2 back.
    EXPECT_EQ(m->read_memory(0xC000, 4), (std::vector<uint8_t>{0xC1, 0xC0, 0xE1, 0xC2}));
    for (const next::CtcChannel& c : m->ctc.channel) EXPECT_FALSE(c.int_in_service);
}

TEST(NextInterrupts, TheUlaPulseStartsAtTheTimingsPointAndLastsItsTStates) {
    struct Case {
        uint8_t nr03;
        uint16_t vc, hc;
        uint32_t pulse;
    };
    const Case cases[] = {
        {0x91, 0, 116, 32},    // 48K
        {0xA2, 1, 128, 36},    // 128K
        {0xB3, 1, 126, 32},    // +3
        {0xC4, 319, 439, 36},  // 320 lines
    };
    for (const Case& c : cases) {
        const std::string label = fmt::format("NextREG 0x03 = {:02X}", c.nr03);
        auto m = guest(kSpin, c.nr03);
        // Two frame ends let the timing chosen through NextREG 0x03 take effect before the pulse
        // is measured.
        start(*m, 2);
        bool seen = false;
        for (int i = 0; i < 200'000 && !seen; ++i) {
            // Read before the step, since the step moves the beam on and the check below needs the
            // position it started from.
            const uint16_t vc = m->ula.vc, hc = m->ula.hc;
            const uint32_t t = m->step();
            if (m->int_hold > 0) {
                seen = true;
                // The first sampling at or past the point, also across the frame's wrap.
                const spectrum::VideoTiming& tm = m->ula.timing;
                const uint32_t line = tm.hc_max + 1u, frame = line * (tm.vc_max + 1u);
                // Distance from the interrupt point to the beam, both as linear positions. Adding
                // `frame` keeps the unsigned difference from going below zero, and the remainder
                // handles a beam that has wrapped: in the 320-line case, (0, 2) is line - 439 + 2
                // positions past (319, 439).
                const uint32_t past = (vc * line + hc + frame - (c.vc * line + c.hc)) % frame;
                EXPECT_EQ(tm.int_vc, c.vc) << label;
                EXPECT_EQ(tm.int_hc, c.hc) << label;
                // The beam covers two hc positions per T-state, so the limit is the length of one
                // step in beam units.
                EXPECT_LT(past, 2 * t) << label;
                // The step that starts the pulse has already taken its own T-states off: after one
                // of 12, a 32 T-state pulse has 20 left.
                EXPECT_EQ(m->int_hold + t, c.pulse) << label;
                EXPECT_TRUE(m->nextreg_read(0x22) & 0x80) << label;
            }
        }
        EXPECT_TRUE(seen) << label;
        // It ends after its T-states and does not start again in the same frame.
        uint32_t more = 0;
        for (int i = 0; i < 1000; ++i) {
            m->step();
            // Counts the steps still inside the pulse; a second pulse would add its own steps to
            // the few that remain of the first.
            more += m->int_hold > 0;
        }
        EXPECT_LT(more, 4u) << label;
    }
}

TEST(NextInterrupts, ImOneTakesTheUlaPulseOncePerFrameAndMarksTheHandler) {
    auto m = guest(kIm1Frames);
    m->set_io_watch(hook::on_interrupt, 0, {});
    m->set_breakpoints_armed(true);
    start(*m, 2);
    const uint32_t first = m->frame_count();
    (void)m->take_io_events();
    const uint8_t before = m->read_memory(0xC000, 1)[0];
    bool marked = false, unmarked = false;
    for (int i = 0; i < 1'000'000 && m->frame_count() < first + 5; ++i) {
        m->step();
        // `unmarked` can only be set after `marked`, so together they prove that the marker went
        // on and then off again.
        if (m->in_isr()) marked = true;
        else if (marked) unmarked = true;
    }
    const uint8_t after = m->read_memory(0xC000, 1)[0];
    // The guest's counter is one byte and may wrap; the cast takes the difference modulo 256, so
    // 254 to 3 still counts as 5.
    EXPECT_EQ(uint8_t(after - before), 5);
    EXPECT_TRUE(marked && unmarked) << "the marker lasts while the handler runs";
    const std::vector<ScriptEvent> events = interrupt_events(*m);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].u8(1), 0) << "ULA";
    EXPECT_EQ(events[0].u8(2), 0xFF) << "no hardware IM2";
    EXPECT_EQ(events[0].u8(3), 0);
}

// Which source an acknowledge serves and the vector it reports, outside the chain.
TEST(NextInterrupts, TheAcknowledgeOutsideTheChainPicksCtcThenLineThenUla) {
    struct Case {
        const char* what;
        bool im2_mode, line;
        int ctc;  // a pending channel, or -1
        uint8_t source, vector;
    };
    // With base 0xE0 the vectors follow from the chain index: the line at 0 gives 0xE0, CTC
    // channel 1 at 4 gives 0xE8 and the ULA at 11 gives 0xF6. Without IM2 mode the vector is 0xFF
    // whatever the source.
    const Case cases[] = {
        {"line, IM2 vector base 0xE0", true, true, -1, 2, 0xE0},
        {"ULA", true, false, -1, 0, 0xF6},
        {"CTC before the line", true, true, 1, 1, 0xE8},
        {"no IM2 mode: vector 255", false, true, -1, 2, 0xFF},
    };
    for (const Case& c : cases) {
        auto m = bare();
        m->im2_daisy = false;
        // The top three bits of 0xC0 hold the vector base and bit 0 switches hardware IM2 on, so
        // the two values differ only in the mode.
        m->nextreg_write(0xC0, c.im2_mode ? 0xE1 : 0xE0);
        m->line_condition = c.line;
        // Bit 7 of the control word is the channel's interrupt enable. The ULA case sets nothing
        // up: the ULA is what remains when neither CTC nor line asks.
        if (c.ctc >= 0) m->ctc.channel[c.ctc].int_pending = true, m->ctc.channel[c.ctc].control = 0x80;
        m->set_io_watch(hook::on_interrupt, 0, {});
        m->accept_interrupt(0x1234, 0x5678);
        const std::vector<ScriptEvent> e = m->take_io_events();
        ASSERT_EQ(e.size(), 1u) << c.what;
        EXPECT_EQ(e[0].u8(1), c.source) << c.what;
        EXPECT_EQ(e[0].u8(2), c.vector) << c.what;
        EXPECT_EQ(m->ack_vector, c.vector) << c.what;
        EXPECT_EQ(e[0].u16(4), 0x1234) << c.what;
        EXPECT_EQ(e[0].u16(6), 0x5678) << c.what;
        // The acknowledge moves the channel from pending to in service, where it stays here
        // because no RETI follows.
        if (c.ctc >= 0) {
            EXPECT_FALSE(m->ctc.channel[c.ctc].int_pending) << c.what;
            EXPECT_TRUE(m->ctc.channel[c.ctc].int_in_service) << c.what;
        }
    }
}

// The sampling on a bare machine at 48K timing, with the beam put where each case needs.
TEST(NextInterrupts, TheSamplingFindsCrossingsEdgesAndTheModeRules) {
    const spectrum::VideoTiming t = next::next_video_timing(1, false);
    // Beam positions are counted as vc * line + hc, which makes a span of the beam a plain pair of
    // numbers.
    const uint32_t line = t.hc_max + 1u, frame = line * (t.vc_max + 1u);
    const uint32_t point = t.int_hc;  // vc 0
    struct Case {
        const char* what;
        uint32_t from, to;  // linear beam positions before and after the last advance
        uint8_t port_ff;
        bool pulse;
    };
    // A `to` below `from` means the frame wrapped in between, and the point counts as crossed only
    // if `to` got beyond it. Equal positions are an empty span, not a whole frame.
    const Case cases[] = {
        {"stopped inside the window", point - 4, point + 4, 0, true},
        {"crossed past the window", point - 4, point + 100, 0, true},
        {"the frame wrapped across the point", frame - 10, point + 200, 0, true},
        {"the frame wrapped short of the point", frame - 10, point - 1, 0, false},
        {"no advance", point - 40, point - 40, 0, false},
        {"port 0xFF bit 6", point - 4, point + 4, 0x40, false},
    };
    for (const Case& c : cases) {
        auto m = bare();
        m->ula.timing = t;
        m->timing_in_force = 1;
        // The sampling looks at the span from last_advance_from to the present vc and hc, so both
        // ends have to be set, the second split back into line and column.
        m->ula.last_advance_from = c.from;
        m->ula.vc = uint16_t(c.to / line), m->ula.hc = uint16_t(c.to % line);
        m->port_ff = c.port_ff;
        m->sample_interrupts();
        // The full 32 T-states, because the sampling is called directly and no step has taken time
        // off the pulse.
        EXPECT_EQ(m->int_hold, c.pulse ? 32u : 0u) << c.what;
        EXPECT_EQ(m->int_active, c.pulse) << c.what;
        EXPECT_EQ(m->im2_collect_requests().device[next::kIm2Ula].req, c.pulse) << c.what;
    }

    // A line condition that holds over several samplings starts one pulse; in
    // hardware IM2 mode with the CPU in IM 1 it starts none, only the ULA does.
    for (const bool im2 : {false, true}) {
        auto m = bare();
        m->ula.timing = t;
        m->timing_in_force = 1;
        m->map.nextreg.regs[0x22] = 0x02, m->map.nextreg.regs[0x23] = 10;
        m->im2_mode = im2;
        m->cpu_im = 1;
        m->ula.vc = 73, m->ula.hc = 380;
        m->ula.last_advance_from = 73 * line + 370;
        m->sample_interrupts();
        EXPECT_TRUE(m->line_condition);
        EXPECT_EQ(m->int_hold, im2 ? 0u : 32u) << "im2 " << im2;
        // Cleared by hand as if the pulse had run out, so that a value other than 0 after the next
        // sampling would have to come from a new pulse.
        m->int_hold = 0;
        // The second span begins where the first ended, with the line condition still true, so
        // there is no new edge.
        m->ula.last_advance_from = 73 * line + 380;
        m->ula.hc = 390;
        m->sample_interrupts();
        EXPECT_EQ(m->int_hold, 0u) << "no second pulse, im2 " << im2;
    }

    // Every step with a CTC zero count starts a pulse.
    auto m = bare();
    m->ctc.channel[2].request_edge = true;
    m->sample_interrupts();
    EXPECT_GT(m->int_hold, 0u);
    // Without this the rest of the first pulse would hide whether the second sampling started
    // another.
    m->int_hold = 0;
    m->sample_interrupts();
    EXPECT_EQ(m->int_hold, 0u) << "the zero-count flag was consumed";
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
