// The HDP server against real clients on loopback, with a stub in place of the
// emulation thread that answers each line from a table and records what it was sent.
#include "debugger/hdp/server.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "debugger/tcp_serving.hpp"
#include "test_support/server_stress.hpp"
#include "test_support/line_client.hpp"

namespace korvale::debugger::hdp {
namespace {

using namespace std::chrono_literals;
using test_support::LineClient;

// The constant is compared unchanged with what read_frame() returns, so kBanner already carries
// the empty line that ends a frame.
constexpr std::string_view kBannerFrame = kBanner;

// What the stub keeps of a request. The reply handle is left out, so an entry can outlive its
// request and be compared as a plain value.
struct Seen {
    HdpRequestKind kind;
    std::string line;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// The server on an ephemeral port and a stub emulation thread.
class StubRig {
public:
    using Answerer = std::function<std::optional<HdpAnswer>(const std::string& line, StubRig& rig)>;

    // Port 0 lets the system choose a free port, and the bound one is kept for the clients. If the
    // start fails, the expectation is recorded and port stays 0.
    explicit StubRig(Answerer answer = {}) : answer_(std::move(answer)) {
        auto [tx, rx] = base::make_channel<HdpRequest>();
        requests_.emplace(std::move(rx));
        const auto bound = start_hdp_server(runtime_, "127.0.0.1", 0, std::move(tx), stops, scripts);
        EXPECT_TRUE(bound.has_value());
        port = bound.value_or(0);
        // The thread starts last because serve() uses requests_, answer_ and stop_ at once. The
        // receiver was stored before the server started, so a request sent early waits in the
        // queue.
        emulation_ = std::thread([this] { serve(); });
    }
    // The join has to come before the members are destroyed, since serve() still locks the mutexes
    // and appends to seen_ until it notices stop_.
    ~StubRig() {
        stop_ = true;
        emulation_.join();
    }

    // Drops the queue's receiving end, as an emulation thread that has ended would.
    void close_queue() {
        // serve() polls the same optional from its own thread, so it may be emptied only under the
        // lock. The thread itself goes on idling until the destructor stops it.
        std::lock_guard lock(queue_mutex_);
        requests_.reset();
    }

    std::vector<Seen> seen() {
        // Returns a copy taken under the lock, so a test can index it while the stub goes on
        // appending.
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits until the stub has been sent n requests.
    bool wait_for(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        // The predicate is tested under mutex_ before the first sleep, so a request recorded
        // before the call counts too. Disconnected entries count towards n like lines do. The
        // result is false when the limit passes first.
        return changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
    }
    // Waits until the server has told the stub that a connection ended.
    bool wait_for_disconnect(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            // Looks at the newest entry alone: a disconnect followed by a line from the next
            // client would be missed, so call this before another client sends.
            return !seen_.empty() && seen_.back().kind == HdpRequestKind::Disconnected;
        });
    }

    // Both senders are public so that tests and answerers can publish through them. They are
    // declared ahead of runtime_, so they are still alive while runtime_ is being destroyed.
    DebugEventSender stops{kStopEventCapacity};
    DebugEventSender scripts{kScriptOutputCapacity};
    uint16_t port = 0;

private:
    // Polls instead of blocking, so that stop_ is noticed and queue_mutex_ is released between
    // tries, which is what lets close_queue() get in. After close_queue() r stays empty and the
    // loop merely sleeps.
    void serve() {
        while (!stop_) {
            base::Received<HdpRequest> r;
            {
                std::lock_guard lock(queue_mutex_);
                if (requests_) r = requests_->try_recv();
            }
            if (!r.value) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            {
                // The request is recorded before it is answered, so a client that has read its
                // reply can rely on seen() holding the line.
                std::lock_guard lock(mutex_);
                seen_.push_back(Seen{r.value->kind, r.value->line});
            }
            changed_.notify_all();
            // A Disconnected notice is recorded but gets no answer.
            if (r.value->kind != HdpRequestKind::Line) continue;
            // Neither mutex is held here, so an answerer may use the rig it is handed, for example
            // to publish events. Without an answerer each line gets "ok".
            std::optional<HdpAnswer> a = answer_ ? answer_(r.value->line, *this) : HdpAnswer{"ok", false};
            if (a) r.value->reply.send(std::move(*a));
            // else: dropped without an answer
        }
    }

