/*
 * Checks two independent helpers: a bounded record of frame durations with its statistics, and a
 * table of address windows that map to pages. Durations go in through record() and come back as a
 * summary measured against a budget, or as nothing while no sample is held. Windows stay sorted
 * and free of overlaps, because each add() cuts away whatever it covers.
 */
#include <gtest/gtest.h>

#include "debugger/frame_times.hpp"
#include "debugger/memory_windows.hpp"

namespace korvale::debugger {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(FrameTimes, KeepsTheLast300) {
    FrameTimes t;
    EXPECT_FALSE(t.summary(milliseconds(20)));
    // The 301st sample pushes out the first, so index 0 is now 2 ms, while total() still counts
    // all 301.
    for (int i = 1; i <= 301; ++i) t.record(milliseconds(i));
    EXPECT_EQ(t.size(), 300u);
    EXPECT_EQ(t.total(), 301u);
    EXPECT_EQ(t.at(0), milliseconds(2));
    EXPECT_EQ(t.at(299), milliseconds(301));
    t.clear();
    EXPECT_EQ(t.total(), 0u);
    EXPECT_FALSE(t.summary(milliseconds(20)));
}

TEST(FrameTimes, Summaries) {
    struct Case { std::vector<nanoseconds> samples; nanoseconds budget, mean, p99, worst; uint64_t over; };
    std::vector<nanoseconds> mostly_10(299, milliseconds(10));
    mostly_10.push_back(milliseconds(40));
    std::vector<nanoseconds> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(milliseconds(i));
    // p99 fits the nearest rank: 0.99 * 300 is 297, which is still a 10 ms sample, and for two
    // samples 1.98 rounds up to the second. A frame equal to the budget is not over it, so 1 to
    // 100 ms against 50 gives 50.
    const Case cases[] = {
        {{milliseconds(7)}, milliseconds(20), milliseconds(7), milliseconds(7), milliseconds(7), 0},
        {mostly_10, milliseconds(20), nanoseconds(10'100'000), milliseconds(10), milliseconds(40), 1},
        {{milliseconds(20), milliseconds(21)}, milliseconds(20), nanoseconds(20'500'000), milliseconds(21),
         milliseconds(21), 1},
        {hundred, milliseconds(50), nanoseconds(50'500'000), milliseconds(99), milliseconds(100), 50},
        {{nanoseconds(1), nanoseconds(1), nanoseconds(2)}, nanoseconds(5), nanoseconds(1), nanoseconds(2),
         nanoseconds(2), 0},  // the mean truncates
    };
    for (const auto& c : cases) {
        FrameTimes t;
        for (auto s : c.samples) t.record(s);
        auto s = t.summary(c.budget);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->frames, c.samples.size());
        EXPECT_EQ(s->mean, c.mean);
        EXPECT_EQ(s->p99, c.p99);
        EXPECT_EQ(s->worst, c.worst);
        EXPECT_EQ(s->over_budget, c.over);
    }
}

using Windows = std::vector<MemoryMapWindow>;

TEST(MemoryMapWindows, NewWindowsWinOverOldOnes) {
    MemoryMapWindows w;
    ASSERT_TRUE(w.add({0xC000, 0xDFFF, 10}));
    // The new window splits the old one, and both remains keep page 10.
    ASSERT_TRUE(w.add({0xD000, 0xD7FF, 20}));
    EXPECT_EQ(w.windows(), (Windows{{0xC000, 0xCFFF, 10}, {0xD000, 0xD7FF, 20}, {0xD800, 0xDFFF, 10}}));
    EXPECT_EQ(w.find(0xD123)->page, 20);
    EXPECT_EQ(w.find(0xDFFF)->page, 10);
    EXPECT_FALSE(w.find(0xBFFF));

    MemoryMapWindows same = w;
    ASSERT_TRUE(same.add({0xD000, 0xD7FF, 30}));
    EXPECT_EQ(same.windows()[1], (MemoryMapWindow{0xD000, 0xD7FF, 30}));
    EXPECT_EQ(same.windows().size(), 3u);

    MemoryMapWindows over = w;
    ASSERT_TRUE(over.add({0x8000, 0xFFFF, 5}));
    EXPECT_EQ(over.windows(), (Windows{{0x8000, 0xFFFF, 5}}));

    // Removal needs the exact start address. It leaves a gap and does not give the range back to
    // page 10.
    EXPECT_FALSE(w.remove(0xD001));
    EXPECT_TRUE(w.remove(0xD000));
    EXPECT_EQ(w.windows(), (Windows{{0xC000, 0xCFFF, 10}, {0xD800, 0xDFFF, 10}}));
}

TEST(MemoryMapWindows, EdgesOfTheAddressSpace) {
    MemoryMapWindows w;
    auto r = w.add({0xC000, 0xBFFF, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "C000-BFFF ends before it starts");
    ASSERT_TRUE(w.add({0x1234, 0x1234, 1}));  // one byte
    // Swallows the one-byte window; the next two trim this one at both ends without wrapping
    // around 0x0000 or 0xFFFF.
    ASSERT_TRUE(w.add({0x0000, 0xFFFF, 2}));
    ASSERT_TRUE(w.add({0x0000, 0x0000, 3}));
    ASSERT_TRUE(w.add({0xFFFF, 0xFFFF, 4}));
    EXPECT_EQ(w.windows(), (Windows{{0x0000, 0x0000, 3}, {0x0001, 0xFFFE, 2}, {0xFFFF, 0xFFFF, 4}}));
}

}  // namespace
}  // namespace korvale::debugger
