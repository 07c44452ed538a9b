// The DZRP server against real clients on loopback, with a stub in place of the
// emulation thread that answers each request by a function and records what it took.
#include "debugger/dzrp/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "debugger/dzrp/frames.hpp"
#include "test_support/server_stress.hpp"
#include "test_support/dzrp_client.hpp"

namespace korvale::debugger::dzrp {
namespace {

using namespace std::chrono_literals;
using test_support::DzrpClient;
using Bytes8 = std::vector<uint8_t>;

// The server on an ephemeral port and a stub emulation thread.
class StubRig {
public:
    using Answerer = std::function<std::optional<DzrpAnswer>(const DzrpRequest&)>;

    explicit StubRig(Answerer answer = {}) : answer_(std::move(answer)) {
        auto [tx, rx] = base::make_channel<QueuedDzrpRequest>();
        requests_.emplace(std::move(rx));
        const auto bound = start_dzrp_server(runtime_, "127.0.0.1", 0, std::move(tx), notices);
        EXPECT_TRUE(bound.has_value());
        port = bound.value_or(0);
        emulation_ = std::thread([this] { serve(); });
    }
    ~StubRig() {
        stop_ = true;
        emulation_.join();
    }

    // While held, the stub takes nothing from the queue.
    void hold(bool on) { held_ = on; }

    // The variant numbers of the requests taken so far.
    std::vector<size_t> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool wait_for(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
    }
    std::optional<DzrpRequest> last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

    DzrpNotificationSender notices{kNotificationCapacity};
    uint16_t port = 0;

private:
    void serve() {
        while (!stop_) {
            base::Received<QueuedDzrpRequest> r;
            if (!held_) r = requests_->try_recv();
            if (!r.value) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(r.value->request.index());
                last_ = r.value->request;
            }
            changed_.notify_all();
            if (std::holds_alternative<Close>(r.value->request)) continue;
            std::optional<DzrpAnswer> a = answer_ ? answer_(r.value->request) : std::optional<DzrpAnswer>(Ack{});
            if (a) r.value->reply.send(std::move(*a));
            // else: dropped without an answer
        }
    }

    ServerRuntime runtime_;
    Answerer answer_;
    std::optional<DzrpRequestReceiver> requests_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> seen_;
    std::optional<DzrpRequest> last_;
    std::atomic<bool> held_{false};
    std::atomic<bool> stop_{false};
    std::thread emulation_;
};

constexpr size_t kCloseIndex = 1;

// What a stub of the machine gives: the answer kind each request expects.
std::optional<DzrpAnswer> typed_answer(const DzrpRequest& r) {
    if (std::holds_alternative<GetRegisters>(r)) return Bytes{Bytes8(29, 0xAB)};
    if (const auto* m = std::get_if<ReadMem>(&r)) return Bytes{Bytes8(m->size, 0x11)};
    if (std::holds_alternative<PortRead>(r)) return Byte{0x5A};
    if (std::holds_alternative<SetSlot>(r)) return Flag{true};
    if (std::holds_alternative<WriteBank>(r)) return Flag{false};
    if (std::holds_alternative<AddBreakpoint>(r)) return Id{0x0102};
    if (std::holds_alternative<Continue>(r) || std::holds_alternative<SetRegister>(r)) return std::nullopt;
    return Ack{};
}

Bytes8 text_bytes(std::string_view t) { return Bytes8(t.begin(), t.end()); }

TEST(DzrpServer, AnswersEveryKindOfFrameByteForByte) {
    StubRig rig(typed_answer);
    DzrpClient c(rig.port);
    ASSERT_TRUE(c.connected());
    struct Case {
        uint8_t command;
        Bytes8 payload;
        Bytes8 reply_frame;  // length field, sequence and payload
    };
    const Case cases[] = {
        {15, text_bytes("abc"), {4, 0, 0, 0, 7, 'a', 'b', 'c'}},  // LOOPBACK, answered by the server
        {20, {0x34}, {2, 0, 0, 0, 7, 0xFF}},                       // short READ_PORT
        {10, {3}, {2, 0, 0, 0, 7, 1}},                             // short SET_SLOT
        {40, {0x00}, {3, 0, 0, 0, 7, 0, 0}},                       // short ADD_BREAKPOINT
        {13, {1, 2, 3}, {1, 0, 0, 0, 7}},                          // not in the table
        {42, {}, {2, 0, 0, 0, 7, 1}},                              // watchpoints refused
        {20, {0xFE, 0x00}, {2, 0, 0, 0, 7, 0x5A}},                 // READ_PORT answered
        {8, {0, 0x00, 0x40, 3, 0}, {4, 0, 0, 0, 7, 0x11, 0x11, 0x11}},
        {10, {3, 9}, {2, 0, 0, 0, 7, 0}},                          // SET_SLOT done
        {5, {4, 1, 2}, {22, 0, 0, 0, 7, 1, 'b', 'a', 'n', 'k', ' ', 'w', 'r', 'i', 't', 'e', ' ', 'r', 'e', 'j', 'e',
                        'c', 't', 'e', 'd', 0}},                   // WRITE_BANK refused
        {40, {0x00, 0x80}, {3, 0, 0, 0, 7, 2, 1}},                 // ADD_BREAKPOINT's id
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.send(7, k.command, k.payload));
        EXPECT_EQ(c.read_frame(), k.reply_frame) << "command " << int(k.command);
    }
    // The sequence byte is copied, 0 included; GET_REGISTERS passes the answer through.
    const std::optional<Bytes8> regs = c.ask(0, 3);
    ASSERT_TRUE(regs);
    EXPECT_EQ(*regs, Bytes8(29, 0xAB));
    EXPECT_EQ(c.ask(255, 15, {9}), Bytes8{9});
}

