/*
 * Exercises both ends of a channel made by make_channel, with a limit and without: refusal when
 * full, waiting for room, order of arrival, timed receives and the end of the stream. Handles are
 * moved into inner blocks or threads so that they are destroyed at a known point, which is what
 * closes the channel.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace korvale::base {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ABoundedChannelRefusesWhenFullAndClosesWithEitherSide) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), SendResult::Sent);
    EXPECT_EQ(tx.try_send(2), SendResult::Sent);
    EXPECT_EQ(tx.try_send(3), SendResult::Full);
    EXPECT_FALSE(tx.wait_for_room(1ms));
    EXPECT_EQ(rx.try_recv().value, 1);
    // Taking the 1 has freed a place, so even a wait of zero succeeds.
    EXPECT_TRUE(tx.wait_for_room(0ms));

    // A copy is a second sender: the receiver sees the end only when both have gone
    // and what they queued has been taken.
    {
        Sender<int> second = tx;
        { Sender<int> gone = std::move(tx); }
        // The moved-from tx no longer counts as a sender, but second keeps the channel open.
        EXPECT_EQ(second.try_send(4), SendResult::Sent);
        EXPECT_EQ(rx.try_recv().value, 2);
    }
    EXPECT_EQ(rx.try_recv().value, 4);
    const Received<int> end = rx.try_recv();
    EXPECT_FALSE(end.value.has_value());
    EXPECT_TRUE(end.closed);
    EXPECT_FALSE(rx.recv().has_value());

    auto [tx2, rx2] = make_channel<int>();
    { Receiver<int> gone = std::move(rx2); }
    EXPECT_TRUE(tx2.receiver_gone());
    EXPECT_EQ(tx2.try_send(1), SendResult::Closed);
    EXPECT_FALSE(tx2.send(1));
}

TEST(Channel, ABlockingSendWaitsForRoomAndEveryValueArrivesInOrder) {
    auto [tx, rx] = make_channel<int>(1);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
    });
    // The loop ends because the sole sender was moved into the thread and goes with it; a sender
    // kept here would leave recv() waiting.
    std::vector<int> got;
    while (std::optional<int> v = rx.recv()) got.push_back(*v);
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
}

TEST(Channel, ATimedReceiveEndsAtItsTimeOrWhenTheSendersHaveGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.recv_for(5ms).value.has_value());
    std::thread later([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        (void)tx.try_send(7);
    });
    // The 10 s is an upper limit: the value ends the wait after about 10 ms.
    EXPECT_EQ(rx.recv_for(10s).value, 7);
    later.join();
    EXPECT_TRUE(rx.recv_for(10s).closed);
}

}  // namespace
}  // namespace korvale::base
