// The dispatcher: the verb table with its aliases, the help text, the unknown-command
// and close replies, and the verbs whose handlers this build does not have yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "base/text.hpp"
#include "debug_service/hdp/dispatch.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;

// The size is in bytes, and the ellipsis in the reg line takes three of them in UTF-8. There are
// 68 lines for 67 newlines because the text does not end with one. Any edit to the help text means
// updating these numbers.
TEST(HdpDispatch, HelpTextExactly) {
    HdpRig rig;
    const HdpReply help = rig.line("help");
    EXPECT_EQ(help.outcome, HdpOutcome::Ok);
    EXPECT_EQ(help.text.size(), 5484u);
    EXPECT_EQ(std::count(help.text.begin(), help.text.end(), '\n'), 67);  // 68 lines
    EXPECT_TRUE(help.text.starts_with("commands:\n  pmem <page>:<offset> [len]  read physical RAM"));
    EXPECT_TRUE(help.text.ends_with("e.g. savestate \"/tmp/my save.kvst\""));
    EXPECT_NE(help.text.find("reg [name[=val]]           dump regs / read one / set one (af,bc,de,hl,ix,iy,sp,pc,af',\u2026)"),
              std::string::npos);
    // The verb is matched without regard to case or quotes, and words after it are ignored.
    for (const char* line : {"HELP", "Help", "?", "help me please", "\"help\""})
        EXPECT_EQ(rig.line(line), help) << line;
}

// The first word is quoted back with its case kept, and an empty or blank line counts as an empty
// word. Quotes group words, so "key enter" is one unknown word and not the verb key with an
// argument.
TEST(HdpDispatch, UnknownCommandsQuoteTheWordAsTyped) {
    struct Case { const char* line; const char* reply; };
    const Case cases[] = {
        {"frobnicate", "unknown command 'frobnicate' (try 'help')"},
        {"FROBNICATE 1 2", "unknown command 'FROBNICATE' (try 'help')"},
        {"", "unknown command '' (try 'help')"},
        {" \t ", "unknown command '' (try 'help')"},
        {"control status", "unknown command 'control' (try 'help')"},  // the gate's verb, not the dispatcher's
        {"\"key enter\"", "unknown command 'key enter' (try 'help')"},
    };
    HdpRig rig;
    // Calls the dispatcher directly, because the gate would take the control line for itself. The
    // last check sends a line through the gate to show the same reply arrives that way.
    for (const auto& c : cases) EXPECT_EQ(execute_hdp_command(rig.ctx, c.line), HdpReply::usage(c.reply)) << c.line;
    EXPECT_EQ(rig.line("frobnicate").text, "unknown command 'frobnicate' (try 'help')");
}

// The close reply is six bytes, 0x04 and then the word. The literal is in two parts because \x04c
// would be read as the single byte 0x4C.
TEST(HdpDispatch, QuitClosesWhateverFollows) {
    HdpRig rig;
    for (const char* line : {"q", "quit", "Q now", "QUIT 1 2 3"})
        EXPECT_EQ(rig.line(line), (HdpReply{HdpOutcome::Close, std::string("\x04" "close", 6)})) << line;
}

