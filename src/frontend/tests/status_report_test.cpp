// The status report on a real 48K and on a fake Next.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "debugger/sld.hpp"
#include "debug_service/hdp/structured/request.hpp"
#include "debug_service/hdp/structured/status.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "test_support/testdata.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpMachineRig;
using testing::HdpRig;
namespace reg = debugger::reg;

// Compact and sorted at every level: the same text as its own re-reading written out
// by a writer that sorts keys.
void expect_compact_and_sorted(const std::string& text) {
    // With exceptions turned off, bad JSON comes back as a discarded value, so the next check can
    // print the offending text. ASSERT leaves only this helper; the calling test carries on.
    const json parsed = json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed.dump(), text);
}

// The report carries the id of the process that answers, here the test itself, so the expected
// texts have to splice it in at run time.
std::string pid() { return std::to_string(::getpid()); }

// On a 48K the fields that describe Next hardware are present but null: the set of keys stays the
// same as in the Next report below, so a reader of the report need not test for missing keys.
TEST(StatusReport, ARealClassicModel) {
    KORVALE_REQUIRE_48K_ROM(boot);
    auto made = testing::hdp_rig_48k(boot.path);
    ASSERT_TRUE(made);
    HdpMachineRig& rig = *made;
    // One whole frame is run first, which is why the report must say frame 1 and why the registers
    // hold whatever the ROM left in them.
    rig.machine->run_frame_hooked();
    // The expected values come from the machine itself rather than from constants. This holds
    // because nothing steps the CPU between this read and the report.
    const auto r = rig.machine->registers();
    const std::string text = rig.line("status ignored").text;
    // The doubled braces are fmt escapes for single ones. The iff number packs two flags, IFF1 as
    // bit 0 and IFF2 as bit 1, so both set gives 3 and IFF2 alone gives 2.
    EXPECT_EQ(text, fmt::format(R"({{"banks":[null,null,null,null,null,null,null,null],"board":null,"board_issue":null,)"
                                R"("controller":null,"core_version":null,"frame":1,"frame_run":null,"machine":"48k",)"
                                R"("machine_switch":null,"paused":false,"physical_memory":null,"process_id":{},"protocol":1,)"
                                R"("registers":{{"af":{},"af2":{},"bc":{},"bc2":{},"de":{},"de2":{},"hl":{},"hl2":{},"i":{},)"
                                R"("iff":{},"im":{},"ix":{},"iy":{},"pc":{},"r":{},"sp":{}}},"stop":null}})",
                                pid(), r.af, r.af_alt, r.bc, r.bc_alt, r.de, r.de_alt, r.hl, r.hl_alt, r.i,
                                (r.iff1 ? 1 : 0) | (r.iff2 ? 2 : 0), r.im, r.ix, r.iy, r.pc, r.r, r.sp));
    expect_compact_and_sorted(text);
    EXPECT_EQ(rig.line("status").text, text);  // nothing in between: the same report
}

// A real Next names the board it was built as, whatever machine personality its
// NextREG 0x03 selects (a booted NextZXOS leaves the +2A/+3 one, 3, on every board): the
// status report, the `machine` reply and the structured `machine` view alike.
TEST(StatusReport, ARealNextNamesItsBoardNotItsMachinePersonality) {
    namespace sn = machines::spectrum_next;
    const struct { sn::Board board; const char* name; int issue; } boards[] = {
        {sn::Board::Ks1, "ks1", 2}, {sn::Board::Ks2, "ks2", 4}, {sn::Board::Ks3, "ks3", 5}};
    for (const auto& b : boards) {
        auto next = std::make_unique<sn::SpectrumNext>(std::vector<uint8_t>(8192, 0xFF), false, b.board,
                                                       sn::ram_for_board(b.board));
        // The personality is the same 3 for all three boards, so an answer taken from this
        // register could not produce three different names.
        next->nr_03_machine_type = 3;
        HdpMachineRig rig(std::move(next));
        const json s = json::parse(rig.line("status").text);
        EXPECT_EQ(s["board"], b.name);
        EXPECT_EQ(s["board_issue"], b.issue) << b.name;
        EXPECT_EQ(rig.line("machine").text,
                  fmt::format("machine next (ZX Spectrum Next, {} board, core 3.02.04)", b.name));
        // The same rig is asked once more through the structured JSON entry point, where the board
        // sits under result and data instead of in a line of text.
        const json view = json::parse(structured::handle_structured_request(rig.ctx, R"({"id":1,"command":"machine"})"));
        EXPECT_EQ(view["result"]["data"]["board"], b.name) << view.dump();
    }
}

