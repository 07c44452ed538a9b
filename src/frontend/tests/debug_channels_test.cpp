// Start-up of the debug servers (where they listen, what the log and the shared
// state say) and the service of their requests on the emulation thread.
#include "frontend/debug_channels.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "frontend/frame_loop.hpp"
#include "frontend/stops.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "frontend/tests/fake_machine.hpp"
#include "test_support/line_client.hpp"

namespace korvale::frontend {
namespace {

using debugger::hdp::HdpAnswer;
using debugger::hdp::HdpReplySender;
using debugger::hdp::HdpRequestKind;
using test_support::LineClient;

IpAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IpAddress ip;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

bool logged(const std::vector<std::string>& lines, std::string_view text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool logged_starting(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(DebugStartUp, HdpListensOnThisMachineOnlyUnlessToldOtherwise) {
    logging::CaptureSink log(logging::Level::Info);
    Args args;
    args.hdp = true;
    args.hdp_port = 0;  // a port the system picks
    UiSharedHandle ui = UiSharedHandle::create();
    Result<DebugChannels> started = start_debug_servers(args, ui);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->servers_started, 1u);
    EXPECT_FALSE(started->hdp_request_sender) << "the server holds the queue's sender";
    const std::vector<DebugEndpoint> endpoints = ui.lock()->debug_endpoints;
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].name, "HDP");
    EXPECT_EQ(endpoints[0].address, ipv4(127, 0, 0, 1));
    const uint16_t port = endpoints[0].port;
    ASSERT_NE(port, 0);
    const std::vector<std::string> lines = log.messages();
    EXPECT_TRUE(logged(lines, fmt::format("hdp: listening on port {}", port)));
    EXPECT_TRUE(logged(lines, fmt::format("debug: a client connects to HDP 127.0.0.1:{}", port)));
    EXPECT_TRUE(log.messages(logging::Level::Warn).empty());

    LineClient client(port);
    EXPECT_EQ(client.read_frame(), "Korvale debug protocol (HDP) -- type 'help'\n\n");
}

TEST(DebugStartUp, AnAddressOthersCanReachIsWarnedAbout) {
    logging::CaptureSink log(logging::Level::Info);
    Args args;
    args.hdp = true;
    args.hdp_port = 0;
    args.hdp_bind = ipv4(0, 0, 0, 0);
    UiSharedHandle ui = UiSharedHandle::create();
    Result<DebugChannels> started = start_debug_servers(args, ui);
    ASSERT_TRUE(started);
    const DebugEndpoint e = ui.lock()->debug_endpoints.at(0);
    const std::vector<std::string> warnings = log.messages(logging::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], fmt::format("hdp: listening on 0.0.0.0:{}, which is not this machine only — anyone who "
                                       "reaches it can read and write this user's files through the debugger, with "
                                       "no password",
                                       e.port));
    // The endpoint shows an address a client can use, not the unspecified one.
    EXPECT_NE(e.address, ipv4(0, 0, 0, 0));
    EXPECT_TRUE(logged(log.messages(), fmt::format("debug: a client connects to HDP {}:{}", e.address.to_string(),
                                                   e.port)));
}

TEST(DebugStartUp, WhatStartsForEachChoice) {
    // A port that is taken, to see the message for it.
    Args holder;
    holder.hdp = true;
    holder.hdp_port = 0;
    UiSharedHandle held_ui = UiSharedHandle::create();
    Result<DebugChannels> holding = start_debug_servers(holder, held_ui);
    ASSERT_TRUE(holding);
    const uint16_t taken = held_ui.lock()->debug_endpoints.at(0).port;

    struct Case {
        const char* what;
        bool hdp, dzrp;
        uint16_t port;
        uint32_t started;
        std::string error_line;  // empty: none
    };
    const Case cases[] = {
        {"none", false, false, 0, 0, ""},
        {"both: HDP only, DZRP said to be missing", true, true, 0, 1,
         "dzrp: the DZRP debug server is not available yet in this build — this instance has no dzrp server"},
        {"a port in use", true, false, taken, 0,
         fmt::format("hdp: port {} is already in use — another Korvale is probably running, and this one has no hdp "
                     "server. A debugger connecting to {} reaches that other process.",
                     taken, taken)},
    };
    for (const Case& c : cases) {
        logging::CaptureSink log(logging::Level::Info);
        Args args;
        args.hdp = c.hdp;
        args.dzrp = c.dzrp;
        args.hdp_port = c.port;
        UiSharedHandle ui = UiSharedHandle::create();
        ui.lock()->debug_endpoints.push_back(DebugEndpoint{"HDP", ipv4(1, 2, 3, 4), 9});  // replaced
        Result<DebugChannels> started = start_debug_servers(args, ui);
        ASSERT_TRUE(started) << c.what;
        EXPECT_EQ(started->servers_started, c.started) << c.what;
        EXPECT_EQ(ui.lock()->debug_endpoints.size(), c.started) << c.what;
        const std::vector<std::string> errors = log.messages(logging::Level::Error);
        EXPECT_EQ(errors, c.error_line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error_line})
            << c.what;
        if (c.started == 0) {
            EXPECT_FALSE(logged_starting(log.messages(), "debug:")) << c.what;
            // No server took the queue's sender: it is kept, so the queue stays open.
            EXPECT_TRUE(started->hdp_request_sender) << c.what;
            EXPECT_FALSE(started->ends.hdp_requests.try_recv().closed) << c.what;
        }
    }
    const Result<DebugChannels> dzrp_only = [] {
        Args args;
        args.dzrp = true;
        return start_debug_servers(args, UiSharedHandle::create());
    }();
    ASSERT_FALSE(dzrp_only);
    EXPECT_EQ(dzrp_only.error().to_string(),
              "--debug-protocol dzrp: the DZRP debug server is not available yet in this build");
}

