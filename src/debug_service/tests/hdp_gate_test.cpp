// The line gate: control ownership, the read-only table, the refusals in their order,
// and what follows a command (capture finish, step reasons), on the fake machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_service/hdp/control.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;

// Picks out of the fake machine's call log the entries that begin with stop_audio_capture, in the
// order they were made. The whole entry is kept, so "stop_audio_capture pause" also carries the
// reason handed to the machine, and the capture test below can compare it.
std::vector<std::string> capture_calls(const HdpRig& rig) {
    std::vector<std::string> out;
    for (const auto& call : rig.machine.calls)
        if (call.starts_with("stop_audio_capture")) out.push_back(call);
    return out;
}

// Pins the splitting rules by exact word lists. Quotes group text but do not end a word: in x"a
// b"y z the x, the quoted part and the y join into xa by, and only the bare space before z starts
// a new word.
TEST(HdpGate, Tokenizer) {
    struct Case { std::string line; std::vector<std::string> words; };
    const Case cases[] = {
        {"", {}},
        {" \t  ", {}},
        {"mem  8000\t16", {"mem", "8000", "16"}},
        {"\"\"", {""}},                                      // two quotes make one empty word
        {"a \"\" b", {"a", "", "b"}},
        {"savestate \"/tmp/my save.kvst\"", {"savestate", "/tmp/my save.kvst"}},
        {"x\"a b\"y z", {"xa by", "z"}},                     // quotes join onto the word around them
        {"say \"never closed", {"say", "never closed"}},    // an unclosed quote runs to the end
        {"\"a\\\"b\" c", {"a\"b", "c"}},                     // backslash inside quotes takes the next character
        {"\"ends\\", {"ends"}},                              // a backslash at the very end is dropped
        {"a\\b", {"a\\b"}},                                  // outside quotes it is ordinary
        {"\"\\\xE2\x80\x83\"", {"\xE2\x80\x83"}},            // and takes a whole UTF-8 character
        {"one\xE3\x80\x80two", {"one", "two"}},              // U+3000 separates
        {"a\xC2\xA0" "b\xE2\x80\xA8" "c", {"a", "b", "c"}},  // U+00A0 and U+2028 too
        {"\"a\xE3\x80\x80" "b\"", {"a\xE3\x80\x80" "b"}},    // but not inside quotes
        {"caf\xC3\xA9 \xFF", {"caf\xC3\xA9", "\xFF"}},       // other bytes are copied as they are
    };
    // The line is printed with a failure because the rows are otherwise anonymous in the test
    // output.
    for (const auto& c : cases) EXPECT_EQ(tokenize_hdp_line(c.line), c.words) << c.line;
}