    ServerRuntime runtime_;
    Answerer answer_;
    std::mutex queue_mutex_;
    // Optional, so that close_queue() can destroy the receiver while the server keeps running.
    std::optional<HdpRequestReceiver> requests_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on the
    // stub's.
    std::atomic<bool> stop_{false};
    std::thread emulation_;
};

std::optional<HdpAnswer> table_answer(const std::string& line, StubRig&) {
    // The bool asks the server to close the connection. "quit" and "looks like close" have the
    // same text and differ only in it. The text is written as two literals because c is a hex
    // digit, and "\x04c" would be read as a single escape.
    static const std::map<std::string, HdpAnswer> table = {
        {"ok", {"ok", false}},           {"nl", {"ok\n", false}},
        {"empty", {"", false}},          {"inner", {"a\n\nb", false}},
        {"quit", {"\x04" "close", true}}, {"looks like close", {"\x04" "close", false}},
    };
    const auto it = table.find(line);
    return it == table.end() ? HdpAnswer{"echo " + line, false} : it->second;
}

TEST(HdpServer, GreetsFramesRepliesAndSaysByeOnClose) {
    StubRig rig(table_answer);
    LineClient c(rig.port);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.read_frame(), std::string(kBannerFrame));
    struct Case {
        const char* send;
        const char* frame;
    };
    // The cases share one connection and run in order, so each one's place decides its index in
    // seen(). Blank lines are not forwarded and take up no index.
    const Case cases[] = {
        {"ok\n", "ok\n\n"},
        {"nl\n", "ok\n\n"},                   // a reply that ends with a line end gets one more
        {"empty\n", "\n\n"},                  // an empty reply is an empty line
        {"\n   \t \r\nok\n", "ok\n\n"},       // blank lines get nothing
        {"  pause  \r\n", "echo pause\n\n"},  // trimmed, carriage return dropped
        {"looks like close\n", "\x04" "close\n\n"},  // only the close outcome closes
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.send(k.send));
        EXPECT_EQ(c.read_frame(), std::optional<std::string>(k.frame)) << k.send;
    }
    // An empty line inside a reply would end it early: it goes out as one space.
    ASSERT_TRUE(c.send("inner\n"));
    EXPECT_EQ(c.read_frame(), "a\n \nb\n\n");

    ASSERT_TRUE(c.send("quit\n"));
    // The text of a closing answer does not reach the client, which reads just the farewell and
    // then the end of the stream.
    EXPECT_EQ(c.read_to_end(), "bye\n\n");
    // Nine requests: one line from each of the six cases, then "inner", "quit" and the disconnect
    // notice. "pause" is the fifth line forwarded, hence index 4 below.
    ASSERT_TRUE(rig.wait_for(9));
    const std::vector<Seen> seen = rig.seen();
    EXPECT_EQ(seen[4], (Seen{HdpRequestKind::Line, "pause"}));
    EXPECT_EQ(seen.back(), (Seen{HdpRequestKind::Disconnected, ""}));
}

