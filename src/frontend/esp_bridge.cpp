/*
 * Carries raw bytes between the emulated UART and one TCP client at a time on the loopback
 * interface. `start` opens the listener and two bounded channels, then gives the listener and the
 * far channel ends to a thread running `run_bridge`. A client that passes the owner check goes to
 * `serve_client`, which writes the guest's bytes itself while a second thread in `read_client`
 * handles the other direction. The shared `Flags` report `connected` to the emulation side and
 * carry `running` to the threads; destruction clears `running`, drops the near channel ends and
 * then joins.
 */
#include "frontend/esp_bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.hpp"
#include "debugger/tcp_serving.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::esp_bridge";
constexpr auto kAcceptPoll = std::chrono::milliseconds(20);
constexpr auto kForwardWait = std::chrono::milliseconds(50);
constexpr size_t kReadChunk = 512;

std::string os_text(int err) { return std::strerror(err); }

std::string peer_text(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    // The port is held in network byte order; on a little-endian host port 8080 would print as
    // 36895 without ntohs.
    return fmt::format("{}:{}", text, ntohs(a.sin_port));
}

// The user owning the client's end of an accepted connection; none when it cannot be told.
std::optional<uint32_t> owner_of(int client, const sockaddr_in& peer) {
    sockaddr_in here{};
    socklen_t len = sizeof here;
    // The connection is identified by both of its ends, so this end's address is needed too. When
    // it cannot be had, the result is none and `peer_is_owner` decides what that means.
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&here), &len) < 0 || here.sin_family != AF_INET)
        return std::nullopt;
    const auto endpoint = [](const sockaddr_in& a) {
        return debugger::tcp::endpoint(asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
    };
    return debugger::peer_uid(endpoint(here), endpoint(peer));
}

// Lives on the stack of `serve_client` and is used by the reader thread through a reference, so
// the thread must be joined before that function returns.
struct Reader {
    std::atomic<bool> done{false};
    std::string reason;  // written before `done` is set
    std::thread thread;
};

// Body of the reader thread. It owns `fd`, a duplicate of the client's descriptor, and closes it
// however the loop ends: the peer closing, a failed receive, an exception, or the shutdown in
// `serve_client`.
void read_client(int fd, base::Sender<uint8_t> to_guest, Reader& self) {
    std::string reason;
    try {
        uint8_t buf[kReadChunk];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (n < 0 && (errno == ESHUTDOWN || errno == ENOTCONN))) {
                reason = "peer closed";
                break;
            }
            if (n < 0) {
                reason = "read failed: " + os_text(errno);
                break;
            }
            // Nobody waits for room: what finds the channel full is lost, the rest of this receive with it.
            for (ssize_t i = 0; i < n; ++i)
                if (to_guest.try_send(buf[i]) != base::SendResult::Sent) break;
        }
    } catch (...) {
        // An exception leaving a thread's function would terminate the process, so it becomes a
        // reason for the log instead.
        reason = "reader panicked";
    }
    ::close(fd);
    self.reason = std::move(reason);
    // Pairs with the acquire load in `serve_client`: whoever sees `done` set also sees the
    // finished reason.
    self.done.store(true, std::memory_order_release);
}

// Writes the whole block, giving up when the client fails or the endpoint goes away.
std::optional<std::string> write_block(int fd, const std::vector<uint8_t>& block, const EspBridge::Flags& flags) {
    size_t done = 0;
    while (done < block.size()) {
        // MSG_DONTWAIT makes just this call non-blocking. O_NONBLOCK would not do, because the
        // reader's duplicate shares that flag and needs a blocking receive. MSG_NOSIGNAL turns a
        // vanished client into an error rather than SIGPIPE.
        const ssize_t n = ::send(fd, block.data() + done, block.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A short write is normal: if 200 of 300 bytes are taken, the next send starts at
            // offset 200 with 100 left.
            done += size_t(n);
            continue;
        }
        if (n == 0) return "write failed: no byte was taken";
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return "write failed: " + os_text(errno);
        // A client that does not read must not keep the endpoint from going away.
        if (!flags.running.load(std::memory_order_acquire)) return "the guest endpoint went away";
        // Waits up to 50 ms for room and then goes round again, so `running` is looked at
        // regularly. The poll result can be ignored because the next send reports any error.
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, int(kForwardWait.count()));
    }
    return std::nullopt;
}

