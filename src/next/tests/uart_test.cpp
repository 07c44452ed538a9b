#include "next/uart.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace korvale::next {
namespace {

// An endpoint that says what the UART did to it: bytes to offer, bytes received, the
// readiness reports, and a clear-to-send answer the test sets.
struct Recorder final : EspEndpoint {
    std::deque<uint8_t> offer;
    std::vector<uint8_t> got;
    std::vector<bool> readies;
    bool cts = true;
    uint64_t advanced = 0;
    void write_byte(uint8_t b) override { got.push_back(b); }
    std::optional<uint8_t> read_byte() override {
        if (offer.empty()) return std::nullopt;
        const uint8_t b = offer.front();
        offer.pop_front();
        return b;
    }
    void set_ready(bool r) override { readies.push_back(r); }
    bool clear_to_send() override { return cts; }
    void advance(uint64_t t) override { advanced += t; }
};

// A pair whose UART 0 is wired to a Recorder, with 7-tick frames (prescaler 1, no
// framing bits) unless a test sets its own.
struct Wired {
    UartPair p;
    Recorder* r = nullptr;
    Uart& u = p.uart[0];
    explicit Wired(uint8_t framing = 0) {
        auto rec = std::make_unique<Recorder>();
        r = rec.get();
        p.attach(std::move(rec));
        u.prescalar_lsb = 1, u.framing = framing;
    }
};

constexpr uint64_t kStep = 32;  // 4 T-states

// Ticks until `done`, in steps of kStep; a bound keeps a fault from hanging the test.
template <class F>
uint64_t ticks_until(UartPair& p, F done) {
    uint64_t t = 0;
    while (!done() && t < 1'000'000) {
        p.uart_tick(kStep);
        t += kStep;
    }
    return t;
}

TEST(Uart, LoopbackByteArrivesAboutTwoFrameTimesAfterItWasWritten) {
    UartPair p;
    p.attach(std::make_unique<EspLoopback>());
    Uart& u = p.uart[0];
    ASSERT_EQ(u.prescalar_lsb, 243);
    ASSERT_EQ(u.framing, 0x18);
    const uint64_t frame = u.frame_ticks();
    EXPECT_EQ(frame, 2430u) << "243 × 10 bits";

    p.uart_write(3, 0x5A);
    EXPECT_EQ(u.status() & 0x10, 0) << "the transmitter is busy";
    const uint64_t t = ticks_until(p, [&] { return u.rx_stored == 1; });
    EXPECT_GE(t, 2 * frame);
    EXPECT_LE(t, 2 * frame + 2 * kStep);
    EXPECT_EQ(p.uart_read(0), 0x5A);
    EXPECT_EQ(u.status() & 0x01, 0x01);
    EXPECT_EQ(p.tx_bytes, 1u);
    EXPECT_EQ(p.rx_bytes, 1u);

    // A stream arrives back to back: three bytes take three more frames, not six.
    p.uart_read_effect(0);
    for (uint8_t b : {1, 2, 3}) p.uart_write(3, b);
    const uint64_t t3 = ticks_until(p, [&] { return u.rx_stored == 3; });
    EXPECT_LE(t3, 4 * frame + 3 * kStep);
}

TEST(Uart, FifosFlagsAndFraming) {
    UartPair p;
    Uart& u = p.uart[0];
    // Nothing sends: the 65th byte is dropped and the FIFO shows full.
    for (int i = 0; i < 65; ++i) p.uart_write(3, uint8_t(i));
    EXPECT_EQ(u.tx_stored, 64u);
    EXPECT_EQ(u.status() & 0x02, 0x02);

    // Framing 0x40 or more stops the transmitter; it is not idle even when empty.
    p.uart_write(2, 0x80 | 0x18);
    EXPECT_EQ(u.tx_stored, 0u) << "bit 7 empties the FIFOs";
    p.uart_write(2, 0x40);
    EXPECT_EQ(u.status() & 0x10, 0);
    p.uart_write(2, 0x18);
    EXPECT_EQ(u.status() & 0x10, 0x10);

    // Frame lengths from the framing bits; a prescaler of 0 counts as 1.
    struct Case {
        uint16_t lsb;
        uint8_t msb, framing;
        uint32_t ticks;
    };
    for (const Case& c : {Case{243, 0, 0x18, 2430}, Case{0, 0, 0x00, 7}, Case{0, 0, 0x1D, 12}, Case{5, 1, 0x00, 16389 * 7}}) {
        u.prescalar_lsb = c.lsb, u.prescalar_msb = c.msb, u.framing = c.framing;
        EXPECT_EQ(u.frame_ticks(), c.ticks) << c.lsb << " " << int(c.msb) << " " << int(c.framing);
    }
}

TEST(Uart, AFullFifoStagesOneByteAndLosesTheNext) {
    Wired w;
    UartPair& p = w.p;
    Recorder& r = *w.r;
    Uart& u = w.u;
    u.rx_stored = 512;
    r.offer = {0xA1, 0xA2};
    p.uart_tick(7);
    EXPECT_EQ(u.rx_staged, 0xA1);
    EXPECT_FALSE(u.status_rx_err_overflow);
    p.uart_tick(7);
    EXPECT_TRUE(u.status_rx_err_overflow) << "the second byte is lost";
    EXPECT_EQ(u.rx_staged, 0xA1);

    // Taking a byte lets the staged one in, flagged: the overflow came before it.
    p.uart_read_effect(0);
    EXPECT_FALSE(u.rx_staged);
    EXPECT_EQ(u.rx_stored, 512u);
    EXPECT_TRUE(u.rx[(u.rx_tail + 511) % 512].second);
    // The status read clears the flag; the entry keeps its own.
    p.uart_read_effect(3);
    EXPECT_FALSE(u.status_rx_err_overflow);
    EXPECT_TRUE(u.rx[(u.rx_tail + 511) % 512].second);

    // A FIFO reset keeps a staged byte as the first entry, without an error flag.
    u.rx_staged = 0xB0;
    p.uart_write(2, 0x98);
    EXPECT_EQ(u.rx_stored, 1u);
    EXPECT_EQ(p.uart_read(0), 0xB0);
    EXPECT_EQ(u.status() & 0x20, 0);
}

TEST(Uart, FlowReportingAndClearToSend) {
    Wired w(0x20);  // flow control on
    UartPair& p = w.p;
    Recorder& r = *w.r;
    Uart& u = w.u;
    u.flow_reporting = true;
    p.uart_tick(1);
    p.uart_tick(1);
    EXPECT_EQ(r.readies, std::vector<bool>{true}) << "reported once, then only on a change";
    u.rx_stored = 510;
    p.uart_tick(1);
    EXPECT_EQ(r.readies, (std::vector<bool>{true, false}));
    u.rx_stored = 0;

    r.cts = false;
    p.uart_write(3, 0x11);
    p.uart_tick(100);
    EXPECT_TRUE(r.got.empty()) << "the peer is not clear to send";
    r.cts = true;
    p.uart_tick(7);
    EXPECT_EQ(r.got, std::vector<uint8_t>{0x11});
    EXPECT_GT(r.advanced, 0u);

    // Re-attaching forgets what was reported.
    p.attach(nullptr);
    EXPECT_EQ(u.last_ready, 2);
}

TEST(Uart, JoystickPinModeTakesTheReceiveSideFromTheEndpoint) {
    Wired w;
    UartPair& p = w.p;
    Recorder& r = *w.r;
    Uart& u = w.u;
    r.offer = {0x42};
    p.nr_0b = 0xA0;  // UART mode on the first joystick port, for UART 0
    p.joy_fire[0] = 2;  // second fire high
    p.uart_tick(100);
    EXPECT_EQ(u.rx_stored, 0u);
    EXPECT_EQ(r.offer.size(), 1u) << "no byte taken from the endpoint";
    EXPECT_EQ(u.status() & 0x80, 0x80);
    p.joy_fire[0] = 0;
    p.uart_tick(1);
    EXPECT_EQ(u.status() & 0x80, 0);
    // Bit 0 gives the pins to UART 1 instead: UART 0 reads its endpoint again.
    p.nr_0b = 0xA1;
    p.uart_tick(100);
    EXPECT_EQ(u.rx_stored, 1u);
}

}  // namespace
}  // namespace korvale::next
