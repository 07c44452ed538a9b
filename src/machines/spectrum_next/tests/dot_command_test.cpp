// Dot commands: the stub's bytes, the room it leaves, and a run to each of its ends on
// a Next whose RST 8 service is a stand-in assembled from asm/next_dot.asm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machines/spectrum_next/dot_command.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;

// The stub as written out by hand from its instruction list, the command line's address
// left 0 for the test to fill.
const std::vector<uint8_t> kStubBytes{
    0xF3, 0x31, 0xFE, 0xBD, 0x21, 0x4F, 0xBE, 0xE5, 0xED, 0x73, 0x3D, 0x5C, 0xFD, 0x21, 0x3A, 0x5C,
    0x3A, 0x5C, 0x5B, 0xE6, 0xE8, 0xF6, 0x10, 0x32, 0x5C, 0x5B, 0x01, 0xFD, 0x7F, 0xED, 0x79, 0x3A,
    0x67, 0x5B, 0xE6, 0xF8, 0xF6, 0x04, 0x32, 0x67, 0x5B, 0x06, 0x1F, 0xED, 0x79, 0xED, 0x56, 0xFB,
    0x3E, 0x2A, 0xDD, 0x21, 0x60, 0xBE, 0xDD, 0xE5, 0xE1, 0xCF, 0xA9, 0x06, 0x01, 0x38, 0x15, 0xDD,
    0x21, 0x00, 0x00, 0xDD, 0xE5, 0xE1, 0xCF, 0x8F, 0x06, 0x02, 0x38, 0x08, 0xAF, 0x18, 0x05, 0x3A,
    0x3A, 0x5C, 0x06, 0x03, 0x32, 0x5F, 0xBE, 0x78, 0x32, 0x5E, 0xBE, 0xF3, 0x18, 0xFE};

std::vector<uint8_t> expected_image(const std::string& dir, const std::string& cmd) {
    std::vector<uint8_t> image = kStubBytes;
    const uint16_t at = uint16_t(0xBE61 + dir.size());
    image[0x41] = uint8_t(at), image[0x42] = uint8_t(at >> 8);
    image.push_back(0), image.push_back(0);
    image.insert(image.end(), dir.begin(), dir.end());
    image.push_back(0);
    image.insert(image.end(), cmd.begin(), cmd.end());
    image.push_back(0);
    return image;
}

TEST(NextDotCommand, StubImageIsTheListedProgramWithItsTexts) {
    ASSERT_EQ(kStubBytes.size(), 94u);
    for (const auto& [dir, cmd] : std::vector<std::pair<std::string, std::string>>{
             {"/dot", "nexload game.nex"}, {"", "ls"}, {"/tmp", ""}}) {
        const Result<std::vector<uint8_t>> image = dot_command_image(dir, cmd);
        ASSERT_TRUE(image) << dir;
        EXPECT_EQ(*image, expected_image(dir, cmd)) << dir << " " << cmd;
    }

    // Written into a running Next: the texts where the stub looks for them.
    auto m = bare();
    ASSERT_TRUE(m->run_dot_command("/dot", "nexload game.nex"));
    const std::vector<uint8_t> mem = m->read_memory(0xBE00, 0x200);
    EXPECT_EQ(std::string(mem.begin() + 0x60, mem.begin() + 0x64), "/dot");
    EXPECT_EQ(mem[0x64], 0);
    EXPECT_EQ(std::string(mem.begin() + 0x65, mem.begin() + 0x75), "nexload game.nex");
    EXPECT_EQ(mem[0x41], 0x65);
    EXPECT_EQ(mem[0x42], 0xBE);
    const std::vector<uint8_t> image = expected_image("/dot", "nexload game.nex");
    EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + ptrdiff_t(image.size())), image);
    EXPECT_EQ(m->pc(), 0xBE00);
}

