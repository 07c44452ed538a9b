/*
 * Exercises the bounded sample queue between one producer and one consumer. The first test follows
 * exact counts through filling, dropping, reading and closing on one thread; the second passes
 * numbered samples between two threads to show that none is lost or reordered.
 */
#include "spectrum/sample_ring.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvale::spectrum {
namespace {

TEST(SampleRing, CapacityDropsAndClose) {
    // 8,880 is 0.185 of 48,000, and 8,158 is the same share of 44,100 rounded down. That share of
    // 8,000 would be 1,480, yet 2,048 is expected.
    EXPECT_EQ(classic_ring_capacity(44'100), 8'158u);
    EXPECT_EQ(classic_ring_capacity(48'000), 8'880u);
    EXPECT_EQ(classic_ring_capacity(8'000), 2'048u);

    auto [producer, consumer] = audio_ring_split(8'158);
    std::vector<float> block(9'000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(i);
    EXPECT_EQ(producer.push(block), 8'158u);  // the rest is dropped
    EXPECT_FALSE(producer.push(1.0f));
    EXPECT_EQ(consumer.dropped(), 9'000u - 8'158u + 1u);  // what the output reports as lost
    EXPECT_EQ(consumer.available(), 8'158u);
    EXPECT_FALSE(consumer.closed());

    std::vector<float> out(10);
    ASSERT_EQ(consumer.pop(out), 10u);
    EXPECT_EQ(out[9], 9.0f);
    EXPECT_TRUE(producer.push(-1.0f));

    // Moving the producer keeps the ring open; releasing it closes the ring, and what was
    // pushed can still be read.
    SampleProducer moved = std::move(producer);
    EXPECT_FALSE(consumer.closed());
    // Assigning an empty producer releases the one held before, and that closes the ring.
    moved = SampleProducer();
    EXPECT_TRUE(consumer.closed());
    std::vector<float> rest(9'000);
    // 8,158 less the 10 read plus the one pushed later is 8,149, with -1 last.
    EXPECT_EQ(consumer.pop(rest), 8'149u);
    EXPECT_EQ(rest[8'148], -1.0f);
}

TEST(SampleRing, ProducerAndConsumerThreadsKeepOrder) {
    auto [producer, consumer] = audio_ring_split(2'048);
    constexpr int kCount = 200'000;
    std::thread writer([p = std::move(producer)]() mutable {
        // i advances only after a successful push, so a full ring means a retry, not a lost
        // sample. Floats hold integers up to 200,000 exactly, which lets the reader compare with
        // ==.
        for (int i = 0; i < kCount;)
            if (p.push(float(i))) ++i;
            else std::this_thread::yield();
    });
    int next = 0;
    std::vector<float> buf(256);
    bool ordered = true;
    while (next < kCount) {
        const size_t n = consumer.pop(buf);
        for (size_t i = 0; i < n; ++i) ordered &= buf[i] == float(next++);
        if (n == 0) {
            // closed() has to be asked before available(). The other way round, the writer could
            // push its last samples and close between the two calls, and the loop would leave them
            // unread.
            if (consumer.closed() && consumer.available() == 0) break;
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(next, kCount);
    EXPECT_TRUE(consumer.closed());
}

}  // namespace
}  // namespace korvale::spectrum
