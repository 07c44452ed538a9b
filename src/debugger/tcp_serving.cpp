#include "debugger/tcp_serving.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/log.hpp"

namespace korvale::debugger {

std::string peer_text(const tcp::socket& socket) {
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "an unknown peer";
    const asio::ip::address a = peer.address();
    return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), peer.port()) : fmt::format("{}:{}", a.to_string(), peer.port());
}

std::expected<tcp::acceptor, ListenError> listen_on(asio::io_context& context, const std::string& address,
                                                    uint16_t port) {
    asio::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) return std::unexpected(ListenError{false, ec.message()});
    tcp::acceptor acceptor(context);
    const tcp::endpoint at(ip, port);
    if (acceptor.open(at.protocol(), ec); !ec)
        if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); !ec)
            if (acceptor.bind(at, ec); !ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ListenError{ec == asio::error::address_in_use, ec.message()});
    return acceptor;
}

std::function<void()> Signal::notifier(const ServerRuntime::Poster& post, const std::shared_ptr<Signal>& signal) {
    return [post, weak = std::weak_ptr<Signal>(signal)] {
        const std::shared_ptr<Signal> s = weak.lock();
        if (!s || s->posted_.exchange(true)) return;
        post([weak] {
            if (const std::shared_ptr<Signal> s = weak.lock()) {
                s->posted_ = false;
                s->timer_.cancel();
            }
        });
    };
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::span<const uint8_t> bytes) {
    asio::error_code ec;
    const size_t n = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                                asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && n == bytes.size();
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
    co_return co_await write_all(socket,
                                 std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

namespace {
constexpr auto kLinger = std::chrono::milliseconds(250);
constexpr size_t kMaxDiscard = 1024 * 1024;
}  // namespace

asio::awaitable<void> discard_until_end(ServedSocket& s, std::span<uint8_t> chunk) {
    size_t discarded = 0;
    while (!s.ended) {
        asio::error_code ec;
        discarded += co_await s.socket.async_read_some(asio::buffer(chunk.data(), chunk.size()),
                                                       asio::redirect_error(asio::use_awaitable, ec));
        if (ec || discarded > kMaxDiscard) {
            s.ended = true;
            s.wake->notify_here();
        }
    }
}

asio::awaitable<void> linger_and_close(ServedSocket& s) {
    s.stopping = true;
    asio::error_code ignored;
    s.socket.shutdown(tcp::socket::shutdown_send, ignored);
    s.reader_wake->notify_here();
    const auto deadline = std::chrono::steady_clock::now() + kLinger;
    while (!s.ended && std::chrono::steady_clock::now() < deadline) co_await s.wake->wait_until(deadline);
    s.socket.close(ignored);
}

void log_internal_failure(std::string_view target, std::string_view prefix, std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        logging::error(target, "{}: connection ended by an internal error: {}", prefix, x.what());
    }
}

asio::awaitable<void> accept_clients(tcp::acceptor acceptor, std::string_view target, std::string_view prefix,
                                     std::function<bool()> busy, std::function<void(tcp::socket)> serve,
                                     std::function<void(tcp::socket)> refuse) {
    using namespace std::chrono_literals;
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    asio::steady_timer backoff(ex);
    for (;;) {
        asio::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!busy()) logging::warn(target, "{}: accept error: {}", prefix, ec.message());
            backoff.expires_after(50ms);
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (busy()) refuse(std::move(socket));
        else serve(std::move(socket));
    }
}

}  // namespace korvale::debugger
