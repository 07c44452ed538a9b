// The emulation side of the debug servers: the two request queues the frame loop
// serves and the three broadcasts it sends on. The servers are not part of this build
// yet, so the ends are placeholders that carry nothing: no request ever waits and
// nothing is sent. They are held and passed exactly where the real ends will be.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::frontend {

struct FrameLoop;

struct DzrpRequestReceiver {};
struct HdpRequestReceiver {};
struct DzrpNotificationSender {};
struct DebugEventSender {};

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
