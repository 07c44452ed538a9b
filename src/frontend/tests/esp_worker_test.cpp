/*
 * Drives the AT command engine, EspAt, with real connection workers against echo servers on
 * 127.0.0.1. A test types a command as the guest would, and the starter given to the engine opens
 * the connection on a worker thread. The outcome is checked twice: in the reply the guest reads
 * and in the log line, which carries more detail. As workers run on their own, both are polled for
 * under a deadline.
 */
#include "frontend/esp_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "frontend/tests/esp_loopback_servers.hpp"

namespace korvale::frontend {
namespace {

using namespace std::chrono_literals;

// Knows no host at all, so a lookup fails the same way on any machine, without asking a name
// server.
class NoNames final : public EspResolver {
public:
    std::optional<EspAddress> resolve(const std::string&, uint16_t, bool) override { return std::nullopt; }
};

EspWorkerOptions loopback_allowed() {
    EspWorkerOptions o;
    o.policy.allow_loopback = true;
    return o;
}

void type(EspAt& at, std::string_view s) {
    for (char c : s) at.write_byte(uint8_t(c));
}

// Reads what the engine has for the guest until `want` has arrived or time is up.
std::string read_until(EspAt& at, std::string_view want, std::chrono::milliseconds limit = 5s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The text is checked after every byte, so reading stops exactly at the end of `want` and
    // later bytes stay in the engine for the next call. That is why tests can compare whole
    // replies.
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (auto b = at.read_byte())
            got.push_back(char(*b));
        else
            std::this_thread::sleep_for(1ms);
    }
    return got;
}

bool logged_within(const logging::CaptureSink& log, const std::string& line, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& m : log.messages())
            if (m == line) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

template <class F>
bool within(const logging::CaptureSink& log, F done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(log.messages())) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(EspWorker, TcpAndUdpEchoReachTheGuest) {
    test::TcpEchoServer tcp;
    test::UdpEchoServer udp;
    logging::CaptureSink log;
    const EspWorkerStarter start = esp_worker_starter(loopback_allowed());
    // Both rounds end with the same log line, so its count has to reach 1 after TCP and 2 after
    // UDP; looking for the line alone would let the second round pass on the first one's.
    long closed = 0;
    for (const auto& [link, port] : {std::pair{"TCP", tcp.port()}, std::pair{"UDP", udp.port()}}) {
        EspAt at(start);
        type(at, fmt::format("AT+CIPSTART=\"{}\",\"127.0.0.1\",{}\r\n", link, port));
        EXPECT_EQ(read_until(at, "OK\r\n"), "CONNECT\r\n\r\nOK\r\n") << link;
        type(at, "AT+CIPSEND=5\r\n");
        EXPECT_EQ(read_until(at, "> "), "\r\nOK\r\n> ") << link;
        type(at, "hello");
        EXPECT_EQ(read_until(at, "hello"), "\r\nRecv 5 bytes\r\n\r\nSEND OK\r\n\r\n+IPD,5:hello") << link;
        const std::string target = fmt::format("127.0.0.1:{}", port);
        EXPECT_TRUE(logged_within(log, fmt::format("esp: connect {} -> {}", target, target))) << link;
        type(at, "AT+CIPCLOSE\r\n");
        EXPECT_EQ(read_until(at, "OK\r\n"), "CLOSED\r\n\r\nOK\r\n");
        // The worker notices within a receive time-out and says nothing more to the engine.
        ++closed;
        EXPECT_TRUE(within(log, [&](const std::vector<std::string>& m) {
            return std::count(m.begin(), m.end(), "esp: 5 bytes in, 5 out, closed by guest") == closed;
        })) << link;
    }
}

TEST(EspWorker, PeerDataComesInReceivesOfAtMost2048AndItsCloseIsReported) {
    // 5000 bytes do not fit in two receives of 2048, so the guest must get at least three notices,
    // for example 2048, 2048 and 904.
    test::TcpEchoServer server(std::string(5000, 'q'), true);
    logging::CaptureSink log;
    EspAt at(esp_worker_starter(loopback_allowed()));
    type(at, fmt::format("AT+CIPSTART=TCP,127.0.0.1,{}\r\n", server.port()));
    const std::string got = read_until(at, "CLOSED\r\n");
    ASSERT_TRUE(got.starts_with("CONNECT\r\n\r\nOK\r\n")) << got;
    ASSERT_TRUE(got.ends_with("CLOSED\r\n")) << got;
    size_t data = 0, at_notice = got.find("\r\n+IPD,");
    // Adds up the lengths announced by the notices. "\r\n+IPD," has 7 characters, so in
    // "\r\n+IPD,904:" the number starts at offset 7 and the colon is at 10, giving 3 digits. The
    // next search starts behind the 904 data bytes.
    while (at_notice != std::string::npos) {
        const size_t colon = got.find(':', at_notice);
        const size_t n = std::stoul(got.substr(at_notice + 7, colon - at_notice - 7));
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, 2048u);
        data += n;
        at_notice = got.find("\r\n+IPD,", colon + 1 + n);
    }
    EXPECT_EQ(data, 5000u);
    EXPECT_TRUE(logged_within(log, "esp: 5000 bytes in, 0 out, closed by peer"));
    EXPECT_FALSE(at.connected());
}