// Each row sets who asks, who holds control and whether the machine is paused or in a bounded run,
// sends one line and checks reply, holder and pause together. A successful acquire, release or
// handoff also pauses, even when the holder acquires again. A refused or misused control verb
// leaves both holder and pause alone.
TEST(HdpGate, OwnershipRefusalsAndTheirOrder) {
    // The order of the checks shows where two refusals could apply. When mcp/a writes while mcp/b
    // holds control, it gets the mcp/ message and not "control held by mcp/b", because the mcp/
    // rule is tested before the holder. When hdp sends c during a run while desktop holds control,
    // the run's message comes first.
    struct Case {
        const char* controller;
        const char* holder;  // "" for nobody
        const char* line;
        bool paused;
        bool bounded_run;
        const char* reply;  // the reply begins with this
        const char* holder_after;
        bool paused_after;
    };
    // The same text serves whether nobody or another client holds control: what counts for an mcp/
    // client is that it is not the holder itself. Reads such as reg pc and mem 8000 16 never meet
    // this refusal, while reg pc=8000 does, so the argument decides and not the verb alone.
    const char* mcp_refusal = "control error: acquire control before issuing mutations";
    // This is the gate's refusal. The row for runframes 10 expects another text, "already active",
    // because that word passes the gate and is turned down further on. The two must stay distinct
    // for the row to show who refused.
    const char* run_refusal = "error: bounded frame execution active; pause before changing the machine";
    const Case cases[] = {
        // The control verb.
        {"hdp", "", "control", false, false, R"({"controller":"hdp","owner":null})", "", false},
        {"hdp", "", "CONTROL status", false, false, R"({"controller":"hdp","owner":null})", "", false},
        {"hdp", "", "control STATUS", false, false, "usage: control status|acquire|release|handoff <controller>", "", false},
        {"hdp", "", "control acquire", false, false, R"({"controller":"hdp","owner":"hdp"})", "hdp", true},
        {"hdp", "hdp", "control acquire", false, false, R"({"controller":"hdp","owner":"hdp"})", "hdp", true},
        {"desktop", "hdp", "control acquire", false, false, "control error: control held by hdp", "hdp", false},
        {"", "", "control acquire", false, false, "control error: invalid controller identifier", "", false},
        {"hdp", "", "control release", false, false, "control error: controller does not own control", "", false},
        {"hdp", "hdp", "control release extra", false, false, R"({"controller":"hdp","owner":null})", "", true},
        {"hdp", "hdp", "control handoff mcp/agent", false, false, R"({"controller":"hdp","owner":"mcp/agent"})", "mcp/agent", true},
        {"hdp", "hdp", "control handoff", false, false, "usage: control handoff <controller>", "hdp", false},
        {"hdp", "hdp", "control handoff bad.id", false, false, "control error: invalid controller identifier", "hdp", false},
        {"desktop", "hdp", "control handoff desktop", false, false, "control error: controller does not own control", "hdp", false},
        // A line without words is a change: refused while another holds control.
        {"hdp", "desktop", "", false, false, "control error: control held by desktop", "desktop", false},
        {"hdp", "", "   ", false, false, "unknown command '' (try 'help')", "", false},
        {"hdp", "desktop", "frobnicate", false, false, "control error: control held by desktop", "desktop", false},
        // An mcp/ client must hold control itself before it changes anything.
        {"mcp/a", "", "reg pc=8000", false, false, mcp_refusal, "", false},
        {"mcp/a", "mcp/b", "reg pc=8000", false, false, mcp_refusal, "mcp/b", false},
        {"mcp/a", "mcp/a", "reg pc=8000", false, false, "pc = 8000", "mcp/a", false},
        {"mcp/a", "", "reg pc", false, false, "pc = 0000", "", false},
        {"mcp/a", "", "mem write 8000 01", false, false, mcp_refusal, "", false},
        {"mcp/a", "", "MEM Write 8000 01", false, false, mcp_refusal, "", false},
        {"mcp/a", "", "mem 8000 16", false, false, "8000  00", "", false},
        // Anyone else may change the machine while nobody holds control.
        {"desktop", "", "reg hl=1", false, false, "hl = 0001", "", false},
        {"desktop", "hdp", "reg hl=1", false, false, "control error: control held by hdp", "hdp", false},
        {"desktop", "hdp", "reg hl", false, false, "hl = 0000", "hdp", false},
        // The read-only table's odd rows, from a client that does not hold control.
        {"hdp", "desktop", "ft", false, false, "no frames recorded yet", "desktop", false},
        {"hdp", "desktop", "ft clear", false, false, "control error:", "desktop", false},
        {"hdp", "desktop", "frametimes CLEAR", false, false, "control error:", "desktop", false},
        {"hdp", "desktop", "bp", false, false, "control error:", "desktop", false},
        {"hdp", "desktop", "bp list", false, false, "no breakpoints", "desktop", false},
        {"hdp", "desktop", "wp LIST", false, false, "usage: wp add|list|del|clear", "desktop", false},
        {"hdp", "desktop", "sd", false, false, R"({"slots":)", "desktop", false},
        {"hdp", "desktop", "audio status", false, false, R"({"capture":)", "desktop", false},
        {"hdp", "desktop", "audio finish", false, false, "control error:", "desktop", false},
        {"hdp", "desktop", "pmem 05:0000", false, false, "error: physical memory not supported", "desktop", false},
        {"hdp", "desktop", "machine", false, false, "machine 48k", "desktop", false},
        {"hdp", "desktop", "machine 48k", false, false, "control error:", "desktop", false},
        {"hdp", "desktop", "layer", false, false, "layer toggles are only", "desktop", false},
        {"hdp", "desktop", "layer ula", false, false, "control error:", "desktop", false},
        {"hdp", "desktop", "STATUS", false, false, "{\"banks\":", "desktop", false},
        {"hdp", "desktop", "help", false, false, "commands:", "desktop", false},
        {"hdp", "desktop", "q", false, false, "\x04" "close", "desktop", false},
        // A bounded run: only pause, reset and runframes (the raw word) may interrupt it.
        {"hdp", "", "pause", false, true, "paused pc=0000", "", true},
        {"hdp", "", "PAUSE", false, true, "paused pc=0000", "", true},
        {"hdp", "", "\"pause\"", false, true, run_refusal, "", false},
        {"hdp", "", "reset", false, true, R"({"cleared":)", "", true},
        {"hdp", "", "runframes 10", false, true, "error: bounded frame execution already active", "", false},
        {"hdp", "", "status", false, true, "{\"banks\":", "", false},
        {"hdp", "", "mem 8000", false, true, "8000  00", "", false},
        {"hdp", "", "reg pc=1", false, true, run_refusal, "", false},
        {"hdp", "", "c", false, true, run_refusal, "", false},
        // The refusals in order: the run first, then the mcp/ rule, then the holder.
        {"hdp", "desktop", "c", false, true, run_refusal, "desktop", false},
        {"mcp/a", "", "pause", false, true, mcp_refusal, "", false},
        {"hdp", "desktop", "pause", false, true, "control error: control held by desktop", "desktop", false},
        // Control can be taken during a run, and taking it pauses (which ends the run).
        {"hdp", "", "control acquire", false, true, R"({"controller":"hdp","owner":"hdp"})", "hdp", true},
    };
    // A new rig for each row keeps the holder, pause state and registers of one line from leaking
    // into the next. The rows expecting pc = 0000 depend on that, since other rows write the
    // register.
    for (const auto& c : cases) {
        HdpRig rig;
        // An empty holder string leaves the owner unset. Storing "" instead would make an owner
        // with an empty name, which is a different state from nobody holding control.
        if (*c.holder) rig.session.control.owner = c.holder;
        rig.session.paused = c.paused;
        // A run that is active with a limit of 50 and no end reason is enough for the gate to see
        // one in progress; no frames have to be executed. The session is left unpaused, so a row
        // that ends paused shows that its line did the pausing.
        if (c.bounded_run) rig.session.bounded_run = debugger::BoundedRun{.limit = 50, .active = true, .reason = std::nullopt};
        // The line travels through the same entry as a client's text, so tokenizing, refusals and
        // command are tested together. That is how wp LIST shows two views of case: the gate lets
        // it through as a read, and the command then answers with its usage text.
        const HdpReply reply = rig.line(c.line, c.controller);
        const std::string what = std::string(c.controller) + " / " + c.holder + " / " + c.line;
        // Only the beginning is compared, since replies such as status or help go on well past
        // what matters here. Rows that expect just "control error:" therefore prove a refusal but
        // not its exact wording.
        EXPECT_TRUE(reply.text.starts_with(c.reply)) << what << "\n  got: " << reply.text;
        // value_or folds an unset owner into "", matching the table's sign for nobody.
        EXPECT_EQ(rig.session.control.owner.value_or(""), c.holder_after) << what;
        EXPECT_EQ(rig.session.paused, c.paused_after) << what;
    }
}

