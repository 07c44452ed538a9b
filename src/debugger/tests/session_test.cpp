/*
 * Checks the state a debugger keeps between stops, by driving a DebugSession directly, with a fake
 * machine where conditions need registers or ports. Conditions, asserts and debug items are stored
 * under a breakpoint id, and resolving a hit combines them into a verdict, while ConditionFilter
 * gives a quicker verdict from the same tables. Bounded runs, pausing and reset share the paused
 * flag and the stop reason, so the order in which they act shows in the result. Snapshots for
 * stepping back and injected input have limits of their own, which are tested at their edges.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "debugger/session.hpp"
#include "debugger/tests/fake_access.hpp"

namespace korvale::debugger {
namespace {

using testing::FakeAccess;

// A text that does not compile is reported with its source and replaced by a default Condition, so
// the calling test carries on.
Condition compile(const char* text) {
    auto c = Condition::compile(text);
    EXPECT_TRUE(c) << text;
    return c ? std::move(*c) : Condition{};
}

TEST(DebugSession, StartsEmpty) {
    DebugSession s;
    EXPECT_EQ(s.stop_reason, "");
    EXPECT_FALSE(s.paused || s.reset_pending || s.bounded_run || s.injected_input.active);
    EXPECT_FALSE(s.control.owner);
    EXPECT_FALSE(s.machine_switch.pending());
    EXPECT_EQ(s.machine_switch.sequence, 0u);
}

TEST(DebugSession, ResolvesHits) {
    DebugSession s;
    FakeAccess m;
    m.regs[reg::A] = 1;
    const std::vector<DebugItem> items{{{DebugAction::Kind::Text, "here"}, "m.asm:4"}};

    // No entries in any table: the stop stands, bare.
    auto r = s.resolve_breakpoint_hit(9, m);
    EXPECT_TRUE(r.stands);
    EXPECT_FALSE(r.assert || r.evaluation_error);
    EXPECT_TRUE(r.debug_items.empty());

    // An assert whose claim holds: its condition !(claim) is false, so it does not stand,
    // but the debug items of the instruction are still reported.
    s.set_condition(1, compile("!(a == 1)"));
    s.asserts[1] = {"m.asm:4", "a == 1", std::nullopt};
    s.debug_items[1] = items;
    r = s.resolve_breakpoint_hit(1, m);
    EXPECT_FALSE(r.stands);
    EXPECT_FALSE(r.assert);
    EXPECT_EQ(r.debug_items, items);

    // The claim fails: the stop stands with the assert.
    m.regs[reg::A] = 2;
    r = s.resolve_breakpoint_hit(1, m);
    EXPECT_TRUE(r.stands);
    ASSERT_TRUE(r.assert);
    EXPECT_EQ(r.assert->claim, "a == 1");
    EXPECT_EQ(r.debug_items, items);

    // A plain condition: stands when non-zero.
    s.set_condition(2, compile("a * 3"));
    // Register A still holds 2 from the step above, so the condition gives 6. With 0 it gives 0
    // and the hit is passed over.
    EXPECT_TRUE(s.resolve_breakpoint_hit(2, m).stands);
    m.regs[reg::A] = 0;
    EXPECT_FALSE(s.resolve_breakpoint_hit(2, m).stands);
}

// The in-run judge passes a hit over only where the frame loop would just step past it:
// a condition that does not hold, nothing to report. Everything else comes back.
TEST(ConditionFilter, PassesOverOnlyAFailedConditionWithNothingToReport) {
    DebugSession s;
    FakeAccess m;
    m.regs[reg::A] = 1;
    s.set_condition(1, compile("a == 2"));
    s.set_condition(2, compile("a == 1"));
    s.set_condition(3, compile("a == 2"));
    s.debug_items[3] = {{{DebugAction::Kind::Text, "here"}, "m.asm:4"}};
    s.set_condition(4, compile("NoSuchName"));
    s.set_condition(5, compile("NoSuchName"));
    s.asserts[5] = {"m.asm:9", "NoSuchName", std::nullopt};
    struct Case { const char* what; uint16_t id; bool stands; };
    // True means the hit is handed back for full resolution, not that the run will end there. Id 3
    // shows the difference: its condition fails, but its debug item has to be reported. Ids 4 and
    // 5 share a condition that cannot be evaluated, and the assert alone makes 5 come back.
    const Case cases[] = {
        {"condition fails", 1, false},
        {"condition holds", 2, true},
        {"fails, with a debug item to report", 3, true},
        {"cannot be evaluated", 4, false},
        {"an assert that cannot be evaluated", 5, true},
        {"no condition", 6, true},
    };
    logging::CaptureSink log;
    ConditionFilter judge(s);
    // The id travels in the top 16 bits of the breakpoint spec, from bit 48 up, with the address
    // spec below it.
    for (const Case& c : cases)
        EXPECT_EQ(judge.stands(pc_spec(0x8000) | uint64_t(c.id) << 48, m), c.stands) << c.what;
    // The two warnings come from ids 4 and 5, the ones whose condition names an unknown symbol.
    EXPECT_EQ(log.messages(logging::Level::Warn).size(), 2u) << "each failing evaluation warned as a resolution does";
}

TEST(DebugSession, ConditionsThatCannotBeEvaluated) {
    DebugSession s;
    FakeAccess m;
    logging::CaptureSink log;
    // A breakpoint condition that fails counts as false and warns once for the id.
    s.set_condition(3, compile("NoSuchName == 1"));
    // The error is returned on each of the three hits, although the log gets a single line.
    for (int i = 0; i < 3; ++i) {
        auto r = s.resolve_breakpoint_hit(3, m);
        EXPECT_FALSE(r.stands);
        EXPECT_EQ(r.evaluation_error, "unknown symbol 'NoSuchName' at byte 0");
    }
    const std::string line = "condition 'NoSuchName == 1' could not be evaluated: unknown symbol 'NoSuchName' at byte 0";
    EXPECT_EQ(log.messages(logging::Level::Warn), std::vector<std::string>{line});
    // Setting the condition again re-arms the warning.
    s.set_condition(3, compile("NoSuchName == 1"));
    (void)s.resolve_breakpoint_hit(3, m);
    EXPECT_EQ(log.messages(logging::Level::Warn).size(), 2u);

    // An assert that cannot be checked stops and says why, rather than passing.
    s.set_condition(4, compile("!(port[$fe] == 1)"));
    // The third field is the assert's own message. It takes no part in the text for a claim that
    // could not be evaluated.
    s.asserts[4] = {"m.asm:9", "port[$fe] == 1", "keyboard"};
    auto r = s.resolve_breakpoint_hit(4, m);
    EXPECT_TRUE(r.stands);
    ASSERT_TRUE(r.assert);
    ASSERT_TRUE(r.evaluation_error);
    // The position counts from the start of the stored condition, not of the claim: in
    // "!(port[$fe] == 1)" the $ is byte 7, in the claim it would be byte 5.
    EXPECT_EQ(*r.evaluation_error, "port 0x00fe is not exposed on this machine at byte 7");
    EXPECT_EQ(fmt_assert_unevaluated(r.assert->site, r.assert->claim, *r.evaluation_error),
              "assert at m.asm:9 could not be evaluated (port[$fe] == 1): port 0x00fe is not exposed on this machine "
              "at byte 7");
}

TEST(DebugSession, ForgetClearsEveryTable) {
    DebugSession s;
    s.set_condition(5, compile("1"));
    s.set_description(5, 0x8000, "bp");
    s.temporary_breakpoints.insert(5);
    s.watchpoints.insert(5);
    s.asserts[5] = {"a:1", "1", std::nullopt};
    // An entry with no items is still an entry, so forget() has to erase the key and not merely
    // empty the list.
    s.debug_items[5] = {};
    s.annotation_ids = {5};
    s.set_description(6, std::nullopt, "other");
    s.forget(5);
    EXPECT_FALSE(s.conditions.contains(5) || s.descriptions.contains(5) || s.temporary_breakpoints.contains(5) ||
                 s.is_watchpoint(5) || s.asserts.contains(5) || s.debug_items.contains(5));
    // annotation_ids is not among the tables that forget() clears, so the id stays in this list.
    EXPECT_EQ(s.annotation_ids, std::vector<uint16_t>{5});
    EXPECT_TRUE(s.descriptions.contains(6));
    s.forget(77);  // unknown ids change nothing
}

TEST(DebugSession, ListsAndTemporaries) {
    DebugSession s;
    s.set_description(30, std::nullopt, "c");
    s.set_description(2, 0x8000, "a");
    s.set_description(11, 0x9000, "b");
    s.set_description(2, 0x8001, "a2");  // replaces
    // The ids went in as 30, 2, 11 and come out ascending, each with its optional address and
    // text. Setting id 2 again replaced its entry, so there are three and not four.
    const auto list = collect_sorted_by_id(s.descriptions);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], std::make_tuple(uint16_t(2), std::optional<uint16_t>(0x8001), std::string("a2")));
    EXPECT_EQ(std::get<0>(list[1]), 11);
    EXPECT_EQ(std::get<0>(list[2]), 30);

    s.temporary_breakpoints = {4, 7};
    auto t = s.take_temporary_breakpoints();
    // Sorted first, so the test does not depend on the order in which the ids are handed out.
    std::sort(t.begin(), t.end());
    EXPECT_EQ(t, (std::vector<uint16_t>{4, 7}));
    EXPECT_TRUE(s.temporary_breakpoints.empty());
}

TEST(DebugSession, BoundedRuns) {
    DebugSession s;
    // 100000 is the largest bound accepted, as the later run shows. A refused request leaves no
    // run behind.
    auto r = s.run_frames(100001, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "frame bound exceeds 100000");
    EXPECT_FALSE(s.bounded_run);

    // Zero frames: stopped at once.
    ASSERT_TRUE(s.run_frames(0, 40));
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.stop_reason, "frame_limit");
    // The record of a run stays after it has ended, inactive and with its reason, so a client can
    // still ask why it stopped.
    EXPECT_FALSE(s.bounded_run->active);
    EXPECT_EQ(s.bounded_run->reason, "frame_limit");

    ASSERT_TRUE(s.run_frames(100000, 0));
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(s.stop_reason, "");
    // Refused because the run of 100000 is still active. pause() then ends that run and gives it
    // its own reason.
    r = s.run_frames(5, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "bounded frame execution already active");
    s.pause();
    EXPECT_EQ(s.bounded_run->reason, "pause");
    EXPECT_EQ(s.stop_reason, "pause");

    // Counting follows the machine's frame counter, wrapping modulo 2^32.
    ASSERT_TRUE(s.run_frames(3, 0xFFFFFFFF));
    // The start was 0xFFFFFFFF, and 0 minus that is 1 modulo 2^32, so one frame has been done.
    EXPECT_FALSE(s.count_frame(0));  // one frame across the wrap
    EXPECT_EQ(s.bounded_run->done, 1u);
    EXPECT_FALSE(s.count_frame(0));  // no frame ran
    // Two more frames bring the count from 1 to the bound of 3. The call that reaches the bound is
    // the one that returns true, and it also pauses the session.
    EXPECT_TRUE(s.count_frame(2));
    EXPECT_FALSE(s.bounded_run->active);
    EXPECT_EQ(s.bounded_run->reason, "frame_limit");
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.stop_reason, "frame_limit");
    EXPECT_FALSE(s.count_frame(3));  // an ended run counts nothing

    // Another stop ends a run with its own reason.
    ASSERT_TRUE(s.run_frames(10, 0));
    s.end_bounded_run("breakpoint");
    EXPECT_EQ(s.bounded_run->reason, "breakpoint");
}

TEST(DebugSession, ResetOrdering) {
    DebugSession s;
    ASSERT_TRUE(s.run_frames(50, 0));
    s.push_step_back({1});
    s.injected_input = {true, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 5};
    s.injected_mouse = {3, -4, 1, 2};
    s.set_condition(1, compile("1"));
    ASSERT_TRUE(s.windows.add({0xC000, 0xDFFF, 10}));
    // The run must be ended as "reset" before the session is paused, because pause() would end an
    // active run as "pause". Snapshots and injected input go, since they belong to the machine
    // state being left.
    s.reset();
    EXPECT_TRUE(s.reset_pending);
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.bounded_run->reason, "reset");  // not "pause"
    EXPECT_EQ(s.stop_reason, "reset");
    EXPECT_TRUE(s.step_history.empty());
    EXPECT_FALSE(s.injected_input.active);
    EXPECT_EQ(s.injected_mouse.dx, 0);
    EXPECT_EQ(s.injected_mouse.buttons, 0);
    // Breakpoint tables and windows are untouched.
    EXPECT_TRUE(s.conditions.contains(1));
    EXPECT_EQ(s.windows.windows().size(), 1u);
}

TEST(DebugSession, StepBack) {
    auto with = [](int n) {
        DebugSession s;
        for (int i = 1; i <= n; ++i) s.push_step_back({uint8_t(i)});
        return s;
    };
    DebugSession s = with(3);
    // The history is 1, 2, 3 from oldest to newest. Going back two drops 3, hands out 2 and
    // removes it as well, so 1 is left.
    auto got = s.step_back(2);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<uint8_t>{2});  // the second newest
    ASSERT_EQ(s.step_history.size(), 1u);
    EXPECT_EQ(s.step_history.front(), std::vector<uint8_t>{1});

    s = with(3);
    EXPECT_EQ(*s.step_back(0), std::vector<uint8_t>{3});  // 0 counts as 1
    EXPECT_EQ(s.step_history.size(), 2u);

    // Asking past the oldest snapshot returns nothing and keeps the history.
    s = with(3);
    EXPECT_FALSE(s.step_back(4));
    EXPECT_EQ(s.step_history.size(), 3u);
    // The failed request above took nothing, so the third newest is still there, and taking it
    // empties the history.
    EXPECT_EQ(*s.step_back(3), std::vector<uint8_t>{1});
    EXPECT_TRUE(s.step_history.empty());
    EXPECT_FALSE(s.step_back(1));
}

TEST(DebugSession, StepHistoryKeepsTheNewest256) {
    DebugSession s;
    // The low byte alone repeats after 256 pushes, so the high byte is stored too. Of 300
    // snapshots the first 44, numbered 0 to 43, are dropped, which leaves number 44 at the front.
    for (int i = 0; i < 300; ++i) s.push_step_back({uint8_t(i), uint8_t(i >> 8)});
    ASSERT_EQ(s.step_history.size(), 256u);
    EXPECT_EQ(s.step_history.front(), (std::vector<uint8_t>{44, 0}));
    // A snapshot that could not be saved is logged and not appended.
    logging::CaptureSink log;
    push_step_back(s, Result<std::vector<uint8_t>>(Error("encoder full")));
    EXPECT_EQ(s.step_history.size(), 256u);
    EXPECT_EQ(log.messages(logging::Level::Warn), std::vector<std::string>{"step-back: no snapshot taken (encoder full)"});
    push_step_back(s, std::vector<uint8_t>{9});
    EXPECT_EQ(s.step_history.back(), std::vector<uint8_t>{9});
}

TEST(DebugSession, InjectedInput) {
    // The last value counts calls of apply(): two calls put the keys in, and the second also ends
    // the injection. The rows are refilled with 0xFF in between, so what they show comes from the
    // latest call.
    InjectedKeys keys{true, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 2};
    std::array<uint8_t, 8> rows;
    rows.fill(0xFF);
    keys.apply(rows);
    EXPECT_EQ(rows[0], 0xFE);
    EXPECT_EQ(rows[7], 0x7F);
    EXPECT_TRUE(keys.active);
    rows.fill(0xFF);
    keys.apply(rows);
    EXPECT_FALSE(keys.active);
    rows.fill(0xFF);
    keys.apply(rows);
    EXPECT_EQ(rows[0], 0xFF);

    // Movement is clamped to 16 bits and the wheel to 8, so 100000 becomes 32767 and -500 becomes
    // -128.
    InjectedMouse mouse{100000, -100000, -500, 3};
    const InjectedMouse taken = mouse.take();
    EXPECT_EQ(taken.dx, 32767);
    EXPECT_EQ(taken.dy, -32768);
    EXPECT_EQ(taken.wheel, -128);
    EXPECT_EQ(taken.buttons, 3);
    // What did not fit is discarded, not kept for the next take: dx is 0, not 67233. The buttons
    // are a state and not a movement, so they stay.
    EXPECT_EQ(mouse.dx, 0);
    EXPECT_EQ(mouse.wheel, 0);
    EXPECT_EQ(mouse.buttons, 3);
}

TEST(AssertText, Failure) {
    // Without a message the dash is left out along with it.
    EXPECT_EQ(fmt_assert_failure("m.asm:4", "a == 1", std::nullopt), "assert failed at m.asm:4 (a == 1)");
    EXPECT_EQ(fmt_assert_failure("m.asm:4", "a == 1", "one"), "assert failed at m.asm:4 \u2014 one (a == 1)");
}

}  // namespace
}  // namespace korvale::debugger
