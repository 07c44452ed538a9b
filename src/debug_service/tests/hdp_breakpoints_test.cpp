// bp and wp through the gate on the fake machine: what each line adds to the machine's
// set and the session's tables, the list that follows, and the refusals that add nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "debug_service/hdp/words.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using debugger::BreakpointKind;
using debugger::make_spec;
using testing::HdpRig;

// Loads two symbols whose values are hex text. The name beef also reads as a hex number, so the
// table below can tell the two readings apart: the number gives BEEF, the symbol would give 1234.
void add_symbols(HdpRig& rig) {
    EXPECT_TRUE(rig.machine.exports.add_text("test.sym", "main_loop\t6010\nbeef\t1234\n"));
}

// Plain addresses are read as hex unless marked with #, so #32768 lists as 8000, and they keep
// their low 16 bits: 0x12345 becomes 2345. In the page form the offset wraps at 0x2000, so 05:2000
// lands on 05:0000 while 05:1118 stays as it is.
TEST(HdpBreakpoints, AddsAndListsEachLocationForm) {
    // The spec is what the machine must hold. The row with a condition expects the same spec as
    // the plain 8000 row, because the condition is kept in the session and is not part of the
    // spec.
    struct Case { const char* line; const char* reply; const char* list; debugger::BreakpointSpec spec; };
    const Case cases[] = {
        {"bp add pc 8000", "bp #1 added", "#1 pc 8000", debugger::pc_spec(0x8000)},
        {"bp add pc #32768", "bp #1 added", "#1 pc 8000", debugger::pc_spec(0x8000)},
        {"bp add pc 0x38", "bp #1 added", "#1 pc 0038", debugger::pc_spec(0x0038)},
        {"bp add pc 12345", "bp #1 added", "#1 pc 2345", debugger::pc_spec(0x2345)},
        {"bp add pc beef", "bp #1 added", "#1 pc BEEF", debugger::pc_spec(0xBEEF)},  // a number wins
        {"bp add pc main_loop", "bp #1 added", "#1 pc 6010 (main_loop)", debugger::pc_spec(0x6010)},
        {"bp add pc 05:1118", "bp #1 added", "#1 pc 05:1118", debugger::paged_pc_spec(5, 0x1118)},
        {"bp add pc 05:2000", "bp #1 added", "#1 pc 05:0000", debugger::paged_pc_spec(5, 0)},
        {"bp add pc 0x0A:$0F62", "bp #1 added", "#1 pc 0A:0F62", debugger::paged_pc_spec(0x0A, 0x0F62)},
        {"bp add pc 8000 if a == 0x3b", "bp #1 added", "#1 pc 8000 if a == 0x3b", debugger::pc_spec(0x8000)},
    };
    for (const auto& c : cases) {
        // A fresh rig for each row restarts the ids, which is why all rows can expect #1.
        HdpRig rig;
        add_symbols(rig);
        // Cleared first, so the check at the end of the loop passes only if the commands in
        // between armed the machine.
        rig.machine.armed = false;
        EXPECT_EQ(rig.line(c.line), HdpReply::ok(c.reply)) << c.line;
        EXPECT_EQ(rig.line("bp list").text, c.list) << c.line;
        // An assertion rather than an expectation: at(1) below needs the entry to exist. A failure
        // here ends the whole test, so the later rows do not run.
        ASSERT_EQ(rig.machine.breakpoints.size(), 1u) << c.line;
        EXPECT_EQ(rig.machine.breakpoints.at(1), c.spec) << c.line;
        EXPECT_TRUE(rig.machine.armed) << c.line;
    }
    HdpRig rig;
    rig.line("bp add pc 8000");
    rig.line("bp add pc 05:0100");
    // The address is optional. A plain breakpoint stores it, but one given as page and offset
    // leaves it empty, so code that reads descriptions has to allow for nullopt.
    EXPECT_EQ(rig.session.descriptions.at(1).address, 0x8000);
    EXPECT_EQ(rig.session.descriptions.at(2).address, std::nullopt);
    // Entries come in id order, joined by a newline with none after the last.
    EXPECT_EQ(rig.line("bp list").text, "#1 pc 8000\n#2 pc 05:0100");
}