// Checks the outcome type beside the text, so a caller can tell a refusal from wrong usage without
// reading the message. All lines go to one rig, and the checks at the end cover the effects of the
// four together.
TEST(HdpGate, RefusalsAreTypedAndChangeNothing) {
    HdpRig rig;
    rig.session.control.owner = "desktop";
    // No controller is named, so the rig's default one is used. It is not desktop, or the write
    // would have been allowed.
    const HdpReply held = rig.line("reg pc=8000");
    EXPECT_EQ(held, (HdpReply{HdpOutcome::Refused, "control error: control held by desktop"}));
    EXPECT_EQ(rig.line("reg pc=8000", "mcp/x").outcome, HdpOutcome::Refused);
    // Handing over control that one does not hold counts as a refusal and not as wrong usage,
    // although the line is well formed.
    EXPECT_EQ(rig.line("control handoff x", "hdp").outcome, HdpOutcome::Refused);
    // An unknown control subcommand is a usage error even while desktop holds control: the control
    // verb is not stopped by the holder check that a plain unknown word such as frobnicate meets.
    EXPECT_EQ(rig.line("control frob").outcome, HdpOutcome::Usage);
    // An empty call log and an untouched PC together show that the refusal came before the command
    // reached the machine.
    EXPECT_TRUE(rig.machine.calls.empty());
    EXPECT_EQ(rig.machine.access.regs[debugger::reg::PC], 0);
}

// Positions in the message count bytes from zero, not characters. In "reg \xC2\x85pc" the two
// bytes C2 85 form U+0085 and start at byte 4, after three letters and a space.
TEST(HdpGate, TextLinesHoldNoControlCharacters) {
    // The line is a std::string and not a char pointer because one row holds a zero byte. That row
    // gives its length of 6 explicitly; without it the text would stop after reg and the fault
    // would vanish.
    struct Case { std::string line; std::string reply; };
    const Case cases[] = {
        {"\x04hdp_disconnected", "error: control character U+0004 at byte 0 of the line"},
        {"reg\x1b[A", "error: control character U+001B at byte 3 of the line"},
        {"reg\x7f", "error: control character U+007F at byte 3 of the line"},
        {"reg \xC2\x85pc", "error: control character U+0085 at byte 4 of the line"},
        {std::string("reg\0pc", 6), "error: control character U+0000 at byte 3 of the line"},
        {"reg\tpc", "pc = 0000"},  // tab is white space, not a fault
        {"reg \x85pc", "unknown register '\x85pc'"},  // a stray byte is not the character U+0085
    };
    for (const auto& c : cases) {
        HdpRig rig;
        // Control is held beforehand so that a line with wrongful effects would show. The first
        // row spells a disconnect notice as ordinary text: it must get an error and leave hdp as
        // the holder, since the real notice goes through handle_hdp_disconnect.
        rig.session.control.owner = "hdp";
        EXPECT_EQ(rig.line(c.line).text, c.reply) << c.line;
        EXPECT_EQ(rig.session.control.owner, "hdp") << c.line;
        EXPECT_FALSE(rig.session.paused) << c.line;
    }
}

