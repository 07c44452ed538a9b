// The emulation side of the debug servers: start-up, which makes the request queues
// and the broadcasts and starts the servers that were asked for, and the service that
// carries out their requests on the emulation thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.hpp"
#include "base/error.hpp"
#include "debugger/dzrp/requests.hpp"
#include "debugger/dzrp/server.hpp"
#include "debugger/hdp/events.hpp"
#include "debugger/hdp/request.hpp"
#include "debugger/server_runtime.hpp"
#include "frontend/args.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::frontend {

struct FrameLoop;

using debugger::dzrp::DzrpNotification;

inline constexpr size_t kDzrpNotificationCapacity = debugger::dzrp::kNotificationCapacity;

using debugger::hdp::DebugEvent;
using debugger::hdp::DebugEventSender;
using debugger::hdp::HdpRequest;
using debugger::hdp::HdpRequestReceiver;
using debugger::hdp::HdpRequestSender;
using debugger::hdp::ScriptLogLine;
using debugger::hdp::StoppedEvent;
using debugger::dzrp::DzrpNotificationSender;
using debugger::dzrp::DzrpRequestReceiver;
using debugger::dzrp::DzrpRequestSender;
using debugger::dzrp::QueuedDzrpRequest;

// The five ends the frame loop holds. Made alone (as a test's loop does), the request
// queue is already closed and the broadcasts have no receiver.
struct DebugChannelEnds {
    DzrpRequestReceiver dzrp_requests = base::make_channel<QueuedDzrpRequest>().second;
    HdpRequestReceiver hdp_requests = base::make_channel<HdpRequest>().second;
    DzrpNotificationSender dzrp_events{kDzrpNotificationCapacity};
    DebugEventSender hdp_events{debugger::hdp::kStopEventCapacity};
    // Script output; the script host's log sink sends on it.
    DebugEventSender script_log{debugger::hdp::kScriptOutputCapacity};
};

struct DebugChannels {
    DebugChannelEnds ends;
    // Kept for the whole run, so the DZRP queue never closes while the loop reads it.
    std::optional<DzrpRequestSender> dzrp_request_sender;
    // Kept while no HDP server holds it, so the queue stays open for the whole run.
    std::optional<HdpRequestSender> hdp_request_sender;
    uint32_t servers_started = 0;
    // The servers' network thread. Dropped after the frame loop: a request still queued
    // then is answered into nothing.
    std::unique_ptr<debugger::ServerRuntime> runtime;
};

// The address the debug servers listen on when none is named: this machine only,
// since a client can read and write this user's files through them.
IpAddress default_debug_bind_address();

// Starts the servers the arguments ask for (DZRP first), logs where a debugger
// connects and puts the endpoints in `ui`. A server that cannot listen is logged and
// left out; nothing else fails.
Result<DebugChannels> start_debug_servers(const Args& args, const UiSharedHandle& ui);

// Drains the DZRP queue, then the HDP queue, carrying out and answering each request;
// true when at least one was taken.
bool service_debug_requests(FrameLoop& loop);

}  // namespace korvale::frontend
