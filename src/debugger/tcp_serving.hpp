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
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "base/reply.hpp"
#include "debugger/server_runtime.hpp"

namespace korvale::debugger {

using tcp = asio::ip::tcp;

// The peer as "a.b.c.d:port" (an IPv6 address in brackets).
std::string peer_text(const tcp::socket& socket);

// The user owning the socket at `owner`'s end of the TCP connection between `owner`
// and `other`, found in a table in the kernel's form of /proc/net/tcp (or tcp6 for IPv6
// endpoints): none when no row holds that connection. At most `max_rows` rows are read.
std::optional<uint32_t> tcp_socket_uid(std::string_view table, const tcp::endpoint& owner, const tcp::endpoint& other,
                                       size_t max_rows = 1u << 22);
// The user owning the client's end of an accepted connection on this machine, read from
// /proc/net/tcp or /proc/net/tcp6; none when it cannot be told.
std::optional<uint32_t> peer_uid(const tcp::socket& socket);
// The same for a connection between `here`, this end, and `peer`.
std::optional<uint32_t> peer_uid(const tcp::endpoint& here, const tcp::endpoint& peer);

// The owner check of every server the program opens on this machine (the debug servers,
// the ESP bridge): true when the peer's socket belongs to the user running Korvale; else
// the refusal is logged, as a warning naming the uid, at most a line a second for the
// same stranger with the count of the ones held back, and false.
bool peer_is_owner(std::string_view target, std::string_view prefix, std::optional<uint32_t> owner,
                   std::string_view peer);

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

// The socket of a served connection and what its reader and its writer share. Only
// the network thread touches it.
struct ServedSocket {
    explicit ServedSocket(tcp::socket s)
        : socket(std::move(s)),
          wake(std::make_shared<Signal>(socket.get_executor())),
          reader_wake(std::make_shared<Signal>(socket.get_executor())) {}
    tcp::socket socket;
    bool ended = false;  // end of stream, or a read failure
    bool stopping = false;
    std::shared_ptr<Signal> wake;         // the connection waits on this
    std::shared_ptr<Signal> reader_wake;  // the reader, while it has no room for more
};

// The reader's part once the connection is stopping: what the client still sends is
// read and dropped, so that closing with it unread does not reset the connection
// before the client has read the last reply. Ends at the end of the stream or after a
// megabyte.
asio::awaitable<void> discard_until_end(ServedSocket& s, std::span<uint8_t> chunk);
// Ends a connection: shuts sending down, gives the reader a moment to drop what the
// client still sends, then closes.
asio::awaitable<void> linger_and_close(ServedSocket& s);

// Where the one answer to a request lands, on whichever thread gives it.
template <class T>
struct AnswerSlot {
    std::mutex mutex;
    bool arrived = false;
    std::optional<T> answer;  // none: dropped without an answer
};

// A reply sender whose answer, or drop, lands in the slot and then calls `wake`.
template <class T>
base::ReplySender<T> reply_into(const std::shared_ptr<AnswerSlot<T>>& slot, std::function<void()> wake) {
    return base::ReplySender<T>([slot, wake = std::move(wake)](std::optional<T> a) {
        {
            std::lock_guard lock(slot->mutex);
            slot->arrived = true;
            slot->answer = std::move(a);
        }
        wake();
    });
}

// Waits until the slot has its answer (or none) and takes it.
template <class T>
asio::awaitable<std::optional<T>> await_answer(AnswerSlot<T>& slot, Signal& wake) {
    for (;;) {
        {
            std::lock_guard lock(slot.mutex);
            if (slot.arrived) co_return std::move(slot.answer);
        }
        co_await wake.wait();
    }
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::span<const uint8_t> bytes);
asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes);

// Logs, at error level, what ended a connection or a server by an exception.
void log_internal_failure(std::string_view target, std::string_view prefix, std::exception_ptr e);

// Accepts for ever. While `busy` says a client is served, each new socket goes to
// `refuse`, else to `serve`. An accept error is logged (while nobody is served) and
// retried after a short pause, so running out of descriptors does not spin.
//
// With `stranger`, the server is this user's alone: a client whose socket belongs to
// another user of the machine (or whose owner cannot be told) goes there instead, with
// a warning naming its uid, before it can send a byte that is served. On a shared
// machine the debugger would otherwise let any local user act as the one running it.
asio::awaitable<void> accept_clients(tcp::acceptor acceptor, std::string_view target, std::string_view prefix,
                                     std::function<bool()> busy, std::function<void(tcp::socket)> serve,
                                     std::function<void(tcp::socket)> refuse,
                                     std::function<void(tcp::socket)> stranger = {});

}  // namespace korvale::debugger