TEST(EspWorker, FailuresBecomeTheFirmwaresErrors) {
    // A port nobody listens on: take one from the system and give it back.
    const int fd = test::loopback_socket(SOCK_STREAM);
    const uint16_t closed_port = test::bound_port(fd);
    ::close(fd);

    logging::CaptureSink log;
    EspWorkerOptions no_names = loopback_allowed();
    no_names.resolver = std::make_shared<NoNames>();
    // Each line runs on an engine of its own with its own options. The guest learns only whether
    // the name or the connection failed; the exact cause, such as a refusal by the policy, is in
    // the log.
    struct Case {
        std::string line;
        EspWorkerOptions options;
        std::string reply;
        std::string logged;
    };
    const Case cases[] = {
        {"AT+CIPSTART=TCP,nowhere.invalid,80", no_names, "+CIPSTART:DNS Fail\r\n\r\nERROR\r\n",
         "esp: nowhere.invalid:80 did not resolve"},
        {"AT+CIPSTART=TCP,,80", loopback_allowed(), "+CIPSTART:DNS Fail\r\n\r\nERROR\r\n", "esp: :80 did not resolve"},
        {fmt::format("AT+CIPSTART=TCP,127.0.0.1,{}", closed_port), loopback_allowed(),
         "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n",
         fmt::format("esp: connect 127.0.0.1:{0} -> 127.0.0.1:{0}: Connection refused", closed_port)},
        // The emulator's own debug port, under the policy a real run uses.
        {"AT+CIPSTART=TCP,127.0.0.1,11001", EspWorkerOptions{default_esp_policy(11001, 11002)},
         "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n",
         "esp: connect 127.0.0.1:11001 -> 127.0.0.1:11001: refused: port 11001 is one of this emulator's own servers"},
        {"AT+CIPSTART=UDP,::1,9", EspWorkerOptions{default_esp_policy(11001, 11002)},
         "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n",
         "esp: connect ::1:9 -> [::1]:9: refused: a module cannot reach its host's loopback"},
        {"AT+CIPSTART=TCP,0.0.0.0,9", EspWorkerOptions{default_esp_policy(11001, 11002)},
         "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n",
         "esp: connect 0.0.0.0:9 -> 0.0.0.0:9: refused: a module cannot reach its host's loopback"},
    };
    for (const auto& c : cases) {
        EspAt at(esp_worker_starter(c.options));
        type(at, c.line + "\r\n");
        EXPECT_EQ(read_until(at, "ERROR\r\n"), c.reply) << c.line;
        EXPECT_TRUE(logged_within(log, c.logged)) << c.line;
        EXPECT_FALSE(at.connected()) << c.line;
    }
}

TEST(EspWorker, AtMostTwoWorkersLiveAtOnce) {
    test::TcpEchoServer server;
    logging::CaptureSink log;
    const EspWorkerStarter start = esp_worker_starter(loopback_allowed());
    const std::string line = fmt::format("AT+CIPSTART=TCP,127.0.0.1,{}\r\n", server.port());
    // All three engines share one starter, since the limit of two is counted across engines.
    // `second` and `third` are optional so that they can be destroyed before the test ends.
    std::optional<EspAt> second(start), third(start);
    EspAt first(start);
    type(first, line);
    EXPECT_EQ(read_until(first, "OK\r\n"), "CONNECT\r\n\r\nOK\r\n");
    // The echo server is busy with `first`, but this connection still completes in its listen
    // queue and takes the second place, so `third` is the one refused.
    type(*second, line);
    type(*third, line);
    EXPECT_EQ(read_until(*third, "ERROR\r\n"), "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n");
    EXPECT_TRUE(logged_within(log, fmt::format("esp: connect 127.0.0.1:{} refused: 2 connections are still open",
                                               server.port())));
    // Once one has gone, a new one may start.
    type(first, "AT+CIPCLOSE\r\n");
    EXPECT_TRUE(logged_within(log, "esp: 0 bytes in, 0 out, closed by guest"));
    // The worker counts as open until its thread has ended, a moment after its last line:
    // a start refused before then is tried again.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        // Both answers have two parts, "CONNECT\r\n\r\n" and "OK\r\n" or "+CIPSTART:CONNECT
        // FAIL\r\n\r\n" and "ERROR\r\n". Reading both parts each time leaves nothing behind to be
        // mixed into the next try.
        type(*third, line);
        answer = read_until(*third, "\r\n\r\n");
        answer += read_until(*third, "\r\n");
    } while (answer.find("CONNECT FAIL") != std::string::npos && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(answer, "CONNECT\r\n\r\nOK\r\n");
    // Dropped engines end their workers; they are waited for so none outlives the test.
    second.reset();
    third.reset();
    EXPECT_TRUE(within(log, [&](const std::vector<std::string>& m) {
        return std::count(m.begin(), m.end(), "esp: 0 bytes in, 0 out, closed by guest") == 3;
    }));
}

TEST(EspAddress, LoopbackIsTheHostInEveryForm) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"127.200.1.1", true}, {"0.0.0.0", true},        {"::1", true},
        {"::", true},        {"::ffff:127.0.0.1", true}, {"10.0.0.1", false}, {"2001:db8::1", false},
    };
    const auto resolver = system_esp_resolver();
    for (const auto& c : cases) {
        const auto a = resolver->resolve(c.host, 80, false);
        ASSERT_TRUE(a) << c.host;
        EXPECT_EQ(a->is_loopback(), c.loopback) << c.host;
        EXPECT_EQ(a->port(), 80) << c.host;
    }
    // An IPv6 address is put in brackets, so that its own colons are not confused with the one
    // before the port.
    EXPECT_EQ(resolver->resolve("::1", 80, true)->to_string(), "[::1]:80");
}

}  // namespace
}  // namespace korvale::frontend
