/*
 * Serves one debug client at a time with coroutines that share the single network thread, so they
 * need no locks among themselves. For each client read_lines fills a buffer of pending bytes, and
 * hdp_connection takes lines from it, queues them for the emulation thread, waits for the answer
 * and writes it framed. The two coroutines wake each other through the connection's signals, while
 * the emulation thread wakes them through the runtime's poster. Events are written at the top of
 * each pass of the connection loop, so they fall between replies and never inside one.
 */
#include "debugger/hdp/server.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include <asio.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "debugger/tcp_serving.hpp"

namespace korvale::debugger::hdp {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "debugger::hdp";
constexpr size_t kReadChunk = 8192;

// The reader waits on reader_wake while a whole line waits to be taken.
struct Connection : ServedSocket {
    explicit Connection(tcp::socket s) : ServedSocket(std::move(s)) {}
    std::string pending;  // bytes read and not yet taken as lines
};

// An overlong stretch without a line end counts as ready too, so that the reader stops and
// hdp_connection can reject it. As a read starts only when this is false, pending holds at most
// 131,072 + 8,192 = 139,264 bytes.
bool line_ready(const Connection& c) {
    return c.pending.find('\n') != std::string::npos || c.pending.size() > kMaxLineBytes;
}

// Reads in chunks, and stops reading while a whole line waits to be taken, so that
// lines a client sends ahead wait in the socket.
awaitable<void> read_lines(std::shared_ptr<Connection> c) {
    std::vector<uint8_t> chunk(kReadChunk);
    while (!c->ended) {
        if (c->stopping) {
            co_await discard_until_end(*c, chunk);
            continue;
        }
        if (line_ready(*c)) {
            // hdp_connection signals this after it takes a line; the loop then checks again, since
            // pending may hold further lines.
            co_await c->reader_wake->wait();
            continue;
        }
        asio::error_code ec;
        const size_t n = co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(use_awaitable, ec));
        c->pending.append(reinterpret_cast<const char*>(chunk.data()), n);
        if (ec) c->ended = true;
        // Comes after both the append and the ended flag, so that the connection sees the last
        // bytes together with the end of the stream.
        c->wake->notify_here();
        if (ec) co_return;
    }
}

// State shared by the accept loop and the served connection. Once serving has begun it is touched
// only on the network thread, so connected is a plain bool.
struct Server {
    HdpRequestSender requests;
    DebugEventSender stop_events;
    DebugEventSender script_output;
    ServerRuntime::Poster post;
    bool connected = false;
};

// No receiver means not subscribed, or that the channel has closed; write_events then writes
// nothing and reports success.
struct EventSource {
    std::optional<DebugEventReceiver> receiver;
};

// Writes what the event channels hold; false when a write failed.
awaitable<bool> write_events(Connection& c, EventSource& source, bool json_mode, uint64_t& sequence) {
    // The bound on items per call keeps a steady stream of events from holding back the client's
    // request lines.
    for (int guard = 0; source.receiver && guard < 1024; ++guard) {
        DebugEventItem item = source.receiver->try_recv();
        if (std::holds_alternative<base::BroadcastEmpty>(item)) break;
        if (std::holds_alternative<base::BroadcastClosed>(item)) {
            source.receiver.reset();
            break;
        }
        // An item without text is used up all the same, and the loop goes on to the next.
        if (const std::optional<std::string> text = hdp_event_text(item, json_mode, sequence)) {
            if (!co_await write_all(c.socket, *text)) co_return false;
            if (!co_await write_all(c.socket, "\n\n")) co_return false;
        }
    }
    co_return true;
}

