/*
 * Starts the debug servers named by the arguments and later carries out their clients' requests.
 * Start-up makes a request queue for each protocol, hands the sending end and the event broadcasts
 * to the server, and returns the receiving ends in DebugChannels for the frame loop.
 * service_debug_requests then empties those queues through a CommandContext built on the loop's
 * machine and session, and sends answers over the reply sender that came with the request. The
 * address helpers decide which listeners get a warning and what address is shown for one bound to
 * every interface.
 */
#include "frontend/debug_channels.hpp"

#include "debug_service/hdp/structured/request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "debugger/hdp/server.hpp"
#include "debug_service/dzrp/handle.hpp"
#include "frontend/frame_loop.hpp"
#include "debug_service/hdp/control.hpp"
#include "frontend/stops.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "korvale";

// True for the all-zero address, which a server can listen on but which does not tell a client
// where to connect. Only the first four bytes count when v6 is false.
bool is_unspecified(const IpAddress& a) {
    const size_t n = a.v6 ? 16 : 4;
    for (size_t i = 0; i < n; ++i)
        if (a.bytes[i] != 0) return false;
    return true;
}

// IPv4 keeps the whole 127 block for loopback, so the first byte decides; IPv6 has the single
// address ::1, fifteen zero bytes and then a 1.
bool is_loopback(const IpAddress& a) {
    if (!a.v6) return a.bytes[0] == 127;
    for (size_t i = 0; i < 15; ++i)
        if (a.bytes[i] != 0) return false;
    return a.bytes[15] == 1;
}

// IPv6 text holds colons itself, so the brackets keep the port apart: ::1 with port 11001 becomes
// [::1]:11001.
std::string socket_address_text(const IpAddress& a, uint16_t port) {
    return a.v6 ? fmt::format("[{}]:{}", a.to_string(), port) : fmt::format("{}:{}", a.to_string(), port);
}

// The address by which a client on the network reaches this machine: the one the
// system would send from towards an address of the documentation range. Connecting a
// UDP socket sends nothing; it only makes the system choose the route.
IpAddress local_network_address() {
    // Each failure below falls back to this address, so the caller gets something printable even
    // without a network.
    IpAddress loopback;
    loopback.bytes[0] = 127;
    loopback.bytes[3] = 1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return loopback;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1);
    ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    IpAddress found = loopback;
    // A zero local address means that no source was chosen, and counts as a failure just like an
    // error from either call.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0) {
        // In host order the top byte is the first of the address: 0x0A0B0C0D gives 10, 11, 12, 13.
        const uint32_t host = ntohl(local.sin_addr.s_addr);
        found.bytes = {};
        for (size_t i = 0; i < 4; ++i) found.bytes[i] = uint8_t(host >> (24 - 8 * i));
    }
    ::close(fd);
    return found;
}

void log_listen_failure(std::string_view name, uint16_t port, const debugger::ListenError& e) {
    if (e.address_in_use)
        logging::error(kTarget,
                       "{}: port {} is already in use — another Korvale is probably running, and this one has no {} "
                       "server. A debugger connecting to {} reaches that other process.",
                       name, port, name, port);
    else
        logging::error(kTarget, "{}: cannot listen on port {}: {} — this instance has no {} server", name, port,
                       e.message, name);
}

// Says so when a server listens where more than this machine reaches it.
void warn_if_reachable(std::string_view name, const IpAddress& bind, uint16_t port) {
    // This tests the address asked for, so the all-zero one is warned about as well.
    if (!is_loopback(bind))
        logging::warn(kTarget,
                      "{}: listening on {}, which is not this machine only — anyone who reaches it can read and "
                      "write this user's files through the debugger, with no password",
                      name, socket_address_text(bind, port));
}

// Runs one HDP request and sends its answer. A disconnect comes through the same queue as the
// command lines, so it is handled in order with them.
void serve_hdp_request(FrameLoop& loop, HdpRequest request) {
    debugger::DebugSession& session = loop.debug_session;
    const bool was_paused = session.paused;
    debug_service::hdp::HdpReply reply;
    {
        // The context lives only in this block, so it is gone before the pause is published and
        // the reply sent.
        debug_service::CommandContext ctx(*loop.machine, session, loop.pending_machine_switch);
        ctx.script = loop.script_host.get();
        if (request.kind == debugger::hdp::HdpRequestKind::Disconnected)
            reply = debug_service::hdp::handle_hdp_disconnect(ctx);
        else if (text::trim_start(request.line).starts_with('{'))
            // The JSON form; its reply is already the whole answer, errors included.
            reply.text = debug_service::hdp::structured::handle_structured_request(ctx, request.line);
        else
            reply = debug_service::hdp::serve(ctx, "hdp", request.line);
    }
    // Only a change from running to paused is announced; a command given while already paused must
    // not produce another stop event.
    if (!was_paused && session.paused) publish_pause(loop, "pause", kDzrpPause, StopCode::Pause);
    request.reply.send(
        debugger::hdp::HdpAnswer{std::move(reply.text), reply.outcome == debug_service::hdp::HdpOutcome::Close});
}

}  // namespace

