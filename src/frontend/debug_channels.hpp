// The emulation side of the debug servers: the two request queues the frame loop
// serves and the three broadcasts it sends on. The servers are not part of this build
// yet, so the ends are placeholders that carry nothing: no request ever waits and
// nothing is sent. They are held and passed exactly where the real ends will be.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "debugger/dzrp/requests.hpp"
#include "frontend/args.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::frontend {

struct FrameLoop;

using debugger::dzrp::DzrpNotification;

// A stop as HDP clients hear it.
struct DebugEvent {
    // 0 breakpoint, 1 pause, 2 step, 3 frame limit, 4 assertion, 5 flash boot
    uint8_t reason = 0;
    uint16_t pc = 0;
    std::optional<uint16_t> breakpoint_id;
    std::optional<uint8_t> page;
    uint32_t frame = 0;
    std::optional<std::string> source;  // "<file>:<line>"
    friend bool operator==(const DebugEvent&, const DebugEvent&) = default;
};

struct DzrpRequestReceiver {};
struct HdpRequestReceiver {};

// A broadcast: what nobody listens to is dropped, and the sender never waits.
template <class T>
struct BroadcastSender {
    std::function<void(const T&)> listener;
    void send(const T& message) const {
        if (listener) listener(message);
    }
};
using DzrpNotificationSender = BroadcastSender<DzrpNotification>;
using DebugEventSender = BroadcastSender<DebugEvent>;

// The five ends the frame loop holds, in the order the servers' start-up gives them.
struct DebugChannelEnds {
    DzrpRequestReceiver dzrp_requests;
    HdpRequestReceiver hdp_requests;
    DzrpNotificationSender dzrp_events;
    DebugEventSender hdp_events;
    DebugEventSender script_log;
};

struct DebugChannels {
    DebugChannelEnds ends;
    uint32_t servers_started = 0;
};

// Starts the servers the arguments ask for and publishes where a debugger connects.
// With no server configured it only makes the ends; a configured server is refused,
// since a run that promises a debugger port and opens none would leave the user
// waiting on a connection that never comes.
Result<DebugChannels> start_debug_servers(const Args& args, const UiSharedHandle& ui);

// Drains the DZRP queue, then the HDP queue, carrying out and answering each request;
// true when at least one was served.
bool service_debug_requests(FrameLoop& loop);

}  // namespace korvale::frontend
