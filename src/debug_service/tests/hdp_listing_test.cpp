// disasm and backtrace on the fake's canned rows and stack.
#include <gtest/gtest.h>

#include <string>

#include "debugger/sld.hpp"
#include "debug_service/hdp/listing.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;

// Builds the listing expected where the fake has no canned row: one-byte NOPs, one per address.
// Lines are joined by a newline with none at the end, and the mask wraps addresses, so three from
// FFFE end at 0000.
std::string nops(uint32_t from, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) out += fmt::format("{}{:04X}  00          NOP", i ? "\n" : "", (from + i) & 0xFFFF);
    return out;
}

TEST(HdpListing, DisassemblyLayoutCountsAndWrap) {
    HdpRig rig;
    // The three rows sit where the previous one ends: two bytes lead from 8000 to 8002 and four
    // lead on to 8006. The byte text is padded to 11 characters, which the second row fills
    // exactly.
    rig.machine.listing[0x8000] = {0x8000, "3E 05", "LD A,5"};
    rig.machine.listing[0x8002] = {0x8002, "DD 21 34 12", "LD IX,1234"};
    rig.machine.listing[0x8006] = {0x8006, "ED 91 07 05 FF", "NEXTREG 7,5 (long)"};
    // beef is a legal hexadecimal number as well as a symbol, so the two readings give different
    // addresses, BEEF and 4000, and the reply shows which one was used.
    rig.machine.exports.by_name = {{"start", 0x8000}, {"beef", 0x4000}};
    const std::string three =
        "8000  3E 05       LD A,5\n"
        "8002  DD 21 34 12 LD IX,1234\n"
        "8006  ED 91 07 05 FF NEXTREG 7,5 (long)";  // a longer byte text is written whole
    // Without a count eight instructions are listed. The long row covers five bytes from 8006, so
    // the remaining five NOPs start at 800B.
    const std::string eight = three + "\n" + nops(0x800B, 5);
    struct Case { const char* line; HdpReply reply; };
    const Case cases[] = {
        {"d 8000 3", HdpReply::ok(three)},
        {"d start 3", HdpReply::ok(three)},
        {"d 8000", HdpReply::ok(eight)},
        {"disasm $8000", HdpReply::ok(eight)},
        {"D #32768 8 extra", HdpReply::ok(eight)},
        {"d 8000 x", HdpReply::usage("usage: disasm <addr|symbol> [n]")},
        {"d 8000 -1", HdpReply::usage("usage: disasm <addr|symbol> [n]")},
        {"d 8000 0", HdpReply::ok("")},
        {"d beef 2", HdpReply::ok(nops(0xBEEF, 2))},  // a number wins over a symbol
        {"d 12345 1", HdpReply::ok(nops(0x2345, 1))},
        {"d FFFE 3", HdpReply::ok(nops(0xFFFE, 3))},  // FFFE, FFFF, 0000
        {"d", HdpReply::usage("usage: disasm <addr|symbol> [n]")},
        {"d nosuch", HdpReply::usage("usage: disasm <addr|symbol> [n]")},
        {"d 8000 4097", HdpReply::usage("error: disasm lists at most 4096 instructions, not 4097")},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.line(c.line), c.reply) << c.line;
    // 4096 is itself allowed, just below the count of 4097 that is refused above.
    EXPECT_EQ(rig.line("d 0 4096").text, nops(0, 4096));
}

TEST(HdpListing, BacktraceFromTheOutermostEntry) {
    HdpRig rig;
    // The hint is kept in a variable because it must appear both before a first call and after the
    // stack is emptied again.
    const std::string empty = "stack empty (enable debugging early \u2014 shadow stack only tracks calls since then)";
    EXPECT_EQ(rig.line("bt"), HdpReply::ok(empty));
    // The fake lists the innermost entry first, while the output numbers from the outermost, so
    // 6000 becomes #0.
    rig.machine.traces.stack = {0x8003, 0x6000};  // innermost first
    EXPECT_EQ(rig.line("backtrace ignored").text, "#0 6000\n#1 8003\n");
    rig.machine.traces.stack = {0x1234};
    EXPECT_EQ(rig.line("BT").text, "#0 1234\n");

    debugger::Symbols sld;
    sld.add_source({std::nullopt, 0x8003}, {"main.asm", 40, std::nullopt});
    // This entry has a further pair, 3 and 9, that the output leaves out: only file and line
    // follow at=.
    sld.add_source({std::nullopt, 0x0038}, {"isr.asm", 5, std::pair{3u, 9u}});
    // The second field marks an interrupt entry. 7000 has no source line, so it shows the mark
    // without an at= part.
    const StackEntry stack[] = {{0x8003, 0}, {0x0038, 1}, {0x7000, 1}};
    EXPECT_EQ(backtrace_text(stack, &sld), "#0 7000  <interrupt>\n#1 0038  <interrupt>  at=isr.asm:5\n#2 8003  at=main.asm:40\n");
    EXPECT_EQ(backtrace_text(stack, nullptr), "#0 7000  <interrupt>\n#1 0038  <interrupt>\n#2 8003\n");
    // The command takes its source table from the machine, so setting it here is what makes at=
    // appear in the reply.
    rig.machine.access.sld_tables = &sld;
    rig.machine.traces.stack = {0x8003};
    EXPECT_EQ(rig.line("bt").text, "#0 8003  at=main.asm:40\n");
    rig.machine.traces.stack.clear();
    EXPECT_EQ(rig.line("bt").text, empty);
}

}  // namespace
}  // namespace korvale::debug_service::hdp