// Sub-words such as add, pc and LIST are matched in lower case only. Page and offset are
// range-checked where a plain address is cut: page 100 does not fit a byte and offset 10000 does
// not fit 16 bits, so both are refused, and so is a decimal # offset.
TEST(HdpBreakpoints, RefusalsAddNothing) {
    const std::string add_usage = "usage: bp add pc <addr> [if <cond>]  |  bp add pc <page>:<off>";
    const std::string pc_usage = "usage: bp add pc <addr>|<page>:<off> [if <cond>]";
    // The reply text is a prefix of what must come back, which lets the "a ==" row leave the rest
    // of the compiler's message open.
    struct Case { const char* line; HdpReply reply; };
    const Case cases[] = {
        {"bp", HdpReply::usage("usage: bp add|list|del|clear")},
        {"bp LIST", HdpReply::usage("usage: bp add|list|del|clear")},
        {"bp add", HdpReply::usage(add_usage)},
        {"bp add PC 8000", HdpReply::usage(add_usage)},
        {"bp add mem 4000", HdpReply::usage("bp add mem moved: use 'wp add mem <addr> [r|w|rw]'")},
        {"bp add pc", HdpReply::usage(pc_usage)},
        {"bp add pc 8000 when a==0", HdpReply::usage(pc_usage)},
        {"bp add pc 100:0", HdpReply::usage("bp add pc: bad page:off (hex, e.g. 05:0F62)")},
        {"bp add pc 05:#10", HdpReply::usage("bp add pc: bad page:off (hex, e.g. 05:0F62)")},
        {"bp add pc 05:10000", HdpReply::usage("bp add pc: bad page:off (hex, e.g. 05:0F62)")},
        {"bp add pc nowhere", HdpReply::usage("bp add pc: not an address or a known symbol: nowhere")},
        {"bp add pc 8000 if", HdpReply::usage("bad condition: expected a value, found end of input at byte 0")},
        {"bp add pc 8000 if a ==", HdpReply::usage("bad condition: ")},
        {"bp del", HdpReply::usage("usage: bp del <id>")},
        {"bp del one", HdpReply::usage("usage: bp del <id>")},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        const HdpReply reply = rig.line(c.line);
        EXPECT_EQ(reply.outcome, c.reply.outcome) << c.line;
        EXPECT_TRUE(reply.text.starts_with(c.reply.text)) << c.line << "\n  got: " << reply.text;
        // No recorded call at all means the line was refused before the machine was touched, not
        // added and then taken back.
        EXPECT_TRUE(rig.machine.calls.empty()) << c.line;
        // Both tables must stay empty, since a leftover condition or label would belong to an id
        // the machine does not have.
        EXPECT_TRUE(rig.session.descriptions.empty() && rig.session.conditions.empty()) << c.line;
    }
}

TEST(HdpBreakpoints, TheConditionIsTheLineAsTyped) {
    HdpRig rig;
    // Spacing and a backslash the tokenizer would have lost reach the compiler and the label.
    EXPECT_EQ(rig.line("bp add pc 8000 if  a==1  &&  (b  !=  2)  ").text, "bp #1 added");
    // The blanks right after "if" and at the end of the line are trimmed, and the doubled blanks
    // inside the condition stay. The label is the location, then "if", then that same text.
    EXPECT_EQ(rig.session.descriptions.at(1).label, "pc 8000 if a==1  &&  (b  !=  2)");
    EXPECT_EQ(rig.session.conditions.at(1).text, "a==1  &&  (b  !=  2)");
    // Quotes stay too: the compiler, not the tokenizer, says what they mean.
    const HdpReply quoted = rig.line("bp add pc 8000 if \"a == 1\"");
    // The refused line uses up no id, so the next successful add is #2.
    EXPECT_TRUE(quoted.text.starts_with("bad condition: ")) << quoted.text;
    // Quoted words before the condition still count as one word each.
    EXPECT_EQ(rig.line("bp \"add\" pc \"8000\" \"if\" b<2").text, "bp #2 added");
    EXPECT_EQ(rig.session.conditions.at(2).text, "b<2");
}