// Checks the table both ways: first that each expected word, as written and in upper case, finds
// the right handler, then that the table lists no word beyond these. A new verb or alias has to be
// added to the map, or the second check fails.
TEST(HdpDispatch, EveryVerbAndAliasReachesItsHandler) {
    const std::map<std::string, std::string> expected = {
        {"help", "help"}, {"?", "help"}, {"q", "quit"}, {"quit", "quit"}, {"c", "continue"},
        {"continue", "continue"}, {"pause", "pause"}, {"s", "step"}, {"step", "step"},
        {"next", "stepover"}, {"stepover", "stepover"}, {"sb", "stepback"}, {"stepback", "stepback"},
        {"reset", "reset"}, {"runframes", "runframes"}, {"frame", "frame"}, {"machine", "machine"},
        {"run", "runto"}, {"runto", "runto"}, {"fin", "finish"}, {"finish", "finish"}, {"reg", "reg"},
        {"mem", "mem"}, {"nr", "nr"}, {"state", "state"}, {"isr", "isr"}, {"sym", "sym"},
        {"ft", "frametimes"}, {"frametimes", "frametimes"}, {"status", "status"}, {"get", "get"},
        {"d", "disasm"}, {"disasm", "disasm"}, {"bt", "backtrace"}, {"backtrace", "backtrace"},
        {"sld", "symbols"}, {"symbols", "symbols"}, {"ov", "overlays"}, {"overlays", "overlays"},
        {"spr", "sprites"}, {"sprites", "sprites"}, {"sprslots", "sprslots"}, {"cop", "copper"},
        {"copper", "copper"}, {"ly", "layer"}, {"layer", "layer"}, {"dma", "dma"}, {"pctrace", "pctrace"},
        {"screenshot", "screenshot"}, {"shot", "screenshot"}, {"bankshot", "bankshot"}, {"sprram", "sprram"},
        {"key", "key"}, {"enter", "key"}, {"down", "key"}, {"up", "key"}, {"left", "key"}, {"right", "key"},
        {"space", "key"}, {"y", "key"}, {"n", "key"}, {"mouse", "mouse"}, {"savestate", "savestate"},
        {"loadstate", "loadstate"}, {"loadsnapshot", "loadsnapshot"}, {"loadsnap", "loadsnapshot"},
        {"bp", "bp"}, {"wp", "wp"}, {"map", "map"}, {"pmem", "pmem"}, {"sd", "sd"}, {"audio", "audio"},
        {"serial", "serial"}, {"script", "script"},
    };
    for (const auto& [word, handler] : expected) {
        for (const std::string& typed : {word, text::to_upper(word)}) {
            const HdpVerb* v = find_hdp_verb(typed);
            // Stops the test on a missing word, since the next line reads through the pointer.
            ASSERT_NE(v, nullptr) << typed;
            EXPECT_EQ(v->name, handler) << typed;
        }
    }
    // Nothing else reaches a handler.
    std::set<std::string> listed;
    // Splits the words field at single blanks. For "q quit" the blank is at 1, so "q" is stored
    // and two characters are dropped; then no blank is found, substr takes all of "quit" and the
    // view is emptied, which ends the loop.
    for (const auto& v : hdp_verbs()) {
        std::string_view words = v.words;
        while (!words.empty()) {
            const size_t space = words.find(' ');
            listed.emplace(words.substr(0, space));
            words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
        }
    }
    std::set<std::string> wanted;
    for (const auto& [word, handler] : expected) wanted.insert(word);
    EXPECT_EQ(listed, wanted);
    // Near misses show that the match is on whole words: neither a prefix such as hel nor a longer
    // word such as helpx is taken for help.
    for (const char* word : {"control", "", "hel", "helpx", "key enter", "stepbac", "x"})
        EXPECT_EQ(find_hdp_verb(word), nullptr) << word;
}

TEST(HdpDispatch, VerbsNotInThisBuildSaySo) {
    HdpRig rig;
    for (const auto& v : hdp_verbs()) {
        // A verb with no run function is known but not implemented, and only those are tried here.
        // If all verbs have one, the loop checks nothing.
        if (v.run) continue;
        // The first word of the field is the one typed, and the reply must repeat it. For a verb
        // with a single word, find gives npos and substr takes the whole field.
        const std::string verb(v.words.substr(0, v.words.find(' ')));
        const HdpReply reply = execute_hdp_command(rig.ctx, verb + " 1");
        EXPECT_EQ(reply, HdpReply::unsupported("error: " + verb + " is not available yet in this build")) << verb;
    }
    // The script verb answers differently: the text says that this run has no host, not that the
    // build lacks the command.
    EXPECT_EQ(rig.line("SCRIPT list").text, "error: this run has no script host");
    EXPECT_TRUE(rig.machine.calls.empty());
}

}  // namespace
}  // namespace korvale::debug_service::hdp
