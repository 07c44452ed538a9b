#include "next/ctc.hpp"

#include <gtest/gtest.h>

namespace korvale::next {
namespace {

// Control words: interrupt enable, counter mode, prescaler 256, a time constant follows.
constexpr uint8_t kInt = 0x80, kCounter = 0x40, kPresc256 = 0x20, kEdge = 0x10, kTrigger = 0x08, kTc = 0x04,
                  kControl = 0x01;

void program(Ctc& ctc, uint8_t channel, uint8_t control, uint8_t tc) {
    ctc.ctc_write(channel, uint8_t(control | kTc | kControl));
    ctc.ctc_write(channel, tc);
}

// Channel 1 as a counter of channel 0's zero counts: 256 minus its down counter.
uint32_t zeros_seen(const Ctc& ctc) { return 256u - ctc.channel[1].down; }

TEST(Ctc, TimersCountPrescaledTicksAndCarryTheRemainder) {
    struct Case {
        const char* what;
        uint8_t control, tc;
        uint32_t t;
        uint32_t zeros, down, presc_acc;
    };
    const Case cases[] = {
        // 8 ticks a T-state, 16 ticks a count: one count every 2 T-states.
        {"prescaler 16, tc 1", 0, 1, 11, 5, 1, 8},
        {"tc 0 is 256: 512 T-states a zero", 0, 0, 512, 1, 256, 0},
        {"one T-state short of it", 0, 0, 511, 0, 1, 8},
        {"prescaler 256, tc 3", kPresc256, 3, 3 * 32 * 4 + 31, 4, 3, 248},
    };
    for (const Case& c : cases) {
        Ctc ctc;
        program(ctc, 1, kCounter, 0);
        program(ctc, 0, c.control, c.tc);
        ctc.advance(c.t);
        EXPECT_EQ(zeros_seen(ctc), c.zeros) << c.what;
        EXPECT_EQ(ctc.channel[0].down, c.down) << c.what;
        EXPECT_EQ(ctc.channel[0].presc_acc, c.presc_acc) << c.what;
    }
    // The remainder carries over from one advance into the next.
    Ctc ctc;
    program(ctc, 1, kCounter, 0);
    program(ctc, 0, 0, 1);
    for (int i = 0; i < 11; ++i) ctc.advance(1);
    EXPECT_EQ(zeros_seen(ctc), 5u);
}

TEST(Ctc, CountersChainAndChannelZeroCountsChannelThreeOfTheAdvanceBefore) {
    Ctc ctc;
    program(ctc, 0, 0, 1);             // a zero every 2 T-states
    program(ctc, 1, kCounter | kInt, 2);  // every second zero of channel 0
    program(ctc, 2, kCounter, 0);
    ctc.advance(8);
    EXPECT_EQ(ctc.channel[1].down, 2);
    EXPECT_EQ(256 - ctc.channel[2].down, 2) << "channel 1 reached zero twice";
    EXPECT_TRUE(ctc.channel[1].int_pending && ctc.channel[1].request_edge);
    EXPECT_FALSE(ctc.channel[0].int_pending) << "channel 0's interrupt is off";

    Ctc wrap;
    program(wrap, 3, 0, 1);
    program(wrap, 0, kCounter, 0);
    wrap.advance(6);
    EXPECT_EQ(wrap.carry_wrap, 3u);
    EXPECT_EQ(wrap.channel[0].down, 256) << "channel 3's zeros arrive with the next advance";
    wrap.advance(0);
    EXPECT_EQ(wrap.channel[0].down, 253);
}

TEST(Ctc, ControlWordsTriggersAndVectors) {
    Ctc ctc;
    program(ctc, 1, kCounter, 0);
    program(ctc, 0, 0, 4);
    ctc.advance(2);
    EXPECT_EQ(ctc.channel[0].down, 3);
    // A new constant is announced while running: counting goes on with the old one.
    ctc.ctc_write(0, kTc | kControl);
    EXPECT_EQ(ctc.channel[0].state, CtcState::RunTc);
    ctc.advance(6);
    EXPECT_EQ(zeros_seen(ctc), 1u);
    EXPECT_EQ(ctc.channel[0].down, 4);
    ctc.ctc_write(0, 10);
    EXPECT_EQ(ctc.channel[0].state, CtcState::Run);
    EXPECT_EQ(ctc.channel[0].tc, 10);

    // Vectors: channel 0 takes one, the others ignore it.
    ctc.ctc_write(2, 0xA8);
    EXPECT_EQ(ctc.vector_base, 0);
    EXPECT_EQ(ctc.channel[2].control, 0);
    ctc.ctc_write(0, 0xAE);
    EXPECT_EQ(ctc.vector_base, 0xA8);

    // A timer that waits for its trigger starts on a change of the edge bit.
    Ctc t;
    program(t, 2, kTrigger, 5);
    EXPECT_EQ(t.channel[2].state, CtcState::Trigger);
    t.advance(100);
    EXPECT_EQ(t.channel[2].down, 5);
    t.ctc_write(2, kTrigger | kEdge | kControl);
    EXPECT_EQ(t.channel[2].state, CtcState::Run);
    // A triggered timer also starts on a zero count of the channel before.
    Ctc p;
    program(p, 1, 0, 1);
    program(p, 2, kTrigger, 5);
    p.advance(2);
    EXPECT_EQ(p.channel[2].state, CtcState::Run);

    // Toggling the edge of a counter at 1 is one pulse: reload and interrupt.
    Ctc e;
    program(e, 3, kCounter | kInt, 1);
    e.ctc_write(3, kCounter | kInt | kEdge | kControl);
    EXPECT_EQ(e.channel[3].down, 1);
    EXPECT_TRUE(e.channel[3].int_pending);

    // A software reset stops the channel.
    e.ctc_write(3, 0x03);
    EXPECT_EQ(e.channel[3].state, CtcState::Reset);
    e.channel[3].int_pending = false;
    e.ctc_write(3, kCounter | kInt | kControl);
    EXPECT_FALSE(e.channel[3].int_pending) << "a stopped channel counts no pulse";
}

TEST(Ctc, ARestoredChannelWithZeroCountsNeitherDividesByZeroNorHangs) {
    Ctc ctc;
    ctc.channel[0].state = CtcState::Run;
    ctc.channel[0].control = kInt;
    ctc.channel[0].tc = 0;
    ctc.channel[0].down = 0;
    ctc.advance(1u << 30);
    EXPECT_GE(ctc.channel[0].down, 1);
    EXPECT_LE(ctc.channel[0].down, 256);
    EXPECT_TRUE(ctc.channel[0].int_pending);
}

TEST(Ctc, InterruptsInServiceBlockTheChannelsAfterThem) {
    Ctc ctc;
    for (CtcChannel& c : ctc.channel) c.control = kInt;
    ctc.channel[2].int_pending = ctc.channel[3].int_pending = true;
    EXPECT_EQ(ctc.requesting_channel(), 2);
    ctc.channel[1].int_in_service = true;
    EXPECT_EQ(ctc.requesting_channel(), -1) << "channel 1 in service holds back 2 and 3";
    ctc.channel[0].int_pending = true;
    EXPECT_EQ(ctc.requesting_channel(), 0);
    ctc.channel[3].int_in_service = true;
    ctc.reti();
    EXPECT_FALSE(ctc.channel[1].int_in_service);
    EXPECT_TRUE(ctc.channel[3].int_in_service) << "RETI closes the first channel in service only";
    ctc.channel[2].control = 0;
    ctc.channel[0].int_pending = false;
    EXPECT_EQ(ctc.requesting_channel(), -1) << "a pending channel with its interrupt off does not request";
}

}  // namespace
}  // namespace korvale::next
