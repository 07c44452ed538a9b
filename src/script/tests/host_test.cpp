/*
 * Drives the script host from loading to hooks, reads and requests, with a fake machine in place
 * of a real one. Most tests build a Rig, load a script or evaluate an expression, and compare the
 * text that comes back, the lines broadcast to a listener, the lines captured from the log or the
 * requests left in the host state. The warn-once sets outlive a Rig, so a test that counts
 * warnings depends on names that no earlier test in the process has used up.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "debugger/tests/fake_access.hpp"
#include "script/event_context.hpp"
#include "script/host.hpp"
#include "script/warnings.hpp"

namespace korvale::script {
namespace {

using debugger::testing::FakeAccess;

// One host with a fake machine and a listener. The order of the members matters: listener
// subscribes to output while it is being initialised, so output must be declared before it.
struct Rig {
    std::unique_ptr<ScriptHost> host = register_script_api();
    FakeAccess machine;
    debugger::hdp::DebugEventSender output{debugger::hdp::kScriptOutputCapacity};
    // Subscribed before any script loads, because the sink drops a broadcast that has no receiver.
    debugger::hdp::DebugEventReceiver listener = output.subscribe();
    std::vector<ScriptLogLine> lines;

    // attach takes the sender by value, so the sink holds a copy and the rig keeps its own.
    Rig() { host->log_sink().attach(output); }
    // Every line broadcast so far.
    std::vector<ScriptLogLine>& heard() {
        // Drains the receiver until it gives something other than an event. The lines add up in
        // the rig, so a later call returns the earlier ones too, and a test that wants a fresh
        // start clears the list.
        for (;;) {
            debugger::hdp::DebugEventItem item = listener.try_recv();
            const auto* event = std::get_if<debugger::hdp::DebugEvent>(&item);
            if (!event) return lines;
            // std::get throws on an event of another kind, so a broadcast that is not a script
            // line fails the test.
            lines.push_back(std::get<ScriptLogLine>(*event));
        }
    }
    // An expression read inside a hook on the fake machine, or outside one.
    std::string in(std::string_view expr, uint32_t frame = 7) { return value(host->eval(expr, &machine, frame)); }
    // A null machine stands for code that runs outside a hook.
    std::string out(std::string_view expr) { return value(host->eval(expr, nullptr, 0)); }
    // Turns an error into text with a fixed prefix, so values and failures can be compared as
    // strings.
    static std::string value(const Result<std::string>& r) { return r ? *r : "error: " + r.error().to_string(); }
};

// ---- loading

TEST(ScriptLoad, FailuresKeepWhatTheRulesSay) {
    Rig rig;
    // Sets one of each thing a load can change: a variable, a memory watch, a port watch and a
    // handler. The checks below look at each after a failed load.
    ASSERT_TRUE(rig.host->load("let kept = 1; watch_mem(0x4000, 0x5AFF); watch_io(0xFE); fn on_frame(f) { kept }"));
    // A script that does not compile changes nothing.
    const Status parse = rig.host->load("fn on_reti( {");
    ASSERT_FALSE(parse);
    // The error must keep its position, or the writer of the script could not find the mistake.
    EXPECT_NE(parse.error().to_string().find("(line 1, position"), std::string::npos) << parse.error().to_string();
    EXPECT_EQ(rig.out("kept"), "1");
    EXPECT_NE(rig.host->mem_watch_word(), 0u);
    EXPECT_EQ(rig.host->io_watch().mode, machines::IoWatch::Mode::Ports);
    // One that fails at its top level keeps the old script with the scope and watches emptied.
    ASSERT_FALSE(rig.host->load("fn on_paging(m) {} let x = 1 / 0;"));
    // The failed script defined on_paging, so finding on_frame alone shows that the old script is
    // still the one in place.
    EXPECT_EQ(rig.host->handler_names(), std::vector<std::string>{"on_frame"});
    EXPECT_EQ(rig.host->mem_watch_word(), 0u);
    EXPECT_EQ(rig.host->io_watch().mode, machines::IoWatch::Mode::Off);
    // rfind with position 0 asks whether the text starts with the prefix; the tests below use it
    // in the same way.
    EXPECT_EQ(rig.out("kept").rfind("error: ", 0), 0u);
    // Every error reached the sink at level 1: the loads' under "load" and no frame.
    ASSERT_EQ(rig.heard().size(), 3u);
    // The lines come in the order of their causes: the parse error, the division by zero, then the
    // eval of a variable that no longer exists.
    for (const ScriptLogLine& l : rig.heard()) EXPECT_EQ(l.level, ScriptLogLevel::Error);
    for (size_t i : {0, 1}) {
        EXPECT_EQ(rig.heard()[i].handler, "load");
        EXPECT_FALSE(rig.heard()[i].frame);
    }
    EXPECT_EQ(rig.heard()[2].handler, "eval");
    // Exit and a top-level return end the run normally.
    EXPECT_TRUE(rig.host->load("fn on_rst(v, m) {} return 3; throw 1;"));
    // The throw would make the load fail if it were reached, so success shows that exit ended the
    // run.
    EXPECT_TRUE(rig.host->load("exit(1); throw 1;"));
}

// Prints normally wait for a flush. No flush_prints is called here, so the lines must have been
// written by the failing load itself.
TEST(ScriptLoad, WhatAFailingTopLevelPrintedIsLoggedBeforeItsError) {
    Rig rig;
    logging::CaptureSink log;
    ASSERT_FALSE(rig.host->load("print(\"step 1\"); print(\"step 2\"); let x = 1 / 0; print(\"never\");"));
    // "never" is missing because the division by zero ends the run before the third print.
    const std::vector<std::string> want = {"\t[script] step 1", "\t[script] step 2"};
    EXPECT_EQ(log.messages(logging::Level::Info), want);
}

TEST(ScriptLoad, WarnsAboutWatchHooksThatCanNeverFire) {
    struct Case {
        const char* script;
        bool warns;
    };
    // In the second case the watch is set inside on_frame. That function has not run when the load
    // looks for a watch, so it does not count and the warning comes.
    const Case cases[] = {
        {"watch_mem(0x4000, 0x5AFF); fn on_mem_write(a, v, pc) {}", false},
        {"fn on_frame(f) { watch_mem(0, 1) } fn on_mem_write(a, v, pc) {}", true},
        {"fn on_io_read(p, v) {}", true},
        {"watch_io(); fn on_io_write(p, v) {}", false},
    };
    for (const Case& c : cases) {
        // A new host for each case, so that a watch set by one script cannot silence the warning
        // for the next.
        Rig rig;
        logging::CaptureSink log(logging::Level::Warn);
        ASSERT_TRUE(rig.host->load(c.script)) << c.script;
        EXPECT_EQ(log.messages(logging::Level::Warn).size(), c.warns ? 1u : 0u) << c.script;
    }
}

TEST(ScriptLoad, HandlerNamesAndHookMask) {
    Rig rig;
    EXPECT_TRUE(rig.host->handler_names().empty());
    ASSERT_TRUE(rig.host->load("fn on_frame(f) {} fn helper() {} fn helper(a) {} fn on_dma_xfer_end(m) {}"));
    // helper is listed twice because each definition gives an entry; overloads are not merged, and
    // the order is that of the source.
    EXPECT_EQ(rig.host->handler_names(), (std::vector<std::string>{"on_frame", "helper", "helper", "on_dma_xfer_end"}));
    // on_frame and helper add no bit to the mask, and on_dma_xfer_end counts under the general
    // on_dma bit.
    EXPECT_EQ(rig.host->defined_hook_mask(), machines::hook::on_dma);
    ASSERT_TRUE(rig.host->load("fn on_frame(f) {}"));
    // The mask describes the latest script alone: the DMA bit of the previous load is gone.
    EXPECT_EQ(rig.host->defined_hook_mask(), 0);
    ASSERT_TRUE(rig.host->load("fn on_reti(m) {} fn on_nextreg() {} fn on_flash_boot(s) {}"));
    // on_reti falls under the interrupt bit. on_nextreg is defined without parameters and still
    // sets its bit, so the name counts and not the signature.
    EXPECT_EQ(rig.host->defined_hook_mask(),
              machines::hook::on_interrupt | machines::hook::on_nextreg | machines::hook::on_flash_boot);
}

// ---- hooks

TEST(ScriptHooks, ResultsBecomeCommandLines) {
    struct Case {
        const char* body;
        std::vector<std::string> commands;
    };
    // An empty body gives no command, a string gives one, an array gives one for each element, and
    // a number is turned into text.
    const Case cases[] = {
        {"", {}},
        {"\"pause\"", {"pause"}},
        {"[\"bp add pc 8000\", \"continue\"]", {"bp add pc 8000", "continue"}},
        {"5", {"5"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        // The doubled braces are how fmt writes a literal brace; the inner pair is replaced by the
        // body.
        ASSERT_TRUE(rig.host->load(fmt::format("fn on_frame(f) {{ {} }}", c.body)));
        EXPECT_EQ(rig.host->call_hook_int("on_frame", 1, &rig.machine, 1), (HookResult{c.commands, std::nullopt}))
            << c.body;
    }
}

// The log's side of a failing hook: once at once, then once a second with the count of
// the calls in between; another error comes at once, after the count left of the first.
// The key, not the text, tells them apart: the text shows the values of each call.
TEST(ScriptHooks, RepeatedReportsAreCountedOnceASecond) {
    using namespace std::chrono_literals;
    RepeatedReports gate;
    // Time is passed in, so the test steps through seconds without waiting.
    const RepeatedReports::Clock::time_point t0{};
    using Lines = std::vector<std::string>;
    EXPECT_EQ(gate.pass("a", "[a 0]", t0), Lines{"[a 0]"});
    // Frames 1 to 49 fall at 20 to 980 ms, all within a second of the first report, so each is
    // held back and counted.
    for (int frame = 1; frame < 50; ++frame)
        EXPECT_EQ(gate.pass("a", fmt::format("[a {}]", frame), t0 + frame * 20ms), Lines{}) << frame;
    // The 49 calls held back and this one make 50. It comes exactly 1000 ms after the first, which
    // shows that the limit itself already lets a report through.
    EXPECT_EQ(gate.pass("a", "[a 50]", t0 + 1000ms), Lines{"[a 50] (50 times in the last 1.0 s)"});
    EXPECT_EQ(gate.pass("a", "[a 51]", t0 + 1020ms), Lines{});
    // The change of key first releases what was held under "a", with the text of its latest call,
    // and then reports "b" at once.
    EXPECT_EQ(gate.pass("b", "[b]", t0 + 1040ms), (Lines{"[a 51] (once more)", "[b]"}));
    // From 1040 to 5000 ms is 3.96 s, shown as 4.0.
    EXPECT_EQ(gate.pass("b", "[b]", t0 + 5000ms), Lines{"[b] (once in the last 4.0 s)"});
    // The last pass reported everything, so nothing is left to flush.
    EXPECT_EQ(gate.flush(), std::nullopt);
    // One millisecond after a report the same key is held again, and the flush below gives it
    // back.
    EXPECT_EQ(gate.pass("b", "[b]", t0 + 5001ms), Lines{});
    EXPECT_EQ(gate.flush(), std::optional<std::string>("[b] (once more)"));

    // A hook that ran out of its budget rests a second; what it skipped is told.
    gate.rest("on_frame", t0 + 6000ms);
    // Rest is kept by hook name, so another hook is not held up.
    EXPECT_FALSE(gate.resting("on_other", t0 + 6010ms));
    for (int frame = 1; frame <= 3; ++frame) EXPECT_TRUE(gate.resting("on_frame", t0 + 6000ms + frame * 20ms));
    // The second is over at exactly 7000 ms. The three calls at 6020, 6040 and 6060 ms were
    // skipped, and the flush tells that number with the text of the last report.
    EXPECT_FALSE(gate.resting("on_frame", t0 + 7000ms));
    EXPECT_EQ(gate.flush(), std::optional<std::string>("[b] (3 times skipped while it rested)"));
}

// A hook that ran out of its operation budget, called again at once, is skipped: the
// frame that calls it does not pay for the budget a second time within the second.
TEST(ScriptHooks, AHookThatRunsOutOfItsBudgetRestsASecond) {
    Rig rig;
    // loop {} has no end of its own, so nothing but the operation budget can stop on_frame.
    ASSERT_TRUE(rig.host->load("fn on_frame(f) { loop {} } fn on_menu_idle(pc) { }"));
    logging::CaptureSink log(logging::Level::Error);
    const HookResult first = rig.host->call_hook_int("on_frame", 0, &rig.machine, 1);
    ASSERT_TRUE(first.error);
    EXPECT_NE(first.error->find("too many operations"), std::string::npos) << *first.error;
    // A skipped call gives neither commands nor an error, so the caller cannot tell it from a hook
    // that returned nothing.
    EXPECT_EQ(rig.host->call_hook_int("on_frame", 0, &rig.machine, 2), HookResult{});
    EXPECT_EQ(rig.host->call_hook_int("on_menu_idle", 0x8000, &rig.machine, 2), HookResult{}) << "the others run";
    // The skipped call logs nothing, which leaves the report of the first call as the one message.
    EXPECT_EQ(log.messages(logging::Level::Error).size(), 1u);
}

TEST(ScriptHooks, FailuresAreReportedEachTimeAndTheHookStays) {
    Rig rig;
    // on_menu_idle is defined without a parameter on purpose; the call further down passes one.
    ASSERT_TRUE(rig.host->load("fn on_frame(f) { let x = f / 0; } fn on_menu_idle() {}"));
    for (uint32_t frame : {3u, 4u}) {
        // A new capture for each frame, so the second pass shows what frame 4 alone added to the
        // log.
        logging::CaptureSink log(logging::Level::Error);
        const HookResult r = rig.host->call_hook_int("on_frame", 0, &rig.machine, frame);
        // The report stands in place of the commands, and reaches the debuggers each time;
        // the log has it once, the repeat a moment later being counted instead.
        EXPECT_TRUE(r.commands.empty());
        ASSERT_TRUE(r.error);
        const std::string& report = *r.error;
        // The inner error, not the wrapper naming the hook.
        EXPECT_EQ(report.rfind("[script on_frame error: ", 0), 0u) << report;
        EXPECT_EQ(report.find("in function"), std::string::npos) << report;
        EXPECT_EQ(log.messages(logging::Level::Error),
                  frame == 3 ? std::vector<std::string>{report} : std::vector<std::string>{});
        // Drains the listener into the list; the back() reads that follow then look at the line of
        // this very call.
        ASSERT_FALSE(rig.heard().empty());
        EXPECT_EQ(rig.heard().back().handler, "on_frame");
        EXPECT_EQ(rig.heard().back().frame, frame);
        EXPECT_EQ(rig.heard().back().level, ScriptLogLevel::Error);
    }
    // Defined with another parameter count: still defined, and every call fails.
    EXPECT_TRUE(rig.host->call_hook_int("on_menu_idle", 0x8000, &rig.machine, 5).error);
    // Undefined: nothing happens at all.
    rig.heard().clear();
    EXPECT_EQ(rig.host->call_hook_int("on_interrupt", 0, &rig.machine, 5), HookResult{});
    EXPECT_TRUE(rig.heard().empty());
}

TEST(ScriptHooks, EventsReachTheirHooksWithTheirFields) {
    using K = machines::ScriptEventKind;
    Rig rig;
    // Each hook returns its fields as one string, which comes back as a command, so a field taken
    // from the wrong offset shows up as a wrong number.
    ASSERT_TRUE(rig.host->load(R"(
        fn on_nextreg(r, v) { `nr ${r} ${v} ${scanline()}` }
        fn on_io_write(p, v) { `out ${p} ${v} ${scanline()}` }
        fn on_paging(m) { `page ${m.slot} ${m.bank} ${m.source} ${m.pc} ${m.line}` }
        fn on_rst(v, m) { `rst ${v} ${m.pc} ${m.ret} ${m.dm_active} ${scanline()}` }
        fn on_interrupt(m) { `int ${m.source} ${m.vector} ${m.ts}` }
        fn on_flash_boot(s) { `flash ${s} ${frame()}` }
    )"));
    // The offsets given to put8 and put16 are the layout that call_event must decode. In the first
    // case 0x15 at offset 1 comes back as 21 and the 100 at offset 4 is what scanline() returns.
    // The ts of the interrupt is two halves with the low one first: 0x2345 + 1 * 65536 = 74565.
    const std::pair<machines::ScriptEvent, std::string> cases[] = {
        {machines::ScriptEvent(K::NextReg).put8(1, 0x15).put8(2, 3).put16(4, 100), "nr 21 3 100"},
        {machines::ScriptEvent(K::IoWrite).put8(1, 7).put16(2, 0xFE).put16(4, 40), "out 254 7 40"},
        {machines::ScriptEvent(K::Paging).put8(1, 2).put8(2, 10).put8(3, 2).put16(4, 0x8000).put16(6, 9),
         "page 2 10 2 32768 9"},
        {machines::ScriptEvent(K::Rst).put8(1, 0x38).put8(2, 1).put16(4, 0x38).put16(6, 0x39).put16(8, 12),
         "rst 56 56 57 1 12"},
        {machines::ScriptEvent(K::Interrupt).put8(1, 2).put8(2, 0xA0).put16(12, 0x2345).put16(14, 1),
         "int 2 160 74565"},
        {machines::ScriptEvent(K::FlashBoot).put8(1, 2), "flash 2 9"},
    };
    // The calls run in frame 9, which is where the 9 of the flash case comes from.
    for (const auto& [event, expected] : cases)
        EXPECT_EQ(rig.host->call_event(event, &rig.machine, 9).commands, std::vector<std::string>{expected}) << expected;
    // An event whose hook is not defined is dropped.
    EXPECT_EQ(rig.host->call_event(machines::ScriptEvent(K::Reti), &rig.machine, 9), HookResult{});
}

TEST(ScriptHooks, ScopePersistsAndPrintsWaitForTheFlush) {
    Rig rig;
    // n is set at the top level and each hook adds to it. The values 2 and then 5 show that both
    // calls work on the same variable.
    ASSERT_TRUE(rig.host->load("let n = 0; print(\"loaded\"); fn on_frame(f) { n += f; print(`n=${n}`); }"));
    (void)rig.host->call_hook_int("on_frame", 2, &rig.machine, 2);
    (void)rig.host->call_hook_int("on_frame", 3, &rig.machine, 3);
    // Starts capturing after the hooks have run, so the lines found are written by the flush and
    // not during the calls.
    logging::CaptureSink log(logging::Level::Info);
    rig.host->flush_prints();
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"\t[script] loaded", "\t[script] n=2", "\t[script] n=5"}));
    rig.host->flush_prints();
    // The first flush emptied the queue, so the second must add nothing to the three lines.
    EXPECT_EQ(log.messages().size(), 3u);
}

// ---- the log sink

TEST(ScriptLog, BroadcastLinesAreCutAtACharacterBoundary) {
    // Plain ASCII has no boundary to respect, so the cut falls exactly on the limit.
    EXPECT_EQ(cut_at_character(std::string(40000, 'a'), kMaxBroadcastBytes).size(), 32768u);
    // "é" is two bytes; one starting at byte 32767 is left out whole.
    const std::string text = std::string(32767, 'a') + "\xC3\xA9" + "b";
    // Byte 32768 is the second half of the character, so the cut steps back by one to 32767.
    EXPECT_EQ(cut_at_character(text, kMaxBroadcastBytes).size(), 32767u);
    // When even the first character does not fit, nothing is left.
    EXPECT_EQ(cut_at_character("\xC3\xA9", 1), "");
    EXPECT_EQ(cut_at_character("short", kMaxBroadcastBytes), "short");

    Rig rig;
    // The broadcast line takes its pc from the machine of the running hook, so a known value is
    // set for the check below.
    rig.machine.set_reg(debugger::reg::PC, 0x8123);
    ASSERT_TRUE(rig.host->load(fmt::format("fn on_frame(f) {{ log(\"{}\") }}", std::string(40000, 'x'))));
    (void)rig.host->call_hook_int("on_frame", 0, &rig.machine, 11);
    ASSERT_EQ(rig.heard().size(), 1u);
    const ScriptLogLine& l = rig.heard()[0];
    EXPECT_EQ(l.message.size(), 32768u);
    // Keeps the length before the cut, while the message itself has 32768 bytes.
    EXPECT_EQ(l.original_bytes, 40000u);
    EXPECT_EQ(l.pc, 0x8123);
    EXPECT_EQ(l.frame, 11u);
    EXPECT_EQ(l.level, ScriptLogLevel::Info);
}

TEST(ScriptLog, NobodyListeningBuildsNothingButKeepsThePrints) {
    // Uses a bare sink, without a host, to show that the queue does not depend on a listener.
    LogSink sink;
    debugger::hdp::DebugEventSender output(4);
    sink.attach(output);
    sink.output("hello");
    // A listener that comes later hears only what follows.
    debugger::hdp::DebugEventReceiver late = output.subscribe();
    // The channel holds nothing for the late listener: "hello" was not sent, since there was no
    // receiver at the time.
    EXPECT_TRUE(std::holds_alternative<base::BroadcastEmpty>(late.try_recv()));
    // The same line is still queued for the log.
    EXPECT_EQ(sink.take_pending(), std::vector<std::string>{"hello"});
}

// ---- machine reads

TEST(ScriptReads, InsideAndOutsideAHook) {
    Rig rig;
    FakeAccess& m = rig.machine;
    m.set_reg(debugger::reg::A, 0x42);
    m.set_reg(debugger::reg::AF2, 0x1234);
    m.flags[debugger::flag::Z] = 1;
    m.memory[0x8000] = 0x99;
    // A classic model would answer 255 for NextREGs and slots, so it is switched off for the
    // values set below to be seen.
    m.classic = false;
    m.nextregs[0x50] = 0x11;
    m.nextregs[0x53] = 0x0A;
    // flag("zf") is false although Z is set, because flag() knows it as fz; zf is the property of
    // MachineState. Several arguments wrap: mem(0x18000) reads 0x8000, which holds 0x99 = 153, and
    // nr(0x150) reads 0x50, which holds 0x11 = 17. slot(3) reads 0x53 and finds 0x0A = 10.
    const std::pair<const char*, const char*> cases[] = {
        {"reg(\"A\")", "66"},         {"reg(\"a\")", "66"},        {"reg(\"af'\")", "4660"},
        {"reg(\"af2\")", "4660"},     {"reg(\"A \")", "-1"},       {"reg(\"\")", "-1"},
        {"flag(\"FZ\")", "true"},     {"flag(\"zf\")", "false"},   {"mem(0x18000)", "153"},
        {"nr(0x150)", "17"},          {"slot(3)", "10"},           {"slot(8)", "-1"},
        {"slot(-1)", "-1"},           {"frame()", "7"},            {"cycles()", "0"},
        {"scanline()", "0"},          {"mem(\"x\")", "error: "},
    };
    for (const auto& [expr, expected] : cases) {
        const std::string got = rig.in(expr);
        // mem takes an integer, so a string argument fails the call. The wording comes from the
        // engine, and only the prefix is compared.
        if (std::string_view(expected) == "error: ") EXPECT_EQ(got.rfind(expected, 0), 0u) << expr << " " << got;
        else EXPECT_EQ(got, expected) << expr;
    }
    // Each expression here is valid inside a hook, so the -1 comes from the missing context and
    // not from a bad argument.
    for (const char* expr : {"reg(\"pc\")", "mem(0)", "nr(0)", "frame()", "cycles()", "scanline()", "slot(0)"})
        EXPECT_EQ(rig.out(expr), "-1") << expr;
    EXPECT_EQ(rig.out("flag(\"fz\")"), "false");
}

TEST(ScriptReads, UnknownNamesWarnOncePerProcess) {
    Rig rig;
    logging::CaptureSink log(logging::Level::Warn);
    // A known name outside a hook gives -1 silently; the warning is kept for names that are wrong
    // everywhere.
    EXPECT_EQ(rig.out("reg(\"pc\")"), "-1");
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(rig.out("reg(\"pcx\")"), "-1");
    // The second call runs inside a hook and still does not warn: the set remembers the function
    // and the name, not where the call was made.
    EXPECT_EQ(rig.in("reg(\"pcx\")"), "-1");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0],
              "[script] reg(\"pcx\"): unknown name — the value returned is the same one that means \"outside an "
              "event\", so it will read as data. Accepted: a, f, b, c, d, e, h, l, af, bc, de, hl, ix, iy, sp, pc, "
              "i, r, af', af2, bc', bc2, de', de2, hl', hl2, im, iff1, iff2, halt");
    // dm compares names exactly, so the capital letter makes this one unknown and adds the second
    // warning.
    EXPECT_EQ(rig.in("dm(\"Automap\")"), "-1");
    EXPECT_EQ(log.messages().size(), 2u);
}

TEST(ScriptReads, AWarnOnceSetStopsGrowingAndSaysSoOnce) {
    logging::CaptureSink log(logging::Level::Warn);
    WarnOnce<std::string> set;
    // Fills the set to its limit with different keys, each of them new.
    for (size_t i = 0; i < kWarnOnceKeys; ++i) EXPECT_TRUE(set.first("k" + std::to_string(i)));
    // A key already in the full set is a plain repeat and must not bring up the message about
    // dropped warnings.
    EXPECT_FALSE(set.first("k0"));
    EXPECT_TRUE(log.messages().empty());
    // The first new key beyond the limit is refused and logs the notice; the next one is refused
    // in silence.
    EXPECT_FALSE(set.first("new"));
    EXPECT_FALSE(set.first("newer"));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "[script] 1024 different warnings of one kind were logged; further ones are dropped");
}

// A machine whose divMMC and ROM paging words are set by the test.
struct PagingAccess final : debugger::DebugAccess {
    // Registers, memory, flags and history are answered by this fake, while the two paging words
    // come from the members below.
    FakeAccess base;
    uint64_t dm = 0, rom = 0;
    uint16_t reg(debugger::RegisterId id) const override { return base.reg(id); }
    uint8_t mem(uint32_t a) const override { return base.mem(a); }
    uint8_t flag(debugger::FlagId f) const override { return base.flag(f); }
    std::vector<uint32_t> history() const override { return base.history(); }
    const debugger::Symbols* sld() const override { return nullptr; }
    const debugger::SymbolExport* symbols() const override { return nullptr; }
    bool iff1() const override { return false; }
    bool iff2() const override { return false; }
    uint8_t im() const override { return 0; }
    bool halted() const override { return false; }
    uint64_t divmmc() const override { return dm; }
    uint64_t rom_paging() const override { return rom; }
};

TEST(ScriptReads, PagingFields) {
    Rig rig;
    PagingAccess m;
    m.dm = 1u << 8 | uint64_t(5) << 32 | 1u << 24;  // conmem, bank 5, hold_on
    // Bank 3 at bit 24, rom7ffd at bit 8 and altrom at bit 32. The last needs a 64-bit one, since
    // shifting a 32-bit value by 32 is undefined.
    m.rom = uint64_t(3) << 24 | 1u << 8 | 1ull << 32;
    // active is 1 although automap is 0, because conmem alone is enough for it.
    const std::pair<const char*, int64_t> cases[] = {
        {"dm(\"automap\")", 0}, {"dm(\"conmem\")", 1},    {"dm(\"active\")", 1},   {"dm(\"bank\")", 5},
        {"dm(\"hold_on\")", 1}, {"dm(\"hold_off\")", 0},  {"rompg(\"bank\")", 3},  {"rompg(\"rom_bank\")", 3},
        {"rompg(\"rom7ffd\")", 1}, {"rompg(\"altrom\")", 1}, {"rompg(\"config\")", 0},
    };
    for (const auto& [expr, expected] : cases)
        EXPECT_EQ(Rig::value(rig.host->eval(expr, &m, 0)), std::to_string(expected)) << expr;
}

TEST(ScriptReads, SymbolsSourcesAndTheAnnotation) {
    Rig rig;
    logging::CaptureSink log(logging::Level::Warn);
    // The first miss happens with nothing loaded and logs that reason.
    EXPECT_EQ(rig.in("sym(\"nothing_loaded_here\")"), "#{}");
    debugger::SymbolExport exports;
    ASSERT_TRUE(exports.add_text("e.sym", "start\t8000\n"));
    rig.machine.exports = &exports;
    // Now exports are loaded and the name is merely not found, yet the count stays at one: a name
    // that has warned does not warn again for a different reason.
    EXPECT_EQ(rig.in("sym(\"nothing_loaded_here\")"), "#{}");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0],
              "[script] sym(\"nothing_loaded_here\"): no symbols are loaded — pass --sld, or use the HDP `sld` command");
    EXPECT_EQ(rig.in("sym(\"start\").addr"), "32768");

    debugger::Symbols sld;
    debugger::SymbolInfo banked;
    banked.name = "banked";
    banked.kind = debugger::SymbolKind::make_address(0xC123, 5);
    banked.pos = {"main.asm", 12, std::nullopt};
    sld.symbols["banked"] = banked;
    sld.add_source({std::nullopt, 0x8000}, {"main.asm", 12, std::nullopt});
    // 0x9000 has a source line in page 1 and another in page 2 and none without a page. The lookup
    // by address alone cannot choose, so src(0x9000) below is empty.
    sld.add_source({1, 0x9000}, {"a.asm", 1, std::nullopt});
    sld.add_source({2, 0x9000}, {"b.asm", 2, std::nullopt});
    rig.machine.sld_tables = &sld;
    // 49443 is 0xC123. The keys appear in alphabetical order and not in the order in which
    // symbol_map set them.
    EXPECT_EQ(rig.in("sym(\"banked\")"),
              R"(#{"addr": 49443, "bank": 5, "file": "main.asm", "kind": "location", "line": 12, "phys": 41251})");
    EXPECT_EQ(rig.in("src(0x8000).line"), "12");
    EXPECT_EQ(rig.in("src(0x9000)"), "#{}");
    // The same address that has a line inside a hook gives an empty map outside one, since the
    // tables are reached through the machine.
    EXPECT_EQ(rig.out("src(0x8000)"), "#{}");

    EXPECT_EQ(rig.out("annotation()"), "#{}");
    // Given without a message, so the map below must lack the key instead of holding an empty one.
    rig.host->set_annotation(debugger::AssertInfo{"a.asm:3", "A == 1", std::nullopt});
    EXPECT_EQ(rig.out("annotation()"), R"(#{"claim": "A == 1", "kind": "assert", "site": "a.asm:3"})");
}

// ---- output and requests

TEST(ScriptOutput, Backtraces) {
    Rig rig;
    // Throws away what was queued before, runs the expression and takes what it left, so each
    // result belongs to one bt call.
    auto lines = [&](const char* expr) {
        (void)rig.host->log_sink().take_pending();
        (void)rig.in(expr);
        return rig.host->log_sink().take_pending();
    };
    rig.machine.history_entries.clear();
    EXPECT_EQ(lines("bt(5)"), std::vector<std::string>{"bt: no instructions recorded yet"});
    // bt returns nothing to the script, hence the empty value; its explanation goes to the sink.
    EXPECT_EQ(Rig::value(rig.host->eval("bt(5)", nullptr, 0)), "");
    EXPECT_EQ(rig.host->log_sink().take_pending(), std::vector<std::string>{"bt: no machine"});
    // The high half is sp = FF40, and the low half counts pc from 8000 to 8009.
    for (uint32_t i = 0; i < 10; ++i) rig.machine.history_entries.push_back(0xFF40'8000u + i);
    // Zero and negative counts print nothing at all, not even an explanation, as there is a
    // history.
    EXPECT_TRUE(lines("bt(0)").empty());
    EXPECT_TRUE(lines("bt(-3)").empty());
    EXPECT_EQ(lines("bt(2)"), (std::vector<std::string>{"bt[8] pc=8008 sp=FF40", "bt[9] pc=8009 sp=FF40"}));
    EXPECT_EQ(lines("bt(50)").size(), 10u);
    debugger::Symbols sld;
    // Just the newest entry has a source line, which is what the single line of bt(1) must show
    // after its registers.
    sld.add_source({std::nullopt, 0x8009}, {"main.asm", 12, std::nullopt});
    rig.machine.sld_tables = &sld;
    EXPECT_EQ(lines("bt(1)"), std::vector<std::string>{"bt[9] pc=8009 sp=FF40  main.asm:12"});
}

TEST(ScriptOutput, RequestsAreNarrowedAsQueued) {
    Rig rig;
    // Many arguments are out of range on purpose; the lists below show the values after narrowing.
    // The order of the watch calls matters too, as the wide port watch comes before the single
    // port.
    ASSERT_TRUE(rig.host->load(R"(
        mouse(1, 2); mouse(0, 0, 9); mouse(70000, -1); mouse(0, 0, 0, 255);
        esp_drop(-5); esp_drop_next(); esp_stall_ms(5000000000); esp_break(true); esp_faults_clear();
        map_page(0xC000, 0xDFFF, 300); unmap_page(0x1C000);
        breakpoint(0x18000); clear_breakpoint(0x9000);
        watch_io(); watch_io(0xFE); watch_mem(0x4000, 0x5AFF); watch_mem(0, 0);
        log(""); stop();
    )"));
    HostState& s = rig.host->state();
    // Four calls give four requests in their order, with the arguments that were left out filled
    // as 0.
    EXPECT_EQ(s.mouse_requests, (std::vector<MouseRequest>{{1, 2, 0, 0}, {0, 0, 1, 0}, {4464, -1, 0, 0}, {0, 0, 0, -1}}));
    using F = machines::SerialFault;
    // The count of -5 became 0 and is still queued. The stall of 5000000000 lost one 4294967296
    // and is 705032704.
    EXPECT_EQ(s.esp_fault_requests, (std::vector<F>{{F::Kind::Drop, 0, false},
                                                    {F::Kind::Drop, 1, false},
                                                    {F::Kind::StallMs, 705032704, false},
                                                    {F::Kind::Break, 0, true},
                                                    {F::Kind::Clear, 0, false}}));
    // 0x1C000 wrapped to 0xC000, and the unmap request carries zeros for the page and the end it
    // does not use.
    EXPECT_EQ(s.map_requests, (std::vector<MapRequest>{{false, 44, 0xC000, 0xDFFF}, {true, 0, 0xC000, 0}}));
    EXPECT_EQ(s.breakpoint_requests, (std::vector<BreakpointRequest>{{true, 0x8000}, {false, 0x9000}}));
    // Still All, so the later watch_io(0xFE) did not narrow it.
    EXPECT_EQ(rig.host->io_watch().mode, machines::IoWatch::Mode::All);
    // The second watch_mem replaced the first, and the range from 0 to 0 counts as a watch like
    // any other.
    EXPECT_EQ(rig.host->mem_watch_word(), machines::MemWatch::word(0, 0));
    // An empty text is still a line of output.
    EXPECT_EQ(s.log_sink.take_pending(), std::vector<std::string>{""});
    EXPECT_TRUE(rig.host->stop_requested());
    // A new load begins with no watch, so the earlier All no longer swallows single ports, and the
    // repeated port is kept twice.
    ASSERT_TRUE(rig.host->load("watch_io(0xFE); watch_io(0xFE);"));
    EXPECT_EQ(rig.host->io_watch().ports, (std::vector<uint16_t>{0xFE, 0xFE}));
    // The stop asked for by the previous script does not carry over into the new one.
    EXPECT_FALSE(rig.host->stop_requested());
}

TEST(ScriptOutput, DebugLinesNameTheSourceAndPosition) {
    Rig rig;
    ASSERT_TRUE(rig.host->load("\n  debug(\"a\");", "hooks.rhai"));
    const std::vector<std::string> lines = rig.host->log_sink().take_pending();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "hooks.rhai:line 2, position 3: \"a\"");
}

// ---- MachineState

TEST(ScriptMachineState, LiveViewsOfTheRunningHook) {
    Rig rig;
    logging::CaptureSink log(logging::Level::Warn);
    // s is made while no hook runs and is then used by every expression below, inside and outside
    // hooks, without being fetched again.
    ASSERT_TRUE(rig.host->load("let s = get_machine_state();"));
    for (const char* expr : {"s.pc", "s.nr[7]", "s.slots[0]", "s.port[0xFE]", "s.frame", "s.im"})
        EXPECT_EQ(rig.out(expr), "-1") << expr;
    EXPECT_EQ(rig.out("s.zf"), "false");
    EXPECT_EQ(rig.out("type_of(s)"), "MachineState");
    // Taking a view is allowed outside a hook; it is the indexing that gives -1.
    EXPECT_EQ(rig.out("type_of(s.nr)"), "NrView");
    // None of the properties read so far warns outside a hook. Of the getters, just the two for
    // the IM2 search do.
    EXPECT_TRUE(log.messages().empty());

    rig.machine.set_reg(debugger::reg::PC, 0x8000);
    rig.machine.flags[debugger::flag::Z] = 1;
    EXPECT_EQ(rig.in("s.pc"), "32768");
    EXPECT_EQ(rig.in("s.zf"), "true");
    EXPECT_EQ(rig.in("s.frame"), "7");
    // A classic model: NextREGs and slots read 255, the copper and IM2 counters 0.
    for (const char* expr : {"s.nr[0x107]", "s.nrraw[3]", "s.slots[7]"}) EXPECT_EQ(rig.in(expr), "255") << expr;
    for (const char* expr : {"s.copper_mode", "s.im2_ticks", "s.im2_line", "s.scanline"})
        EXPECT_EQ(rig.in(expr), "0") << expr;
    // Different causes give the same -1 here: an index outside the slots, a port without a value
    // and an idle IM2 chain. None of them is logged.
    for (const char* expr : {"s.slots[8]", "s.slots[-1]", "s.port_ff", "s.portraw[0x7FFD]", "s.im2_stuck_at"})
        EXPECT_EQ(rig.in(expr), "-1") << expr;
    EXPECT_TRUE(log.messages().empty());
    // A port without a side-effect-free read warns once for the process.
    EXPECT_EQ(rig.in("s.port[0x1FFF3]"), "-1");
    EXPECT_EQ(rig.in("s.port[0xFFF3]"), "-1");
    ASSERT_EQ(log.messages().size(), 1u);
    // The message names 0xFFF3, although the first read asked for 0x1FFF3, because the port is
    // narrowed before it is used.
    EXPECT_EQ(log.messages()[0].rfind("[script] port[0xFFF3]: no side-effect-free read", 0), 0u) << log.messages()[0];
    // Outside a hook the IM2 search warns once per getter.
    EXPECT_EQ(rig.out("s.im2_stuck_at"), "-1");
    EXPECT_EQ(rig.out("s.im2_stuck_at"), "-1");
    EXPECT_EQ(rig.out("s.im2_stuck_state"), "-1");
    // One warning for the port and one for each of the two getters; the repeated read of
    // im2_stuck_at added none.
    EXPECT_EQ(log.messages().size(), 3u);
    // No setters.
    EXPECT_EQ(rig.in("s.pc = 1").rfind("error: ", 0), 0u);
    // The failed assignment also makes a load fail when it stands at the top level.
    ASSERT_FALSE(rig.host->load("let t = get_machine_state(); t.pc = 1;"));
}

}  // namespace
}  // namespace korvale::script