TEST(NextDotCommand, TextsLongerThanTheRoomFailAndChangeNothing) {
    auto m = bare();
    const uint16_t pc = m->pc();
    const std::vector<uint8_t> before = m->read_memory(0xBE00, 0x200);
    const Status too_long = m->run_dot_command(std::string(200, 'd'), std::string(183, 'c'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "the directory and command line take 385 bytes, and the stub has room for 384");
    EXPECT_EQ(m->read_memory(0xBE00, 0x200), before);
    EXPECT_EQ(m->pc(), pc);
    EXPECT_EQ(m->probe_nextreg_at_pc().first, 255);

    ASSERT_TRUE(m->run_dot_command(std::string(200, 'd'), std::string(182, 'c')));
    const std::vector<uint8_t> mem = m->read_memory(0xBE00, 0x1E0);
    EXPECT_EQ(mem[0x1DF], 0);  // the command line's zero byte is the area's last byte
    EXPECT_EQ(mem[0x1DE], 'c');
}

TEST(NextDotCommand, PcAlreadyAtTheStubKeepsTheCycleState) {
    auto m = bare();
    m->cpu.registers.pc = 0xBE00;
    m->cpu.t_state = 3;
    m->cpu.machine_cycle = z80::MachineCycle::M2;
    ASSERT_TRUE(m->run_dot_command("/", "ls"));
    EXPECT_EQ(m->cpu.t_state, 3);
    EXPECT_EQ(m->cpu.machine_cycle, z80::MachineCycle::M2);
}

// A Next out of its boot state with the stand-in service in every ROM, the mode byte
// set, running until the poll reports.
struct StubRun {
    std::vector<std::pair<uint8_t, uint8_t>> reports;  // every change the poll showed
    uint16_t final_pc = 0, final_sp = 0;
    std::vector<uint8_t> stub_area;  // 0xBA00-0xBFFF after the report
};
StubRun run_stub(uint8_t mode, std::vector<uint8_t>* before = nullptr) {
    auto m = bare();
    std::vector<uint8_t> rom = testing::test_rom("next_dot");  // 8 KiB, 0xFF past the code
    for (uint32_t bank = 0; bank < 4; ++bank)
        std::copy(rom.begin(), rom.end(), m->map.ram.begin() + bank * 0x4000);
    m->map.nr_03_config_mode = false;
    m->map.refresh_overlay_flag();
    const uint8_t byte = mode;
    m->write_memory(0x5B00, std::span(&byte, 1));
    // What the system was doing: a loop at 0x8000 on its own stack, beside data where
    // the stub goes.
    const std::vector<uint8_t> loop{0x18, 0xFE}, data(0x600, 0x5A);
    m->write_memory(0x8000, loop);
    m->write_memory(0xBA00, data);
    m->cpu.registers.pc = 0x8000, m->cpu.registers.sp = 0x7000, m->cpu.registers.hl = 0x1234;
    if (before) *before = m->read_memory(0xBA00, 0x600);
    StubRun run;
    if (!m->run_dot_command("/games", "nexload x.nex")) return run;
    run.reports.push_back(m->probe_nextreg_at_pc());
    for (int i = 0; i < 20'000 && run.reports.back().first == 255; ++i) {
        m->step();
        const auto now = m->probe_nextreg_at_pc();
        if (now != run.reports.back()) run.reports.push_back(now);
    }
    // Reported once: the system has the machine back.
    for (int i = 0; i < 50; ++i) m->step();
    if (m->probe_nextreg_at_pc() != run.reports.back()) run.reports.push_back(m->probe_nextreg_at_pc());
    run.final_pc = m->pc();
    run.final_sp = m->cpu.registers.sp;
    run.stub_area = m->read_memory(0xBA00, 0x600);
    return run;
}

TEST(NextDotCommand, PollReportsHowTheStubEndedAndHandsTheMachineBack) {
    struct Case {
        uint8_t mode;
        std::pair<uint8_t, uint8_t> end;
    };
    for (const Case& c : {Case{0, {0, 5}}, Case{1, {1, 0}}, Case{2, {2, 0x0B}}, Case{3, {1, 0x2A}}}) {
        std::vector<uint8_t> before;
        const StubRun run = run_stub(c.mode, &before);
        const std::vector<std::pair<uint8_t, uint8_t>> expected{{255, 0}, c.end, {255, 0}};
        EXPECT_EQ(run.reports, expected) << int(c.mode);
        EXPECT_EQ(run.final_pc, 0x8000) << int(c.mode) << ": back in the system's loop";
        EXPECT_EQ(run.final_sp, 0x7000) << int(c.mode);
        EXPECT_EQ(run.stub_area, before) << int(c.mode) << ": the system's bytes are back";
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
