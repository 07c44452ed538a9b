// sld / symbols through the gate on the fake machine, with symbol files the tests write:
// the summary, the armed count and the warnings for annotations that will not act as
// written.
#include <gtest/gtest.h>

#include <string>

#include "debugger/condition.hpp"
#include "debug_service/hdp/symbol_files.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;

// The common start of the SLD files written below. Its pages.size:8192 is the page size that the
// `symbols` summary prints.
const char* kHeader =
    "|SLD.data.version|1\n"
    "t.asm|1||0|-1|0|Z|pages.size:8192,pages.count:224,slots.count:8,slots.adr:0,8192,16384,24576,32768,40960,"
    "49152,57344\n";

TEST(HdpSymbolFiles, LoadingWarnsAboutAnnotationsInTheirOrderAndArmsTheRest) {
    test_support::TempFolder dir("hdp-sld");
    const auto path = dir.file("t.sld", std::string(kHeader) +
                                            "t.asm|5||0|-1|32768|L|,start,\n"
                                            "t.asm|5||0|-1|32768|T|nop\n"
                                            "t.asm|5||0|-1|32768|K|!asert a == 1\n"
                                            "t.asm|6||0|-1|32769|K|!assert a == (\n"
                                            "t.asm|7||0|-1|32770|K|!assert a < 256, \"always\"\n"
                                            "t.asm|8||0|-1|32771|K|!assert b == 2\n"
                                            "t.asm|9||0|-1|32772|K|!debug \"here\"\n"
                                            "t.asm|10||0|-1|32773|K|!watch q == 1\n");
    HdpRig rig;
    // Without a path the command reports what is loaded, and an empty machine is a normal answer,
    // not a failure.
    EXPECT_EQ(rig.line("sld"), HdpReply::ok("no symbols loaded"));
    const HdpReply reply = rig.line("sld " + path.string());
    ASSERT_EQ(reply.outcome, HdpOutcome::Ok) << reply.text;
    EXPECT_EQ(reply.text, "loaded " + path.string() + " (sld): 1 symbols, 1 source lines, 3 annotation(s) armed"
              "\nwarning: t.asm:5: unknown annotation '!asert' (this build acts on !assert, !debug, !watch)"
              "\nwarning: t.asm:6: does not parse: expected a value, found end of input at byte 6"
              "\nwarning: t.asm:7: this comparison is always true: the left side is 0 to 255, the right side is "
              "always 256"
              "\nwarning: t.asm:10: watch unknown register 'q'");  // the sound claim of line 8 says nothing
    EXPECT_EQ(rig.session.asserts.size(), 2u);  // lines 7 and 8

    // Counts every annotation read from the file, including the three that were not armed.
    EXPECT_EQ(rig.line("symbols"), HdpReply::ok("1 symbols, 6 annotations, 8192 byte pages"));
}

TEST(HdpSymbolFiles, PlainExportsAndFailures) {
    test_support::TempFolder dir("hdp-sym");
    // The plain export form: a name, a tab and a hexadecimal address.
    const auto exports = dir.file("t.sym", "start\t8000\n");
    HdpRig rig;
    // The word after the path is ignored; it neither joins the file name nor causes a refusal.
    EXPECT_EQ(rig.line("symbols " + exports.string() + " extra"),
              HdpReply::ok("loaded " + exports.string() + " (symbols): 1 symbols, 0 source lines"));
    EXPECT_EQ(rig.machine.lookup_symbol("start"), 0x8000);
    EXPECT_EQ(rig.line("sld"), HdpReply::ok("no symbols loaded"));  // an export is no source map

    const auto missing = dir / "missing.sld";
    const HdpReply reply = rig.line("sld " + missing.string());
    EXPECT_EQ(reply.outcome, HdpOutcome::Failed);
    // Only the text up to the reason is fixed; what follows the path is left open.
    EXPECT_TRUE(reply.text.starts_with("sld error: failed to read " + missing.string() + ": ")) << reply.text;
    EXPECT_TRUE(rig.session.asserts.empty());
}

