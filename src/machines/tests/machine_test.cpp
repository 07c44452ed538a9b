// The Machine interface over the 16K: identity, the shared defaults with their fixed
// texts, and the classic answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "machines/capabilities.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/tests/rom_16k.hpp"

namespace korvale::machines {
namespace {

std::unique_ptr<Spectrum16K> make_machine(std::vector<uint8_t> code = {}) { return testing::make_16k(std::move(code)); }

TEST(MachineKinds, IdentityTableAndParsing) {
    struct Case { const char* text; std::optional<MachineKind> kind; };
    const Case cases[] = {
        {"16k", MachineKind::Spectrum16K}, {"16", MachineKind::Spectrum16K}, {"48k", MachineKind::Spectrum48K},
        {"128k", MachineKind::Spectrum128K}, {"128", MachineKind::Spectrum128K},
        {"plus2a", MachineKind::SpectrumPlus2A}, {"+2a", MachineKind::SpectrumPlus2A},
        {"plus3", MachineKind::SpectrumPlus3}, {"+3", MachineKind::SpectrumPlus3},
        {"next", MachineKind::SpectrumNext}, {"48", std::nullopt}, {"16K", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_machine_kind(c.text), c.kind) << c.text;
    for (uint8_t n = 0; n < kMachineKindCount; ++n) {
        EXPECT_EQ(savestate_marker(MachineKind(n)), n + 1);
        EXPECT_EQ(kind_from_marker(uint8_t(n + 1)), MachineKind(n));
    }
    EXPECT_EQ(kind_from_marker(0), std::nullopt);
    EXPECT_EQ(kind_from_marker(7), std::nullopt);
    EXPECT_EQ(machine_name(MachineKind::SpectrumPlus3), "ZX Spectrum +3");
    EXPECT_EQ(identity(MachineKind::Spectrum128K).frame_t_states, 228u * 311);
}

TEST(Machine16K, DefaultsAndFixedTexts) {
    std::unique_ptr<Machine> m = make_machine();
    const auto err = [](const Status& s) { return s ? std::string("ok") : s.error().to_string(); };
    EXPECT_EQ(m->name(), "ZX Spectrum 16K");
    EXPECT_EQ(m->kind(), MachineKind::Spectrum16K);
    EXPECT_EQ(m->snapshot_extensions(), std::vector<std::string>{"z80"});
    EXPECT_EQ(m->tape_extensions(), (std::vector<std::string>{"tap", "tzx"}));
    EXPECT_TRUE(m->disk_extensions().empty());
    EXPECT_EQ(m->audio_sources(), (std::vector<std::string>{"mixed", "beeper"}));
    EXPECT_EQ(m->last_step_t_states(), 0u);
    EXPECT_EQ(m->visible_top_offset(), std::nullopt);
    EXPECT_EQ(m->frame_size(), (FrameSize{352, 296}));
    EXPECT_EQ(m->visible_frame_size(), (FrameSize{352, 296}));
    EXPECT_EQ(m->framebuffer().size(), 312'576u);
    EXPECT_EQ(m->frame_duration(), std::chrono::milliseconds(20));
    EXPECT_EQ(m->frame_t_states(), 69'888u);
    EXPECT_FLOAT_EQ(m->cpu_mhz(), 3.5f);
    EXPECT_EQ(m->video_output(), VideoOutput::None);
    EXPECT_EQ(uint8_t(m->video_output()), 2);
    EXPECT_EQ(m->scanline_level(), std::nullopt);

    // Every fixed error text of the shared defaults, and the 16K's own refusal.
    EXPECT_EQ(err(m->load_txi("a.txi")), "this machine cannot load an .txi");
    EXPECT_EQ(err(m->save_snapshot()), "save_snapshot not implemented for ZX Spectrum 16K");
    EXPECT_EQ(err(m->insert_media(1, "a.dsk")), "insert_media not implemented for ZX Spectrum 16K");
    EXPECT_EQ(err(m->attach_sd(0, "a.img", false)), "this machine has no SD card");
    EXPECT_EQ(err(m->mount_sd(0, "a.img", false)), "SD mounting not supported by this machine");
    EXPECT_EQ(m->place_on_sd("x", {}).error().to_string(), "this machine has no SD card");
    EXPECT_EQ(m->run_dot_command("/", "ls").error().to_string(), "this machine has no esxDOS");
    EXPECT_EQ(err(m->reformat_sd(0)), "this machine has no SD card");
    EXPECT_EQ(err(m->check_sd_image(0, "a.img")), "this machine has no SD card");
    EXPECT_EQ(err(m->set_layer_enabled("ula", false)), "layer toggles are only available on the Next");
    EXPECT_EQ(err(m->load_program_bytes("sna", {})),
              "SNA snapshots are not supported on the 16K Spectrum (format always contains 48K of RAM)");
    EXPECT_EQ(m->start_audio_capture("x.wav", 2, 10).error().to_string(), "audio source not supported by this machine");

    // Empty answers of the Next-only queries.
    EXPECT_TRUE(m->drain_esxdos_trace().empty());
    EXPECT_FALSE(m->enable_esxdos_trace());
    EXPECT_EQ(m->serial_status().has_value(), false);
    auto trace = m->open_pc_trace("trace.txt");
    ASSERT_TRUE(trace);
    EXPECT_FALSE(*trace);
    EXPECT_FALSE(m->enable_pc_trace());
    EXPECT_TRUE(m->take_io_events().empty());
    EXPECT_TRUE(m->call_stack().empty());
    EXPECT_FALSE(m->in_isr());
    EXPECT_TRUE(m->disk_status().empty());
    EXPECT_FALSE(m->flip_disk());
    EXPECT_EQ(media_status_json(*m).dump(), R"({"supported":false,"slots":[null,null]})");
    EXPECT_EQ(m->probe_nextreg_at_pc(), std::make_pair(uint8_t(255), uint8_t(0)));
    EXPECT_EQ(m->next_machine_type(), 255);
    EXPECT_EQ(m->flash_boot_request(), std::nullopt);
    EXPECT_FALSE(m->sd_card_info().first || m->sd_card_info().second);
    EXPECT_EQ(err(m->set_mmu_slot(0, 0)), "the ZX Spectrum 16K has no MMU slots: its own paging ports map its memory");
    EXPECT_FALSE(m->write_bank(0, {}));
    const uint8_t byte[] = {1};
    EXPECT_EQ(err(m->write_bank_at(0, 0, byte)), "the ZX Spectrum 16K has no page 0");
    EXPECT_EQ(m->read_bank(0), std::nullopt);
    EXPECT_EQ(m->sprite_attributes(0, 3), std::vector<uint8_t>(15, 0));
    EXPECT_EQ(m->sprite_patterns(0, 2), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(m->sprite_palette(), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(m->sprite_clip_and_control(), 0u);
    // A real read through the ULA's decode: no key held, the EAR bit low.
    EXPECT_EQ(m->read_port(0xFE), 0xBF);
    // Its memory is in pages (machines/classic.hpp): RAM at 0x4000, page 0 it has not.
    EXPECT_TRUE(m->is_ram_address(0x4000));
    EXPECT_FALSE(m->is_ram_address(0x0000));
    EXPECT_EQ(m->layer_status(), "");
    EXPECT_EQ(m->sprite_list_text(), "");
    EXPECT_EQ(m->sprite_sheet_image().has_value(), false);
    EXPECT_EQ(m->sprite_patterns_view(0, 63), "");
    EXPECT_EQ(m->dma_log_text(), "");
    EXPECT_EQ(m->copper_text(), "");
    EXPECT_TRUE(m->watch_entries().empty());
    EXPECT_EQ(debug_state_json(*m)["machine"], "16k");
    EXPECT_EQ(dev_view_json(*m, "overlays")->dump(),
              R"({"machine":"16k","banks":[null,null,null,null,null,null,null,null],"next":null})");
    EXPECT_EQ(dev_view_json(*m, "sprites"), std::nullopt);
    EXPECT_EQ(m->tape_mode(), std::nullopt);
    EXPECT_EQ(m->queued_tape_blocks(), 0u);
    EXPECT_TRUE(m->rewind_tape());
    EXPECT_TRUE(debugger::is_hit(m->take_break_hit()) == false);
    EXPECT_EQ(m->take_break_hit(), debugger::NO_HIT);
    EXPECT_NE(m->as_debug_access(), nullptr);
    EXPECT_EQ(m->display_row_repeat(), 1u);
    // The other answers above are the fixed ones given for an absent capability.
    const Machine& c = *m;
    EXPECT_NE(c.paged_memory(), nullptr);
    EXPECT_FALSE(c.next_devices() || c.next_input() || c.uart_port() || c.developer_views() || c.sd_card_host() ||
                 c.debug_traces() || c.disk_drive());
}

TEST(Machine16K, OnlyAHardResetActs) {
    auto m = make_machine();
    m->step();
    m->ram[5] = 7;
    for (ResetKind kind : {ResetKind::Soft, ResetKind::Toggle5060, ResetKind::StepCpuSpeed, ResetKind::StepScanlines,
                           ResetKind::MultifaceNmi, ResetKind::DivMmcNmi}) {
        m->reset(kind);
        EXPECT_EQ(m->ram[5], 7) << int(kind);
        EXPECT_EQ(m->pc(), 1) << int(kind);
    }
    m->reset(ResetKind::Hard);
    EXPECT_EQ(m->ram[5], 0);
    EXPECT_EQ(m->pc(), 0);
}

TEST(Machine16K, RefusesARomOfTheWrongSize) {
    std::vector<uint8_t> rom(16383);
    auto m = Spectrum16K::create(rom);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().to_string(), "ROM must be exactly 16384 bytes, got 16383");
}

TEST(Machine16K, MemoryMapAndDebuggerWrites) {
    auto m = make_machine({0x3E, 0x55, 0x32, 0x00, 0x30, 0x32, 0x00, 0x40, 0x3A, 0x00, 0x80});  // LD A,55; LD (3000),A; LD (4000),A; LD A,(8000)
    for (int i = 0; i < 4; ++i) m->step();
    EXPECT_EQ(m->rom[0x3000], 0);
    EXPECT_EQ(m->ram[0], 0x55);
    EXPECT_EQ(m->reg(debugger::reg::A), 0xFF);
    EXPECT_EQ(m->mem(0x8000), 0xFF);
    const uint8_t two[] = {1, 2};
    m->write_memory(0x7FFF, two);
    EXPECT_EQ(m->ram[0x3FFF], 1);
    EXPECT_EQ(m->read_memory(0xFFFF, 3), (std::vector<uint8_t>{0xFF, 0x3E, 0x55}));
    EXPECT_TRUE(m->read_memory(0, 0).empty());
}

TEST(Machine16K, NopsFillExactlyOneFrame) {
    auto m = make_machine({0xF3});  // DI, then NOPs
    uint32_t t = m->step();
    while (m->frame_count() == 0) t += m->step();
    EXPECT_EQ(t, 69'888u);
    EXPECT_EQ(m->bus_clock, 0u);
}

TEST(Machine16K, OvershootIsCarriedIntoTheNextFrame) {
    // DI; loop: LD HL,(0) (16 T) forever: 69,888 is not a multiple of 16.
    auto m = make_machine({0xF3, 0x2A, 0x00, 0x00, 0x18, 0xFB});
    uint64_t total = 0;
    for (int f = 0; f < 3; ++f) {
        while (m->frame_count() == uint32_t(f)) total += m->step();
        EXPECT_EQ(m->bus_clock, total - uint64_t(f + 1) * 69'888) << "frame " << f;
    }
}

TEST(Machine16K, BreakpointStopLeavesTheFrameRunning) {
    // DI; loop: OUT (FE),A; INC A; JR loop — compare a free run with one stopped twice.
    const std::vector<uint8_t> code{0xF3, 0xD3, 0xFE, 0x3C, 0x18, 0xFB};
    auto free_run = make_machine(code);
    auto stopped = make_machine(code);
    ASSERT_TRUE(stopped->add_breakpoint(debugger::pc_spec(3)));
    stopped->set_breakpoints_armed(true);
    free_run->run_frame_hooked();
    stopped->run_frame_hooked();
    EXPECT_TRUE(debugger::is_hit(stopped->take_break_hit()));
    EXPECT_EQ(stopped->frame_count(), 0u);
    stopped->set_breakpoints_armed(false);
    stopped->run_frame_hooked();
    EXPECT_EQ(stopped->frame_count(), 1u);
    EXPECT_EQ(stopped->bus_clock, free_run->bus_clock);
    EXPECT_EQ(stopped->registers(), free_run->registers());
    EXPECT_EQ(std::vector<uint8_t>(stopped->framebuffer().begin(), stopped->framebuffer().end()),
              std::vector<uint8_t>(free_run->framebuffer().begin(), free_run->framebuffer().end()));
}

TEST(Machine16K, ExecutionBreakpointStopsBeforeTheInstruction) {
    auto m = make_machine();
    ASSERT_TRUE(m->add_breakpoint(debugger::pc_spec(0)));
    ASSERT_TRUE(m->add_breakpoint(debugger::paged_pc_spec(0, 4)));
    m->set_breakpoints_armed(true);
    m->run_frame_hooked();
    EXPECT_EQ(m->pc(), 0);
    EXPECT_EQ(debugger::spec_kind(m->take_break_hit()), 0);
    m->run_frame_hooked();  // no skip-once state
    EXPECT_EQ(m->pc(), 0);
    EXPECT_EQ(debugger::spec_address(m->take_break_hit()), 0);
    m->step();
    m->run_frame_hooked();  // the PagedPc entry at 4 never stops a classic model
    EXPECT_EQ(m->take_break_hit(), debugger::NO_HIT);
}

TEST(Machine16K, AccessWatchpointsStopTheRunThatMeetsThem) {
    // DI; loop: LD A,(6000h); LD (6001h),A; OUT (FEh),A; IN A,(FEh); JR loop.
    const std::vector<uint8_t> code{0xF3, 0x3A, 0x00, 0x60, 0x32, 0x01, 0x60, 0xD3, 0xFE, 0xDB, 0xFE, 0x18, 0xF4};
    using debugger::BreakpointKind;
    struct Case { BreakpointKind kind; uint16_t address; bool hit; };
    const Case cases[] = {
        {BreakpointKind::MemRead, 0x6000, true},   {BreakpointKind::MemWrite, 0x6001, true},
        {BreakpointKind::PortWrite, 0x00FE, true}, {BreakpointKind::PortRead, 0x00FE, true},
        {BreakpointKind::MemRead, 0x6001, false},  {BreakpointKind::MemWrite, 0x6000, false},
    };
    for (const Case& c : cases) {
        auto m = make_machine(code);
        // Added while disarmed, armed between runs: the next run, and a single step, see it.
        ASSERT_TRUE(m->add_breakpoint(debugger::make_spec(c.kind, 0, c.address)));
        m->run_frame_hooked();
        EXPECT_EQ(m->take_break_hit(), debugger::NO_HIT);
        EXPECT_EQ(m->frame_count(), 1u);
        m->set_breakpoints_armed(true);
        m->run_frame_hooked();
        const debugger::BreakpointHit hit = m->take_break_hit();
        EXPECT_EQ(debugger::is_hit(hit), c.hit) << int(c.kind) << " " << c.address;
        EXPECT_EQ(m->frame_count(), c.hit ? 1u : 2u) << int(c.kind) << " " << c.address;
        if (c.hit) {
            EXPECT_EQ(debugger::spec_kind(hit), uint8_t(c.kind));
            for (int i = 0; i < 5; ++i) m->step();
            EXPECT_TRUE(debugger::is_hit(m->take_break_hit())) << "a step meets it too";
        }
    }
}

// Judges hits as the frame loop's condition check would: only `standing` stops the run.
struct Judge final : debugger::HitFilter {
    uint16_t standing = 0;
    int asked = 0;
    bool record_current = true;  // an execution hit always saw the PC it fired at
    bool stands(debugger::BreakpointHit hit, const debugger::DebugAccess& m) override {
        ++asked;
        if (debugger::spec_kind(hit) == 0 && m.reg(debugger::reg::PC) != debugger::spec_address(hit))
            record_current = false;
        return debugger::hit_id(hit) == standing;
    }
};

// A hit passed over inside the run is as if its entry were not there: the frame runs on
// exactly as a free run does, and what the passed-over instruction itself meets stops it.
TEST(Machine16K, AHitPassedOverInTheRunLeavesItAsAFreeRun) {
    // DI; loop: LD A,(6000h); LD (6001h),A; OUT (FEh),A; IN A,(FEh); JR loop.
    const std::vector<uint8_t> code{0xF3, 0x3A, 0x00, 0x60, 0x32, 0x01, 0x60, 0xD3, 0xFE, 0xDB, 0xFE, 0x18, 0xF4};
    using debugger::BreakpointKind;
    Judge judge;
    auto free_run = make_machine(code);
    auto judged = make_machine(code);
    ASSERT_TRUE(judged->add_breakpoint(debugger::pc_spec(1)));
    ASSERT_TRUE(judged->add_breakpoint(debugger::make_spec(BreakpointKind::MemRead, 0, 0x6000)));
    ASSERT_TRUE(judged->add_breakpoint(debugger::reg_watch_spec(debugger::reg::A, debugger::WatchCompare::Equal, 0xFF)));
    judged->set_breakpoints_armed(true);
    judged->set_hit_filter(&judge);
    for (int frame = 0; frame < 2; ++frame) {
        free_run->run_frame_hooked();
        judged->run_frame_hooked();
        EXPECT_EQ(judged->take_break_hit(), debugger::NO_HIT);
    }
    EXPECT_GT(judge.asked, 1000);
    EXPECT_TRUE(judge.record_current);
    EXPECT_EQ(judged->frame_count(), 2u);
    EXPECT_EQ(judged->bus_clock, free_run->bus_clock);
    EXPECT_EQ(judged->registers(), free_run->registers());
    EXPECT_EQ(std::vector<uint8_t>(judged->framebuffer().begin(), judged->framebuffer().end()),
              std::vector<uint8_t>(free_run->framebuffer().begin(), free_run->framebuffer().end()));

    // Passed over at LD (6001h),A, whose own write a standing watchpoint then reports.
    auto m = make_machine(code);
    ASSERT_TRUE(m->add_breakpoint(debugger::pc_spec(4)));
    const auto write = m->add_breakpoint(debugger::make_spec(BreakpointKind::MemWrite, 0, 0x6001));
    ASSERT_TRUE(write);
    judge.standing = *write;
    m->set_breakpoints_armed(true);
    m->set_hit_filter(&judge);
    m->run_frame_hooked();
    const debugger::BreakpointHit hit = m->take_break_hit();
    EXPECT_EQ(debugger::hit_id(hit), *write);
    EXPECT_EQ(m->pc(), 7);
    // Without a judge every hit stops the run again.
    m->set_hit_filter(nullptr);
    m->run_frame_hooked();
    EXPECT_EQ(debugger::spec_address(m->take_break_hit()), 4);
    judged->set_hit_filter(nullptr);
}

TEST(Machine16K, PortReads) {
    auto m = make_machine();
    std::array<uint8_t, 8> rows;
    rows.fill(0xFF);
    rows[7] = 0xFE;  // SPACE
    m->set_key_rows(rows);
    struct Case { uint16_t port; bool kempston; ClassicInterface interface; uint64_t joy; uint8_t expect; };
    const Case cases[] = {
        {0x7FFE, false, ClassicInterface::None, 0, 0xBE},       // SPACE pressed, bits 5 and 7 set
        {0xFEFE, false, ClassicInterface::None, 0, 0xBF},       // another half-row
        {0x001F, true, ClassicInterface::None, 0x01 | 1ull << 32, 0x11},  // Kempston: right and fire
        {0xEFFE, false, ClassicInterface::Cursor, 1ull << 24, 0xB7},     // cursor interface: up clears key 7
        {0xF7FE, false, ClassicInterface::Sinclair1, 1ull << 8, 0xBE},   // Sinclair 1: left is key 1
        {0xEFFE, false, ClassicInterface::Sinclair2, 1ull << 32, 0xBE},  // Sinclair 2: fire is key 0
    };
    for (const auto& c : cases) {
        m->set_kempston_enabled(c.kempston);
        m->set_joystick_interface(c.interface);
        m->set_joystick(c.joy);
        EXPECT_EQ(m->port_in(c.port, 0), c.expect) << std::hex << c.port;
    }
    m->set_kempston_enabled(false);
    EXPECT_EQ(m->port_in(0x001F, 0), 0xFF);  // floating bus in the border
}

TEST(Machine16K, FloatingBusAtThePortCycle) {
    // DI; IN A,(FF) lands in the display: the bitmap byte at column 0 of line 64 is read
    // when the port cycle (not the instruction) starts at its fetch T-state.
    auto m = make_machine({0xF3, 0xDB, 0xFF});
    m->ram[0] = 0xA5;
    m->ram[0x1800] = 0x3C;
    m->step();
    m->bus_clock = 64 * 224 + 60 - 7;  // the IN starts 7 T-states before the fetch of byte 0
    m->step();
    EXPECT_EQ(m->reg(debugger::reg::A), 0xA5);
    EXPECT_EQ(m->floating_bus(64 * 224 + 61), 0x3C);
    EXPECT_EQ(m->floating_bus(64 * 224 + 64), 0xFF);
}

TEST(Machine16K, ContentionDelays) {
    auto m = make_machine();
    const uint32_t first = 64 * 224 + 60;
    EXPECT_EQ(m->delay_at(first - 1), 0u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m->delay_at(first + i), (std::array<uint32_t, 8>{6, 5, 4, 3, 2, 1, 0, 0})[i]);
    EXPECT_EQ(m->delay_at(first + 128), 0u);
    EXPECT_EQ(m->delay_at(first + 192 * 224), 0u);
    using z80::CycleKind;
    EXPECT_EQ(m->contention(z80::cycle_word(CycleKind::OpcodeFetch, 0xC000), 4, first, 0), 0u);
    EXPECT_EQ(m->contention(z80::cycle_word(CycleKind::MemoryRead, 0x1000), 3, first, 0), 0u);
    EXPECT_EQ(m->contention(z80::cycle_word(CycleKind::OpcodeFetch, 0x4000), 4, first + 1, 0), 5u);
    // ULA port with an uncontended high byte: N:1 then C:3.
    EXPECT_EQ(m->contention(z80::cycle_word(CycleKind::PortWrite, 0x00FE), 4, first, 0), 5u);
    // Odd port with a contended high byte: C:1 four times (6, then 0 at position 7, 6, 0).
    EXPECT_EQ(m->contention(z80::cycle_word(CycleKind::PortRead, 0x40FF), 4, first, 0), 12u);
    // Stretched read (INC (HL)): contended again in its fourth T-state.
    EXPECT_EQ(m->contention(z80::cycle_word(CycleKind::MemoryRead, 0x4000), 4, first + 6, 0), 0u + 5u);
}

TEST(Machine16K, BorderChangesAtThePortWrite) {
    // DI; LD A,2; OUT (FE),A; OUT (FE),A
    auto m = make_machine({0xF3, 0x3E, 0x02, 0xD3, 0xFE, 0xD3, 0xFE});
    for (int i = 0; i < 4; ++i) m->step();
    const auto changes = m->border_changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].colour, 2);
    EXPECT_EQ(changes[1].time, 4u + 7 + 7);  // the OUT's port cycle, 7 T-states into it
}

TEST(Machine16K, HistoryKeepsTheLast16384Steps) {
    auto m = make_machine();
    m->set_history_enabled(true);
    for (int i = 0; i < 20'000; ++i) m->step();
    const auto h = m->history();
    ASSERT_EQ(h.size(), 16'384u);
    EXPECT_EQ(h.back() & 0xFFFF, uint32_t(19'999 & 0xFFFF));
    m->set_history_enabled(false);
    m->set_history_enabled(true);
    EXPECT_TRUE(m->history().empty());
}

TEST(Machine16K, HardResetKeepsThePairs) {
    auto m = make_machine({0x01, 0x34, 0x12, 0x31, 0x00, 0x60});  // LD BC,1234; LD SP,6000
    m->step();
    m->step();
    m->ram[5] = 7;
    m->hard_reset();
    EXPECT_EQ(m->registers().bc, 0x1234);
    EXPECT_EQ(m->pc(), 0);
    EXPECT_EQ(m->registers().sp, 0xFFFF);
    EXPECT_EQ(m->ram[5], 0);
}

TEST(Machine16K, AudioRingAndCaptureLimits) {
    auto m = make_machine();
    EXPECT_EQ(m->set_audio_rate(48'000).capacity(), 8'880u);
    EXPECT_EQ(m->set_audio_rate(8'000).capacity(), 2'048u);
    EXPECT_FALSE(m->audio_capture_running());
}

}  // namespace
}  // namespace korvale::machines

namespace korvale::machines {
namespace {

TEST(Machine16K, CaptureEndsAtItsFrameLimit) {
    auto m = make_machine({0xF3, 0xEE, 0x10, 0xD3, 0xFE, 0x18, 0xFB});  // DI; loop: XOR 10; OUT (FE),A
    const auto path = std::filesystem::temp_directory_path() / ("korvale-16k-capture-" + std::to_string(::getpid()) + ".wav");
    std::filesystem::remove(path);
    auto started = m->start_audio_capture(path, 1, 50);  // no audio set up yet: 44,100 Hz
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_TRUE(m->audio_capture_running());
    for (int i = 0; i < 50; ++i) m->run_frame_hooked();
    EXPECT_FALSE(m->audio_capture_running());
    const auto status = m->audio_capture_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->reason, "frame_limit");
    EXPECT_EQ(status->executed_frames, 50u);
    EXPECT_EQ(status->sample_rate, 44'100u);
    // 882 samples a frame, less the step buffer's start-up latency.
    EXPECT_NEAR(double(status->sample_frames), 50 * 882.0, 100.0);
    (void)m->start_audio_capture(path.string() + "2", 0, 10);
    (void)m->set_audio_rate(48'000);
    EXPECT_EQ(m->audio_capture_status()->reason, "audio_reconfigured");
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "2");
}

}  // namespace
}  // namespace korvale::machines
