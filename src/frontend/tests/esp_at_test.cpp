/*
 * Exercises the ESP AT command engine one byte at a time, with the test standing in for both the
 * guest and the network. Guest bytes go in through `write_byte`, and replies queue up until
 * `read_byte` takes them. A `CIPSTART` calls the connection factory, which keeps the worker's
 * channel ends, so a test can push socket events in and look at what the engine sent out. Time
 * moves only when a test calls `advance`, which makes the reset timings exact.
 */
#include "frontend/esp_at.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::frontend {
namespace {

// The arguments of one factory call, as the engine parsed them from the command line.
struct StartCall {
    std::string host;
    uint16_t port;
    bool udp;
};

// An engine whose workers are the test's own channel ends.
struct Rig {
    // Recorded before a refusal is decided, so a refused start is counted here but adds nothing to
    // `workers`. The two lists share indexes only while no start is refused.
    std::vector<StartCall> starts;
    std::vector<EspWorkerEnds> workers;
    bool refuse_workers = false;
    // The factory captures `this`, so a Rig must stay where it was built. The engine is declared
    // last so that the lists and the flag it uses exist before it and outlive it.
    EspAt at{[this](const std::string& host, uint16_t port, bool udp) -> std::optional<EspConnection> {
        starts.push_back({host, port, udp});
        if (refuse_workers) return std::nullopt;
        auto [engine, worker] = make_esp_connection();
        workers.push_back(std::move(worker));
        return std::move(engine);
    }};

    // Writes without reading, so any replies stay queued; tests rely on this to hold output back.
    void type(std::string_view s) {
        for (char c : s) at.write_byte(uint8_t(c));
    }
    // Reads until the engine has nothing more to give. Text for worker events comes out here too,
    // not only command replies.
    std::string drain() {
        std::string out;
        while (auto b = at.read_byte()) out.push_back(char(*b));
        return out;
    }
    // Adds the CR LF that ends a command line. The result holds everything pending, including
    // output left over from earlier steps.
    std::string command(std::string_view line) {
        type(line);
        type("\r\n");
        return drain();
    }
    // Goes to the newest worker, so a start must have succeeded first. The send must be accepted,
    // which requires that the engine still holds its end of the connection.
    void event(EspSocketEventKind kind, std::string data = {}) {
        ASSERT_EQ(workers.back().events.try_send({kind, {data.begin(), data.end()}}), base::SendResult::Sent);
    }
};

TEST(EspAt, AnswersTheFixedCommands) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Besides exact replies, these fix the parser's edges: junk before `AT` is skipped, port 65536
    // is one past what 16 bits hold, and a `CIPSTART` with a leading link number is refused.
    const Case cases[] = {
        {"AT", "\r\nOK\r\n"},
        {"at", "\r\nOK\r\n"},
        {"ATE0", "\r\nOK\r\n"},
        {"AT+CIPMUX=0", "\r\nOK\r\n"},
        {"AT+CWJAP?", "+CWJAP:\"Korvale\",\"00:00:00:00:00:00\",1,-40\r\n\r\nOK\r\n"},
        {"AT+CIPSTA?",
         "+CIPSTA:ip:\"10.0.2.15\"\r\n+CIPSTA:gateway:\"10.0.2.2\"\r\n+CIPSTA:netmask:\"255.255.255.0\"\r\n\r\nOK\r\n"},
        {"AT+GMR",
         "AT version:1.3.0.0(Jul 14 2016 18:54:01)\r\nSDK version:2.0.0(5a875ba)\r\nv1.0.0.3\r\nMar 13 2018 "
         "09:35:47\r\nOK\r\n"},
        {"xxAT+GMR",
         "AT version:1.3.0.0(Jul 14 2016 18:54:01)\r\nSDK version:2.0.0(5a875ba)\r\nv1.0.0.3\r\nMar 13 2018 "
         "09:35:47\r\nOK\r\n"},
        {"AT+CIPSTATUS", "STATUS:4\r\n\r\nOK\r\n"},
        // Not commands: a trailing space, a lower-case command word, mixed-case "At", nothing after the pair.
        {"AT+GMR ", "\r\nERROR\r\n"},
        {"at+gmr", "\r\nERROR\r\n"},
        {"At", "\r\nERROR\r\n"},
        {"AT+NOPE", "\r\nERROR\r\n"},
        {"", "\r\nERROR\r\n"},
        {"AT+CIPCLOSE", "\r\nERROR\r\n"},
        {"AT+CIPSEND=5", "\r\nERROR\r\n"},
        {"AT+CIPSTART=TCP,example,65536", "\r\nERROR\r\n"},
        {"AT+CIPSTART=TCP,example,-1", "\r\nERROR\r\n"},
        {"AT+CIPSTART=TCP,example,", "\r\nERROR\r\n"},
        {"AT+CIPSTART=TCP,example,+", "\r\nERROR\r\n"},
        {"AT+CIPSTART=0,TCP,example,80", "\r\nERROR\r\n"},
        {"AT+CIPSTART=tcp,example,80", "Link type ERROR\r\n\r\nERROR\r\n"},
        {"AT+CIPSTART=SSL,example,80", "Link type ERROR\r\n\r\nERROR\r\n"},
    };
    // A fresh engine for each line keeps echo or connection state from leaking between cases. The
    // check on `starts` shows that a refused `CIPSTART` never reaches the factory.
    for (const auto& c : cases) {
        Rig rig;
        EXPECT_EQ(rig.command(c.line), c.reply) << c.line;
        EXPECT_TRUE(rig.starts.empty()) << c.line;
    }
    Rig rig;
    EXPECT_EQ(rig.command("\r"), "\r\nERROR\r\n");  // CR LF alone
    rig.at.write_byte('\n');
    EXPECT_EQ(rig.drain(), "\r\nERROR\r\n");  // a bare LF
}