IpAddress default_debug_bind_address() {
    IpAddress a;
    a.bytes[0] = 127;
    a.bytes[3] = 1;
    return a;
}

Result<DebugChannels> start_debug_servers(const Args& args, const UiSharedHandle& ui) {
    DebugChannels channels;
    auto [dzrp_sender, dzrp_receiver] = base::make_channel<QueuedDzrpRequest>();
    channels.ends.dzrp_requests = std::move(dzrp_receiver);
    channels.dzrp_request_sender = std::move(dzrp_sender);
    auto [hdp_sender, hdp_receiver] = base::make_channel<HdpRequest>();
    channels.ends.hdp_requests = std::move(hdp_receiver);
    channels.hdp_request_sender = std::move(hdp_sender);
    // With no server requested there is no runtime, but both queues exist all the same, so the
    // frame loop can poll them unconditionally.
    if (args.dzrp || args.hdp) channels.runtime = std::make_unique<debugger::ServerRuntime>();

    std::vector<DebugEndpoint> endpoints;
    if (args.dzrp) {
        const IpAddress bind = args.dzrp_bind.value_or(default_debug_bind_address());
        // On the default address the server is this user's alone; one the user named
        // is served to whoever the user let reach it.
        const auto bound = debugger::dzrp::start_dzrp_server(*channels.runtime, bind.to_string(), args.dzrp_port,
                                                             *channels.dzrp_request_sender, channels.ends.dzrp_events,
                                                             !args.dzrp_bind.has_value());
        // A failed start only leaves this endpoint out: start-up goes on to HDP, and the channels
        // are still returned.
        if (!bound) {
            log_listen_failure("dzrp", args.dzrp_port, bound.error());
        } else {
            logging::info(kTarget, "dzrp: listening on port {}", *bound);
            warn_if_reachable("dzrp", bind, *bound);
            endpoints.push_back(DebugEndpoint{"DZRP", bind, *bound});
            ++channels.servers_started;
        }
    }
    if (args.hdp) {
        const IpAddress bind = args.hdp_bind.value_or(default_debug_bind_address());
        const auto bound = debugger::hdp::start_hdp_server(*channels.runtime, bind.to_string(), args.hdp_port,
                                                           *channels.hdp_request_sender, channels.ends.hdp_events,
                                                           channels.ends.script_log, !args.hdp_bind.has_value());
        // On failure the sender stays in the channels, which keeps the queue open.
        if (!bound) {
            log_listen_failure("hdp", args.hdp_port, bound.error());
        } else {
            // The server holds the queue's sender now.
            channels.hdp_request_sender.reset();
            logging::info(kTarget, "hdp: listening on port {}", *bound);
            warn_if_reachable("hdp", bind, *bound);
            endpoints.push_back(DebugEndpoint{"HDP", bind, *bound});
            ++channels.servers_started;
        }
    }
    // A listener on the all-zero address is shown with one that a client can use. The route lookup
    // runs at most once, at the first such endpoint.
    bool probed = false;
    IpAddress local;
    for (DebugEndpoint& e : endpoints) {
        if (!is_unspecified(e.address)) continue;
        if (!probed) local = local_network_address();
        probed = true;
        e.address = local;
    }
    for (const DebugEndpoint& e : endpoints)
        logging::info(kTarget, "debug: a client connects to {} {}", e.name, socket_address_text(e.address, e.port));
    // Moved only after the log lines above have read the list; with no server running this stores
    // an empty one.
    ui.lock()->debug_endpoints = std::move(endpoints);
    return channels;
}

// Neither loop waits: the first try_recv without a value ends it. Stepping over a call also comes
// through here between frames, so a request may be carried out while the called routine is still
// running.
bool service_debug_requests(FrameLoop& loop) {
    bool served = false;
    for (;;) {
        base::Received<QueuedDzrpRequest> taken = loop.debug.dzrp_requests.try_recv();
        if (!taken.value) break;
        served = true;
        // A request nobody answers (CLOSE) drops its empty sender.
        debug_service::CommandContext ctx(*loop.machine, loop.debug_session, loop.pending_machine_switch);
        if (std::optional<debugger::dzrp::DzrpAnswer> answer =
                debug_service::dzrp::handle(ctx, loop.debug.dzrp_events, std::move(taken.value->request)))
            taken.value->reply.send(std::move(*answer));
    }
    for (;;) {
        base::Received<HdpRequest> taken = loop.debug.hdp_requests.try_recv();
        if (!taken.value) break;
        served = true;
        serve_hdp_request(loop, std::move(*taken.value));
    }
    return served;
}

}  // namespace korvale::frontend