TEST(HdpServer, FrameOfAReplyTable) {
    struct Case {
        const char* reply;
        const char* wire;
    };
    // One trailing line end is dropped, each empty line left inside becomes a space, and two line
    // ends close the frame. So "a\n\n" loses one line end, its empty second line turns into a
    // space, and the wire gets "a\n \n\n". A wholly empty reply gets no space.
    const Case cases[] = {
        {"ok", "ok\n\n"}, {"ok\n", "ok\n\n"}, {"", "\n\n"}, {"a\n\nb", "a\n \nb\n\n"},
        {"a\n\n", "a\n \n\n"}, {"\nx", " \nx\n\n"}, {"a\n\n\nb", "a\n \n \nb\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_hdp_reply(c.reply), c.wire) << c.reply;
}

TEST(HdpServer, ServesOneClientAtATimeAndTheNextAfterIt) {
    logging::CaptureSink log(logging::Level::Info);
    StubRig rig;
    auto first = std::make_unique<LineClient>(rig.port);
    ASSERT_EQ(first->read_frame(), std::string(kBannerFrame));
    {
        // The first client still holds its connection, so this one reads the busy text followed by
        // the end of the stream. The inner scope closes it before the first client is tried again.
        LineClient second(rig.port);
        EXPECT_EQ(second.read_to_end(), std::string(kBusy));
    }
    ASSERT_TRUE(first->send("x\n"));
    EXPECT_EQ(first->read_frame(), "ok\n\n");  // undisturbed
    first.reset();                              // closes without a word
    // Without this wait the third client could arrive while the first connection is still counted
    // as open, and be refused.
    EXPECT_TRUE(rig.wait_for_disconnect());
    LineClient third(rig.port);
    EXPECT_EQ(third.read_frame(), std::string(kBannerFrame));

    const std::vector<std::string> lines = log.messages();
    // Clients connect from ports that differ from run to run, so a log line is matched by what
    // stands before and after the port. An empty suffix matches whatever follows.
    auto has = [&](std::string_view prefix, std::string_view suffix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix) && l.ends_with(suffix); });
    };
    EXPECT_TRUE(has("hdp: client connected from 127.0.0.1:", ""));
    EXPECT_TRUE(has("hdp: refused 127.0.0.1:", " — a client is already connected"));
    EXPECT_TRUE(has("hdp: client disconnected", ""));
}

TEST(HdpServer, EndsTheConnectionOnWhatItCannotServe) {
    struct Case {
        const char* what;
        std::string send;
        std::string before_end;  // after the banner
    };
    // Lines ahead of the bad input are still answered. 0xC3 opens a two-byte UTF-8 sequence and
    // "(" cannot continue it, so that connection ends without a message. Too long a line is
    // refused even if its end has not arrived, while a short last line is served when the input
    // ends.
    const Case cases[] = {
        {"not UTF-8", "ok\n\xC3(\n", "ok\n\n"},
        {"a line past the cap, without its end", std::string(kMaxLineBytes + 1, 'x'), std::string(kLineTooLong)},
        {"a line past the cap", std::string(kMaxLineBytes + 1, 'x') + "\n", std::string(kLineTooLong)},
        {"a last line without its end", "ok\nlast", "ok\n\necho last\n\n"},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, so wait_for_disconnect() cannot be satisfied by the client of
        // an earlier case.
        StubRig rig([](const std::string& line, StubRig&) {
            return std::optional<HdpAnswer>(HdpAnswer{line == "ok" ? "ok" : "echo " + line, false});
        });
        LineClient client(rig.port);
        ASSERT_EQ(client.read_frame(), std::string(kBannerFrame)) << c.what;
        ASSERT_TRUE(client.send(c.send)) << c.what;
        // Closes the sending half alone: the server sees the end of the input, and the client can
        // still read what is left of the replies.
        client.shutdown_send();
        EXPECT_EQ(client.read_to_end(), c.before_end) << c.what;
        EXPECT_TRUE(rig.wait_for_disconnect()) << c.what;
    }
}