TEST(DzrpServer, LoopbackNeedsNoEmulationThread) {
    StubRig rig;
    rig.hold(true);
    DzrpClient c(rig.port);
    EXPECT_EQ(c.ask(1, 15, text_bytes("abc")), text_bytes("abc"));
    EXPECT_TRUE(rig.seen().empty());
}

TEST(DzrpServer, ARequestLeftUnansweredGetsItsFallback) {
    StubRig rig(typed_answer);
    {  // SET_REGISTER dropped: an empty reply, then the connection ends
        DzrpClient c(rig.port);
        ASSERT_TRUE(c.send(3, 4, {0, 0x34, 0x12}));
        EXPECT_EQ(c.read_frame(), (Bytes8{1, 0, 0, 0, 3}));
        EXPECT_TRUE(c.at_end());
    }
    ASSERT_TRUE(rig.wait_for(2));
    EXPECT_EQ(rig.seen().back(), kCloseIndex) << "the disconnect reaches the emulation side";
}

TEST(DzrpServer, ARefusalIsToldBeforeItsReplyAndKeepsTheConnection) {
    const DzrpNotification held{"control held by hdp", 0x1234, kNoStop, 0};
    StubRig rig([&](const DzrpRequest&) -> std::optional<DzrpAnswer> { return Refused{held}; });
    DzrpClient c(rig.port);
    struct Case {
        uint8_t command;
        Bytes8 payload;
        Bytes8 reply;
    };
    const Case cases[] = {
        {4, {0, 1, 0}, {}},               // SET_REGISTER: success would look the same, so the notice counts
        {40, {0, 0x80}, {0, 0}},          // ADD_BREAKPOINT: id 0
        {10, {1, 2}, {1}},                // SET_SLOT: 01
        {22, {0}, {2, 0, 0, 0, 0, 0, 0, 0, 0}},  // EXEC_ASM: result 2
        {6, {}, {}},                      // CONTINUE
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.send(9, k.command, k.payload));
        EXPECT_EQ(c.read_frame(), notification_frame(held)) << "command " << int(k.command);
        EXPECT_EQ(c.read_reply(9), k.reply) << "command " << int(k.command);
    }
    EXPECT_EQ(c.ask(1, 15, {1}), Bytes8{1}) << "still served";
}

