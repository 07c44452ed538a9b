/*
 * Binds the listener, admits or turns away clients, sends whole buffers and ends connections for
 * the debug servers. A new socket runs through accept_clients: its two endpoints are looked up in
 * the kernel's socket tables, the uid found there is compared with this process's, and only then
 * does the busy check choose between serving and refusing. A connection ends as a pair of
 * coroutines sharing one ServedSocket: linger_and_close sets stopping and waits, while
 * discard_until_end drains the socket and sets ended. Each sets its flag before it wakes the
 * other.
 */
#include "debugger/tcp_serving.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>

#include "base/log.hpp"
#include "base/repeated_reports.hpp"

namespace korvale::debugger {

// The error code overload keeps a client that has already disconnected from throwing here; it is
// named by a phrase instead. Brackets part an IPv6 address's own colons from the one before the
// port.
std::string peer_text(const tcp::socket& socket) {
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "an unknown peer";
    const asio::ip::address a = peer.address();
    return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), peer.port()) : fmt::format("{}:{}", a.to_string(), peer.port());
}

namespace {

// An endpoint as the kernel's socket tables write it: the address as 32-bit words in
// the host's byte order, each as eight upper-case hex digits, a colon, the port as four.
std::string table_endpoint(const tcp::endpoint& e) {
    std::string out;
    const auto words = [&out](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; i += 4) {
            uint32_t w;
            std::memcpy(&w, bytes + i, 4);
            out += fmt::format("{:08X}", w);
        }
    };
    if (e.address().is_v4()) {
        const auto b = e.address().to_v4().to_bytes();
        words(b.data(), b.size());
    } else {
        const auto b = e.address().to_v6().to_bytes();
        words(b.data(), b.size());
    }
    // The port is printed by value, without the swap the address words show: 8080 becomes :1F90.
    out += fmt::format(":{:04X}", e.port());
    return out;
}

}  // namespace

// Compares text with text: both endpoints are put in the table's spelling once, then each row is
// split at spaces. A heading row needs no special case, since its second and third fields are not
// these endpoints, but it does count towards max_rows.
std::optional<uint32_t> tcp_socket_uid(std::string_view table, const tcp::endpoint& owner, const tcp::endpoint& other,
                                       size_t max_rows) {
    const std::string local = table_endpoint(owner), remote = table_endpoint(other);
    size_t rows = 0;
    while (!table.empty() && rows++ < max_rows) {
        const size_t end = table.find('\n');
        const std::string_view row = table.substr(0, end);
        // A last row without a newline leaves the table empty, which ends the loop after that row.
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
        // "sl: local remote st tx:rx tr:when retrnsmt uid ..."
        std::array<std::string_view, 8> field;
        size_t found = 0, at = 0;
        while (found < field.size()) {
            at = row.find_first_not_of(' ', at);
            if (at == std::string_view::npos) break;
            // find gives npos for a field that runs to the end of the row; the minimum turns that
            // into the row's length.
            const size_t stop = std::min(row.find(' ', at), row.size());
            field[found++] = row.substr(at, stop - at);
            at = stop;
        }
        // Eight fields are needed because the uid is the eighth, field[7]; a shorter row is passed
        // over.
        if (found < field.size() || field[1] != local || field[2] != remote) continue;
        uint64_t uid = 0;
        for (const char c : field[7]) {
            // The connection's row has been found by now, so an unreadable uid ends the search
            // with none instead of trying further rows.
            if (c < '0' || c > '9') return std::nullopt;
            uid = uid * 10 + uint64_t(c - '0');
            // Checked after each digit, so uid is at most UINT32_MAX before the next
            // multiplication by ten and the 64-bit sum cannot overflow.
            if (uid > UINT32_MAX) return std::nullopt;
        }
        return uint32_t(uid);
    }
    return std::nullopt;
}

std::optional<uint32_t> peer_uid(const tcp::socket& socket) {
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    const tcp::endpoint here = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    return peer_uid(here, peer);
}

// The client's own row has the client's address in the local column, so peer is passed as the
// owner and here as the other end. Swapped, the search would find this server's row and report its
// own uid. A client on another machine has no row here, which gives none.
std::optional<uint32_t> peer_uid(const tcp::endpoint& here, const tcp::endpoint& peer) {
    const auto search = [](const char* table, const tcp::endpoint& owner, const tcp::endpoint& other) {
        // A table of a busy machine runs to megabytes; it is read a line at a time.
        std::ifstream in(table);
        std::string line;
        // Each line is handed over as a table of one row. A table that cannot be opened fails the
        // first getline and ends in none.
        for (size_t rows = 0; rows < (1u << 22) && std::getline(in, line); ++rows)
            if (const auto uid = tcp_socket_uid(line, owner, other, 1)) return uid;
        // Spelled out because both returns of the lambda must deduce the same type; nullopt would
        // not.
        return std::optional<uint32_t>();
    };
    if (peer.address().is_v4()) return search("/proc/net/tcp", peer, here);
    // A client of a dual-stack listener may hold a plain IPv4 socket.
    const asio::ip::address_v6 v6 = peer.address().to_v6();
    if (v6.is_v4_mapped() && here.address().to_v6().is_v4_mapped())
        if (const auto uid = search("/proc/net/tcp",
                                    tcp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, v6), peer.port()),
                                    tcp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped,
                                                                            here.address().to_v6()),
                                                  here.port())))
            return uid;
    return search("/proc/net/tcp6", peer, here);
}