// A disconnect frees control held by hdp or by an mcp/ client and pauses the machine. Other
// holders, such as desktop and dzrp, keep control and the machine keeps running. With no holder
// there is nothing to free, so no pause follows either.
TEST(HdpGate, DisconnectNoticeFreesOnlyTheServersClients) {
    struct Case { const char* holder; const char* holder_after; bool paused_after; };
    const Case cases[] = {
        {"hdp", "", true}, {"mcp/agent", "", true}, {"desktop", "desktop", false}, {"dzrp", "dzrp", false}, {"", "", false},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        if (*c.holder) rig.session.control.owner = c.holder;
        // The reply is an empty success whether or not control was freed, so the caller learns
        // nothing of the outcome from it.
        EXPECT_EQ(handle_hdp_disconnect(rig.ctx), HdpReply::ok("")) << c.holder;
        EXPECT_EQ(rig.session.control.owner.value_or(""), c.holder_after) << c.holder;
        EXPECT_EQ(rig.session.paused, c.paused_after) << c.holder;
    }
}

// The reason is chosen from the first word as typed, folded for case but with its quotes still on.
// A quoted "s" tokenizes to the same command as s, yet its raw word does not match, and the reason
// stays at pause.
TEST(HdpGate, StepReasonsFollowTheRawWordWhilePaused) {
    struct Case { const char* line; bool paused; const char* reason_after; };
    const Case cases[] = {
        {"s", true, "step"},           {"STEP 3", true, "step"},     {"next", true, "step"},
        {"stepover", true, "step"},    {"sb", true, "reverse_step"}, {"stepback 2", true, "reverse_step"},
        {"\"s\"", true, "pause"},      {"help", true, "pause"},      {"s", false, "step"},  // s pauses first
        {"control acquire", true, "pause"},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        // Pausing first gives stop_reason the known value pause, which the unaffected rows expect
        // to find again. The next statement then overwrites just the paused flag, so the row with
        // a running machine starts from the same reason.
        rig.session.pause();
        rig.session.paused = c.paused;
        rig.line(c.line);
        EXPECT_EQ(rig.session.stop_reason, c.reason_after) << c.line;
    }
}

// After an accepted line the gate looks at whether the machine is paused and, if so, ends a
// running capture with the current stop reason. This happens before a step changes that reason, so
// s finishes the capture with pause and not with step.
TEST(HdpGate, PausedMachineFinishesTheCaptureWithTheReasonBeforeTheStep) {
    struct Case { const char* line; bool paused; const char* holder; std::vector<std::string> calls; };
    const Case cases[] = {
        {"s", true, "", {"stop_audio_capture pause"}},
        {"help", false, "", {}},
        {"control acquire", false, "", {"stop_audio_capture pause"}},
        {"reg pc=1", true, "desktop", {}},  // a refused line is followed by nothing
    };
    for (const auto& c : cases) {
        HdpRig rig;
        rig.machine.start_capture("out.wav");
        // Calling pause on the session directly does not end the capture. The refused row shows
        // it: the machine is paused there, yet no stop call is logged, because only a line that
        // gets past the refusals is followed by that work.
        rig.session.pause();
        rig.session.paused = c.paused;
        if (*c.holder) rig.session.control.owner = c.holder;
        rig.line(c.line);
        EXPECT_EQ(capture_calls(rig), c.calls) << c.line;
        // The log and the machine's own state must agree: a capture is still running exactly when
        // no stop was recorded.
        EXPECT_EQ(rig.machine.audio_capture_running(), c.calls.empty()) << c.line;
    }
    // The disconnect notice does not arrive as a text line, so it needs its own check. Freeing
    // mcp/a pauses the machine, and the capture has to be finished on that path as well, again
    // with the reason pause.
    HdpRig rig;
    rig.machine.start_capture("out.wav");
    rig.session.control.owner = "mcp/a";
    handle_hdp_disconnect(rig.ctx);
    EXPECT_EQ(capture_calls(rig), std::vector<std::string>{"stop_audio_capture pause"});
}

}  // namespace
}  // namespace korvale::debug_service::hdp
