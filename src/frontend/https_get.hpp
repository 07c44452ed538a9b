// One HTTPS GET for the update check and the first-run download: certificates checked
// only against the root set it is given (never the system's store), redirects kept to
// HTTPS, bounded in time when the server stalls and in size, and cancellable between
// pieces of the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvale::frontend {

// The maker's server: its address and the roots its certificate must chain to. The
// build's own comes from built_in(); tests point one at a server of their own.
struct DownloadSite {
    std::string base_url;   // "https://host[:port]", no trailing slash
    std::string roots_pem;  // PEM certificates, concatenated

    static DownloadSite built_in();
    std::string url(std::string_view path) const { return base_url + std::string(path); }
};

struct HttpsLimits {
    std::chrono::seconds connect_timeout{5};  // TCP and the TLS handshake
    // Fails when no byte arrives for this long: waiting for the response head, or a
    // body that stops coming.
    std::chrono::seconds stall_timeout{5};
    uint64_t max_body_bytes = 0;  // a longer body fails; also a larger Content-Length
    long max_redirects = 10;
};

struct HttpsBody {
    // The response's announced length, once the head is in (none when not announced).
    std::function<void(std::optional<uint64_t>)> on_length;
    // Each piece of the body, in order; an error ends the transfer with it.
    std::function<Status(std::span<const uint8_t>)> on_data;
    // Asked between pieces and while waiting; true ends the transfer with "cancelled".
    std::function<bool()> cancelled;
};

// GETs the address. Errors: "http status: 404", "response body is larger than the
// cap of N bytes" (code Abandoned), "cancelled", an on_data error as it is, or the client's message.
Status https_get(const std::string& url, std::string_view roots_pem, const HttpsLimits& limits,
                 const HttpsBody& body);

// The whole body as text, which must be UTF-8 ("stream did not contain valid UTF-8").
Result<std::string> https_get_text(const std::string& url, std::string_view roots_pem,
                                   const HttpsLimits& limits);

}  // namespace korvale::frontend