// Every value is set by hand on the fake, so the whole report can be written out literally apart
// from the process id.
TEST(StatusReport, AFakeNextPausedAtASourceLine) {
    HdpRig rig;
    rig.machine.become_next();
    auto& a = rig.machine.access;
    a.set_reg(reg::PC, 0x4005);  // slot 2, page 10
    a.set_reg(reg::SP, 0xFF00);
    // IFF2 is set without IFF1, which must show as iff 2 and so proves that the two flags are not
    // merged into one.
    a.set_reg(reg::IFF2, 1);
    rig.machine.frames = 77;
    debugger::Symbols sld;
    sld.add_source({10, 0x4005}, {"main.asm", 12, std::pair{4u, 9u}});
    sld.add_source({std::nullopt, 0x4005}, {"other.asm", 1, std::nullopt});
    // The fake keeps just a pointer to the table, so the table has to stay alive for as long as
    // reports are asked for.
    a.sld_tables = &sld;
    rig.session.paused = true;
    rig.session.stop_reason = "step";
    rig.session.control.owner = "mcp/agent";

    const std::string text = rig.line("status").text;
    // Registers are written in decimal: 0x4005 is 16389 and 0xFF00 is 65280. Slots 0 and 1 hold
    // ROM and appear as null among the banks.
    EXPECT_EQ(text, R"({"banks":[null,null,10,11,4,5,0,1],"board":"ks1","board_issue":2,"controller":"mcp/agent",)"
                    R"("core_version":"3.02.04","frame":77,"frame_run":null,"machine":"next","machine_switch":null,)"
                    R"("paused":true,"physical_memory":{"cpu_page_count":224,"page_count":256,"page_size":8192},)"
                    R"("process_id":)" + pid() + R"(,"protocol":1,"registers":{"af":0,"af2":0,"bc":0,"bc2":0,"de":0,)"
                    R"("de2":0,"hl":0,"hl2":0,"i":0,"iff":2,"im":0,"ix":0,"iy":0,"pc":16389,"r":0,"sp":65280},)"
                    R"("stop":{"pc":16389,"reason":"step","source":{"column":[4,9],"file":"main.asm","line":12}}})");
    expect_compact_and_sorted(text);
}

TEST(StatusReport, BoardsBanksAndStops) {
    HdpRig rig;
    rig.machine.become_next();
    // Each call builds a new report from the rig as it stands. The steps below keep changing that
    // one rig, so their order matters.
    auto report = [&] { return structured::structured_status_json(rig.machine, rig.session); };
    // Types 0 and 1 both name ks1. The unknown type 255 must give null for the board, its issue
    // and the core version rather than a guess.
    const struct { uint8_t type; json board, issue; } boards[] = {
        {0, "ks1", 2}, {1, "ks1", 2}, {2, "ks2", 4}, {3, "ks3", 5}, {255, nullptr, nullptr}};
    for (const auto& b : boards) {
        rig.machine.devices.board = b.type;
        const json s = report();
        EXPECT_EQ(s["board"], b.board) << int(b.type);
        EXPECT_EQ(s["board_issue"], b.issue) << int(b.type);
        EXPECT_EQ(s["core_version"], b.board.is_null() ? json(nullptr) : json("3.02.04")) << int(b.type);
    }
    // Register 0x50 plus the slot number holds that slot's page, so this changes slot 4 alone.
    // 0xE0 is 224, the first value past the CPU pages 0 to 223, and becomes null. The loop left
    // the board at 255, yet the banks are still listed.
    rig.machine.access.nextregs[0x54] = 0xE0;  // a ROM page byte
    EXPECT_EQ(report()["banks"], json::parse("[null,null,10,11,null,5,0,1]"));

    // The stop only while paused, though the reason is still held; without a source for
    // the address the source is null.
    rig.session.stop_reason = "breakpoint";
    EXPECT_EQ(report()["stop"], nullptr);
    rig.session.paused = true;
    EXPECT_EQ(report()["stop"], json::parse(R"({"pc":0,"reason":"breakpoint","source":null})"));
    debugger::Symbols sld;
    sld.add_source({0, 0x0010}, {"page0.asm", 3, std::nullopt});
    sld.add_source({1, 0x0010}, {"page1.asm", 4, std::nullopt});
    sld.add_source({std::nullopt, 0x0020}, {"low.asm", 8, std::nullopt});
    rig.machine.access.sld_tables = &sld;
    rig.machine.access.set_reg(reg::PC, 0x0010);
    // Slot 0 holds ROM, so no page is known: two pages place the address, and neither wins.
    EXPECT_EQ(report()["stop"]["source"], nullptr);
    // An entry without a page fits whatever the slot holds, so it is found here although the page
    // is unknown.
    rig.machine.access.set_reg(reg::PC, 0x0020);
    EXPECT_EQ(report()["stop"]["source"], json::parse(R"({"column":null,"file":"low.asm","line":8})"));

    rig.session.paused = false;
    // A finished run is still reported instead of turning null. Starting at frame 1 and running 5
    // frames ends at 6; limit and done appear as requested and executed.
    rig.session.bounded_run = debugger::BoundedRun{.limit = 5, .done = 5, .start_frame = 1, .last_frame = 6,
                                                   .active = false, .reason = "frame_limit"};
    EXPECT_EQ(report()["frame_run"], json::parse(R"({"active":false,"end_frame":6,"executed":5,"reason":"frame_limit","requested":5,"start_frame":1})"));
    rig.machine.access.set_reg(reg::IFF1, 1);
    rig.machine.access.set_reg(reg::IFF2, 1);
    EXPECT_EQ(report()["registers"]["iff"], 3);
}

}  // namespace
}  // namespace korvale::debug_service::hdp