TEST(HdpServer, ALongLineUnderTheCapIsForwardedWhole) {
    StubRig rig([](const std::string& line, StubRig&) {
        return std::optional<HdpAnswer>(HdpAnswer{std::to_string(line.size()), false});
    });
    LineClient c(rig.port);
    ASSERT_EQ(c.read_frame(), std::string(kBannerFrame));
    // One brace and 99,999 letters make 100,000 bytes. The stub answers with the length it
    // received, so the reply shows that the line came in one piece and without its line end.
    ASSERT_TRUE(c.send("{" + std::string(99'999, 'a') + "\n"));
    EXPECT_EQ(c.read_frame(), "100000\n\n");
}

TEST(HdpServer, EndsTheConnectionWhenNoAnswerCanCome) {
    {
        // An empty optional makes serve() drop the request with its reply unsent, which the server
        // has to notice instead of waiting on.
        StubRig rig([](const std::string&, StubRig&) { return std::optional<HdpAnswer>(); });
        LineClient c(rig.port);
        ASSERT_EQ(c.read_frame(), std::string(kBannerFrame));
        ASSERT_TRUE(c.send("dropped\n"));
        EXPECT_EQ(c.read_to_end(), "") << "an answer dropped unsent";
    }
    {
        StubRig rig;
        // The greeting does not depend on the queue, so the client still gets the banner, and the
        // connection ends at its first line. The stub receives nothing from here on, so there is
        // no disconnect to wait for.
        rig.close_queue();
        LineClient c(rig.port);
        ASSERT_EQ(c.read_frame(), std::string(kBannerFrame));
        ASSERT_TRUE(c.send("x\n"));
        EXPECT_EQ(c.read_to_end(), "") << "the queue closed";
    }
}

// Sets the address and the id and leaves the other fields at their defaults. The address 0x0038
// appears as 0038 in a text event and as 56 in a JSON one.
StoppedEvent bp_stop(uint16_t id) {
    StoppedEvent e;
    e.pc = 0x0038;
    e.breakpoint_id = id;
    return e;
}

TEST(HdpServer, WritesEventsBetweenRepliesAndNeverInsideOne) {
    StubRig rig([](const std::string& line, StubRig& r) {
        // The event is published before the answer is returned, so it is already pending when the
        // reply goes out. The client must still read the whole reply first.
        if (line == "c") r.stops.send(bp_stop(1));  // while the reply is outstanding
        if (line.starts_with("{")) r.scripts.send(ScriptLogLine{"eval", "said", ScriptLogLevel::Info, 4, {}, {}});
        return std::optional<HdpAnswer>(HdpAnswer{line == "c" ? "running" : "{\"id\":1}", false});
    });
    LineClient c(rig.port);
    ASSERT_EQ(c.read_frame(), std::string(kBannerFrame));
    rig.scripts.send(ScriptLogLine{"load", "unheard", ScriptLogLevel::Info, 7, {}, {}});  // a text connection
    ASSERT_TRUE(c.send("c\n"));
    EXPECT_EQ(c.read_frame(), "running\n\n");
    EXPECT_EQ(c.read_frame(), "*stopped pc=0038 reason=bp id=1\n\n");

    // From the first JSON request on, events are JSON and script output arrives.
    ASSERT_TRUE(c.send("{\"id\":1,\"command\":\"x\"}\n"));
    // The script line has sequence 2 and the stop after it 3, so the two senders share one
    // numbering on the connection.
    EXPECT_EQ(c.read_frame(), "{\"id\":1}\n\n");
    EXPECT_EQ(c.read_frame(), "{\"event\":\"script_log\",\"frame\":null,\"handler\":\"eval\",\"level\":\"info\","
                              "\"message\":\"said\",\"original_bytes\":4,\"pc\":null,\"sequence\":2,"
                              "\"truncated\":false}\n\n");
    ASSERT_TRUE(c.send("c\n"));  // a text line is still answered as text
    EXPECT_EQ(c.read_frame(), "running\n\n");
    // The first JSON request switched the event format for the whole connection, so a text command
    // gets a text reply but its stop arrives as JSON.
    EXPECT_EQ(c.read_frame(), "{\"assertion\":null,\"breakpoint_id\":1,\"event\":\"stopped\",\"frame\":0,"
                              "\"pc\":56,\"reason\":\"breakpoint\",\"sequence\":3,\"slot\":null,"
                              "\"source\":null}\n\n");
}

TEST(HdpServer, AJsonClientThatFellBehindIsToldHowManyEventsItLost) {
    StubRig rig([](const std::string&, StubRig& r) {
        // The events pile up while the server waits for this answer. Ten more than the queue holds
        // push out ids 1 to 10, so the client is told of 10 lost and the first to survive is id
        // 11. The counter has 16 bits like the id, so the bound has to stay below 65535.
        for (uint16_t i = 1; i <= kStopEventCapacity + 10; ++i) r.stops.send(bp_stop(i));
        return std::optional<HdpAnswer>(HdpAnswer{"{}", false});
    });
    LineClient c(rig.port);
    ASSERT_EQ(c.read_frame(), std::string(kBannerFrame));
    ASSERT_TRUE(c.send("{}\n"));
    EXPECT_EQ(c.read_frame(), "{}\n\n");
    EXPECT_EQ(c.read_frame(), "{\"count\":10,\"event\":\"lost\",\"sequence\":10}\n\n");
    const std::optional<std::string> next = c.read_frame();
    ASSERT_TRUE(next);
    // The comma is part of the search text, so that 110 or 111 cannot pass for 11.
    EXPECT_NE(next->find("\"breakpoint_id\":11,"), std::string::npos) << *next;
    EXPECT_NE(next->find("\"sequence\":11,"), std::string::npos) << *next;
}

TEST(HdpServer, AnAddressInUseIsReportedAsSuch) {
    StubRig rig;
    ServerRuntime runtime;
    DebugEventSender stops{1}, scripts{1};
    // The rig already listens on this port, so binding it again fails. Just the sending end of a
    // channel is needed, as no server comes up to use it.
    const auto second = start_hdp_server(runtime, "127.0.0.1", rig.port, base::make_channel<HdpRequest>().first, stops,
                                         scripts);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().address_in_use);
    // 300 does not fit in an IPv4 octet, so this start fails for another reason and must not be
    // reported as an address in use.
    const auto bad = start_hdp_server(runtime, "300.1.1.1", 0, base::make_channel<HdpRequest>().first, stops, scripts);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().address_in_use);
}

// Clients that misbehave in every way the server must survive, one after another and
// ten at once: afterwards a new client is served and memory is back where it was.
TEST(HdpServer, SurvivesAThousandClientsThatMisbehave) {
    StubRig rig([](const std::string& line, StubRig&) {
        return std::optional<HdpAnswer>(HdpAnswer{line == "big" ? std::string(256 * 1024, 'r') : "ok", false});
    });
    const std::string over_cap(kMaxLineBytes + 10, 'z');
    // Send results are ignored on purpose, because the server may already have refused or ended
    // the connection. The client closes when c goes out of scope, with whatever is unread left
    // behind.
    auto misbehave = [&](int i) {
        LineClient c(rig.port, 2000ms);
        switch (i % 5) {
            case 0: break;                              // closes at once
            case 1: (void)c.send("ok\n\xFF\xFE\n"); break;  // not UTF-8
            case 2: (void)c.send("half a li"); break;   // stops mid-line
            case 3: (void)c.send("big\n"); break;       // leaves a reply unread
            case 4: (void)c.send(over_cap); break;      // past the cap
        }
    };
    {  // warm up, so that what the first connection allocates once is not counted
        LineClient c(rig.port);
        ASSERT_EQ(c.read_frame(), std::string(kBannerFrame));
    }
    const size_t before = test_support::resident_kib();
    const int done = test_support::run_thousand_clients(misbehave, std::chrono::seconds(20));
    EXPECT_GE(done, 1000) << "the clients did not finish in time";

    // The last connection may still be ending: a new client is served once it has.
    std::optional<std::string> banner;
    // A refused client does not read the banner, so the loop tries again, sleeping for at most two
    // seconds in total.
    for (int tries = 0; tries < 100 && banner != std::string(kBannerFrame); ++tries) {
        LineClient c(rig.port);
        banner = c.read_frame();
        if (banner == std::string(kBannerFrame)) {
            ASSERT_TRUE(c.send("ok\n"));
            EXPECT_EQ(c.read_frame(), "ok\n\n");
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(banner, std::string(kBannerFrame));
    const size_t after = test_support::resident_kib();
    // The allowance is 8 MiB, which 32 retained replies of 256 KiB would already use up.
    EXPECT_LT(after, before + 8 * 1024) << "resident memory grew from " << before << " KiB to " << after << " KiB";
}

// The owner of a connection's far end, as the kernel's socket table gives it: the row of
// that connection exactly (not its reverse, not another port), in IPv4 and IPv6 form.
TEST(PeerOwner, FindsTheRowOfTheConnectionInTheSocketTable) {
    const auto at = [](const char* address, uint16_t port) {
        return tcp::endpoint(asio::ip::make_address(address), port);
    };
    // Addresses are hex with the bytes of each 32-bit word reversed, so 0100007F is 127.0.0.1.
    // Ports are plain hex: 2AF9 is 11001, D431 is 54321 and D432 is 54322. Rows 1 and 2 are the
    // two ends of one connection.
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2AF9 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:2AF9 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
        "   2: 0100007F:D431 0100007F:2AF9 01 00000000:00000000 00:00000000 00000000 65534        0 3 1\n"
        "   3: 0100007F:D432 0100007F:2AF9 01 00000000:00000000 00:00000000 00000000  1000        0 4 1\n";
    // There is no header line here, so the row wanted for uid 1001 is the very first line. The
    // same port number appears only with the mapped address, not with ::1.
    const std::string v6 =
        "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:2AF9 01 "
        "00000000:00000000 00:00000000 00000000  1001        0 5 1\n"
        "   1: 00000000000000000000000001000000:D433 00000000000000000000000001000000:2AF9 01 "
        "00000000:00000000 00:00000000 00000000  1002        0 6 1\n";
    struct Case { const std::string* table; tcp::endpoint client, server; std::optional<uint32_t> uid; };
    const Case cases[] = {
        {&v4, at("127.0.0.1", 54321), at("127.0.0.1", 11001), 65534},
        {&v4, at("127.0.0.1", 54322), at("127.0.0.1", 11001), 1000},
        {&v4, at("127.0.0.1", 11001), at("127.0.0.1", 54321), 0},  // the server's own end
        {&v4, at("127.0.0.1", 54323), at("127.0.0.1", 11001), std::nullopt},
        {&v6, at("::ffff:127.0.0.1", 54321), at("::ffff:127.0.0.1", 11001), 1001},
        {&v6, at("::1", 54323), at("::1", 11001), 1002},
        {&v6, at("::1", 54321), at("::1", 11001), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tcp_socket_uid(*c.table, c.client, c.server), c.uid) << c.client << " to " << c.server;
    // The row for port 54322 is the last of the table, so a bound of 2 ends the search before it.
    EXPECT_EQ(tcp_socket_uid(v4, at("127.0.0.1", 54322), at("127.0.0.1", 11001), 2), std::nullopt)
        << "rows past the bound are not read";
}

// A client of this user is served by a server that serves only its owner: the table of
// the running kernel names the user.
TEST(PeerOwner, AClientOfThisUserIsServed) {
    // Client and server run in this one process, so both ends of the connection belong to the same
    // user.
    StubRig rig([](const std::string&, StubRig&) { return HdpAnswer{"ok", false}; });
    LineClient c(rig.port);
    ASSERT_EQ(c.read_frame(), std::optional<std::string>(kBannerFrame));
    ASSERT_TRUE(c.send("reg\n"));
    EXPECT_EQ(c.read_frame(), "ok\n\n");
}

}  // namespace
}  // namespace korvale::debugger::hdp
