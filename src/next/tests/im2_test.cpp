/*
 * Drives the IM2 daisy chain one bus step at a time and checks how devices move through S0, Req,
 * Ack and Isr. Each step gives im2_update the request lines and bus signals of the moment, and the
 * chain keeps the state between steps, so their order matters. An edge is latched first and
 * reaches Req a step later; an acknowledge and then a normal cycle put the device in service until
 * the RETI.
 */
#include "next/im2.hpp"

#include <gtest/gtest.h>

namespace korvale::next {
namespace {

// Each bit of the mask raises both req and enable of the device with that number, so 0x0010 asks
// for device 4 alone.
Im2Requests requesting(uint16_t mask) {
    Im2Requests r;
    for (uint32_t i = 0; i < kIm2Devices; ++i)
        if (mask >> i & 1) r.device[i].req = r.device[i].enable = true;
    r.mask = mask;
    return r;
}

// With both cycle flags set, a latched device goes on to Req and an acknowledged one to Isr; an
// acknowledge has both clear.
constexpr Im2BusSignals kCycle{.cpu_im2 = true, .hw_im2 = true, .cycle_a = true, .cycle_b = true};
constexpr Im2BusSignals kAcknowledge{.cpu_im2 = true, .hw_im2 = true, .cycle_a = false, .cycle_b = false};
constexpr Im2BusSignals kReti{.cpu_im2 = true, .hw_im2 = true, .cycle_a = true, .cycle_b = true, .reti_seen = true};

// The requests are built afresh from the mask, so an edge is a bit set here that was clear in the
// step before.
void step(Im2DaisyChain& c, uint16_t mask, const Im2BusSignals& bus) {
    const Im2Requests r = requesting(mask);
    im2_update(c, r, bus, r.mask);
}

TEST(Im2DaisyChain, TheHigherDeviceIsServedFirstAndTheOtherWaitsForItsReti) {
    Im2DaisyChain c;
    const uint16_t both = 1u << kIm2Line | 1u << kIm2Ula;
    step(c, both, kCycle);  // the edges are latched
    EXPECT_EQ(c.device[kIm2Line].state, Im2State::S0);
    EXPECT_TRUE(c.device[kIm2Line].im2_int_req && c.device[kIm2Ula].im2_int_req);
    step(c, both, kCycle);
    EXPECT_EQ(c.device[kIm2Ula].state, Im2State::Req);
    // The status is worked out from the same inputs as the step below, and already names the
    // device which that step moves to Ack.
    const Im2ChainStatus before = im2_chain_status(c, requesting(both), kAcknowledge);
    EXPECT_TRUE(before.requesting);
    EXPECT_EQ(before.acknowledged, kIm2Line) << "the acknowledge starting picks the first device in Req";
    EXPECT_EQ(im2_first_busy(c), kIm2Line);

    step(c, both, kAcknowledge);
    EXPECT_EQ(c.device[kIm2Line].state, Im2State::Ack);
    EXPECT_EQ(c.device[kIm2Ula].state, Im2State::Req);
    step(c, both, kCycle);
    EXPECT_EQ(c.device[kIm2Line].state, Im2State::Isr);
    // In service, the line device blocks the ULA's acknowledge.
    step(c, both, kAcknowledge);
    EXPECT_EQ(c.device[kIm2Ula].state, Im2State::Req);
    EXPECT_FALSE(im2_chain_status(c, requesting(both), kCycle).requesting);
    EXPECT_FALSE(im2_chain_idle(c));

    // The mask still holds both bits, but a level held since the first step is no new edge, so the
    // line device is not latched again.
    step(c, both, kReti);
    EXPECT_EQ(c.device[kIm2Line].state, Im2State::S0);
    EXPECT_FALSE(c.device[kIm2Line].im2_int_req) << "leaving service drops the held request";
    step(c, both, kAcknowledge);
    EXPECT_EQ(c.device[kIm2Ula].state, Im2State::Ack);
    step(c, both, kCycle);
    step(c, 0, kReti);
    EXPECT_EQ(c.device[kIm2Ula].state, Im2State::S0);
    step(c, 0, kCycle);
    EXPECT_TRUE(im2_chain_idle(c));
    EXPECT_EQ(c.active_mask, 0);
}

TEST(Im2DaisyChain, ASecondEdgeCountsOnlyInTheStepThatLeavesService) {
    struct Case {
        const char* what;
        bool edge_with_reti;
        Im2State after;
    };
    const Case cases[] = {
        {"an edge while in service raises nothing", false, Im2State::S0},
        {"an edge in the step that leaves service is latched again", true, Im2State::Req},
    };
    const uint16_t dev = 1u << 4;
    for (const Case& k : cases) {
        Im2DaisyChain c;
        step(c, dev, kCycle);
        step(c, dev, kCycle);
        step(c, dev, kAcknowledge);
        step(c, dev, kCycle);
        ASSERT_EQ(c.device[4].state, Im2State::Isr);
        // The request has to fall first, or setting it again would make no edge.
        step(c, 0, kCycle);
        if (!k.edge_with_reti) step(c, dev, kCycle);  // the second edge, in service
        EXPECT_EQ(c.device[4].state, Im2State::Isr) << k.what;
        // An edge in the RETI step leaves the device in S0 with its request latched, and the next
        // cycle takes it to Req. Without one it stays in S0.
        step(c, k.edge_with_reti ? dev : 0, kReti);
        step(c, k.edge_with_reti ? dev : 0, kCycle);
        EXPECT_EQ(c.device[4].state, k.after) << k.what;
        EXPECT_TRUE(im2_reti_check(c) || k.edge_with_reti) << k.what;
    }
}

TEST(Im2DaisyChain, WithHardwareIm2OffAnEdgeOnlySetsTheStatus) {
    Im2DaisyChain c;
    const Im2BusSignals off{.cpu_im2 = true, .hw_im2 = false, .cycle_a = true, .cycle_b = true};
    const Im2Requests r = requesting(1u << kIm2Line);
    // Asked before any update, the line still counts as a fresh request; after the updates the
    // same r shows only as pending.
    const Im2ChainStatus st = im2_chain_status(c, r, off);
    EXPECT_TRUE(st.non_im2_request);
    im2_update(c, r, off, 0);
    im2_update(c, r, off, 0);
    EXPECT_TRUE(c.device[kIm2Line].int_status);
    EXPECT_EQ(c.device[kIm2Line].state, Im2State::S0);
    EXPECT_FALSE(c.device[kIm2Line].im2_int_req);
    EXPECT_EQ(im2_chain_status(c, r, off).pending, 1u << kIm2Line);
    EXPECT_FALSE(im2_chain_status(c, r, off).non_im2_request) << "the request was seen";

    // Turning the mode off returns a busy chain to S0, keeping only the status.
    Im2DaisyChain busy;
    step(busy, 1u << kIm2Ula, kCycle);
    step(busy, 1u << kIm2Ula, kCycle);
    ASSERT_EQ(busy.device[kIm2Ula].state, Im2State::Req);
    im2_update(busy, requesting(0), off, 0);
    EXPECT_EQ(busy.device[kIm2Ula].state, Im2State::S0);
    EXPECT_FALSE(busy.device[kIm2Ula].im2_int_req);
    EXPECT_TRUE(busy.device[kIm2Ula].int_status);
}

TEST(Im2DaisyChain, TheDmaInterruptBitFollowsBusyDevicesWithTheirEnable) {
    Im2DaisyChain c;
    Im2Requests r = requesting(1u << kIm2Ula);
    r.device[kIm2Ula].dma_int_enable = true;
    EXPECT_FALSE(im2_chain_status(c, r, kCycle).dma_interrupt);
    im2_update(c, r, kCycle, r.mask);
    im2_update(c, r, kCycle, r.mask);
    EXPECT_TRUE(im2_chain_status(c, r, kCycle).dma_interrupt);
    // No step follows: the bit is worked out from the enables passed in, not kept in the chain.
    r.device[kIm2Ula].dma_int_enable = false;
    EXPECT_FALSE(im2_chain_status(c, r, kCycle).dma_interrupt);
}

}  // namespace
}  // namespace korvale::next
