/*
 * Checks how debugger events become lines for a client, either short text or JSON. Each case
 * passes an event and the connection's sequence counter to hdp_event_text, which advances the
 * counter and returns the line, or nothing if that kind of connection does not get the event. The
 * counter belongs to the caller and carries over from call to call, so the order of calls decides
 * the numbers in the JSON.
 */
#include "debugger/hdp/events.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace korvale::debugger::hdp {
namespace {

// Leaves the optional parts empty and the numbers at zero, so a case sets just what it is about.
StoppedEvent stop(uint16_t pc, StopReason reason) { return StoppedEvent{pc, reason, {}, 0, 0, {}, {}}; }

TEST(HdpEvents, StopReportsInTextAndJson) {
    StoppedEvent bp = stop(0x8000, StopReason::Breakpoint);
    bp.breakpoint_id = 3;
    bp.frame = 1200;
    StoppedEvent boot = stop(0x0000, StopReason::FlashBoot);
    boot.slot = 2;
    boot.source = "my boot.asm:12";  // a name with a space stays whole at the end
    StoppedEvent assertion = stop(0x1234, StopReason::Assertion);
    assertion.assertion = AssertionReport{"main.asm:7", "A == 3", std::nullopt};
    StoppedEvent sourced = stop(0x000A, StopReason::Step);
    sourced.source = "a.asm:3";
    struct Case {
        const char* what;
        StoppedEvent event;
        const char* text;
        const char* json;
    };
    // Text leaves out what is absent, while JSON writes it as null and keeps its keys in
    // alphabetical order. The address is hexadecimal in text and decimal in JSON: 8000 against
    // 32768. Some reasons are shorter in text, such as bp and assert, and the frame number and the
    // assertion's details appear in JSON alone.
    const Case cases[] = {
        {"breakpoint", bp, "*stopped pc=8000 reason=bp id=3",
         R"({"assertion":null,"breakpoint_id":3,"event":"stopped","frame":1200,"pc":32768,"reason":"breakpoint",)"
         R"("sequence":1,"slot":null,"source":null})"},
        {"pause", stop(0x000A, StopReason::Pause), "*stopped pc=000A reason=pause",
         R"({"assertion":null,"breakpoint_id":null,"event":"stopped","frame":0,"pc":10,"reason":"pause",)"
         R"("sequence":1,"slot":null,"source":null})"},
        {"flash boot", boot, "*stopped pc=0000 reason=flash_boot slot=2 at=my boot.asm:12",
         R"({"assertion":null,"breakpoint_id":null,"event":"stopped","frame":0,"pc":0,"reason":"flash_boot",)"
         R"("sequence":1,"slot":2,"source":"my boot.asm:12"})"},
        {"assertion", assertion, "*stopped pc=1234 reason=assert",
         R"({"assertion":{"claim":"A == 3","message":null,"site":"main.asm:7"},"breakpoint_id":null,)"
         R"("event":"stopped","frame":0,"pc":4660,"reason":"assertion","sequence":1,"slot":null,"source":null})"},
        {"source", sourced, "*stopped pc=000A reason=step at=a.asm:3",
         R"({"assertion":null,"breakpoint_id":null,"event":"stopped","frame":0,"pc":10,"reason":"step",)"
         R"("sequence":1,"slot":null,"source":"a.asm:3"})"},
        {"frame limit", stop(0x0001, StopReason::FrameLimit), "*stopped pc=0001 reason=frame_limit",
         R"({"assertion":null,"breakpoint_id":null,"event":"stopped","frame":0,"pc":1,"reason":"frame_limit",)"
         R"("sequence":1,"slot":null,"source":null})"},
    };
    for (const Case& c : cases) {
        // Each format gets its own counter. With a shared one the JSON line would carry sequence
        // 2.
        uint64_t text_seq = 0, json_seq = 0;
        EXPECT_EQ(hdp_event_text(DebugEvent(c.event), false, text_seq), std::optional<std::string>(c.text)) << c.what;
        EXPECT_EQ(hdp_event_text(DebugEvent(c.event), true, json_seq), std::optional<std::string>(c.json)) << c.what;
        EXPECT_EQ(text_seq, 1u) << c.what;
    }
}

TEST(HdpEvents, ScriptLinesReachOnlyJsonConnections) {
    // The message holds 32768 of 40000 original bytes and is reported as truncated. The plain line
    // below has 8 of 8, since its last letter takes two bytes in UTF-8, and is not.
    ScriptLogLine cut{"on_frame", std::string(32768, 'x'), ScriptLogLevel::Error, 40000, uint16_t(0x8000), 7u};
    ScriptLogLine plain{"load", "hello \xC3\xA9", ScriptLogLevel::Info, 8, std::nullopt, std::nullopt};
    uint64_t seq = 0;
    const auto text = hdp_event_text(DebugEvent(cut), true, seq);
    ASSERT_TRUE(text);
    // Only the two ends are compared, as the middle is one long run of x.
    EXPECT_TRUE(text->starts_with(R"({"event":"script_log","frame":7,"handler":"on_frame","level":"error","message":"xx)"));
    EXPECT_TRUE(text->ends_with(R"(","original_bytes":40000,"pc":32768,"sequence":1,"truncated":true})"));
    EXPECT_EQ(hdp_event_text(DebugEvent(plain), true, seq),
              std::optional<std::string>(R"({"event":"script_log","frame":null,"handler":"load","level":"info",)"
                                         "\"message\":\"hello \xC3\xA9\",\"original_bytes\":8,\"pc\":null,"
                                         R"("sequence":2,"truncated":false})"));
    // The same line that JSON has just delivered gives nothing on a text connection.
    EXPECT_EQ(hdp_event_text(DebugEvent(plain), false, seq), std::nullopt);
}

TEST(HdpEvents, TheSequenceCountsEveryEventAndEveryLoss) {
    struct Case {
        const char* what;
        bool json;
        uint64_t before;
        DebugEventItem item;
        std::optional<std::string> text;
        uint64_t after;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // A loss moves the counter by the number of events lost, and its report takes no number of its
    // own: 4 and 10 give 14. Text connections get no report, yet their counter moves just the
    // same. At the top the counter sticks: max - 1 plus 5 stays at max, where plain unsigned
    // addition would wrap to 3.
    const Case cases[] = {
        {"ten lost in JSON", true, 4, base::Lagged{10}, R"({"count":10,"event":"lost","sequence":14})", 14},
        {"ten lost in text", false, 4, base::Lagged{10}, std::nullopt, 14},
        {"an event at the top stays there", false, max, DebugEvent(stop(0, StopReason::Pause)),
         "*stopped pc=0000 reason=pause", max},
        {"a loss at the top stays there", true, max - 1, base::Lagged{5},
         R"({"count":5,"event":"lost","sequence":18446744073709551615})", max},
        {"closed: nothing, no count", true, 9, base::BroadcastClosed{}, std::nullopt, 9},
    };
    for (const Case& c : cases) {
        uint64_t seq = c.before;
        EXPECT_EQ(hdp_event_text(c.item, c.json, seq), c.text) << c.what;
        EXPECT_EQ(seq, c.after) << c.what;
    }
}

TEST(HdpEvents, BytesThatAreNotUtf8AreReplacedRatherThanFailingTheWrite) {
    // The literal is split so that 'b' is not read as a third digit of the hex escape.
    ScriptLogLine bad{"eval", "a\xFF" "b", ScriptLogLevel::Info, 3, std::nullopt, std::nullopt};
    uint64_t seq = 0;
    const auto text = hdp_event_text(DebugEvent(bad), true, seq);
    ASSERT_TRUE(text);
    // The bad byte becomes U+FFFD in place, with its neighbours kept, so one odd script line can't
    // cost the client the whole event.
    EXPECT_NE(text->find("\"message\":\"a\xEF\xBF\xBD" "b\""), std::string::npos) << *text;
}

}  // namespace
}  // namespace korvale::debugger::hdp
