// Echo servers on 127.0.0.1 for the ESP tests, each on a port of the system's choosing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace korvale::frontend::test {

// Tells which port the system picked after a bind to port 0, in host byte order; 0 if the query
// fails.
inline uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Gives a bound socket that the caller must close, or -1 when it cannot be bound. Port 0 lets the
// system choose. A stream socket still needs listen().
inline int loopback_socket(int type, uint16_t port = 0) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Serves clients one after another. Each gets `greeting` first, then its bytes back;
// with `close_after_greeting` the server hangs up once it has sent the greeting.
class TcpEchoServer {
public:
    explicit TcpEchoServer(std::string greeting = {}, bool close_after_greeting = false)
        : greeting_(std::move(greeting)), hang_up_(close_after_greeting) {
        // The socket listens and port_ is set before the thread starts, so a client can connect as
        // soon as the constructor returns.
        fd_ = loopback_socket(SOCK_STREAM);
        ::listen(fd_, 4);
        port_ = bound_port(fd_);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpEchoServer() {
        // The thread polls for 10 ms at a time and so sees stop_ soon. It must be joined before
        // fd_ is closed, because it still uses it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            if (!greeting_.empty()) (void)::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
            // With hang_up_ set the loop is never entered, and the client is closed straight after
            // the greeting.
            while (!stop_ && !hang_up_) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 10) <= 0) continue;
                char buf[4096];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                (void)::send(c, buf, size_t(n), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    std::string greeting_;
    bool hang_up_;
    int fd_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends each datagram back to its sender from one thread, with no state kept per peer.
class UdpEchoServer {
public:
    UdpEchoServer() {
        fd_ = loopback_socket(SOCK_DGRAM);
        port_ = bound_port(fd_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                char buf[4096];
                sockaddr_storage from{};
                socklen_t len = sizeof from;
                // `len` goes in as the room in `from` and comes out as the sender's address
                // length, which sendto needs. An empty datagram gives 0 and is echoed too.
                const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n >= 0) (void)::sendto(fd_, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~UdpEchoServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace korvale::frontend::test
