// A blocking TCP client on loopback for the tests and benchmarks of the text
// protocols: every read waits at most a few seconds, so a server that says nothing
// fails the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvale::test_support {

class LineClient {
public:
    explicit LineClient(uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
        : timeout_(timeout) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) {
            const int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool send(std::string_view bytes) {
        while (!bytes.empty() && fd_ >= 0) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(size_t(n));
        }
        return bytes.empty();
    }

    // Everything up to and including the next empty line (a reply, an event, the
    // banner); none when the stream ends or nothing comes in time.
    std::optional<std::string> read_frame() {
        for (;;) {
            if (const size_t end = buffer_.find("\n\n"); end != std::string::npos) {
                std::string frame = buffer_.substr(0, end + 2);
                buffer_.erase(0, end + 2);
                return frame;
            }
            if (!fill()) return std::nullopt;
        }
    }

    // Exactly n bytes; none when the stream ends first or they do not come in time.
    std::optional<std::string> read_bytes(size_t n) {
        while (buffer_.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }

    // Whatever arrives until the server ends the stream; none if it does not end in time.
    std::optional<std::string> read_to_end() {
        while (fill()) {
        }
        if (!eof_) return std::nullopt;
        return std::exchange(buffer_, {});
    }

    bool at_end() {
        if (buffer_.empty()) (void)fill();
        return eof_ && buffer_.empty();
    }

    int fd() const { return fd_; }

    void shutdown_send() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool fill() {
        if (fd_ < 0 || eof_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout_.count())) <= 0) return false;
        char chunk[8192];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, size_t(n));
        return true;
    }

    int fd_ = -1;
    bool eof_ = false;
    std::string buffer_;
    std::chrono::milliseconds timeout_;
};

}  // namespace korvale::test_support