TEST(EspAt, EchoRepeatsTypedBytesAndDoublesTheCrOfAnAtLine) {
    Rig rig;
    // This line is not echoed because echo is still off while it is typed; for the same reason the
    // later `ATE0` is echoed.
    EXPECT_EQ(rig.command("ATE1"), "\r\nOK\r\n");
    EXPECT_EQ(rig.command("AT"), "AT\r\r\n\r\nOK\r\n");
    EXPECT_EQ(rig.command("ATE0"), "ATE0\r\r\n\r\nOK\r\n");
    EXPECT_EQ(rig.command("AT"), "\r\nOK\r\n");
}

TEST(EspAt, LongLinesAreRefusedOnceAtTheirEnd) {
    Rig rig;
    // 256 bytes before the LF, CR included, is still a command line; at 257 the CR is the byte refused.
    EXPECT_NE(rig.command(std::string(249, 'x') + "AT+GMR").find("SDK version"), std::string::npos);
    // 254 + 2 + 1 = 257 bytes with the CR, one too many. Nothing is reported until the LF arrives,
    // then a single error, and the next line starts afresh.
    rig.type(std::string(254, 'x') + "AT\r");
    EXPECT_EQ(rig.drain(), "");
    rig.at.write_byte('\n');
    EXPECT_EQ(rig.drain(), "\r\nERROR\r\n");
    EXPECT_EQ(rig.command("AT"), "\r\nOK\r\n");
}

TEST(EspAt, ResetSendsItsBootOutputOnTimeAndIgnoresTheGuestMeanwhile) {
    const std::vector<uint8_t> boot = esp_boot_output();
    // The layout adds up to 549: text up to 380, 160 bytes with the top bit set, then the 9 bytes
    // of the ready line from 540.
    ASSERT_EQ(boot.size(), 549u);
    EXPECT_EQ(std::string(boot.begin(), boot.begin() + 49), "\r\n ets Jan  8 2013,rst cause:2, boot mode:(3,7)\r\n");
    EXPECT_EQ(std::string(boot.begin() + 376, boot.begin() + 380), "\r\n\r\n");
    for (size_t i = 380; i < 540; ++i) EXPECT_GE(boot[i], 0x80) << i;
    EXPECT_EQ(std::string(boot.end() - 9, boot.end()), "\r\nready\r\n");

    Rig rig;
    // Time passed before the reset shows that the boot delay counts from the command, not from the
    // engine's creation.
    rig.at.advance(1000);
    EXPECT_EQ(rig.command("AT+RST"), "\r\nOK\r\n");
    EXPECT_EQ(rig.at.boot_state(), EspAt::BootState::Booting);
    rig.at.advance(2'799'999);
    EXPECT_EQ(rig.command("AT"), "");  // lost while booting
    rig.at.advance(1);
    EXPECT_EQ(rig.at.boot_state(), EspAt::BootState::Draining);
    std::string got;
    // Stops one byte short of the 549, so the engine is still draining when the next command is
    // typed. Reading the last byte makes it ready, and the empty drain afterwards proves the
    // command was dropped, not postponed.
    for (int i = 0; i < 548; ++i) got.push_back(char(*rig.at.read_byte()));
    rig.type("AT\r\n");  // lost: the UART has not taken the last byte yet
    got.push_back(char(*rig.at.read_byte()));
    EXPECT_EQ(got, std::string(boot.begin(), boot.end()));
    EXPECT_EQ(rig.at.boot_state(), EspAt::BootState::Ready);
    EXPECT_EQ(rig.drain(), "");

    // Echo is on after a reset; between the boot output and "WIFI GOT IP" there is no access point.
    EXPECT_EQ(rig.command("AT+CIPSTATUS"), "AT+CIPSTATUS\r\r\nSTATUS:5\r\n\r\nOK\r\n");
    // The 28,000,000 counts from the reset and 2,800,000 has already passed; the -1 stops just
    // before the message is due.
    rig.at.advance(28'000'000 - 2'800'000 - 1);
    EXPECT_EQ(rig.drain(), "");
    rig.at.advance(1);
    EXPECT_EQ(rig.drain(), "WIFI CONNECTED\r\n");
    EXPECT_EQ(rig.command("AT+CWJAP?"), "AT+CWJAP?\r\r\nNo AP\r\n\r\nOK\r\n");
    // Joining the access point is not enough: the address comes 22,400,000 later, and only then
    // does the status become 2.
    rig.at.advance(22'400'000);
    EXPECT_EQ(rig.drain(), "WIFI GOT IP\r\n");
    EXPECT_EQ(rig.command("AT+CIPSTATUS"), "AT+CIPSTATUS\r\r\nSTATUS:2\r\n\r\nOK\r\n");
}

