#include "frontend/esp_bridge.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "frontend/esp_endpoint.hpp"
#include "frontend/tests/esp_loopback_servers.hpp"

namespace korvale::frontend {
namespace {

using namespace std::chrono_literals;

// A blocking TCP client that owns its socket. A failed connect shows only in ok(); close() may
// come before the destructor, since it resets fd_ to -1.
class Client {
public:
    explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    bool ok() const { return ok_; }
    // MSG_NOSIGNAL turns a write to a closed peer into an ignored error; otherwise SIGPIPE would
    // end the whole test process.
    void send(std::string_view s) { (void)::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // What arrives within the time; stops early at `want` bytes or the end of the stream.
    std::string receive(size_t want, std::chrono::milliseconds limit = 3s) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // A connection reset counts as an end too, so eof_ says that nothing more can come,
            // not that the peer closed in good order.
            if (n <= 0) {
                eof_ = true;
                break;
            }
            got.append(buf, size_t(n));
        }
        return got;
    }
    bool eof() const { return eof_; }

private:
    int fd_;
    bool ok_ = false;
    bool eof_ = false;
};

template <class F>
bool within(F done, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Each round empties the channel, so more than `want` bytes can come back. When a test expects "",
// the whole limit is waited out.
std::string guest_reads(EspBridge& bridge, size_t want, std::chrono::milliseconds limit = 3s) {
    std::string got;
    (void)within([&] {
        while (auto b = bridge.read_byte()) got.push_back(char(*b));
        return got.size() >= want;
    }, limit);
    return got;
}

bool logged(const logging::CaptureSink& log, const std::string& line) {
    return within([&] {
        for (const auto& m : log.messages())
            if (m == line) return true;
        return false;
    });
}

TEST(EspBridge, CarriesBytesBothWaysToOneClientAtATime) {
    logging::CaptureSink log;
    auto started = EspBridge::start(0);
    ASSERT_TRUE(started) << started.error().to_string();
    EspBridge& bridge = **started;
    EXPECT_TRUE(logged(log, fmt::format("esp bridge: listening on 127.0.0.1:{}", bridge.port())));

    bridge.write_byte('x');  // nobody to hear it: lost
    Client first(bridge.port());
    ASSERT_TRUE(first.ok());
    // A finished connect only means that the kernel has queued the client. Until connected()
    // holds, guest bytes would be lost like the 'x' above.
    ASSERT_TRUE(within([&] { return bridge.connected(); }));
    for (char c : std::string("guest")) bridge.write_byte(uint8_t(c));
    EXPECT_EQ(first.receive(5), "guest");

    // The kernel keeps this client's three bytes meanwhile, so they reach the guest only after
    // `first` has closed.
    Client second(bridge.port());  // waits in the listener's queue
    second.send("2nd");
    first.send("OK");
    EXPECT_EQ(guest_reads(bridge, 2), "OK");
    EXPECT_EQ(guest_reads(bridge, 1, 100ms), "");  // the second client is not served yet

    first.close();
    EXPECT_EQ(guest_reads(bridge, 3), "2nd");
    const auto messages = log.messages();
    std::vector<std::string> lines;
    for (const auto& m : messages)
        if (m.find(" connected") != std::string::npos || m.find("disconnected") != std::string::npos)
            lines.push_back(m.substr(m.find(' ', 12) + 1));  // without the peer's address
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "connected");
    EXPECT_EQ(lines[1], "disconnected (peer closed)");
    EXPECT_EQ(lines[2], "connected");
    for (char c : std::string("to 2")) bridge.write_byte(uint8_t(c));
    EXPECT_EQ(second.receive(4), "to 2");
}

// A client of another user connects `times` times in a row, sending a byte each time,
// from a child process that has given up root; the number of connections that were
// closed on it with nothing written, or none when no such child could run.
std::optional<int> knock_as_other_user(uint16_t port, int times) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // The group goes first: without root the process could no longer change its gid. _exit
        // skips the exit handlers and static destructors copied from the test process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(97);
        // The count travels back as the exit status, where 97 and 98 mean failure, so `times` has
        // to stay below 97.
        int closed = 0;
        for (int i = 0; i < times; ++i) {
            Client c(port);
            if (!c.ok()) ::_exit(98);
            c.send("x");
            // A time-out leaves eof() false and is not counted. Closing a socket with the sent
            // byte unread can reach the client as a reset, which receive() takes for an end as
            // well.
            if (c.receive(1).empty() && c.eof()) ++closed;
        }
        ::_exit(closed);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    if (WEXITSTATUS(status) >= 97) return std::nullopt;
    return WEXITSTATUS(status);
}