std::expected<tcp::acceptor, ListenError> listen_on(asio::io_context& context, const std::string& address,
                                                    uint16_t port) {
    asio::error_code ec;
    // Takes a numeric address only; a host name is not resolved and comes back as an error.
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) return std::unexpected(ListenError{false, ec.message()});
    tcp::acceptor acceptor(context);
    const tcp::endpoint at(ip, port);
    // Each step runs only if the one before left ec clear, so ec holds the first failure when it
    // is tested below.
    if (acceptor.open(at.protocol(), ec); !ec)
        if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); !ec)
            if (acceptor.bind(at, ec); !ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ListenError{ec == asio::error::address_in_use, ec.message()});
    return acceptor;
}

std::function<void()> Signal::notifier(const ServerRuntime::Poster& post, const std::shared_ptr<Signal>& signal) {
    return [post, weak = std::weak_ptr<Signal>(signal)] {
        const std::shared_ptr<Signal> s = weak.lock();
        // Calls made before the network thread gets to the posted work fold into one post. The
        // weak pointer lets a notifier outlive its Signal and then do nothing.
        if (!s || s->posted_.exchange(true)) return;
        post([weak] {
            if (const std::shared_ptr<Signal> s = weak.lock()) {
                // Cleared before the cancel, so a notify that comes from now on posts a wake-up of
                // its own.
                s->posted_ = false;
                s->timer_.cancel();
            }
        });
    };
}

// The bytes are not copied, so the caller must keep them alive until this completes. An empty span
// counts as written.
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

// Chunk is scratch space, overwritten by each read. It must not be empty: a read into no space
// completes with zero bytes and no error, so the loop would not advance.
asio::awaitable<void> discard_until_end(ServedSocket& s, std::span<uint8_t> chunk) {
    size_t discarded = 0;
    while (!s.ended) {
        asio::error_code ec;
        discarded += co_await s.socket.async_read_some(asio::buffer(chunk.data(), chunk.size()),
                                                       asio::redirect_error(asio::use_awaitable, ec));
        // The end of the stream arrives as an error code too. The limit is tested after a read, so
        // the total can pass it by part of a chunk.
        if (ec || discarded > kMaxDiscard) {
            s.ended = true;
            s.wake->notify_here();
        }
    }
}

// Stopping is set before the reader is woken, so the reader sees it when it resumes. Shutting down
// sending lets the client read to the end of the stream and close its side, which normally ends
// the wait early.
asio::awaitable<void> linger_and_close(ServedSocket& s) {
    s.stopping = true;
    asio::error_code ignored;
    s.socket.shutdown(tcp::socket::shutdown_send, ignored);
    s.reader_wake->notify_here();
    const auto deadline = std::chrono::steady_clock::now() + kLinger;
    while (!s.ended && std::chrono::steady_clock::now() < deadline) co_await s.wake->wait_until(deadline);
    // If the deadline passed first, this makes the reader's pending read fail, which ends its
    // loop; s must still exist then.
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

bool peer_is_owner(std::string_view target, std::string_view prefix, std::optional<uint32_t> owner,
                   std::string_view peer) {
    const uint32_t me = ::geteuid();
    // An owner that could not be told compares unequal to any uid, so it falls through to the
    // refusal.
    if (owner == me) return true;
    const std::string report =
        owner ? fmt::format("{}: refused {} — its socket belongs to uid {}, not to uid {} running Korvale", prefix, peer,
                            *owner, me)
              : fmt::format("{}: refused {} — the owner of its socket cannot be told", prefix, peer);
    // A stranger that knocks in a loop would otherwise write the log full: the same
    // refusal is logged at once, then a line a second with the count.
    static std::mutex mutex;
    static base::RepeatedReports gate;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex);
        // Keyed by uid, not by the peer's text: a client gets a new port with each connection, so
        // its refusals would otherwise all look different and none would be held back.
        const std::string key = fmt::format("{}/{}", prefix, owner ? fmt::format("{}", *owner) : std::string("?"));
        lines = gate.pass(key, report, base::RepeatedReports::Clock::now());
    }
    // Logged after the lock is released, from lines collected under it.
    for (const std::string& line : lines) logging::warn(target, "{}", line);
    return false;
}

// The handlers are called inline and take over the socket, so the next accept waits until they
// return. Target and prefix are views, and their text must outlive this coroutine.
asio::awaitable<void> accept_clients(tcp::acceptor acceptor, std::string_view target, std::string_view prefix,
                                     std::function<bool()> busy, std::function<void(tcp::socket)> serve,
                                     std::function<void(tcp::socket)> refuse,
                                     std::function<void(tcp::socket)> stranger) {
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
        // Without a stranger handler the socket tables are not read at all. The check comes before
        // busy, so another user's client goes to stranger even while somebody is being served.
        if (stranger && !peer_is_owner(target, prefix, peer_uid(socket), peer_text(socket))) {
            stranger(std::move(socket));
            continue;
        }
        if (busy()) refuse(std::move(socket));
        else serve(std::move(socket));
    }
}

}  // namespace korvale::debugger
