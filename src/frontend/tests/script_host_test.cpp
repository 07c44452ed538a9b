/*
 * Runs short scripts through a ScriptHost against a fake machine and checks what comes back and
 * what changes. One group of tests sends `script load`, `eval` and `list` as text lines through
 * the rig and compares the replies. The other group loads an on_frame function, calls it, and then
 * applies the requests it made to a machine and a session. Effects are checked after
 * apply_requests, so the order is load, call the hook, apply, look.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "debug_service/hdp/dispatch.hpp"
#include "frontend/script_host.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "script/event_context.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend::testing {
namespace {

using debug_service::testing::FakeMachine;
using debug_service::testing::HdpRig;

// The stream is a temporary, so the file is flushed and closed at the end of that statement and
// can be read as soon as the path is returned. Binary mode keeps the byte count exact, which the
// size limit test depends on.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The rig owns the host and lends a raw pointer to ctx, so lines sent with line() reach the same
// host that the tests call directly.
struct ScriptRig : HdpRig {
    std::unique_ptr<ScriptHost> host = make_script_host();
    ScriptRig() { ctx.script = host.get(); }

    // Loads the script, runs its on_frame once and applies what it asked for.
    void frame_hook(std::string_view script) {
        // A failed ASSERT returns from this helper alone; the calling test goes on to its own
        // expectations.
        ASSERT_TRUE(host->load(script, "t.rhai")) << script;
        host->call_hook(HookCall{"on_frame", {1}, {}}, machine, 1);
        host->apply_requests(machine, session, pending_switch);
    }
    // rfind with position 0 matches at the start of the string and nowhere else. The prefix
    // "set_history_enabled" therefore counts calls with either argument, while
    // "set_history_enabled true" counts just those that switch it on.
    size_t calls_of(std::string_view prefix) const {
        return size_t(std::count_if(machine.calls.begin(), machine.calls.end(),
                                    [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

// A peer's `script load` reads host files: only regular files up to 4 MiB, and the
// refusal names the file.
TEST(ScriptFiles, OnlyRegularFilesOfAtMostFourMiBAreRead) {
    test_support::TempFolder tmp("script");
    // 4 << 20 is 4194304 bytes, exactly the limit and still accepted; the next file is one byte
    // longer and refused.
    const auto limit = write_file(tmp.path() / "limit.rhai", std::string(4 << 20, ' '));
    const auto over = write_file(tmp.path() / "over.rhai", std::string((4 << 20) + 1, ' '));
    EXPECT_TRUE(read_script_file(limit));
    // The folder itself stands for a path that exists but is not a regular file.
    for (const std::filesystem::path& refused : {over, tmp.path()}) {
        const Result<std::string> r = read_script_file(refused);
        ASSERT_FALSE(r) << refused;
        EXPECT_NE(r.error().to_string().find(refused.string()), std::string::npos) << r.error().to_string();
    }
}

TEST(HdpScript, LoadEvalAndList) {
    ScriptRig rig;
    test_support::TempFolder tmp("script");
    // The space in the name makes the quotes in the load line necessary. The helper function is
    // there to show that the list names each function in the script, not just the hooks.
    const std::filesystem::path file = write_file(tmp.path() / "my hooks.rhai", "fn on_frame(f) {} fn helper() {}");
    const std::string quoted = fmt::format("script load \"{}\"", file.string());
    struct Case {
        std::string line;
        std::string reply;
    };
    // The cases share one rig and depend on their order: the first list runs before the load, the
    // last one after it.
    const Case cases[] = {
        {"script list", "no script loaded"},
        {"script eval 1 + 2", "3"},
        {"script eval", "usage: script eval <expr>"},
        {"script LIST", "usage: script load <file> | eval <expr> | list"},
        {"script", "usage: script load <file> | eval <expr> | list"},
        {"script load", "usage: script load <file>"},
        {quoted, fmt::format("loaded {}; handlers: [on_frame, helper]", file.string())},
        {"script list", "handlers: [on_frame, helper]"},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.line(c.line).text, c.reply) << c.line;
    EXPECT_EQ(rig.calls_of("set_history_enabled true"), 1u);

    for (const std::string& line : {std::string("script eval 1 +"), "script load " + (tmp.path() / "missing.rhai").string()}) {
        const debug_service::hdp::HdpReply r = rig.line(line);
        EXPECT_EQ(r.outcome, debug_service::hdp::HdpOutcome::Failed) << line;
        EXPECT_TRUE(r.text.starts_with("eval error: ") || r.text.starts_with("script load error: ")) << r.text;
    }
    // This text does not parse, and the next file holds bytes that can never occur in UTF-8. Both
    // must fail as load errors.
    const std::filesystem::path bad = write_file(tmp.path() / "bad.rhai", "fn (");
    EXPECT_TRUE(rig.line("script load " + bad.string()).text.starts_with("script load error: "));
    const std::filesystem::path binary = write_file(tmp.path() / "bin.rhai", "\xFF\xFE");
    EXPECT_TRUE(rig.line("script load " + binary.string()).text.starts_with("script load error: "));
    // After three failed loads the earlier script is still in place, and none of them touched the
    // history setting.
    EXPECT_EQ(rig.line("script list").text, "handlers: [on_frame, helper]");
    EXPECT_EQ(rig.calls_of("set_history_enabled"), 1u);
}

// The expression is the line as typed: string literals keep their quotes and spacing,
// so the name-keyed reads work. The machine is readable only while it runs.
TEST(HdpScript, EvalTakesTheExpressionAsTypedAndWithdrawsTheMachine) {
    ScriptRig rig;
    rig.machine.access.set_reg(debugger::reg::PC, 0x8123);
    struct Case {
        const char* line;
        const char* reply;
    };
    // 0x8123 is 32768 + 291 = 33059. The second case gives 4 because both spaces inside the
    // literal survive, while the extra spaces between the command words do not matter.
    const Case cases[] = {
        {R"(script eval reg("pc"))", "33059"},
        {R"(script  eval   "a  b".len())", "4"},
        {R"(script eval `pc ${reg("pc").to_hex()}`)", "pc 8123"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.line(c.line).text, c.reply) << c.line;
        EXPECT_EQ(script::event_context(), nullptr) << c.line;
    }
    // The division fails after the register was read, so this covers withdrawing the context on
    // the error path too.
    const debug_service::hdp::HdpReply failed = rig.line(R"(script eval reg("pc") / 0)");
    EXPECT_TRUE(failed.text.starts_with("eval error: ")) << failed.text;
    EXPECT_EQ(script::event_context(), nullptr);
}

TEST(ScriptRequests, BreakpointsArePlacedOnceAndRearmed) {
    ScriptRig rig;
    // The repeated address must lead to a single add, and clearing an address that was never set
    // must not reach the machine.
    rig.frame_hook("fn on_frame(f) { breakpoint(0x8000); breakpoint(0x8000); clear_breakpoint(0x9000); }");
    EXPECT_EQ(rig.machine.breakpoints.size(), 1u);
    EXPECT_EQ(rig.calls_of("add_breakpoint"), 1u);
    EXPECT_EQ(rig.calls_of("remove_breakpoint"), 0u);
    // A new machine: the remembered breakpoints are placed on it at the next apply.
    FakeMachine next;
    next.become_next();
    rig.host->rearm_breakpoints();
    rig.host->apply_requests(next, rig.session, rig.pending_switch);
    ASSERT_EQ(next.breakpoints.size(), 1u);
    EXPECT_EQ(debugger::spec_address(next.breakpoints.begin()->second), 0x8000);
    // The second script clears a breakpoint set by the first, so reloading must not stop the host
    // from removing it. frame_hook is not used because it applies to rig.machine, not to next.
    ASSERT_TRUE(rig.host->load("fn on_frame(f) { clear_breakpoint(0x8000); }", "t.rhai"));
    rig.host->call_hook(HookCall{"on_frame", {1}, {}}, next, 1);
    rig.host->apply_requests(next, rig.session, rig.pending_switch);
    EXPECT_TRUE(next.breakpoints.empty());
}

TEST(ScriptRequests, CommandsMouseFaultsAndWindows) {
    ScriptRig rig;
    rig.machine.become_next(1u << 20);
    logging::CaptureSink log(logging::Level::Info);
    rig.frame_hook(R"(
        fn on_frame(f) {
            mouse(5, 0, 1); mouse(7, 0, 2);
            esp_stall_ms(10); esp_faults_clear();
            map_page(0x6000, 0x9FFF, 0x25); map_page(0xC000, 0xDFFF, 0xFF); map_page(0x9000, 0x8000, 1);
            ["quit", "frobnicate", "pause"]
        })");
    // Movement from the two calls adds up, 5 + 7 = 12, while the buttons take the value of the
    // last call.
    EXPECT_EQ(rig.session.injected_mouse.dx, 12);
    EXPECT_EQ(rig.session.injected_mouse.buttons, 2);
    ASSERT_EQ(rig.machine.next_views.faults.size(), 2u);
    EXPECT_EQ(rig.machine.next_views.serial_fault_counters(), machines::SerialFaultCounters{});
    ASSERT_EQ(rig.session.windows.windows().size(), 1u);
    EXPECT_EQ(rig.session.windows.windows()[0], (debugger::MemoryMapWindow{0x6000, 0x9FFF, 0x25}));
    // "pause" follows an unknown command in the returned list, so a line that fails does not stop
    // those after it.
    EXPECT_TRUE(rig.session.paused);
    const std::vector<std::string> lines = log.messages();
    auto logged = [&](std::string_view text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("script: map_page: page FF is past the end of this machine's RAM"));
    EXPECT_TRUE(logged("script: map_page: 9000-8000 ends before it starts"));
    EXPECT_TRUE(logged("script> frobnicate -> "));
    EXPECT_FALSE(logged("script> quit"));

    log.clear();
    // The first call removes the window and the second finds none, which gives exactly one
    // warning.
    rig.frame_hook("fn on_frame(f) { unmap_page(0x6000); unmap_page(0x6000); }");
    EXPECT_TRUE(rig.session.windows.empty());
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{"script: unmap_page: nothing is declared starting at 6000"});
}

// The same page FF request that the Next refuses above is accepted here, because become_next is
// not called on this machine.
TEST(ScriptRequests, AClassicModelRefusesNoPage) {
    ScriptRig rig;
    rig.frame_hook("fn on_frame(f) { map_page(0xC000, 0xDFFF, 0xFF); }");
    EXPECT_EQ(rig.session.windows.windows().size(), 1u);
}

}  // namespace
}  // namespace korvale::frontend::testing
