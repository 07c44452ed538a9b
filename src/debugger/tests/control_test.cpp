/*
 * These tests drive two small state holders: one records which client controls the debugger, the
 * other tracks a pending machine switch. Both are mostly checked with step tables run in order on
 * a single object, so each row depends on the state left by the rows before it. A refused call
 * must return its exact message and, apart from a superseding begin, leave the state as it was.
 */
#include <gtest/gtest.h>

#include "debugger/control.hpp"

namespace korvale::debugger {
namespace {

std::string outcome(const Status& s) { return s ? "ok" : s.error().to_string(); }

TEST(DebugControl, ControllerIdentifiers) {
    struct Case { std::string id; bool valid; };
    const Case cases[] = {
        {"desktop", true}, {"mcp/agent-1:x_y", true}, {std::string(128, 'a'), true},
        {std::string(129, 'a'), false}, {"", false}, {"has space", false}, {"dot.ted", false}, {"caf\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_controller_id(c.id), c.valid) << c.id;
        // A new object for each identifier; with a shared one, the first valid id would hold
        // control and later valid ids would be refused for that reason instead.
        DebugControl d;
        EXPECT_EQ(outcome(d.acquire(c.id)), c.valid ? "ok" : "invalid controller identifier") << c.id;
    }
}

TEST(DebugControl, HandOverBetweenClients) {
    DebugControl d;
    struct Step { const char* op; const char* a; const char* b; const char* outcome; const char* owner; };
    // An empty owner means nobody holds control. Acquiring again as the owner succeeds and changes
    // nothing, while another client is told who holds it. Only the owner can release or hand over,
    // and a handoff takes effect at once: hdp can no longer release after passing control to
    // desktop.
    const Step steps[] = {
        {"release", "hdp", "", "controller does not own control", ""},
        {"handoff", "hdp", "desktop", "controller does not own control", ""},
        {"acquire", "hdp", "", "ok", "hdp"},
        {"acquire", "desktop", "", "control held by hdp", "hdp"},
        {"acquire", "hdp", "", "ok", "hdp"},
        {"handoff", "dzrp", "desktop", "controller does not own control", "hdp"},
        {"handoff", "dzrp", "bad id", "invalid controller identifier", "hdp"},  // form is tested first
        {"handoff", "hdp", "desktop", "ok", "desktop"},
        {"release", "hdp", "", "controller does not own control", "desktop"},
        {"release", "Desktop", "", "controller does not own control", "desktop"},  // byte-exact
        {"release", "desktop", "", "ok", ""},
    };
    for (const auto& s : steps) {
        const std::string op = s.op;
        Status r = op == "acquire" ? d.acquire(s.a) : op == "release" ? d.release(s.a) : d.handoff(s.a, s.b);
        EXPECT_EQ(outcome(r), s.outcome) << s.op << " " << s.a << " " << s.b;
        EXPECT_EQ(d.owner.value_or(""), s.owner) << s.op << " " << s.a;
    }
}

TEST(MachineSwitch, RequestCancelAndOutcomes) {
    MachineSwitch m;
    EXPECT_EQ(outcome(m.request("48k")), "ok");
    EXPECT_TRUE(m.pending());
    EXPECT_EQ(m.sequence, 1u);
    EXPECT_EQ(outcome(m.request("next")), "machine switch already pending");
    EXPECT_EQ(*m.target, "48k");
    m.cancel("machine switch cancelled by reset");
    EXPECT_EQ(m.state, MachineSwitch::Cancelled);
    EXPECT_EQ(*m.message, "machine switch cancelled by reset");
    EXPECT_STREQ(MachineSwitch::state_name(m.state), "cancelled");
    // A cancelled switch does not block a new request, which takes the next sequence number and
    // clears the old message.
    EXPECT_EQ(outcome(m.request("next")), "ok");
    EXPECT_EQ(m.sequence, 2u);
    EXPECT_FALSE(m.message);
    m.fail("ROM missing");
    EXPECT_EQ(m.state, MachineSwitch::Failed);
    // Cancelling when nothing is pending changes nothing, the failure's message included.
    m.cancel("late");
    EXPECT_EQ(m.state, MachineSwitch::Failed);
    EXPECT_EQ(*m.message, "ROM missing");

    // At the top of the counter a request is refused rather than wrapping round to numbers already
    // used, and the state stays Failed.
    m.counter = UINT64_MAX;
    EXPECT_EQ(outcome(m.request("48k")), "machine-switch sequence exhausted");
    EXPECT_EQ(m.state, MachineSwitch::Failed);
}

// Unlike request, begin does not refuse while a switch is pending: it returns the same sequence
// for the same machine and a new one for a different machine.
TEST(MachineSwitch, TheFrameLoopSequence) {
    MachineSwitch m;
    struct Step { const char* op; const char* arg; uint64_t sequence; uint8_t state; const char* message; };
    const Step steps[] = {
        {"begin", "128k", 1, MachineSwitch::Pending, ""},
        {"begin", "128k", 1, MachineSwitch::Pending, ""},  // the same machine reuses the pending switch
        {"begin", "plus3", 2, MachineSwitch::Pending, ""},  // another one supersedes it
        {"complete", "", 2, MachineSwitch::Completed, ""},
        {"complete", "", 2, MachineSwitch::Completed, ""},
        {"begin", "plus3", 3, MachineSwitch::Pending, ""},
        {"fail", "failed to read ROM: plus3-0.rom", 3, MachineSwitch::Failed, "failed to read ROM: plus3-0.rom"},
    };
    uint64_t superseded_at = 0;
    for (const auto& s : steps) {
        const std::string op = s.op;
        if (op == "begin") {
            // Both values are read before begin, which may change them. A replaced switch shows as
            // pending before with a different number after: the third step goes from 1 to 2 and
            // records 1. The later step from 2 to 3 does not count, because that switch had
            // already completed.
            const bool was_pending = m.pending();
            const uint64_t before = m.sequence;
            auto r = m.begin(s.arg);
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, s.sequence);
            if (was_pending && before != *r) superseded_at = before;
        } else if (op == "complete") {
            m.complete();
        } else {
            m.fail(s.arg);
        }
        EXPECT_EQ(m.sequence, s.sequence) << s.op << " " << s.arg;
        EXPECT_EQ(m.state, s.state) << s.op << " " << s.arg;
        EXPECT_EQ(m.message.value_or(""), s.message) << s.op << " " << s.arg;
    }
    EXPECT_EQ(superseded_at, 1u);
    // The superseded request is marked cancelled before the new one is made.
    MachineSwitch n;
    ASSERT_TRUE(n.begin("48k"));
    // With the counter exhausted, the second begin cancels the pending 48k switch and then fails
    // to make its own, so the cancelled state stays visible.
    n.counter = UINT64_MAX;
    auto r = n.begin("next");
    ASSERT_FALSE(r);
    EXPECT_EQ(n.state, MachineSwitch::Cancelled);
    EXPECT_EQ(*n.message, "machine switch superseded");
}

}  // namespace
}  // namespace korvale::debugger
