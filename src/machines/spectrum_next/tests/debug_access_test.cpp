// The Next as the debugger reads it: page sentinels, write-only ports rebuilt from their
// latches, the history ring, the display line and the IM2 chain, none of which may
// change what the program sees next; and the trace file and mouse motion.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;
namespace reg = debugger::reg;

// Binary mode keeps line ends as they are stored, so callers can compare text byte for byte. A
// file that cannot be opened gives an empty string, the same as an empty file.
std::string text_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NextDebugAccessMemory, PageReadsStopAtTheRamOfEachConfiguration) {
    struct Case {
        RamConfig config;
        // The size is the page count times 8 KiB: 96 * 8192 = 786,432.
        uint32_t ram_pages, size;
    };
    for (const Case c : {Case{RamConfig::OneMb, 96, 786'432}, Case{RamConfig::TwoMb, 224, 1'835'008},
                         Case{RamConfig::FourMb, 480, 3'932'160}}) {
        SpectrumNext m(std::vector<uint8_t>(8192, 0xFF), false, Board::Ks2, c.config);
        const debugger::DebugAccess& a = *m.as_debug_access();
        const uint32_t last = c.ram_pages - 1;
        // RAM page p starts 32 pages into the backing array, so page 95 of the smallest
        // configuration is array page 127. Here pmem counts from the first RAM page and sram from
        // the start of the array, which is why both find this byte under numbers 32 apart.
        m.map.ram[(last + 32) * 0x2000 + 5] = 0xAB;
        EXPECT_EQ(a.phys_size(), c.size);
        EXPECT_EQ(a.pmem(last, 5), 0xAB);
        EXPECT_EQ(a.pmem(last, 0x2005), 0xAB) << "the offset is taken within the page";
        // One page past the end reads as 0 through pmem but as 0xFF through sram, so the two
        // sentinels must stay distinct.
        EXPECT_EQ(a.pmem(last + 1, 5), 0);
        EXPECT_EQ(a.sram(last + 32, 5), 0xAB);
        EXPECT_EQ(a.sram(last + 33, 5), 0xFF);
        // The low 32 bits of this page number are all zero, so narrowing it before the range check
        // would turn it into page 0.
        EXPECT_EQ(a.sram(uint64_t(1) << 40, 5), 0xFF);
    }
}

TEST(NextDebugAccessMemory, DebuggerReadsLeaveTheLastReadCellAlone) {
    auto m = bare();
    // The mode field is set directly, not through a register write, so the overlay flag needs the
    // explicit refresh that follows.
    m->map.nr_03_config_mode = false;
    m->map.refresh_overlay_flag();
    m->write_memory(0x9000, std::vector<uint8_t>{0x42});
    // None of these bytes is 0x42, so a debugger read that replaced the remembered value would
    // show up at 0xE000.
    m->write_memory(0x8000, std::vector<uint8_t>{0x99, 0x98, 0x97, 0x96});
    ASSERT_TRUE(m->set_mmu_slot(7, 0xFF));  // nothing mapped at 0xE000
    const std::pair<const char*, std::function<void(SpectrumNext&)>> reads[] = {
        {"mem", [](SpectrumNext& n) { (void)n.as_debug_access()->mem(0x8000); }},
        {"read_memory", [](SpectrumNext& n) { (void)n.read_memory(0x8000, 4); }},
        {"disassemble", [](SpectrumNext& n) { (void)n.disassemble(0x8000, 2); }},
    };
    for (const auto& [what, read] : reads) {
        // With nothing mapped at 0xE000, a read there returns the last value the program read.
        // Each round sets that value to 0x42 again, so one kind of debugger read cannot influence
        // the result of the next.
        EXPECT_EQ(m->map.read(0x9000), 0x42);  // the program's read of RAM
        read(*m);
        EXPECT_EQ(m->as_debug_access()->mem(0xE000), 0x42) << what;
        EXPECT_EQ(m->map.read(0xE000), 0x42) << what << " changed what the program reads next";
    }
}

TEST(NextDebugAccessRegisters, InterruptStateAndUnknownIndices) {
    auto m = bare();
    const debugger::DebugAccess& a = *m->as_debug_access();
    // The registers are set by hand and no step follows, so the checks see exactly these values.
    // IFF1 and IFF2 differ so that swapping them would fail.
    m->cpu.registers.interrupt_mode = z80::InterruptMode::Mode2;
    m->cpu.registers.iff1 = true;
    m->cpu.registers.iff2 = false;
    m->cpu.set_halted(true);
    EXPECT_EQ(a.reg(reg::IM), 2);
    EXPECT_EQ(a.reg(reg::IFF1), 1);
    EXPECT_EQ(a.reg(reg::IFF2), 0);
    EXPECT_EQ(a.reg(reg::HALT), 1);
    EXPECT_EQ(a.im(), 2);
    EXPECT_TRUE(a.iff1());
    EXPECT_FALSE(a.iff2());
    EXPECT_TRUE(a.halted());
    // These indices name no register and must read as 0.
    for (uint8_t id : {reg::COUNT, uint8_t(100), reg::NONE}) EXPECT_EQ(a.reg(id), 0) << int(id);
}

TEST(NextDebugAccessPorts, WriteOnlyPortsAreRebuiltFromTheLatches) {
    auto m = bare();
    const debugger::DebugAccess& a = *m->as_debug_access();
    m->nr_03_machine_timing = 2;  // 128K
    m->write_port(0x7FFD, 0x17);
    EXPECT_EQ(a.port_written(0x7FFD), 0x17);
    EXPECT_EQ(a.port_written(0x3FFD), 0x17) << "the 128K timing decodes 0x3FFD as 0x7FFD";
    // An empty optional means that the port has no value to rebuild, which differs from a latch
    // holding 0.
    EXPECT_EQ(a.port_written(0xFFFD), std::nullopt);
    EXPECT_EQ(a.port_written(0x00FE), std::nullopt);
    // Only the decoding changes here. The latch keeps 0x17, so 0x7FFD still reads back below while
    // 0x3FFD no longer stands for it.
    m->nr_03_machine_timing = 3;
    EXPECT_EQ(a.port_written(0x3FFD), std::nullopt) << "the +3 timing";
    EXPECT_EQ(a.port_written(0x7FFD), 0x17);

    next::PagingPorts p;
    p.port_dffd_bank_hi = 0x1A, p.port_1ffd_rom_bit = true, p.port_1ffd_special = true;
    p.port_eff7_reg_3 = true, p.port_7ffd_hi = 2, p.port_7ffd_locked = true;
    // Each value is put together from separate latches. For 0x1FFD the ROM bit gives 4 and the
    // special bit 1, making 0x05. For 0x7FFD the high bits 2 << 6 and the lock bit 0x20 make 0xA0.
    // For 0xBF3B, 2 << 6 joins the low six bits of 0x55, which are 0x15. The 0x1A behind 0xDFFD
    // loses its bit 4.
    const std::pair<uint16_t, std::optional<uint8_t>> cases[] = {
        {0xDFFD, 0x0A}, {0x1FFD, 0x05}, {0xEFF7, 0x08}, {0xBF3B, 0x80 | 0x15}, {0x7FFD, 0xA0}, {0xFFFD, std::nullopt},
    };
    for (const auto& [port, want] : cases)
        EXPECT_EQ(paging_port_written(port, p, 2, 0x55, 3), want) << fmt::format("{:04X}", port);
}

TEST(NextDebugAccessPorts, PortReadsWithDeferredEffectsRepeat) {
    auto m = bare();
    const debugger::DebugAccess& a = *m->as_debug_access();
    next::Uart& u = m->uarts.uart[0];
    // The two queued bytes differ, so a debugger read that consumed the first would return 0x42 on
    // the repeat. The count and tail are set to match the two filled slots.
    u.rx[0] = {0x41, false}, u.rx[1] = {0x42, false}, u.rx_stored = 2, u.rx_tail = 2;
    for (uint16_t port : {uint16_t(0x143B), uint16_t(0x006B), uint16_t(0x00EB)}) {
        const std::optional<uint8_t> first = a.port(port);
        ASSERT_TRUE(first);
        EXPECT_EQ(a.port(port), first) << fmt::format("{:04X}", port);
        EXPECT_TRUE(a.port_in(port)) << "every port is present on the Next";
    }
    EXPECT_EQ(u.rx_stored, 2u);
    EXPECT_EQ(m->read_port(0x143B), 0x41) << "the program still reads the first byte";
}

TEST(NextDebugAccessHistory, KeepsTheLast16384OfTwentyThousand) {
    auto m = bare();
    m->set_history_enabled(true);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 20'000; ++i) {
        // An entry packs PC in the low half and SP in the high half, taken before the instruction
        // runs. The ring must therefore record the state before each step, not after it.
        seen.push_back(uint32_t(m->pc()) | uint32_t(m->cpu.registers.sp) << 16);
        m->step();
    }
    const std::vector<uint32_t> history = m->as_debug_access()->history();
    ASSERT_EQ(history.size(), 16'384u);
    // The oldest 3,616 entries have been overwritten, and the rest must come out oldest first.
    EXPECT_TRUE(std::equal(history.begin(), history.end(), seen.end() - 16'384));
    m->set_history_enabled(false);
    EXPECT_TRUE(m->as_debug_access()->history().empty());
}

TEST(NextDebugAccessRaster, DisplayLine) {
    struct Case {
        uint32_t frame_ts, hc_max;
        uint8_t timing;
        bool hz60;
        uint16_t line;
    };
    const Case cases[] = {
        {0, 447, 3, false, 0},           {224 * 42, 447, 3, false, 10}, {224 * 42 + 223, 447, 3, false, 10},
        {224 * 42, 447, 3, true, 34},    {224 * 58, 447, 4, false, 10}, {10'000'000, 447, 3, false, 256},
        {5, 0, 1, false, 0},             {40, 1, 1, true, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_line(c.frame_ts, c.hc_max, c.timing, c.hz60), c.line) << c.frame_ts << " " << c.hc_max;
    auto m = bare();
    for (int i = 0; i < 100'000; ++i) {
        m->step();
        ASSERT_LE(m->as_debug_access()->scanline(), 256);
    }
}

TEST(NextDebugAccessInterrupts, OpenSourceAndCounts) {
    next::Im2DaisyChain chain;
    EXPECT_EQ(first_open_source(chain).index, -1);
    chain.device[5].state = next::Im2State::Isr;
    chain.device[9].state = next::Im2State::Req;
    // Device 9 is requesting too, but the lower index wins.
    EXPECT_EQ(first_open_source(chain).index, 5);
    EXPECT_EQ(first_open_source(chain).state, 3);
    // Only the request flag is set; the device's state keeps its default, so the reported state is
    // 0.
    chain.device[2].im2_int_req = true;
    EXPECT_EQ(first_open_source(chain).index, 2) << "a requesting source ahead of a busy one";
    EXPECT_EQ(first_open_source(chain).state, 0);

    auto m = bare();
    for (int f = 0; f < 3; ++f) m->run_frame_hooked();
    const std::array<uint64_t, 3> counts = m->as_debug_access()->interrupt_counts();
    EXPECT_EQ(counts[1], 3u) << "one ULA interrupt a frame";
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[2], 0u);
}

TEST(NextDebugAccessState, PackedDeviceReads) {
    auto m = bare();
    const debugger::DebugAccess& a = *m->as_debug_access();
    m->map.divmmc.automap = 1, m->map.divmmc.mapram = true, m->map.divmmc.ram_bank = 9;
    m->divmmc.automap_hold_off = true;
    // The fields are packed a byte apart, with RAM bank 9 in bits 32 to 39.
    EXPECT_EQ(a.divmmc(), 0x01'09'00'01'00'01u);
    m->map.paging.port_7ffd_rom_bit = true, m->map.rom_bank = 2, m->map.nextreg.regs[0x8C] = 0x80;
    m->map.nr_03_config_mode = false;
    // ROM bank 2 sits in bits 24 to 31. The 0x80 in register 0x8C is not copied as it stands: no
    // byte of the result holds it.
    EXPECT_EQ(a.rom_paging(), 0x01'02'00'01'00u);
    m->copper.mode = 3, m->copper.exec_addr = 0x123, m->copper.write_addr = 0x456;
    // Three 16-bit fields, from the low end: execution address, mode and write address.
    EXPECT_EQ(a.copper(), 0x0456'0003'0123u);
}

TEST(NextDebugAccessTrace, AReopenFinishesTheFirstFileAndAFailedOneKeepsIt) {
    test_support::TempFolder dir;
    std::vector<std::string> lines;
    {
        auto m = bare();
        ASSERT_TRUE(m->open_pc_trace(dir / "a.txt"));
        for (int i = 0; i < 1000; ++i) {
            // The expected line is built before the step because the trace shows PC, SP and the
            // opcode byte of the instruction about to run.
            lines.push_back(fmt::format("{:04X} {:04X} {:02X}\n", m->pc(), m->cpu.registers.sp, m->mem(m->pc())));
            m->step();
        }
        // The parent folder does not exist, so the open fails. The step traced after it shows that
        // the first file is still being written.
        const Result<bool> failed = m->open_pc_trace(dir / "no" / "b.txt");
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message().starts_with((dir / "no" / "b.txt").string() + ": ")) << failed.error().message();
        lines.push_back(fmt::format("{:04X} {:04X} {:02X}\n", m->pc(), m->cpu.registers.sp, m->mem(m->pc())));
        m->step();
        // Reopening comes before the comparison because it completes the first file. 1,001 lines
        // of 13 bytes are 13,013 bytes, more than one 8 KiB buffer, so the last part would
        // otherwise still be waiting.
        ASSERT_TRUE(m->open_pc_trace(dir / "b.txt"));
        std::string want;
        for (const std::string& l : lines) want += l;
        EXPECT_EQ(text_of(dir / "a.txt"), want) << "complete at the reopen, 1,001 lines of 8 KiB buffers";
        EXPECT_EQ(m->enable_pc_trace(), true);
    }
    EXPECT_EQ(text_of(dir / "b.txt"), "") << "the second trace starts empty and is finished on drop";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.txt", "b.txt"})) << "no temporary file is left";
}

// The trace adds to what the file holds, up to its cap in whole lines, and stops there
// with one warning; a file whose mode forbids writing is left alone.
TEST(NextDebugAccessTrace, AppendsUpToItsCapAndLeavesAReadOnlyFileAlone) {
    test_support::TempFolder dir;
    const auto path = dir.file("t.txt", "0000 FFFF F3\n");
    logging::CaptureSink capture;
    {
        auto m = bare();
        // The cap counts what the file already holds. Of 57 bytes the old line takes 13 and three
        // new ones bring it to 52; a fourth would reach 65, so it is left out whole and 5 bytes
        // stay unused.
        ASSERT_TRUE(m->pc_trace.open(path, 13 * 4 + 5));
        for (int i = 0; i < 10; ++i) {
            if (m->pc_trace.writing(0)) m->pc_trace.line(0x1234, 0x5678, 0x9A);
        }
        EXPECT_FALSE(m->pc_trace.writing(0)) << "the trace stopped at its cap";
    }
    EXPECT_EQ(text_of(path), "0000 FFFF F3\n" + std::string("1234 5678 9A\n") + "1234 5678 9A\n" + "1234 5678 9A\n");
    // Ten attempts must give one warning, not one for each line refused.
    EXPECT_EQ(capture.messages(logging::Level::Warn),
              std::vector<std::string>{fmt::format("pc-trace: {} reached its cap of 57 bytes; the trace stops here",
                                                   path.string())});

    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    auto m = bare();
    const Result<bool> refused = m->open_pc_trace(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), path.string() + ": is read-only, so it is not written");
    EXPECT_EQ(std::filesystem::file_size(path), 13u * 4);
}

TEST(NextDebugAccessTrace, TheFrameRangeLimitsTheLines) {
    test_support::TempFolder dir;
    {
        auto m = bare();
        ASSERT_TRUE(m->open_pc_trace(dir / "t.txt"));
        m->set_pc_trace_range(1, 1);
        m->run_frame_hooked();
        EXPECT_EQ(m->frame_count(), 1u);
        // Closing writes out anything buffered, so an empty file here means that no line was
        // traced.
        m->pc_trace.close();
        EXPECT_EQ(text_of(dir / "t.txt"), "") << "frame 0 is outside the range";
    }
}

TEST(NextMouse, MotionIsClampedAndButtonsHeld) {
    struct Call {
        int32_t dx, dy, wheel;
        uint8_t buttons;
        int32_t want_dx, want_dy, want_wheel;
        uint8_t want_buttons;
    };
    // The rows build on each other, as motion adds up in one machine and the sum is clamped to
    // -1024..1024 after each call. For dx, 1000 + 1000 stops at 1024, 1024 - 3000 at -1024, and
    // adding 10 gives -1014. Buttons are replaced, not added up, and only the low three bits are
    // kept: 0xFF becomes 7.
    const Call calls[] = {
        {1000, 0, 0, 1, 1000, 0, 0, 1},
        {1000, -5, 3, 0xFF, 1024, -5, 3, 7},
        {-3000, -3000, -2000, 2, -1024, -1024, -1024, 2},
        {10, 32767, 127, 0, -1014, 1024, -897, 0},
    };
    auto m = bare();
    for (const Call& c : calls) {
        m->mouse_input(c.dx, c.dy, c.wheel, c.buttons);
        EXPECT_EQ(m->mouse.pending_dx, c.want_dx);
        EXPECT_EQ(m->mouse.pending_dy, c.want_dy);
        EXPECT_EQ(m->mouse.pending_wheel, c.want_wheel);
        EXPECT_EQ(m->mouse.pending_buttons, c.want_buttons);
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
