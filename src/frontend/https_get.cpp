/*
 * Runs one blocking GET through libcurl on the calling thread and turns the outcome into a Status.
 * https_get keeps a Transfer on its own stack and gives its address to the three callbacks, which
 * watch over size, stalls and cancelling while curl_easy_perform runs. A callback that ends the
 * transfer leaves its reason in failure, and that reason goes before curl's own code.
 * https_get_text sits on top and collects the body in a string.
 */
#include "frontend/https_get.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "frontend/download_settings.hpp"

namespace korvale::frontend {

namespace {

void init_curl_once() {
    // curl_global_init is not thread-safe; every worker passes through here first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const HttpsLimits* limits = nullptr;
    const HttpsBody* body = nullptr;
    CURL* curl = nullptr;
    bool head_seen = false;
    bool sent = false;  // the request is out: from here on the stall bound counts
    std::chrono::steady_clock::time_point last_byte;
    uint64_t received = 0;
    std::optional<Error> failure;  // why a callback stopped the transfer
};

// Header lines move the stall clock as body bytes do. Returning less than the full size would make
// curl end the transfer.
size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_byte = std::chrono::steady_clock::now();
    return size * count;
}

// A return value other than n makes curl stop with a write error, so each early exit stores its
// reason first.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_byte = std::chrono::steady_clock::now();
    if (t.body->cancelled && t.body->cancelled()) {
        t.failure = Error("cancelled");
        return 0;
    }
    if (!t.head_seen) {
        t.head_seen = true;
        curl_off_t length = -1;
        // curl gives -1 when the server announced no length, which is passed on as none.
        if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        if (t.body->on_length) t.body->on_length(length >= 0 ? std::optional(uint64_t(length)) : std::nullopt);
    }
    // received never exceeds the cap, so the subtraction cannot wrap, whereas a sum could. With a
    // cap of 100 and 90 received, a piece of 10 passes and one of 11 fails before any of it is
    // handed on.
    if (n > t.limits->max_body_bytes - t.received) {
        t.failure = Error(ErrorCode::Abandoned,
                          fmt::format("response body is larger than the cap of {} bytes", t.limits->max_body_bytes));
        return 0;
    }
    t.received += n;
    if (t.body->on_data) {
        Status s = t.body->on_data(std::span(reinterpret_cast<const uint8_t*>(data), n));
        if (!s) {
            t.failure = std::move(s).error();
            return 0;
        }
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Also called about once a second while nothing arrives, so a stalled server
    // cannot hold a cancel back.
    if (t.body->cancelled && t.body->cancelled()) {
        t.failure = Error("cancelled");
        return 1;
    }
    // The library's own low-speed check averages over a window, so a server that sends
    // a few bytes and then nothing held a transfer for twice the bound; the bound is
    // kept here, from the last byte (or from the request, for the head).
    const auto now = std::chrono::steady_clock::now();
    // Until the connection is ready the connect time-out is the bound and this check stays out of
    // the way. Once the request is out the clock starts now, unless body bytes have already set
    // it.
    if (!t.sent) {
        curl_off_t sent_at = 0;
        if (curl_easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &sent_at) != CURLE_OK || sent_at <= 0) return 0;
        t.sent = true;
        if (!t.head_seen) t.last_byte = now;
    }
    if (now - t.last_byte >= t.limits->stall_timeout) {
        t.failure = Error(fmt::format("no data from the server for {} s", t.limits->stall_timeout.count()));
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

DownloadSite DownloadSite::built_in() {
    return {std::string(download_settings::kServer), std::string(download_settings::kRootsPem)};
}

Status https_get(const std::string& url, std::string_view roots_pem, const HttpsLimits& limits,
                 const HttpsBody& body) {
    if (!url.starts_with("https://")) return Error(fmt::format("{} is not an https:// address", url));
    if (roots_pem.empty()) return Error("no root certificates are built into this program");
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error("cannot start the HTTPS client");
    CURL* c = curl.get();
    Transfer t;
    t.limits = &limits;
    t.body = &body;
    t.curl = c;
    char message[CURL_ERROR_SIZE] = {};

    // CURL_BLOB_COPY makes curl keep its own copy of the roots; the cast is there because the
    // field is not const.
    curl_blob roots{const_cast<char*>(roots_pem.data()), roots_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    // A status of 400 or above becomes an error code instead of a body, so on_data does not see an
    // error page.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // The compiled-in roots only: the system's bundle and folder are switched off.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(limits.stall_timeout.count()));
    // Stops an announced length above the cap early. curl takes 0 as no limit; on_write then still
    // refuses the first byte.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default, and on_progress carries the stall bound and the cancel
    // while nothing arrives.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        // An empty body never reaches on_write, so the length is reported here; a successful GET
        // thus calls on_length once.
        if (!t.head_seen && body.on_length) body.on_length(std::nullopt);
        return ok();
    }
    // Looked at before the code, because curl itself would report just that a callback stopped the
    // transfer.
    if (t.failure) return *t.failure;
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return Error(fmt::format("http status: {}", status));
    }
    if (code == CURLE_FILESIZE_EXCEEDED)
        return Error(ErrorCode::Abandoned,
                     fmt::format("response body is larger than the cap of {} bytes", limits.max_body_bytes));
    const std::string detail = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
    return Error(detail);
}

Result<std::string> https_get_text(const std::string& url, std::string_view roots_pem, const HttpsLimits& limits) {
    std::string text;
    HttpsBody body;
    body.on_data = [&](std::span<const uint8_t> piece) -> Status {
        text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return ok();
    };
    TRY(https_get(url, roots_pem, limits, body));
    // Checked on the whole text, since a character may be split between two pieces.
    if (!text::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace korvale::frontend
