/*
 * Runs the emulated module's connections, each on a detached thread of its own. The function made
 * by `esp_worker_starter` reserves a place in a shared count, creates the two channel ends and
 * starts `esp_socket_worker`, which resolves the host, puts the resulting address to the policy,
 * connects, and then alternates between the guest's inbox and the socket. Progress goes back as
 * events: a failure or `Connected` first, then `Data`, and `Closed` when the socket ends. The
 * place is given back when the thread's closure is destroyed.
 */
#include "frontend/esp_worker.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/log.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::esp_at";
constexpr size_t kReceiveBuffer = 2048;
constexpr size_t kLargestWrite = 0x7FFF'FFFF;
// Used for the wait for room as well as for the receive, so on a quiet TCP connection the inbox is
// looked at about every 10 ms, or 20 ms when both waits run long.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(10);
constexpr uint16_t kDzrpPort = 11000;

class SystemResolver final : public EspResolver {
public:
    std::optional<EspAddress> resolve(const std::string& host, uint16_t port, bool udp) override {
        // An empty name would ask getaddrinfo for the loopback address.
        if (host.empty()) return std::nullopt;
        addrinfo hints{};
        // Either IP version will do; the socket is later made for the family that comes back.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
        // Only the first result is used. It is copied because `ai_addr` belongs to the list freed
        // below.
        EspAddress a;
        a.length = std::min<socklen_t>(found->ai_addrlen, sizeof a.storage);
        std::memcpy(&a.storage, found->ai_addr, a.length);
        ::freeaddrinfo(found);
        return a;
    }
};

// Owns a descriptor. A negative value is accepted and not closed, so the result of a failed socket
// call can be stored first and tested afterwards.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string os_text(int err) { return std::strerror(err); }

// Connects a stream socket, waiting at most `timeout`; the error text on failure.
std::optional<std::string> connect_within(int fd, const EspAddress& to, std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return os_text(errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) < 0) {
        // A non-blocking connect normally reports EINPROGRESS and completes later; any other error
        // is final.
        if (errno != EINPROGRESS) return os_text(errno);
        pollfd p{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Worked out again on each pass, so a signal does not restart the wait: interrupted
            // after 3000 of 8000 ms, the next poll gets 5000.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string("connection timed out");
            const int r = ::poll(&p, 1, int(left.count()));
            if (r > 0) break;
            if (r < 0 && errno != EINTR) return os_text(errno);
        }
        int err = 0;
        socklen_t len = sizeof err;
        // The socket also becomes ready when the connect has failed, so readiness alone proves
        // nothing; SO_ERROR tells the two apart.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return os_text(errno);
        if (err != 0) return os_text(err);
    }
    // Blocking mode comes back because the send and receive time-outs set later have no effect on
    // a non-blocking socket. The failure paths skip this, as the caller then closes the socket.
    if (::fcntl(fd, F_SETFL, flags) < 0) return os_text(errno);
    return std::nullopt;
}

