// What the debug servers share of their sockets: binding a listener, the accept loop
// that serves one client at a time and turns the others away, a wake-up that other
// threads can pull, whole writes, and the peer's address for the log. Everything here
// runs on the servers' network thread unless a comment says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "debugger/server_runtime.hpp"

namespace korvale::debugger {

using tcp = asio::ip::tcp;

// The peer as "a.b.c.d:port" (an IPv6 address in brackets).
std::string peer_text(const tcp::socket& socket);

// Binds and listens on address:port (port 0 lets the system choose).
std::expected<tcp::acceptor, ListenError> listen_on(asio::io_context& context, const std::string& address,
                                                    uint16_t port);

// Something a connection waits for: bytes read, an event broadcast, an answer given.
// Other threads set their state first and then notify, so the connection, which looks
// at every state before it waits, never sleeps through a change.
class Signal {
public:
    explicit Signal(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}

    asio::awaitable<void> wait() {
        asio::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    asio::awaitable<void> wait_until(asio::steady_timer::time_point deadline) {
        timer_.expires_at(deadline);
        co_await wait();
        timer_.expires_at(asio::steady_timer::time_point::max());
    }
    // On the network thread.
    void notify_here() { timer_.cancel(); }

    // A notify for any thread; safe after the connection and the runtime have gone.
    static std::function<void()> notifier(const ServerRuntime::Poster& post, const std::shared_ptr<Signal>& signal);

private:
    asio::steady_timer timer_;
    std::atomic<bool> posted_{false};
};

asio::awaitable<bool> write_all(tcp::socket& socket, std::span<const uint8_t> bytes);
asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes);

// Logs, at error level, what ended a connection or a server by an exception.
void log_internal_failure(std::string_view target, std::string_view prefix, std::exception_ptr e);

// Accepts for ever. While `busy` says a client is served, each new socket goes to
// `refuse`, else to `serve`. An accept error is logged (while nobody is served) and
// retried after a short pause, so running out of descriptors does not spin.
asio::awaitable<void> accept_clients(tcp::acceptor acceptor, std::string_view target, std::string_view prefix,
                                     std::function<bool()> busy, std::function<void(tcp::socket)> serve,
                                     std::function<void(tcp::socket)> refuse);

}  // namespace korvale::debugger