TEST(DzrpServer, NotificationsArriveWholeAndOnlyBetweenReplies) {
    std::atomic<bool> answer_now{false};
    StubRig* rig_ptr = nullptr;
    StubRig rig([&](const DzrpRequest& r) -> std::optional<DzrpAnswer> {
        if (std::holds_alternative<Pause>(r)) {
            // Published while the client waits for this reply: it follows the reply.
            rig_ptr->notices.send(DzrpNotification{"pause", 0x0038, 1, 0});
            while (!answer_now) std::this_thread::sleep_for(1ms);
        }
        return Ack{};
    });
    rig_ptr = &rig;
    rig.notices.send(DzrpNotification{"before anyone listened", 1, 0, 0});
    DzrpClient c(rig.port);
    ASSERT_EQ(c.ask(1, 15, {}), Bytes8{}) << "connected and served";

    rig.notices.send(DzrpNotification{"breakpoint 1", 0x8000, 2, 3});
    EXPECT_EQ(c.read_frame(), (Bytes8{19, 0, 0, 0, 0, 1, 2, 0x00, 0x80, 3, 'b', 'r', 'e', 'a', 'k', 'p', 'o', 'i', 'n',
                                      't', ' ', '1', 0}));
    ASSERT_TRUE(c.send(5, 7));
    std::this_thread::sleep_for(100ms);
    answer_now = true;
    EXPECT_EQ(c.read_frame(), (Bytes8{1, 0, 0, 0, 5})) << "the reply first";
    EXPECT_EQ(c.read_frame(), notification_frame(DzrpNotification{"pause", 0x0038, 1, 0}));
}

TEST(DzrpServer, CloseRepliesThenEndsAndTellsTheEmulationSideTwice) {
    StubRig rig;
    DzrpClient c(rig.port);
    ASSERT_TRUE(c.send(4, 2, {1, 2}));
    EXPECT_EQ(c.read_frame(), (Bytes8{1, 0, 0, 0, 4}));
    EXPECT_TRUE(c.at_end());
    ASSERT_TRUE(rig.wait_for(2));
    EXPECT_EQ(rig.seen(), (std::vector<size_t>{kCloseIndex, kCloseIndex}));
}

TEST(DzrpServer, TheLargestPayloadIsServedAndOneMoreByteEndsTheConnection) {
    StubRig rig;
    {
        DzrpClient c(rig.port, 20000ms);
        const Bytes8 big(kMaxPayload, 0x5A);
        ASSERT_TRUE(c.send(6, 13, big));  // a number not in the table: an empty reply
        EXPECT_EQ(c.read_frame(), (Bytes8{1, 0, 0, 0, 6}));
        ASSERT_TRUE(c.send(6, 15, {}));
        EXPECT_EQ(c.read_frame(), (Bytes8{1, 0, 0, 0, 6}));
    }
    DzrpClient c(rig.port);
    for (int tries = 0; tries < 100 && !c.stream().connected(); ++tries) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(c.send_bytes(DzrpClient::frame_with_length(kMaxPayload + 1, 6, 15, {1, 2, 3})));
    EXPECT_EQ(c.read_frame(), std::nullopt);
    EXPECT_TRUE(c.at_end()) << "closed without a reply";
}