bool set_timeout(int fd, int option, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = time_t(t.count() / 1000);
    // 8000 ms becomes 8 s and 0 µs, 10 ms becomes 0 s and 10000 µs. A total of zero would mean no
    // time-out at all.
    tv.tv_usec = suseconds_t(t.count() % 1000 * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool write_all(int fd, const std::vector<uint8_t>& data, bool udp) {
    // One message is one datagram, so there is no loop: sending a remainder would make a second
    // datagram.
    if (udp) {
        const size_t n = std::min(data.size(), kLargestWrite);
        return ::send(fd, data.data(), n, MSG_NOSIGNAL) >= 0;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, std::min(data.size() - done, kLargestWrite), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // also a peer that took nothing within the send time-out
        done += size_t(n);
    }
    return true;
}

// Counts a worker as live for as long as its thread (or the attempt to start it) holds this.
struct LiveGuard {
    std::shared_ptr<std::atomic<unsigned>> live;
    explicit LiveGuard(std::shared_ptr<std::atomic<unsigned>> l) : live(std::move(l)) {}
    // Moving leaves the source's pointer null, so its destructor subtracts nothing and a worker is
    // counted down once, however often the guard moves.
    LiveGuard(LiveGuard&&) noexcept = default;
    LiveGuard(const LiveGuard&) = delete;
    ~LiveGuard() {
        if (live) live->fetch_sub(1);
    }
};

void esp_socket_worker(const std::string& host, uint16_t port, bool udp, EspWorkerEnds ends,
                       const EspWorkerOptions& options) {
    const std::string target = fmt::format("{}:{}", host, port);
    const std::optional<EspAddress> address = options.resolver->resolve(host, port, udp);
    if (!address) {
        logging::info(kTarget, "esp: {} did not resolve", target);
        (void)ends.events.try_send({EspSocketEventKind::DnsFail, {}});
        return;
    }
    const std::string shown = address->to_string();
    auto fail = [&](const std::string& why) {
        logging::info(kTarget, "esp: connect {} -> {}: {}", target, shown, why);
        (void)ends.events.try_send({EspSocketEventKind::ConnectFail, {}});
    };
    if (auto why = options.policy.refusal(*address)) return fail(*why);

    const int family = address->storage.ss_family;
    Fd sock(::socket(family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return fail(os_text(errno));
    if (udp) {
        // Any local port; connecting only fixes the peer.
        sockaddr_storage local{};
        socklen_t local_len = 0;
        if (family == AF_INET6) {
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&local);
            a6->sin6_family = AF_INET6;
            a6->sin6_addr = in6addr_any;
            local_len = sizeof(sockaddr_in6);
        } else {
            auto* a4 = reinterpret_cast<sockaddr_in*>(&local);
            a4->sin_family = AF_INET;
            a4->sin_addr.s_addr = htonl(INADDR_ANY);
            local_len = sizeof(sockaddr_in);
        }
        if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&local), local_len) < 0) return fail(os_text(errno));
        // With the peer fixed, plain send and recv work as they do for TCP, and datagrams from
        // other senders are not delivered.
        if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length) < 0)
            return fail(os_text(errno));
    } else if (auto why = connect_within(sock.fd, *address, options.connect_timeout)) {
        return fail(*why);
    }
    logging::info(kTarget, "esp: connect {} -> {}", target, shown);
    // A peer that stops reading must not hold the worker for ever.
    if (!set_timeout(sock.fd, SO_RCVTIMEO, kReceiveTimeout) || !set_timeout(sock.fd, SO_SNDTIMEO, options.connect_timeout)) {
        (void)ends.events.try_send({EspSocketEventKind::ConnectFail, {}});
        return;
    }
    (void)ends.events.try_send({EspSocketEventKind::Connected, {}});

    uint64_t bytes_in = 0, bytes_out = 0;
    std::vector<uint8_t> buffer(kReceiveBuffer);
    // The guest's messages come first: after a write the loop goes back to the inbox and turns to
    // the socket only when that is empty. The short receive time-out is what brings it back from a
    // silent peer.
    for (;;) {
        base::Received<EspInboxMessage> message = ends.inbox.try_recv();
        // No event is sent here, since the guest asked for the close or the engine's end has gone.
        if (message.closed || (message.value && message.value->close)) {
            logging::info(kTarget, "esp: {} bytes in, {} out, closed by guest", bytes_in, bytes_out);
            return;
        }
        if (message.value) {
            bytes_out += message.value->data.size();
            if (!write_all(sock.fd, message.value->data, udp)) {
                (void)ends.events.try_send({EspSocketEventKind::Closed, {}});
                return;
            }
            continue;
        }
        // A TCP peer waits while the engine is behind (the window fills); datagrams are dropped instead.
        if (!udp && !ends.events.wait_for_room(kReceiveTimeout)) continue;
        const ssize_t n = ::recv(sock.fd, buffer.data(), buffer.size(), 0);
        // A receive of zero bytes is the end of a TCP stream but a valid empty datagram in UDP,
        // which is passed on as empty data.
        if (n > 0 || (n == 0 && udp)) {
            bytes_in += uint64_t(n);
            const base::SendResult sent =
                ends.events.try_send({EspSocketEventKind::Data, {buffer.begin(), buffer.begin() + n}});
            if (sent == base::SendResult::Closed) return;
            continue;
        }
        if (n == 0 || (!udp && (errno == ESHUTDOWN || errno == ENOTCONN))) {
            logging::info(kTarget, "esp: {} bytes in, {} out, closed by peer", bytes_in, bytes_out);
            (void)ends.events.try_send({EspSocketEventKind::Closed, {}});
            return;
        }
        // EAGAIN is the receive time-out running out, the usual case on an idle connection, and
        // not a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        (void)ends.events.try_send({EspSocketEventKind::Closed, {}});
        return;
    }
}

}  // namespace

uint16_t EspAddress::port() const {
    if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

bool EspAddress::is_loopback() const {
    auto v4_is_host = [](uint32_t a) { return (a >> 24) == 127 || (a >> 24) == 0; };
    if (storage.ss_family == AF_INET)
        return v4_is_host(ntohl(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr));
    if (storage.ss_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
        uint32_t v4;
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return v4_is_host(ntohl(v4));
    }
    return false;
}

std::string EspAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
        return fmt::format("[{}]:{}", text, port());
    }
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, port());
}

std::shared_ptr<EspResolver> system_esp_resolver() { return std::make_shared<SystemResolver>(); }

std::optional<std::string> EspDestinationPolicy::refusal(const EspAddress& address) const {
    // Checked before and apart from loopback, so `allow_loopback` does not open these ports.
    if (std::find(own_ports.begin(), own_ports.end(), address.port()) != own_ports.end())
        return fmt::format("refused: port {} is one of this emulator's own servers", address.port());
    if (!allow_loopback && address.is_loopback()) return std::string("refused: a module cannot reach its host's loopback");
    return std::nullopt;
}

EspDestinationPolicy default_esp_policy(uint16_t hdp_port, uint16_t bridge_port) {
    return {false, {kDzrpPort, hdp_port, bridge_port}};
}

EspWorkerStarter esp_worker_starter(EspWorkerOptions options) {
    // Options and count are held by shared pointers because a detached worker may outlive the
    // starter that launched it.
    auto shared = std::make_shared<const EspWorkerOptions>(std::move(options));
    auto live = std::make_shared<std::atomic<unsigned>>(0);
    return [shared, live](const std::string& host, uint16_t port, bool udp) -> std::optional<EspConnection> {
        unsigned now = live->load();
        do {
            if (now >= shared->max_live) {
                logging::info(kTarget, "esp: connect {}:{} refused: {} connections are still open", host, port, now);
                return std::nullopt;
            }
        } while (!live->compare_exchange_weak(now, now + 1));
        auto [engine, worker] = make_esp_connection();
        try {
            // The guard takes over the place reserved above. If the thread cannot start, the
            // closure is destroyed and the place freed; otherwise it is held until the worker
            // ends.
            std::thread([host, port, udp, ends = std::move(worker), shared, guard = LiveGuard{live}]() mutable {
                esp_socket_worker(host, port, udp, std::move(ends), *shared);
            }).detach();
        } catch (const std::system_error& e) {
            logging::info(kTarget, "esp: connect {}:{}: no thread for the connection: {}", host, port, e.what());
            return std::nullopt;
        }
        return std::move(engine);
    };
}

}  // namespace korvale::frontend
