#include "debugger/dzrp/server.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <asio.hpp>

#include "base/log.hpp"
#include "debugger/dzrp/frames.hpp"
#include "debugger/tcp_serving.hpp"

namespace korvale::debugger::dzrp {
namespace {

using asio::awaitable;
using asio::use_awaitable;

constexpr std::string_view kTarget = "debugger::dzrp";
constexpr size_t kReadChunk = 8192;

// The reader waits on reader_wake while the frame reader is full.
struct Connection : ServedSocket {
    explicit Connection(tcp::socket s) : ServedSocket(std::move(s)) {}
    DzrpFrameReader frames;
    std::vector<uint8_t> unfed;  // read from the socket, not yet taken by the frame reader
    size_t unfed_at = 0;
};

// Reads while the frame reader takes bytes. Once it holds its few frames, nothing more
// is read, so what a client sends ahead waits in the socket and then in the client.
awaitable<void> read_frames(std::shared_ptr<Connection> c) {
    std::vector<uint8_t> chunk(kReadChunk);
    while (!c->ended) {
        if (c->stopping) {
            co_await discard_until_end(*c, chunk);
            continue;
        }
        if (c->unfed_at < c->unfed.size()) {
            c->unfed_at += c->frames.feed(std::span(c->unfed).subspan(c->unfed_at));
            c->wake->notify_here();
            if (c->unfed_at < c->unfed.size()) co_await c->reader_wake->wait();
            continue;
        }
        if (c->frames.closed()) {  // a length over the cap: the connection ends
            c->wake->notify_here();
            co_await c->reader_wake->wait();
            continue;
        }
        asio::error_code ec;
        const size_t n = co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(use_awaitable, ec));
        c->unfed.assign(chunk.begin(), chunk.begin() + ptrdiff_t(n));
        c->unfed_at = 0;
        if (ec) {
            c->ended = true;
            c->wake->notify_here();
        }
    }
}

struct Server {
    DzrpRequestSender requests;
    DzrpNotificationSender notifications;
    ServerRuntime::Poster post;
    bool connected = false;
};

// Writes the notifications published since the last look; false when a write failed.
awaitable<bool> write_notifications(tcp::socket& socket, std::optional<base::BroadcastReceiver<DzrpNotification>>& in) {
    while (in) {
        base::BroadcastItem<DzrpNotification> item = in->try_recv();
        if (std::holds_alternative<base::BroadcastEmpty>(item)) break;
        if (std::holds_alternative<base::BroadcastClosed>(item)) {
            in.reset();  // frames are still served
            break;
        }
        if (const auto* notice = std::get_if<DzrpNotification>(&item))
            if (!co_await write_all(socket, notification_frame(*notice))) co_return false;
        // Lagged: the lost ones are skipped.
    }
    co_return true;
}

awaitable<void> dzrp_connection(std::shared_ptr<Connection> c, Server& server) {
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    const std::function<void()> wake = Signal::notifier(server.post, c->wake);

    // Only what is published from now on reaches this client.
    std::optional<base::BroadcastReceiver<DzrpNotification>> notices(server.notifications.subscribe());
    notices->set_waker(wake);
    asio::co_spawn(ex, read_frames(c), asio::detached);

    for (;;) {
        // A notification goes out whole, and never while a reply is awaited.
        if (!co_await write_notifications(c->socket, notices)) break;
        std::optional<DzrpFrame> frame = c->frames.take();
        if (!frame) {
            if (c->ended || c->frames.closed()) break;
            co_await c->wake->wait();
            continue;
        }
        c->reader_wake->notify_here();
        const uint8_t seq = frame->seq, command = frame->command;
        DzrpStep step = handle_frame(std::move(*frame));
        DzrpOutput out;
        if (!step.awaits_answer) {
            if (step.request) (void)server.requests.try_send(QueuedDzrpRequest{std::move(*step.request), {}});
            out = std::move(step.now);
        } else {
            auto answer = std::make_shared<AnswerSlot<DzrpAnswer>>();
            // A closed queue drops the request, and with it the reply: no answer.
            (void)server.requests.try_send(QueuedDzrpRequest{std::move(*step.request), reply_into(answer, wake)});
            out = answer_frame(seq, command, co_await await_answer(*answer, *c->wake));
        }
        if (!co_await write_all(c->socket, out.bytes)) break;
        if (out.end) break;
    }

    notices.reset();
    co_await linger_and_close(*c);
}

void log_failure(std::exception_ptr e) { log_internal_failure(kTarget, "dzrp", e); }

void serve_client(tcp::socket socket, const std::shared_ptr<Server>& server) {
    const asio::any_io_executor ex = socket.get_executor();
    server->connected = true;
    asio::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) logging::warn(kTarget, "dzrp: could not disable Nagle (stepping will be slow): {}", ec.message());
    logging::info(kTarget, "dzrp: client connected from {}", peer_text(socket));
    auto c = std::make_shared<Connection>(std::move(socket));
    asio::co_spawn(ex, dzrp_connection(c, *server), [server](std::exception_ptr e) {
        log_failure(e);
        logging::info(kTarget, "dzrp: client disconnected");
        server->connected = false;
        // So that the emulation side can give back the control this client held.
        (void)server->requests.try_send(QueuedDzrpRequest{Close{}, {}});
    });
}

void close_at_once(tcp::socket socket) {
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

// A second client is closed with nothing written to it.
void refuse(tcp::socket socket) {
    logging::info(kTarget, "dzrp: refused {} — a client is already connected", peer_text(socket));
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}  // namespace

std::expected<uint16_t, ListenError> start_dzrp_server(ServerRuntime& runtime, const std::string& address,
                                                       uint16_t port, DzrpRequestSender requests,
                                                       const DzrpNotificationSender& notifications,
                                                       bool owner_only) {
    auto listening = listen_on(runtime.context(), address, port);
    if (!listening) return std::unexpected(listening.error());
    tcp::acceptor acceptor = std::move(*listening);
    asio::error_code ec;
    const uint16_t bound = acceptor.local_endpoint(ec).port();
    auto server = std::make_shared<Server>(Server{std::move(requests), notifications, runtime.poster(), false});
    asio::co_spawn(runtime.context(),
                   accept_clients(
                       std::move(acceptor), kTarget, "dzrp", [server] { return server->connected; },
                       [server](tcp::socket s) { serve_client(std::move(s), server); }, refuse,
                       owner_only ? std::function<void(tcp::socket)>(close_at_once) : std::function<void(tcp::socket)>()),
                   log_failure);
    return bound;
}

}  // namespace korvale::debugger::dzrp
