// A small HTTPS server on 127.0.0.1 for the update-check and first-run tests: a
// self-signed certificate made with the openssl tool, routes with fixed bodies, and
// the ways a real server misbehaves (stalling before the head or mid-body, a body
// without a length, a TLS handshake that never comes). It listens before start()
// returns; every connection ends when the server is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvale::frontend::https_test {

struct Route {
    Route(int status_ = 200, std::string body_ = {}, bool content_length_ = true)
        : status(status_), body(std::move(body_)), content_length(content_length_) {}
    int status;
    std::string body;
    bool content_length;
    std::optional<size_t> stall_after;  // send this many body bytes, then nothing until stopped
    bool stall_before_head = false;
};

// A key and a self-signed certificate for 127.0.0.1 in the folder; none without openssl.
struct Certificate {
    std::string cert_pem;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};
std::optional<Certificate> make_certificate(const std::filesystem::path& folder, const std::string& name);

class HttpsServer {
public:
    // None when the certificate cannot be made or the port not opened (the reason printed).
    static std::unique_ptr<HttpsServer> start(const std::filesystem::path& folder);
    ~HttpsServer();

    std::string base_url() const;
    const std::string& cert_pem() const { return cert_.cert_pem; }
    void route(const std::string& path, Route r);
    // Accept connections and never answer the TLS handshake.
    void set_silent(bool silent) { silent_ = silent; }
    int requests(const std::string& path) const;

private:
    HttpsServer() = default;
    void serve();
    void handle(int fd);

    Certificate cert_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> counts_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace korvale::frontend::https_test
