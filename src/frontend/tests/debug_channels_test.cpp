// Start-up of the debug servers (where they listen, what the log and the shared
// state say) and the service of their requests on the emulation thread.
#include "frontend/debug_channels.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "frontend/frame_loop.hpp"
#include "frontend/stops.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "test_support/dzrp_client.hpp"
#include "test_support/line_client.hpp"

namespace korvale::frontend {
namespace {

using debugger::hdp::HdpAnswer;
using debugger::hdp::HdpReplySender;
using debugger::hdp::HdpRequestKind;
using test_support::LineClient;

// Bytes go in the order they are written, so ipv4(127, 0, 0, 1) puts 127 in bytes[0]. Whatever
// else IpAddress holds keeps its default value, and the equality checks below rely on that.
IpAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IpAddress ip;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

// Matches a whole message, so a line with extra text before or after does not count. The tests can
// therefore pin the exact wording, port number included.
bool logged(const std::vector<std::string>& lines, std::string_view text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A prefix is enough here, for lines whose tail is not known or does not matter, such as those
// that start with "debug:".
bool logged_starting(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

// Asks for port 0, then follows the port the system picked from the shared state into the log and
// finally into a real connection. All three have to agree on the same number.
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
    // Copied out of the shared state, so the checks that follow work on a fixed list and need no
    // further lock.
    const std::vector<DebugEndpoint> endpoints = ui.lock()->debug_endpoints;
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].name, "HDP");
    EXPECT_EQ(endpoints[0].address, ipv4(127, 0, 0, 1));
    const uint16_t port = endpoints[0].port;
    // The endpoint must carry the port actually bound; the requested 0 would be useless to a
    // client.
    ASSERT_NE(port, 0);
    const std::vector<std::string> lines = log.messages();
    EXPECT_TRUE(logged(lines, fmt::format("hdp: listening on port {}", port)));
    EXPECT_TRUE(logged(lines, fmt::format("debug: a client connects to HDP 127.0.0.1:{}", port)));
    EXPECT_TRUE(log.messages(logging::Level::Warn).empty());

