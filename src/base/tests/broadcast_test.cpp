/*
 * Pins down how broadcast senders and receivers behave together: where a new receiver starts, what
 * a slow one loses, when the channel closes and when wakers run. Most tests send from the test's
 * own thread and compare all that drain() collects; the last one races a sender thread against a
 * polling receiver.
 */
#include "base/broadcast.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace korvale::base {
namespace {

using Item = BroadcastItem<int>;

// Keeps the Empty or Closed item that ends the loop, so a test can tell a quiet channel from a
// closed one. A Lagged item does not end it. The guard stops a receiver that would never run dry.
std::vector<Item> drain(BroadcastReceiver<int>& r) {
    std::vector<Item> out;
    for (int guard = 0; guard < 1000; ++guard) {
        Item item = r.try_recv();
        out.push_back(item);
        if (std::holds_alternative<BroadcastEmpty>(item) || std::holds_alternative<BroadcastClosed>(item)) break;
    }
    return out;
}

TEST(Broadcast, EveryReceiverGetsWhatWasSentAfterItSubscribed) {
    BroadcastSender<int> tx(4);
    tx.send(1);  // nobody listens: dropped
    auto a = tx.subscribe();
    tx.send(2);
    auto b = tx.subscribe();
    tx.send(3);
    EXPECT_EQ(drain(a), (std::vector<Item>{2, 3, BroadcastEmpty{}}));
    EXPECT_EQ(drain(b), (std::vector<Item>{3, BroadcastEmpty{}}));
}

TEST(Broadcast, AReceiverThatFallsBehindIsToldHowManyItMissed) {
    BroadcastSender<int> tx(3);
    auto r = tx.subscribe();
    for (int i = 1; i <= 10; ++i) tx.send(i);
    // With room for 3, ten sends leave 8, 9 and 10, so 7 were lost. The five sends after that
    // leave 13 to 15 and lose 2.
    EXPECT_EQ(drain(r), (std::vector<Item>{Lagged{7}, 8, 9, 10, BroadcastEmpty{}}));
    // Falling behind again after catching up counts only the new losses.
    for (int i = 11; i <= 15; ++i) tx.send(i);
    EXPECT_EQ(drain(r), (std::vector<Item>{Lagged{2}, 13, 14, 15, BroadcastEmpty{}}));
}

TEST(Broadcast, ClosesForReceiversOnlyOnceTheLastSenderHasGoneAndNothingIsLeft) {
    std::optional<BroadcastSender<int>> tx(std::in_place, 8);
    auto r = tx->subscribe();
    // The copy counts as a sender of its own, so resetting tx must leave the channel open: Empty,
    // not Closed, follows the 5.
    std::optional<BroadcastSender<int>> copy = *tx;
    tx->send(5);
    tx.reset();
    EXPECT_EQ(drain(r), (std::vector<Item>{5, BroadcastEmpty{}}));
    copy->send(6);
    copy.reset();
    EXPECT_EQ(drain(r), (std::vector<Item>{6, BroadcastClosed{}}));
}

TEST(Broadcast, WakesEachReceiverAfterASendAndAtTheClose) {
    std::optional<BroadcastSender<int>> tx(std::in_place, 2);
    auto r = tx->subscribe();
    int wakes = 0;
    r.set_waker([&wakes] { ++wakes; });
    tx->send(1);
    tx->send(2);
    // Nothing is received between the two sends, yet each one wakes: wakes are not merged while
    // items wait.
    EXPECT_EQ(wakes, 2);
    tx.reset();
    EXPECT_EQ(wakes, 3);
}

TEST(Broadcast, ADroppedReceiverIsNoLongerWokenOrCounted) {
    BroadcastSender<int> tx(2);
    int wakes = 0;
    {
        auto r = tx.subscribe();
        r.set_waker([&wakes] { ++wakes; });
        EXPECT_EQ(tx.receiver_count(), 1u);
    }
    tx.send(1);
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(tx.receiver_count(), 0u);
}

// Sends from one thread while another takes: nothing arrives twice or out of order,
// and what is missed is counted, so taken + missed is what was sent.
TEST(Broadcast, TakenPlusMissedIsWhatWasSentAcrossThreads) {
    constexpr int kSends = 20000;
    BroadcastSender<int> tx(16);
    auto r = tx.subscribe();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < kSends; ++i) tx.send(i);
        done = true;
    });
    uint64_t taken = 0, missed = 0;
    int last = -1;
    for (;;) {
        const bool finished = done;  // read first: what was sent before it is all there
        Item item = r.try_recv();
        if (const int* v = std::get_if<int>(&item)) {
            ASSERT_GT(*v, last);
            last = *v;
            ++taken;
        } else if (const Lagged* l = std::get_if<Lagged>(&item)) {
            missed += l->missed;
        } else if (finished && std::holds_alternative<BroadcastEmpty>(item)) {
            break;
        }
    }
    sender.join();
    EXPECT_EQ(taken + missed, uint64_t(kSends));
    // The newest value is not among those pushed out, so the last one taken has to be the last one
    // sent.
    EXPECT_EQ(last, kSends - 1);
}

}  // namespace
}  // namespace korvale::base
