/*
 * Runs a small HTTPS server on the loopback address, with one accepting thread and one further
 * thread per connection. The start function builds the certificate, TLS context, listening socket
 * and wake pipe before it launches the acceptor, so the thread finds them all ready. Each
 * connection reads a single request head, counts its path, copies the matching route under the
 * mutex and then answers or stalls. The destructor sets the stop flag, writes to the pipe and
 * joins the threads before it releases what they use.
 */
#include "https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvale::frontend::https_test {

namespace fs = std::filesystem;

std::optional<Certificate> make_certificate(const fs::path& folder, const std::string& name) {
    Certificate c;
    c.cert_file = folder / (name + ".crt");
    c.key_file = folder / (name + ".key");
    const std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' >/dev/null 2>&1",
        c.key_file.string(), c.cert_file.string());
    // The shell sends the tool's output to /dev/null, so the exit status is the sole sign of
    // failure here.
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::ifstream in(c.cert_file);
    std::stringstream ss;
    ss << in.rdbuf();
    c.cert_pem = ss.str();
    if (c.cert_pem.empty()) return std::nullopt;
    return c;
}

std::unique_ptr<HttpsServer> HttpsServer::start(const fs::path& folder) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
    auto cert = make_certificate(folder, "server");
    if (!cert) {
        std::fprintf(stderr, "https test server: openssl could not make a certificate\n");
        return nullptr;
    }
    std::unique_ptr<HttpsServer> s(new HttpsServer());
    s->cert_ = *cert;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The context belongs to this function until it is stored in ctx_, so a failure here frees it
    // by hand and the destructor still sees null.
    if (!ctx || SSL_CTX_use_certificate_file(ctx, cert->cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "https test server: cannot load the certificate\n");
        if (ctx) SSL_CTX_free(ctx);
        return nullptr;
    }
    s->ctx_ = ctx;
    s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so the system picks a free one and getsockname
    // reads it back for base_url().
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s->listen_fd_ < 0 || ::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s->listen_fd_, 16) != 0 ||
        ::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(s->wake_) != 0) {
        std::perror("https test server: listen");
        return nullptr;
    }
    s->port_ = ntohs(addr.sin_port);
    // The thread keeps a raw pointer to the server, which stays valid because the destructor joins
    // the thread first.
    s->acceptor_ = std::thread([p = s.get()] { p->serve(); });
    return s;
}

HttpsServer::~HttpsServer() {
    stop_ = true;
    // The byte is never read back, so the pipe stays readable and wakes the acceptor and every
    // stalled connection, not just one of them.
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor alone adds to connections_, so it must be joined before this loop can walk the
    // vector without a lock.
    for (auto& t : connections_) t.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::base_url() const { return fmt::format("https://127.0.0.1:{}", port_); }

void HttpsServer::route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
}

int HttpsServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void HttpsServer::serve() {
    while (!stop_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { handle(fd); });
    }
}

void HttpsServer::handle(int fd) {
    // Waits until the server stops (or the time is up), as a stalled server does.
    auto hang = [&](int ms) {
        pollfd p{wake_[0], POLLIN, 0};
        (void)::poll(&p, 1, ms);
    };
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (silent_) {
        hang(60000);
        ::close(fd);
        return;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[2048];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, size_t(n));
        }
        std::string path;
        // For "GET /a HTTP/1.1" the second space is at 6, so two characters from offset 4 give
        // "/a". Any other method leaves the path empty.
        if (head.starts_with("GET ")) path = head.substr(4, head.find(' ', 4) - 4);
        Route r{404, "not found"};
        {
            // The route is copied so that the lock is not held while sending or stalling, which
            // would block route() and requests(). Paths without a route are counted too.
            std::lock_guard lock(mutex_);
            ++counts_[path];
            if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
        }
        if (r.stall_before_head) {
            hang(60000);
        } else {
            std::string out = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n", r.status);
            // The length announced is that of the whole body even when stall_after cuts it. With a
            // 100-byte body and stall_after 10, the client is promised 100 bytes and receives 10.
            if (r.content_length) out += fmt::format("Content-Length: {}\r\n", r.body.size());
            out += "\r\n";
            const size_t sent = r.stall_after ? std::min(*r.stall_after, r.body.size()) : r.body.size();
            out.append(r.body, 0, sent);
            size_t at = 0;
            while (at < out.size() && !stop_) {
                // Chunks of at most 65536 bytes keep the size within an int and let the loop look
                // at stop_ between writes.
                const int n = SSL_write(ssl, out.data() + at, int(std::min<size_t>(out.size() - at, 1 << 16)));
                if (n <= 0) break;
                at += size_t(n);
            }
            if (r.stall_after) hang(60000);
            else SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace korvale::frontend::https_test