TEST(EspAt, ConnectionSendsAndReceives) {
    Rig rig;
    // The quotes and the spaces around the arguments are dropped. There is no reply yet, because
    // `CONNECT` waits for the worker's event.
    EXPECT_EQ(rig.command("AT+CIPSTART=\"TCP\", \"example.org\" ,80"), "");
    ASSERT_EQ(rig.starts.size(), 1u);
    EXPECT_EQ(rig.starts[0].host, "example.org");
    EXPECT_EQ(rig.starts[0].port, 80);
    EXPECT_FALSE(rig.starts[0].udp);
    EXPECT_EQ(rig.command("AT+CIPSTATUS"), "STATUS:3\r\n\r\nOK\r\n");  // before the worker has connected
    rig.event(EspSocketEventKind::Connected);
    EXPECT_EQ(rig.drain(), "CONNECT\r\n\r\nOK\r\n");

    EXPECT_EQ(rig.command("ATE1"), "\r\nOK\r\n");
    EXPECT_EQ(rig.command("AT+CIPSEND= +5 "), "AT+CIPSEND= +5 \r\r\n\r\nOK\r\n> ");
    // Five bytes: a, b, CR, LF, c. The fifth completes the block, which reaches the worker as one
    // message.
    rig.type("ab\r\nc");  // the LF is data, and echoed in data mode
    EXPECT_EQ(rig.drain(), "ab\r\nc\r\nRecv 5 bytes\r\n\r\nSEND OK\r\n");
    auto sent = rig.workers[0].inbox.try_recv();
    ASSERT_TRUE(sent.value);
    EXPECT_EQ(std::string(sent.value->data.begin(), sent.value->data.end()), "ab\r\nc");
    EXPECT_FALSE(sent.value->close);

    rig.event(EspSocketEventKind::Data, "abc");
    rig.event(EspSocketEventKind::Data, "");
    EXPECT_EQ(rig.drain(), "\r\n+IPD,3:abc\r\n+IPD,0:");

    EXPECT_EQ(rig.command("AT+CIPCLOSE"), "AT+CIPCLOSE\r\r\nCLOSED\r\n\r\nOK\r\n");
    // The close request is queued before the engine drops its ends, so the worker reads it first
    // and finds the channel closed after it.
    auto close = rig.workers[0].inbox.try_recv();
    ASSERT_TRUE(close.value);
    EXPECT_TRUE(close.value->close);
    EXPECT_TRUE(rig.workers[0].inbox.try_recv().closed);  // the engine let go of the inbox
    EXPECT_EQ(rig.workers[0].events.try_send({}), base::SendResult::Closed);
    EXPECT_EQ(rig.command("AT+CIPSTATUS"), "AT+CIPSTATUS\r\r\nSTATUS:4\r\n\r\nOK\r\n");
}