// The count says how many words to skip, and the result is the rest of the raw line with its outer
// blanks trimmed. Five words cover "bp add pc 8000 if". The split has to agree with the tokenizer:
// if "a b" in quotes counted as two words, the condition would start one word too early. A count
// of 0 gives back the whole line.
TEST(HdpBreakpoints, TheRawRestFollowsTheTokenizersWords) {
    struct Case { std::string_view line; size_t count; std::string_view rest; };
    // A hex escape swallows any hex digits that follow it. The p after \x80 ends the escape, but a
    // letter from a to f or a digit there would need the literal split in two.
    const Case cases[] = {
        {"bp add pc 8000 if a  ==  1 ", 5, "a  ==  1"},
        {"  bp\tadd pc 8000 if\t\"x y\"", 5, "\"x y\""},
        {"bp \"a b\" pc 1 if c", 5, "c"},               // a quoted word with a blank is one word
        {"bp \"a\\\" b\" pc 1 if c", 5, "c"},         // so is one with an escaped quote
        {"bp add\xE3\x80\x80pc 1 if c\xE2\x80\xA8", 5, "c"},  // U+3000 separates, U+2028 trails
        {"bp add pc 8000 if", 5, ""},
        {"bp add pc 8000 if   ", 5, ""},
        {"bp add \"\" 8000 if c", 5, "c"},               // an empty quoted word counts
        {"bp add pc 8000", 0, "bp add pc 8000"},
        {"bp add pc \"8000 if c", 4, ""},                // an unclosed quote runs to the end
    };
    for (const auto& c : cases) EXPECT_EQ(raw_rest_after_words(c.line, c.count), c.rest) << c.line;
}

// Register a holds at most 255, so a > 300 cannot be true, and for the same reason b < 256 cannot
// be false. Each half of the condition gets its own warning, in the order written, and the reply
// is still Ok.
TEST(HdpBreakpoints, ConditionsThatCannotChangeAreWarnedAboutButAdded) {
    HdpRig rig;
    const HdpReply reply = rig.line("bp add pc 8000 if a > 300 || b < 256");
    EXPECT_EQ(reply.outcome, HdpOutcome::Ok);
    EXPECT_TRUE(reply.text.starts_with("bp #1 added\nwarning: this comparison can never be true")) << reply.text;
    // The search includes the newline, so the second warning must begin a line of its own.
    const size_t second = reply.text.find("\nwarning: this comparison is always true");
    EXPECT_NE(second, std::string::npos) << reply.text;
    EXPECT_EQ(rig.machine.breakpoints.size(), 1u);
    EXPECT_TRUE(rig.session.conditions.contains(1));
}

TEST(HdpBreakpoints, DeleteNamesOnlyIdsThatExist) {
    HdpRig rig;
    rig.line("bp add pc 8000");
    rig.line("bp add pc 9000");
    // Forgets the calls made by the two adds, so that the empty check further down speaks only for
    // the refused deletes.
    rig.machine.calls.clear();
    EXPECT_EQ(rig.line("bp del 99"), HdpReply::failed("error: no breakpoint #99"));
    // Zero gets the plain reply; the note about the id range is added for a number above 65535.
    EXPECT_EQ(rig.line("bp del 0"), HdpReply::failed("error: no breakpoint #0"));
    // 65537 cut to 16 bits would be #1.
    EXPECT_EQ(rig.line("bp del 65537"), HdpReply::failed("error: no breakpoint #65537 (ids run from 1 to 65535)"));
    EXPECT_TRUE(rig.machine.calls.empty());
    // Ids accept the $ prefix for hex. Removing #2 does not renumber #1.
    EXPECT_EQ(rig.line("bp del $2"), HdpReply::ok("bp #2 removed"));
    EXPECT_EQ(rig.line("bp list").text, "#1 pc 8000");
    EXPECT_EQ(rig.machine.breakpoints.size(), 1u);
    EXPECT_EQ(rig.line("bp clear"), HdpReply::ok("all breakpoints cleared"));
    EXPECT_EQ(rig.line("bp list"), HdpReply::ok("no breakpoints"));
    EXPECT_TRUE(rig.machine.breakpoints.empty());
}