// Serves one accepted client until it goes, a write fails or the endpoint is dropped.
void serve_client(int client, const std::string& peer, base::Receiver<uint8_t>& from_guest,
                  const base::Sender<uint8_t>& to_guest, EspBridge::Flags& flags) {
    from_guest.clear();  // bytes meant for an earlier client
    // Set after the clear, since `write_byte` drops bytes while this is false. The other way
    // round, the clear could discard the first bytes meant for this client.
    flags.connected.store(true, std::memory_order_release);
    logging::info(kTarget, "esp bridge: {} connected", peer);

    std::optional<std::string> reason;
    Reader reader;
    // Two descriptors let each thread close its own without pulling it from under the other. Both
    // name the same socket, so the shutdown below still reaches the reader.
    const int second = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
    if (second < 0) {
        reason = "could not split the socket: " + os_text(errno);
    } else {
        try {
            reader.thread = std::thread([second, sender = to_guest, &reader]() mutable {
                read_client(second, std::move(sender), reader);
            });
        } catch (const std::system_error& e) {
            ::close(second);
            reason = fmt::format("could not start the reader: {}", e.what());
        }
    }
    if (reader.thread.joinable()) {
        std::vector<uint8_t> block;
        // The wait inside is limited to 50 ms so that a reader that has finished is noticed even
        // when the guest sends nothing.
        while (!reader.done.load(std::memory_order_acquire)) {
            base::Received<uint8_t> r = from_guest.recv_for(kForwardWait);
            if (r.closed) {
                reason = "the guest endpoint went away";
                break;
            }
            if (!r.value) continue;
            block.assign(1, *r.value);
            // Everything already waiting goes out in the same write; the channel bounds it.
            for (size_t n = 0; n < kEspBridgeChannelBytes; ++n) {
                base::Received<uint8_t> more = from_guest.try_recv();
                if (!more.value) break;
                block.push_back(*more.value);
            }
            // The result is both stored and tested: text means the write failed, none means the
            // block went out.
            if ((reason = write_block(client, block, flags))) break;
        }
        ::shutdown(client, SHUT_RDWR);  // ends the reader's receive
        reader.thread.join();
        // A reason found on this side comes first; the reader's is used when the loop ended
        // because `done` was set.
        if (!reason) reason = reader.reason;
    }
    ::close(client);
    flags.connected.store(false, std::memory_order_release);
    logging::info(kTarget, "esp bridge: {} disconnected ({})", peer, *reason);
}

void run_bridge(int listener, base::Receiver<uint8_t> from_guest, base::Sender<uint8_t> to_guest,
                std::shared_ptr<EspBridge::Flags> flags) {
    while (flags->running.load(std::memory_order_acquire)) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (client < 0) {
            // The listener does not block, so EAGAIN just means that nobody is waiting. These
            // errors are retried after 20 ms; others end the bridge thread.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                std::this_thread::sleep_for(kAcceptPoll);
                continue;
            }
            logging::error(kTarget, "esp bridge: accept failed: {}", os_text(errno));
            break;
        }
        const std::string who = peer_text(peer);
        // The far end of the guest's serial line is the user's own program, as a debug
        // client is the user's own debugger: another user of the machine is turned away.
        if (!debugger::peer_is_owner(kTarget, "esp bridge", owner_of(client, peer), who)) {
            ::close(client);
            continue;
        }
        const int fl = ::fcntl(client, F_GETFL);
        // `read_client` relies on a blocking receive: it would take EAGAIN for a read failure and
        // drop the client.
        if (fl < 0 || ::fcntl(client, F_SETFL, fl & ~O_NONBLOCK) < 0) {
            logging::error(kTarget, "esp bridge: {}: {}", who, os_text(errno));
            ::close(client);
            continue;
        }
        serve_client(client, who, from_guest, to_guest, *flags);
    }
    ::close(listener);
}

}  // namespace

EspBridge::EspBridge(uint16_t port, std::shared_ptr<Flags> flags, base::Sender<uint8_t> to_tcp,
                     base::Receiver<uint8_t> from_tcp)
    : port_(port), flags_(std::move(flags)), to_tcp_(std::move(to_tcp)), from_tcp_(std::move(from_tcp)) {}

Result<std::unique_ptr<EspBridge>> EspBridge::start(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error(os_text(errno));
    // The error arrives by value, so it is read from errno before close can change it.
    auto fail = [fd](int err) {
        ::close(fd);
        return Error(os_text(err));
    };
    // A client of an earlier bridge on this port may leave its connection in TIME_WAIT;
    // a listener that is still open keeps the port taken all the same.
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) return fail(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return fail(errno);
    if (::listen(fd, 8) < 0) return fail(errno);
    const int fl = ::fcntl(fd, F_GETFL);
    // A blocking accept would not notice `running` being cleared, and the destructor's join would
    // hang until another client came.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return fail(errno);
    socklen_t len = sizeof a;
    // Port 0 lets the system choose, so the real number has to be read back after the bind.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) return fail(errno);
    const uint16_t bound = ntohs(a.sin_port);

    auto [to_tcp, from_guest] = base::make_channel<uint8_t>(kEspBridgeChannelBytes);
    auto [to_guest, from_tcp] = base::make_channel<uint8_t>(kEspBridgeChannelBytes);
    auto flags = std::make_shared<Flags>();
    std::unique_ptr<EspBridge> bridge(new EspBridge(bound, flags, std::move(to_tcp), std::move(from_tcp)));
    logging::info(kTarget, "esp bridge: listening on 127.0.0.1:{}", bound);
    try {
        bridge->thread_ = std::thread([fd, rx = std::move(from_guest), tx = std::move(to_guest), flags]() mutable {
            run_bridge(fd, std::move(rx), std::move(tx), std::move(flags));
        });
    } catch (const std::system_error& e) {
        ::close(fd);
        // The descriptor passes to the thread only once that has started, so here it is still
        // closed by this function.
        return Error(fmt::format("cannot start the bridge thread: {}", e.what()));
    }
    return bridge;
}

// The order matters: clearing `running` stops the accept loop and a write waiting for room, and
// dropping the channel ends wakes `serve_client` from its wait. Joining before either could wait
// for ever.
EspBridge::~EspBridge() {
    flags_->running.store(false, std::memory_order_release);
    to_tcp_.reset();
    from_tcp_.reset();
    if (thread_.joinable()) thread_.join();
}

// Never waits: a byte is dropped when no client is connected or the channel is full.
void EspBridge::write_byte(uint8_t byte) {
    if (connected()) (void)to_tcp_->try_send(byte);
}

std::optional<uint8_t> EspBridge::read_byte() { return from_tcp_->try_recv().value; }

}  // namespace korvale::frontend