TEST(EspAt, SendCountsOutsideOneTo2048AreRefused) {
    // The two long numbers are the largest 64-bit value and one past it, so overflow must be
    // refused too. The connection is opened first because `CIPSEND` without one gives the same
    // error, which would hide the cause.
    for (const char* count : {"0", "2049", "18446744073709551615", "18446744073709551616", "-1", "", "+", "5x"}) {
        Rig rig;
        rig.command("AT+CIPSTART=UDP,h,1");
        EXPECT_EQ(rig.command(std::string("AT+CIPSEND=") + count), "\r\nERROR\r\n") << count;
    }
    Rig rig;
    rig.command("AT+CIPSTART=UDP,h,1");
    EXPECT_TRUE(rig.starts[0].udp);
    EXPECT_EQ(rig.command("AT+CIPSEND=2048"), "\r\nOK\r\n> ");
    rig.type(std::string(2048, 'z'));
    EXPECT_EQ(rig.drain(), "\r\nRecv 2048 bytes\r\n\r\nSEND OK\r\n");
}

TEST(EspAt, WorkerEventsEndTheConnection) {
    struct Case {
        EspSocketEventKind kind;
        const char* text;
        const char* status_after;
    };
    const Case cases[] = {
        {EspSocketEventKind::DnsFail, "+CIPSTART:DNS Fail\r\n\r\nERROR\r\n", "STATUS:4\r\n\r\nOK\r\n"},
        {EspSocketEventKind::ConnectFail, "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n", "STATUS:4\r\n\r\nOK\r\n"},
        {EspSocketEventKind::Closed, "CLOSED\r\n", "STATUS:4\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.command("AT+CIPSTART=TCP,h,1");
        rig.event(c.kind);
        EXPECT_EQ(rig.drain(), c.text);
        EXPECT_FALSE(rig.at.connected());
        EXPECT_EQ(rig.command("AT+CIPSTATUS"), c.status_after);
    }

    // A worker that goes away without a word is closed; data it sent first still arrives.
    Rig rig;
    rig.command("AT+CIPSTART=TCP,h,1");
    rig.event(EspSocketEventKind::Connected);
    rig.event(EspSocketEventKind::Data, "x");
    // Destroying the worker's ends closes the channel, but events already queued are still
    // delivered before `CLOSED`.
    rig.workers.clear();
    EXPECT_EQ(rig.drain(), "CONNECT\r\n\r\nOK\r\n\r\n+IPD,1:xCLOSED\r\n");

    // Events wait while earlier output is still queued.
    Rig waits;
    waits.command("AT+CIPSTART=TCP,h,1");
    // Typed without draining, so the reply to `AT` is still queued when the event arrives and must
    // come out first.
    waits.type("AT\r\n");
    waits.event(EspSocketEventKind::Connected);
    EXPECT_EQ(waits.drain(), "\r\nOK\r\nCONNECT\r\n\r\nOK\r\n");

    // A block finished after the peer closed is an error; a worker that could not start is a connect failure.
    Rig late;
    late.command("AT+CIPSTART=TCP,h,1");
    EXPECT_EQ(late.command("AT+CIPSEND=2"), "\r\nOK\r\n> ");
    late.event(EspSocketEventKind::Closed);
    // The first of two bytes only fills the block, so the drain shows just the close. The second
    // byte completes the block, and with no connection left it ends in an error instead of `SEND
    // OK`.
    late.at.write_byte('a');
    EXPECT_EQ(late.drain(), "CLOSED\r\n");
    late.at.write_byte('b');
    EXPECT_EQ(late.drain(), "\r\nERROR\r\n");

    Rig refused;
    // With no worker there is no event to wait for: the failure text comes straight back from the
    // command.
    refused.refuse_workers = true;
    EXPECT_EQ(refused.command("AT+CIPSTART=TCP,h,1"), "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n");
    EXPECT_FALSE(refused.at.connected());
}

TEST(EspAt, NewStartAndResetEndTheOldConnection) {
    Rig rig;
    rig.command("AT+CIPSTART=TCP,a,1");
    EXPECT_EQ(rig.command("AT+CIPSTART=tcp,b,2"), "Link type ERROR\r\n\r\nERROR\r\n");
    EXPECT_TRUE(rig.at.connected());  // a refused start leaves the connection
    rig.command("AT+CIPSTART=TCP,b,2");
    ASSERT_EQ(rig.starts.size(), 2u);
    EXPECT_TRUE(rig.workers[0].inbox.try_recv().value->close);
    EXPECT_TRUE(rig.workers[0].inbox.try_recv().closed);
    // A reset closes the current connection at once, without waiting for the boot to finish.
    rig.command("AT+RST");
    EXPECT_TRUE(rig.workers[1].inbox.try_recv().value->close);
    EXPECT_FALSE(rig.at.connected());
}

}  // namespace
}  // namespace korvale::frontend