// Connects again until the previous connection has ended and this one is served.
std::unique_ptr<DzrpClient> served_client(uint16_t port) {
    for (int tries = 0; tries < 200; ++tries) {
        auto c = std::make_unique<DzrpClient>(port, 1000ms);
        if (c->ask(1, 15, {0x42}) == Bytes8{0x42}) return c;
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

TEST(DzrpServer, ASecondClientIsClosedWithNothingWritten) {
    StubRig rig;
    DzrpClient first(rig.port);
    ASSERT_EQ(first.ask(1, 15, {1}), Bytes8{1});
    DzrpClient second(rig.port);
    (void)second.send(1, 15, {2});
    EXPECT_EQ(second.stream().read_to_end(), "");
    EXPECT_EQ(first.ask(2, 15, {3}), Bytes8{3}) << "the first is not disturbed";
}

TEST(DzrpServer, AClientGoneInTheMiddleOfAFrameIsCloseForTheEmulationSide) {
    StubRig rig;
    {
        DzrpClient c(rig.port);
        ASSERT_TRUE(c.send_bytes({10, 0, 0, 0, 1, 9, 1, 2}));  // 10 payload bytes promised, 2 sent
    }
    ASSERT_TRUE(rig.wait_for(1));
    EXPECT_EQ(rig.seen(), std::vector<size_t>{kCloseIndex});
    EXPECT_TRUE(served_client(rig.port)) << "the next client is served";
}

// A client that sends far ahead while a request waits meets back-pressure: the server
// reads a few frames and then nothing, so what it holds stays bounded.
TEST(DzrpServer, FramesSentAheadWaitInTheClient) {
    StubRig rig;
    rig.hold(true);
    DzrpClient c(rig.port);
    ASSERT_TRUE(c.send(1, 3));  // GET_REGISTERS waits for the held emulation thread
    const int fd = c.stream().fd();
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    const Bytes8 frame = DzrpClient::frame(2, 9, Bytes8(1 << 20, 0));  // 1 MiB WRITE_MEM each
    const size_t offered = 128 * frame.size();
    const size_t before = test_support::resident_kib();
    size_t sent = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (sent < offered && std::chrono::steady_clock::now() - last_progress < 1s) {
        const size_t at = sent % frame.size();
        const ssize_t n = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            last_progress = std::chrono::steady_clock::now();
        } else {
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 50);
        }
    }
    const size_t after = test_support::resident_kib();
    EXPECT_LT(sent, offered) << "the server kept reading while a request waited";
    // Four frames held, one being read, and the read chunk.
    EXPECT_LT(after, before + 8 * 1024) << "held grew from " << before << " KiB to " << after << " KiB after "
                                        << sent << " bytes sent";
    EXPECT_EQ(rig.seen().size(), 0u);
}

// Clients that misbehave in every way the server must survive, one after another and
// ten at once: afterwards a new client is served and memory is back where it was.
TEST(DzrpServer, SurvivesAThousandClientsThatMisbehave) {
    StubRig rig;
    auto misbehave = [&](int i) {
        DzrpClient c(rig.port, 2000ms);
        std::mt19937 random{uint32_t(i)};
        switch (i % 4) {
            case 0: break;  // sends nothing
            case 1: (void)c.send_bytes(DzrpClient::frame_with_length(0xFFFFFFFF, 1, 15, {})); break;  // oversize
            case 2: (void)c.send_bytes(DzrpClient::frame_with_length(0x00800000, 1, 9, Bytes8(3000, 1))); break;
            case 3: {  // random bytes
                Bytes8 noise(1 + random() % 600);
                for (uint8_t& b : noise) b = uint8_t(random());
                (void)c.send_bytes(noise);
                break;
            }
        }
    };
    ASSERT_TRUE(served_client(rig.port));  // warm up
    const size_t before = test_support::resident_kib();
    const int done = test_support::run_thousand_clients(misbehave, std::chrono::seconds(30));
    EXPECT_GE(done, 1000) << "the clients did not finish in time";
    const std::unique_ptr<DzrpClient> normal = served_client(rig.port);
    ASSERT_TRUE(normal) << "a normal client is served afterwards";
    EXPECT_EQ(normal->ask(2, 3), Bytes8{}) << "and its requests reach the emulation side";
    const size_t after = test_support::resident_kib();
    EXPECT_LT(after, before + 8 * 1024) << "resident memory grew from " << before << " KiB to " << after << " KiB";
}

TEST(DzrpServer, AnAddressInUseIsReportedAsSuch) {
    StubRig rig;
    ServerRuntime runtime;
    DzrpNotificationSender notices{1};
    const auto second =
        start_dzrp_server(runtime, "127.0.0.1", rig.port, base::make_channel<QueuedDzrpRequest>().first, notices);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().address_in_use);
}

}  // namespace
}  // namespace korvale::debugger::dzrp