awaitable<void> hdp_connection(std::shared_ptr<Connection> c, Server& server) {
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    // Events and answers come from the emulation thread, so their wake-up is posted to the network
    // thread instead of touching the signal directly.
    const std::function<void()> wake = Signal::notifier(server.post, c->wake);

    // Subscribed before the banner is written, so that a stop during the greeting is not missed.
    EventSource stops{server.stop_events.subscribe()};
    stops.receiver->set_waker(wake);
    EventSource scripts;
    bool json_mode = false;
    uint64_t sequence = 0;

    // The reader holds its own shared pointer, so the connection lives until both coroutines are
    // done with it.
    asio::co_spawn(ex, read_lines(c), asio::detached);
    (void)co_await write_all(c->socket, kBanner);  // a dead peer shows at the next read or write

    for (;;) {
        if (!co_await write_events(*c, stops, json_mode, sequence)) break;
        if (!co_await write_events(*c, scripts, json_mode, sequence)) break;

        const size_t end = c->pending.find('\n');
        if (end == std::string::npos && c->pending.size() > kMaxLineBytes) {
            (void)co_await write_all(c->socket, kLineTooLong);
            break;
        }
        // The wake may mean new bytes, the end of the stream or an event, so the whole pass starts
        // over.
        if (end == std::string::npos && !c->ended) {
            co_await c->wake->wait();
            continue;
        }
        if (end == std::string::npos && c->pending.empty()) break;  // the stream has ended

        // A whole line, or the bytes after the last line end at the end of the stream.
        std::string raw = end == std::string::npos ? std::move(c->pending) : c->pending.substr(0, end);
        // In the last-line case pending was moved from and its contents are unspecified, so it is
        // erased to whatever size it has. Otherwise the line goes together with its line end.
        c->pending.erase(0, end == std::string::npos ? c->pending.size() : end + 1);
        c->reader_wake->notify_here();
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // The earlier check misses a long line whose end arrives in the same read. With 131,072
        // bytes pending, a read of 100 bytes ending in a line end gives a line of 131,171 bytes,
        // which is refused here.
        if (raw.size() > kMaxLineBytes) {
            (void)co_await write_all(c->socket, kLineTooLong);
            break;
        }
        // Ends the connection without a message.
        if (!text::is_valid_utf8(raw)) break;
        const std::string_view line = text::trim(raw);
        // A blank line gets no reply. Skipping it keeps the promise that a request line is never
        // empty, which line.front() below relies on.
        if (line.empty()) continue;

        if (line.front() == '{') {
            // Never set back: from the first JSON request on, stop reports to this client are JSON
            // as well, even if it sends text lines later.
            json_mode = true;
            // Before the request is queued, so that script output it causes arrives.
            if (!scripts.receiver) {
                scripts.receiver.emplace(server.script_output.subscribe());
                scripts.receiver->set_waker(wake);
            }
        }
        auto answer = std::make_shared<AnswerSlot<HdpAnswer>>();
        // A request that could not be queued will get no answer, so the connection ends rather
        // than leave the client waiting.
        if (server.requests.try_send(HdpRequest{HdpRequestKind::Line, std::string(line), reply_into(answer, wake)}) !=
            base::SendResult::Sent)
            break;
        // Nothing else is served until the answer is back.
        const std::optional<HdpAnswer> got = co_await await_answer(*answer, *c->wake);
        // The emulation side dropped the reply without answering.
        if (!got) break;
        if (got->close) {
            (void)co_await write_all(c->socket, kBye);
            break;
        }
        const std::string framed = frame_hdp_reply(got->text);
        // Splits the text from the line ends that close it: "ok" is framed to four bytes, of which
        // the first two are the body.
        const size_t body = framed.size() - (framed.ends_with("\n\n") ? 2 : 1);
        if (!co_await write_all(c->socket, std::string_view(framed).substr(0, body))) break;
        if (!co_await write_all(c->socket, std::string_view(framed).substr(body))) break;
    }

    // The connection stops listening for events before it lingers, as nothing more will be written
    // from them.
    scripts.receiver.reset();
    stops.receiver.reset();
    c->pending.clear();
    co_await linger_and_close(*c);
}