// A file that is neither an SLD file nor an export is refused, naming it and its first
// line that is no symbol line; nothing is loaded from it.
TEST(HdpSymbolFiles, AFileWithNoSymbolsInItIsRefused) {
    test_support::TempFolder dir("hdp-junk");
    struct Case {
        const char* name;
        std::string content;
        std::string error;  // after the path
    };
    // The length 13 is needed because the bytes contain zeros, which would otherwise end the
    // string early. "\x7F" is split from "ELF" so that E is not read as a further hexadecimal
    // digit. In the expected text each unprintable byte becomes a question mark, and the \?
    // escapes keep the row of marks from forming a trigraph.
    const Case cases[] = {
        {"equ.asm", "main: EQU 0x8000\n",
         ":1: not an SLD file or a symbol export: 'main: EQU 0x8000' is not a symbol line (name, a tab, a "
         "hexadecimal address)"},
        {"garbage.bin", std::string("\x7F" "ELF\x02\x01\0\0\n\x03\0>\0", 13),
         ":1: not an SLD file or a symbol export: '?ELF??\?\?' is not a symbol line (name, a tab, a hexadecimal "
         "address)"},
        {"empty.sym", "", ": no symbols in it"},
    };
    for (const Case& c : cases) {
        // A new machine for each row, so that the final null check cannot be affected by an
        // earlier file.
        HdpRig rig;
        const auto path = dir.file(c.name, c.content);
        const HdpReply reply = rig.line("sld " + path.string());
        EXPECT_EQ(reply.outcome, HdpOutcome::Failed) << c.name;
        EXPECT_EQ(reply.text, "sld error: " + path.string() + c.error) << c.name;
        EXPECT_EQ(rig.machine.symbols(), nullptr) << c.name;
    }
}

TEST(HdpSymbolFiles, ConditionWarningsAndReArming) {
    test_support::TempFolder dir("hdp-sld2");
    // Address 41251 lies in the sixth 8 KB slot, number 5, since 5 * 8192 is 40960. That slot is
    // switched by register $55, which is why the warning below suggests nr[$55] == 5 for page 5.
    // There is no T record, hence 0 source lines.
    const auto path = dir.file("b.sld", std::string(kHeader) +
                                            "b.asm|3||0|5|41251|L|,banked,\n"
                                            "b.asm|4||0|-1|32768|K|!assert a == 1\n");
    HdpRig rig;
    // The register a holds 0 to 255, so the condition compiles but can never hold.
    auto never = debugger::Condition::compile("a > 255");
    ASSERT_TRUE(never);
    const auto lines = condition_warnings(rig.ctx.target, *never);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("\nwarning: this comparison can never be true")) << lines[0];

    EXPECT_EQ(rearm_annotations_note(rig.ctx.target, rig.session), "");  // nothing loaded
    ASSERT_EQ(rig.line("sld " + path.string()).text,
              "loaded " + path.string() + " (sld): 1 symbols, 0 source lines, 1 annotation(s) armed");
    // Breakpoint conditions hear about banked symbols; the annotation check does not.
    auto banked = debugger::Condition::compile("pc == banked");
    ASSERT_TRUE(banked);
    // Has to come after the load, because the bank of the symbol is known only from that file.
    const auto notes = condition_warnings(rig.ctx.target, *banked);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "\nwarning: 'banked' is in bank 5; add '&& nr[$55] == 5' to mean that one");
    // Asked again with a file loaded, the same call now arms its annotations anew and reports how
    // many.
    EXPECT_EQ(rearm_annotations_note(rig.ctx.target, rig.session), " (1 annotation(s) re-armed)");
    EXPECT_EQ(rig.session.asserts.size(), 1u);  // re-arming replaces, it does not add
}

}  // namespace
}  // namespace korvale::debug_service::hdp