// Without a mode a memory watch covers reads and writes, which takes two machine entries and
// therefore two ids. The list shows the normal form of what was typed: = becomes ==, <> becomes
// !=, register names turn to lower case, and 12345 is cut to 2345. A symbol is resolved to its
// address and its name is not shown.
TEST(HdpWatchpoints, AddsMemoryAndRegisterWatches) {
    // The specs are in id order, read before write for a memory watch.
    struct Case { const char* line; const char* reply; const char* list; std::vector<debugger::BreakpointSpec> specs; };
    const Case cases[] = {
        {"wp add mem 4000", "wp #1 #2 added", "#1 mem r 4000\n#2 mem w 4000",
         {make_spec(BreakpointKind::MemRead, 0, 0x4000), make_spec(BreakpointKind::MemWrite, 0, 0x4000)}},
        {"wp add mem 4000 w", "wp #1 added", "#1 mem w 4000", {make_spec(BreakpointKind::MemWrite, 0, 0x4000)}},
        {"wp add mem main_loop r", "wp #1 added", "#1 mem r 6010", {make_spec(BreakpointKind::MemRead, 0, 0x6010)}},
        {"wp add reg SP < 7F00", "wp #1 added", "#1 reg sp < 7F00",
         {debugger::reg_watch_spec(debugger::reg::SP, debugger::WatchCompare::Less, 0x7F00)}},
        {"wp add reg af2 = 0", "wp #1 added", "#1 reg af2 == 0000",
         {debugger::reg_watch_spec(debugger::reg::AF2, debugger::WatchCompare::Equal, 0)}},
        {"wp add reg hl' <> 12345", "wp #1 added", "#1 reg hl' != 2345",
         {debugger::reg_watch_spec(debugger::reg::HL2, debugger::WatchCompare::NotEqual, 0x2345)}},
        {"wp add reg halt >= 1", "wp #1 added", "#1 reg halt >= 0001",
         {debugger::reg_watch_spec(debugger::reg::HALT, debugger::WatchCompare::GreaterEqual, 1)}},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        add_symbols(rig);
        rig.machine.armed = false;
        EXPECT_EQ(rig.line(c.line), HdpReply::ok(c.reply)) << c.line;
        EXPECT_EQ(rig.line("wp list").text, c.list) << c.line;
        // With nothing but watchpoints present, bp list must give the same text as wp list.
        EXPECT_EQ(rig.line("bp list").text, c.list) << c.line;
        // Must hold before the loop, which looks up one id per expected spec.
        ASSERT_EQ(rig.machine.breakpoints.size(), c.specs.size()) << c.line;
        // Ids start at 1, so the spec at index i belongs to id i + 1.
        for (size_t i = 0; i < c.specs.size(); ++i) EXPECT_EQ(rig.machine.breakpoints.at(uint16_t(i + 1)), c.specs[i]) << c.line;
        EXPECT_TRUE(rig.machine.armed) << c.line;
    }
}