// The emulation thread's side, with requests put on the queue as the server would.
struct ServiceRig {
    testing::FakeClock clock;
    FrameLoop loop{UiSharedHandle::create(), std::make_unique<testing::FakeMachine>(), clock};
    std::optional<HdpRequestSender> requests;
    base::BroadcastReceiver<DzrpNotification> dzrp = loop.debug.dzrp_events.subscribe();
    debugger::hdp::DebugEventReceiver stops = loop.debug.hdp_events.subscribe();

    ServiceRig() {
        auto [tx, rx] = base::make_channel<HdpRequest>();
        requests.emplace(std::move(tx));
        loop.debug.hdp_requests = std::move(rx);
    }

    // Queues a line; the answer lands in the slot returned.
    std::shared_ptr<std::optional<std::optional<HdpAnswer>>> ask(std::string line,
                                                                 HdpRequestKind kind = HdpRequestKind::Line) {
        auto slot = std::make_shared<std::optional<std::optional<HdpAnswer>>>();
        HdpReplySender reply([slot](std::optional<HdpAnswer> a) { *slot = std::move(a); });
        (void)requests->try_send(HdpRequest{kind, std::move(line), std::move(reply)});
        return slot;
    }
};

TEST(DebugService, AnswersEachLineAndAnnouncesThePauseItCaused) {
    ServiceRig rig;
    EXPECT_FALSE(service_debug_requests(rig.loop)) << "nothing queued";

    const auto pause = rig.ask("pause");
    const auto again = rig.ask("pause");
    const auto json = rig.ask("  {\"id\":1,\"command\":\"reg\"}");
    const auto quit = rig.ask("quit");
    EXPECT_TRUE(service_debug_requests(rig.loop));
    ASSERT_TRUE(*pause && **pause);
    EXPECT_EQ((**pause)->text, fmt::format("paused pc={:04X}", rig.loop.machine->pc()));
    ASSERT_TRUE(*json && **json);
    EXPECT_EQ((**json)->text.rfind("{\"id\":1,\"result\":{\"data\":", 0), 0u) << (**json)->text;
    EXPECT_FALSE((**json)->close);
    ASSERT_TRUE(*quit && **quit);
    EXPECT_TRUE((**quit)->close);

    // One pause, told once to each protocol, though "pause" came twice.
    auto n = rig.dzrp.try_recv();
    ASSERT_TRUE(std::holds_alternative<DzrpNotification>(n));
    EXPECT_EQ(std::get<DzrpNotification>(n).text, "pause");
    EXPECT_EQ(std::get<DzrpNotification>(n).break_reason, kDzrpPause);
    EXPECT_TRUE(std::holds_alternative<base::BroadcastEmpty>(rig.dzrp.try_recv()));
    auto e = rig.stops.try_recv();
    ASSERT_TRUE(std::holds_alternative<DebugEvent>(e));
    const StoppedEvent& stop = std::get<StoppedEvent>(std::get<DebugEvent>(e));
    EXPECT_EQ(stop.reason, StopCode::Pause);
    EXPECT_EQ(stop.pc, rig.loop.machine->pc());
    EXPECT_EQ(stop.frame, rig.loop.machine->frame_count());
    EXPECT_TRUE(std::holds_alternative<base::BroadcastEmpty>(rig.stops.try_recv()));
}

TEST(DebugService, TheServersDisconnectNoticeFreesControlButNoLineDoes) {
    ServiceRig rig;
    const auto take = rig.ask("control acquire");
    const auto forged = rig.ask("\x04hdp_disconnected");
    ASSERT_TRUE(service_debug_requests(rig.loop));
    EXPECT_EQ(rig.loop.debug_session.control.owner, std::optional<std::string>("hdp"));
    ASSERT_TRUE(*forged && **forged);
    EXPECT_TRUE((**forged)->text.starts_with("error: ")) << (**forged)->text;

    (void)rig.ask("", HdpRequestKind::Disconnected);
    ASSERT_TRUE(service_debug_requests(rig.loop));
    EXPECT_EQ(rig.loop.debug_session.control.owner, std::nullopt);
    EXPECT_TRUE(rig.loop.debug_session.paused);
}

TEST(DebugService, AnAnswerNobodyWaitsForIsDroppedAndTheNextIsServed) {
    ServiceRig rig;
    (void)rig.requests->try_send(HdpRequest{HdpRequestKind::Line, "reg", HdpReplySender{}});
    const auto next = rig.ask("pause");
    EXPECT_TRUE(service_debug_requests(rig.loop));
    EXPECT_TRUE(*next && **next);
}

}  // namespace
}  // namespace korvale::frontend