// The far end of the guest's serial line is its owner's alone, as the debug servers
// are; a stranger knocking in a loop does not write the log full.
TEST(EspBridge, RefusesAnotherLocalUserAndSaysSoOnceASecond) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    logging::CaptureSink log;
    auto started = EspBridge::start(0);
    ASSERT_TRUE(started) << started.error().to_string();
    EspBridge& bridge = **started;
    const std::optional<int> closed = knock_as_other_user(bridge.port(), 20);
    if (!closed) GTEST_SKIP() << "no client could be run as uid 65534";
    EXPECT_EQ(*closed, 20);
    EXPECT_EQ(guest_reads(bridge, 1, 100ms), "") << "nothing a stranger sent reaches the guest";
    // At least one line shows that refusals are logged. The bound of four shows that twenty knocks
    // do not give twenty lines, with room for a run that spans several seconds.
    size_t refusals = 0;
    for (const auto& m : log.messages())
        if (m.starts_with("esp bridge: refused 127.0.0.1:")) {
            ++refusals;
            EXPECT_NE(m.find(" — its socket belongs to uid 65534, not to uid 0 running Korvale"), std::string::npos) << m;
        }
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, 4u) << "twenty knocks within a few seconds";

    Client owner(bridge.port());
    ASSERT_TRUE(owner.ok());
    owner.send("mine");
    EXPECT_EQ(guest_reads(bridge, 4), "mine");
}

TEST(EspBridge, DroppingItEndsTheClientAndFreesThePortAtOnce) {
    logging::CaptureSink log;
    auto started = EspBridge::start(0);
    ASSERT_TRUE(started);
    const uint16_t port = (*started)->port();
    Client client(port);
    ASSERT_TRUE(within([&] { return (*started)->connected(); }));
    started->reset();
    EXPECT_EQ(client.receive(1), "");
    EXPECT_TRUE(client.eof());
    bool went_away = false;
    for (const auto& m : log.messages())
        went_away |= m.ends_with(" disconnected (the guest endpoint went away)");
    EXPECT_TRUE(went_away);

    // A machine switch makes the next bridge on the same port straight away.
    auto again = EspBridge::start(port);
    // The bridge hung up first, so the kernel may still hold the old connection on this port, and
    // a plain bind would then fail with "Address already in use".
    ASSERT_TRUE(again) << again.error().to_string();
    again->reset();
    auto third = EspBridge::start(port);
    EXPECT_TRUE(third) << third.error().to_string();
}

TEST(EspBridge, ClientBytesBeyondTheChannelAreLostInOrder) {
    auto started = EspBridge::start(0);
    ASSERT_TRUE(started);
    EspBridge& bridge = **started;
    Client client(bridge.port());
    ASSERT_TRUE(within([&] { return bridge.connected(); }));
    std::string burst;
    for (size_t i = 0; i < 3 * kEspBridgeChannelBytes; ++i) burst.push_back(char('a' + i % 26));
    client.send(burst);
    // The bridge has read the whole burst once it has seen the client go after it.
    client.close();
    // The guest reads nothing before the client is gone, so the channel cannot drain while three
    // times its size comes in. What it took stays readable after the disconnect.
    ASSERT_TRUE(within([&] { return !bridge.connected(); }, 60s));
    const std::string got = guest_reads(bridge, 3 * kEspBridgeChannelBytes, 200ms);
    // The channel took the first bytes whole; later ones found it full and were lost.
    ASSERT_GE(got.size(), kEspBridgeChannelBytes);
    EXPECT_EQ(got.substr(0, kEspBridgeChannelBytes), burst.substr(0, kEspBridgeChannelBytes));
    EXPECT_LT(got.size(), burst.size());
}

TEST(EspEndpoints, EachKindMakesItsEndpoint) {
    const EspWorkerOptions workers{default_esp_policy(11001, 11002)};
    EXPECT_EQ(create_esp_endpoint(EspEndpointKind::Null, 0, workers), nullptr);

    auto loop = create_esp_endpoint(EspEndpointKind::Loopback, 0, workers);
    ASSERT_NE(dynamic_cast<machines::EspLoopback*>(loop.get()), nullptr);
    // All 5004 bytes go in before the first is read, so the loopback has to hold every one.
    for (char c : std::string(5000, 'y') + "AT\r\n") loop->write_byte(uint8_t(c));
    std::string back;
    while (auto b = loop->read_byte()) back.push_back(char(*b));
    EXPECT_EQ(back, std::string(5000, 'y') + "AT\r\n");

    auto esp = create_esp_endpoint(EspEndpointKind::Esp, 0, workers);
    ASSERT_NE(dynamic_cast<EspAt*>(esp.get()), nullptr);
    // The answer is there as soon as the line has been written, with no wait, and the command is
    // not echoed.
    for (char c : std::string("AT\r\n")) esp->write_byte(uint8_t(c));
    std::string reply;
    while (auto b = esp->read_byte()) reply.push_back(char(*b));
    EXPECT_EQ(reply, "\r\nOK\r\n");

    auto bridge = create_esp_endpoint(EspEndpointKind::Bridge, 0, workers);
    ASSERT_NE(dynamic_cast<EspBridge*>(bridge.get()), nullptr);
}

TEST(EspEndpoints, ABridgeOnATakenPortIsNothingAndSaysSo) {
    const int taken = test::loopback_socket(SOCK_STREAM);
    ASSERT_GE(taken, 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    const uint16_t port = test::bound_port(taken);
    logging::CaptureSink log;
    EXPECT_EQ(create_esp_endpoint(EspEndpointKind::Bridge, port, EspWorkerOptions{}), nullptr);
    // Comparing the whole list of errors also shows that the failure is logged exactly once.
    EXPECT_EQ(log.messages(logging::Level::Error),
              std::vector<std::string>{
                  fmt::format("esp bridge: cannot listen on port {}: Address already in use; nothing attached", port)});
    ::close(taken);
}

}  // namespace
}  // namespace korvale::frontend