// Takes the socket by value because the coroutine outlives its caller. The text is only a view and
// must outlive the coroutine too, as a constant does.
awaitable<void> turn_away(tcp::socket socket, std::string_view text) {
    (void)co_await write_all(socket, text);
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

awaitable<void> refuse(tcp::socket socket) {
    logging::info(kTarget, "hdp: refused {} — a client is already connected", peer_text(socket));
    (void)co_await write_all(socket, kBusy);
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

void log_failure(std::exception_ptr e) { log_internal_failure(kTarget, "hdp", e); }

void serve_client(tcp::socket socket, const std::shared_ptr<Server>& server) {
    const asio::any_io_executor ex = socket.get_executor();
    // Set before the coroutine is spawned, so that the next client accepted already finds the
    // place taken.
    server->connected = true;
    asio::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) logging::warn(kTarget, "hdp: could not disable Nagle: {}", ec.message());
    logging::info(kTarget, "hdp: client connected from {}", peer_text(socket));
    auto c = std::make_shared<Connection>(std::move(socket));
    // This handler runs whether the connection returned or threw, so the place is freed either
    // way. Its copy of the server pointer keeps alive the Server that hdp_connection holds by
    // reference.
    asio::co_spawn(ex, hdp_connection(c, *server), [server](std::exception_ptr e) {
        log_failure(e);
        logging::info(kTarget, "hdp: client disconnected");
        // The place is freed and the notice queued in one handler, so no line of a next client can
        // be queued ahead of the notice.
        server->connected = false;
        // Nobody waits for this answer.
        (void)server->requests.try_send(HdpRequest{HdpRequestKind::Disconnected, {}, HdpReplySender{}});
    });
}

}  // namespace

std::string frame_hdp_reply(std::string_view reply) {
    std::string out;
    out.reserve(reply.size() + 2);
    for (size_t i = 0; i < reply.size(); ++i) {
        // A line end at the very start, or right after another, closes an empty line. "a", two
        // line ends and "b" becomes "a", a line end, a space, a line end and "b", followed by the
        // closing two.
        if (reply[i] == '\n' && (i == 0 || reply[i - 1] == '\n')) out += ' ';
        out += reply[i];
    }
    out += out.ends_with('\n') ? "\n" : "\n\n";
    return out;
}

std::expected<uint16_t, ListenError> start_hdp_server(ServerRuntime& runtime, const std::string& address,
                                                      uint16_t port, HdpRequestSender requests,
                                                      const DebugEventSender& stop_events,
                                                      const DebugEventSender& script_output, bool owner_only) {
    auto listening = listen_on(runtime.context(), address, port);
    if (!listening) return std::unexpected(listening.error());
    tcp::acceptor acceptor = std::move(*listening);
    asio::error_code ec;
    // Read before the acceptor is moved into the accept loop; with port 0 this is the port the
    // system chose.
    const uint16_t bound = acceptor.local_endpoint(ec).port();
    auto server = std::make_shared<Server>(
        Server{std::move(requests), stop_events, script_output, runtime.poster(), false});
    const asio::any_io_executor ex = acceptor.get_executor();
    // The callbacks share ownership of the server state, which therefore outlives this call.
    // Without owner_only the last callback is empty.
    asio::co_spawn(
        runtime.context(),
        accept_clients(
            std::move(acceptor), kTarget, "hdp", [server] { return server->connected; },
            [server](tcp::socket s) { serve_client(std::move(s), server); },
            [ex](tcp::socket s) { asio::co_spawn(ex, refuse(std::move(s)), asio::detached); },
            owner_only ? std::function<void(tcp::socket)>([ex](tcp::socket s) {
                asio::co_spawn(ex, turn_away(std::move(s), kOtherUser), asio::detached);
            })
                       : std::function<void(tcp::socket)>()),
        log_failure);
    return bound;
}

}  // namespace korvale::debugger::hdp