    // The client sends nothing first: the greeting has to arrive on connecting alone.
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
    // Built from the endpoint's own address, because that depends on the machine the test runs on
    // and cannot be written as a constant.
    EXPECT_TRUE(logged(log.messages(), fmt::format("debug: a client connects to HDP {}:{}", e.address.to_string(),
                                                   e.port)));
}

// Runs start-up for several choices of server and checks the count, the endpoints and the errors
// of each. A port in use is not a failure of start-up: the result still holds a value, with fewer
// servers started and an error in the log.
TEST(DebugStartUp, WhatStartsForEachChoice) {
    // A port that is taken, to see the message for it.
    Args holder;
    holder.hdp = true;
    holder.hdp_port = 0;
    UiSharedHandle held_ui = UiSharedHandle::create();
    // Kept in a local until the end of the test, so that the port it listens on stays taken while
    // the cases run.
    Result<DebugChannels> holding = start_debug_servers(holder, held_ui);
    ASSERT_TRUE(holding);
    const uint16_t taken = held_ui.lock()->debug_endpoints.at(0).port;

    // The port is for HDP alone; DZRP gets a system-picked port in each case. The field started is
    // both the number of servers and the number of endpoints expected.
    struct Case {
        const char* what;
        bool hdp, dzrp;
        uint16_t port;
        uint32_t started;
        std::string error_line;  // empty: none
    };
    const Case cases[] = {
        {"none", false, false, 0, 0, ""},
        {"both", true, true, 0, 2, ""},
        {"DZRP only", false, true, 0, 1, ""},
        {"a port in use", true, false, taken, 0,
         fmt::format("hdp: port {} is already in use — another Korvale is probably running, and this one has no hdp "
                     "server. A debugger connecting to {} reaches that other process.",
                     taken, taken)},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so that an error logged in one is not counted in the next.
        logging::CaptureSink log(logging::Level::Info);
        Args args;
        args.hdp = c.hdp;
        args.dzrp = c.dzrp;
        args.hdp_port = c.port;
        args.dzrp_port = 0;
        UiSharedHandle ui = UiSharedHandle::create();
        // With this entry already in the list, the size check below also tells replacing from
        // appending: the "both" case must end with 2 endpoints, not 3, and "none" must end with 0,
        // so the list is cleared even when no server starts.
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
    {  // DZRP's port in use: its own message, and HDP starts all the same
        Args dzrp_holder;
        dzrp_holder.dzrp = true;
        dzrp_holder.dzrp_port = 0;
        UiSharedHandle ui = UiSharedHandle::create();
        Result<DebugChannels> holding_dzrp = start_debug_servers(dzrp_holder, ui);
        ASSERT_TRUE(holding_dzrp);
        const uint16_t dzrp_taken = ui.lock()->debug_endpoints.at(0).port;
        // Created after the holder has started, so the sink sees only the second start-up.
        logging::CaptureSink log(logging::Level::Info);
        Args args;
        args.dzrp = args.hdp = true;
        args.dzrp_port = dzrp_taken;
        args.hdp_port = 0;
        Result<DebugChannels> started = start_debug_servers(args, UiSharedHandle::create());
        ASSERT_TRUE(started);
        EXPECT_EQ(started->servers_started, 1u);
        EXPECT_EQ(log.messages(logging::Level::Error),
                  std::vector<std::string>{fmt::format(
                      "dzrp: port {} is already in use — another Korvale is probably running, and this one has no "
                      "dzrp server. A debugger connecting to {} reaches that other process.",
                      dzrp_taken, dzrp_taken)});
    }
}

// The emulation thread's side, with requests put on the queue as the server would.
struct ServiceRig {
    // Members are initialised in the order they are declared, and that order matters: loop is
    // built with clock, and the two receivers subscribe to channels inside loop. They subscribe
    // before any request is served, so they are there for the first event.
    testing::FakeClock clock;
    FrameLoop loop{UiSharedHandle::create(), std::make_unique<debug_service::testing::FakeMachine>(), clock};
    std::optional<HdpRequestSender> requests;
    base::BroadcastReceiver<DzrpNotification> dzrp = loop.debug.dzrp_events.subscribe();
    debugger::hdp::DebugEventReceiver stops = loop.debug.hdp_events.subscribe();

    // Makes a fresh request queue and gives the loop its receiving end, so the rig stands in for
    // the server at the sending end.
    ServiceRig() {
        auto [tx, rx] = base::make_channel<HdpRequest>();
        requests.emplace(std::move(tx));
        loop.debug.hdp_requests = std::move(rx);
    }

    // Queues a line; the answer lands in the slot returned.
    std::shared_ptr<std::optional<std::optional<HdpAnswer>>> ask(std::string line,
                                                                 HdpRequestKind kind = HdpRequestKind::Line) {
        // Two levels of optional keep two cases apart: the outer one is empty until the reply is
        // called, and the inner one is empty if the reply came without an answer. Hence the tests
        // check *slot && **slot before they read the text.
        auto slot = std::make_shared<std::optional<std::optional<HdpAnswer>>>();
        // The callback holds its own share of the slot, so it can still write there after ask has
        // returned.
        HdpReplySender reply([slot](std::optional<HdpAnswer> a) { *slot = std::move(a); });
        (void)requests->try_send(HdpRequest{kind, std::move(line), std::move(reply)});
        return slot;
    }
};

// Four requests are queued before the service runs, and a single call has to answer them all. The
// second "pause" finds the machine already paused, so it must not announce another stop.
TEST(DebugService, AnswersEachLineAndAnnouncesThePauseItCaused) {
    ServiceRig rig;
    EXPECT_FALSE(service_debug_requests(rig.loop)) << "nothing queued";

    const auto pause = rig.ask("pause");
    const auto again = rig.ask("pause");
    // The leading blanks are deliberate: the line must still be taken as JSON and answered in JSON
    // with its id.
    const auto json = rig.ask("  {\"id\":1,\"command\":\"reg\"}");
    const auto quit = rig.ask("quit");
    EXPECT_TRUE(service_debug_requests(rig.loop));
    ASSERT_TRUE(*pause && **pause);
    // The address is four upper-case hex digits padded with zeros, so a pc of 26 would read
    // "paused pc=001A".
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
    // std::get throws if the event is of another kind, so this line also checks that it is a stop.
    const StoppedEvent& stop = std::get<StoppedEvent>(std::get<DebugEvent>(e));
    EXPECT_EQ(stop.reason, StopCode::Pause);
    EXPECT_EQ(stop.pc, rig.loop.machine->pc());
    EXPECT_EQ(stop.frame, rig.loop.machine->frame_count());
    EXPECT_TRUE(std::holds_alternative<base::BroadcastEmpty>(rig.stops.try_recv()));
}

// The notice counts only through the request's kind. Text that imitates it arrives as an ordinary
// line, gets an error and leaves the owner in place.
TEST(DebugService, TheServersDisconnectNoticeFreesControlButNoLineDoes) {
    ServiceRig rig;
    const auto take = rig.ask("control acquire");
    // The hex escape ends at the "h", which is not a hex digit, so this is one byte of value 4
    // followed by the name.
    const auto forged = rig.ask("\x04hdp_disconnected");
    ASSERT_TRUE(service_debug_requests(rig.loop));
    EXPECT_EQ(rig.loop.debug_session.control.owner, std::optional<std::string>("hdp"));
    ASSERT_TRUE(*forged && **forged);
    EXPECT_TRUE((**forged)->text.starts_with("error: ")) << (**forged)->text;

    (void)rig.ask("", HdpRequestKind::Disconnected);
    ASSERT_TRUE(service_debug_requests(rig.loop));
    EXPECT_EQ(rig.loop.debug_session.control.owner, std::nullopt);
    // Losing the owner does not set the machine running again.
    EXPECT_TRUE(rig.loop.debug_session.paused);
}

// The first request carries an empty reply sender. Serving it must neither fail nor stop the queue
// before the "pause" behind it.
TEST(DebugService, AnAnswerNobodyWaitsForIsDroppedAndTheNextIsServed) {
    ServiceRig rig;
    (void)rig.requests->try_send(HdpRequest{HdpRequestKind::Line, "reg", HdpReplySender{}});
    const auto next = rig.ask("pause");
    EXPECT_TRUE(service_debug_requests(rig.loop));
    EXPECT_TRUE(*next && **next);
}

// The whole road of a DZRP request: a client on the port start-up opened, the queue,
// the service on the emulation thread and the answer back, while another controller
// holding control refuses what would change the machine and keeps the connection.
TEST(DebugService, ServesADzrpClientThroughTheQueue) {
    logging::CaptureSink log(logging::Level::Info);
    Args args;
    args.dzrp = true;
    args.dzrp_port = 0;
    UiSharedHandle ui = UiSharedHandle::create();
    Result<DebugChannels> started = start_debug_servers(args, ui);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->servers_started, 1u);
    const DebugEndpoint endpoint = ui.lock()->debug_endpoints.at(0);
    EXPECT_EQ(endpoint.name, "DZRP");
    EXPECT_EQ(endpoint.address, ipv4(127, 0, 0, 1)) << "this machine only unless --dzrp-bind says otherwise";
    EXPECT_TRUE(logged(log.messages(), fmt::format("dzrp: listening on port {}", endpoint.port)));

    testing::FakeClock clock;
    FrameLoop loop{UiSharedHandle::create(), std::make_unique<debug_service::testing::FakeMachine>(), clock};
    // From here the loop receives what the started server queues, and this test's thread plays the
    // emulation thread.
    loop.debug = std::move(started->ends);
    std::atomic<bool> done{false}, got_regs{false}, loop_owner_set{false};
    std::optional<std::vector<uint8_t>> regs, refused_notice, refused_reply, after;
    std::thread client([&] {
        test_support::DzrpClient c(endpoint.port);
        regs = c.ask(1, 3);
        got_regs = true;
        // Returns at once if the flag is already true, so a notify that comes before the wait is
        // not lost.
        loop_owner_set.wait(false);
        (void)c.send(2, 4, {15, 0x34, 0x12});  // SET_REGISTER A
        // The notice is read before the reply, so the refusal must be sent in that order.
        refused_notice = c.read_frame();
        refused_reply = c.read_reply(2);
        after = c.ask(3, 15, {7});
        done = true;
    });
    // One deadline of ten seconds is shared by both polling loops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!got_regs && std::chrono::steady_clock::now() < deadline) {
        (void)service_debug_requests(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint16_t af = loop.machine->registers().af;
    // Set before the flag is raised, so the client's register write cannot be served while control
    // is still free.
    loop.debug_session.control.owner = "hdp";
    loop_owner_set = true;
    loop_owner_set.notify_all();
    while (!done && std::chrono::steady_clock::now() < deadline) {
        (void)service_debug_requests(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The optionals are written by the client thread without a lock; joining it first is what
    // allows them to be read below.
    client.join();
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->size(), 31u);  // the registers, then the 48K's two slots
    ASSERT_TRUE(refused_notice);
    const std::string text = "control held by hdp";
    // The text is 19 characters, so the frame is 30 bytes: 10 before the text, the text in bytes
    // 10 to 28, and one closing byte that the next check leaves out.
    ASSERT_EQ(refused_notice->size(), 11 + text.size());
    EXPECT_EQ(std::string(refused_notice->begin() + 10, refused_notice->end() - 1), text);
    EXPECT_EQ((*refused_notice)[6], 255) << "a message, not a stop";
    // The reply must arrive and be empty. A missing reply would be an empty optional, which does
    // not equal an empty vector.
    EXPECT_EQ(refused_reply, std::vector<uint8_t>{});
    EXPECT_EQ(after, std::vector<uint8_t>{7}) << "the connection stays open";
    EXPECT_EQ(loop.machine->registers().af, af) << "the register is unchanged";
}

}  // namespace
}  // namespace korvale::frontend