TEST(HdpWatchpoints, RefusalsAddNothing) {
    // The reply is compared whole, so this string has to match the register names the command
    // prints, in the same order. A register added there must be added here too.
    const char* names = "a f b c d e h l af bc de hl ix iy sp pc i r af' af2 bc' bc2 de' de2 hl' hl2 im iff1 iff2 halt";
    struct Case { const char* line; HdpReply reply; };
    // Register names are lower-cased before lookup, so Q is reported as 'q'. Modes are not: RW is
    // refused and quoted as typed.
    const Case cases[] = {
        {"wp", HdpReply::usage("usage: wp add|list|del|clear")},
        {"wp Add mem 4000", HdpReply::usage("usage: wp add|list|del|clear")},
        {"wp add", HdpReply::usage("usage: wp add mem <addr> [r|w|rw]  |  wp add reg <register> <comparison> <value>")},
        {"wp add MEM 4000", HdpReply::usage("usage: wp add mem <addr> [r|w|rw]  |  wp add reg <register> <comparison> <value>")},
        {"wp add mem", HdpReply::usage("usage: wp add mem <addr|symbol> [r|w|rw]")},
        {"wp add mem nowhere", HdpReply::usage("wp add mem: not an address or a known symbol: nowhere")},
        {"wp add mem 4000 x", HdpReply::usage("wp add mem: bad mode 'x' (use r|w|rw)")},
        {"wp add mem 4000 RW", HdpReply::usage("wp add mem: bad mode 'RW' (use r|w|rw)")},
        {"wp add reg sp <", HdpReply::usage("usage: wp add reg <register> <comparison> <value>")},
        {"wp add reg Q < 1", HdpReply::usage(fmt::format("wp add reg: unknown register 'q' (one of: {})", names))},
        {"wp add reg sp lt 7F00", HdpReply::usage("wp add reg: bad comparison 'lt' (one of: < <= > >= == != <>)")},
        {"wp add reg sp < zz", HdpReply::usage("wp add reg: not a value: zz")},
        {"wp del", HdpReply::usage("usage: wp del <id>")},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        EXPECT_EQ(rig.line(c.line), c.reply) << c.line;
        EXPECT_TRUE(rig.machine.calls.empty()) << c.line;
        // Register and memory watches are tracked in the watchpoints table, so it is checked here
        // in place of the conditions.
        EXPECT_TRUE(rig.session.descriptions.empty() && rig.session.watchpoints.empty()) << c.line;
    }
}

// Breakpoints and watchpoints draw ids from one sequence: the breakpoint is #1, the rw watch #2
// and #3, the register watch #4. The wp commands act only on watchpoints, while the bp commands
// reach both kinds.
TEST(HdpWatchpoints, RemovalKeepsBreakpointsAndWatchpointsApart) {
    HdpRig rig;
    rig.line("bp add pc 8000");
    EXPECT_EQ(rig.line("wp list"), HdpReply::ok("no watchpoints"));
    EXPECT_EQ(rig.line("wp add mem 4000 rw").text, "wp #2 #3 added");
    rig.line("wp add reg pc == 38");
    EXPECT_EQ(rig.line("wp del 1"), HdpReply::failed("wp del: #1 is not a watchpoint (bp del removes a breakpoint)"));
    EXPECT_EQ(rig.line("wp del 65538"),  // not #2 cut to 16 bits
              HdpReply::failed("wp del: #65538 is not a watchpoint (bp del removes a breakpoint)"));
    EXPECT_EQ(rig.line("wp del 2"), HdpReply::ok("wp #2 removed"));  // the other half stays
    EXPECT_EQ(rig.line("wp list").text, "#3 mem w 4000\n#4 reg pc == 0038");
    // The count is of ids, not of wp add lines: #3 is left from the rw pair and #4 is the register
    // watch. Clearing again is no error and reports 0.
    EXPECT_EQ(rig.line("wp clear"), HdpReply::ok("2 watchpoint(s) cleared"));
    EXPECT_EQ(rig.line("wp clear"), HdpReply::ok("0 watchpoint(s) cleared"));
    EXPECT_EQ(rig.line("bp list").text, "#1 pc 8000");

    // bp del and bp clear take watchpoints too.
    EXPECT_EQ(rig.line("wp add mem 4000").text, "wp #5 #6 added");  // the fake hands out no id twice
    EXPECT_EQ(rig.line("bp del 6"), HdpReply::ok("bp #6 removed"));
    EXPECT_EQ(rig.line("bp list").text, "#1 pc 8000\n#5 mem r 4000");
    EXPECT_EQ(rig.line("bp clear"), HdpReply::ok("all breakpoints cleared"));
    // The machine's set and the session's table must empty together, or wp list would name ids
    // that are gone.
    EXPECT_TRUE(rig.machine.breakpoints.empty());
    EXPECT_TRUE(rig.session.watchpoints.empty());
}

}  // namespace
}  // namespace korvale::debug_service::hdp
