// The Next's two UARTs behind one set of ports: UART 0 wired to the ESP module (an
// `EspEndpoint`), UART 1 to nothing. Each moves whole frames at the bit rate its
// prescaler and framing give, counted in ticks of the 28 MHz clock (8 per T-state).
// Either can take its receive and clear-to-send lines from a joystick port instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "next/esp.hpp"

namespace korvale::next {

struct Uart {
    static constexpr uint64_t kRxSize = 512, kTxSize = 64;

    std::array<std::pair<uint8_t, bool>, kRxSize> rx{};  // (byte, error flag)
    uint64_t rx_head = 0, rx_tail = 0, rx_stored = 0;
    std::array<uint8_t, kTxSize> tx{};
    uint64_t tx_head = 0, tx_tail = 0, tx_stored = 0;
    uint16_t prescalar_lsb = 243;  // bits 13:0
    uint8_t prescalar_msb = 0;     // bits 16:14
    uint8_t framing = 0x18;
    std::optional<uint8_t> rx_shifting;  // the byte arriving from the peer
    uint32_t rx_shift_accum = 0;
    std::optional<uint8_t> rx_staged;  // arrived, waiting for room in the FIFO
    uint32_t tx_shift_accum = 0;
    bool status_rx_err_overflow = false, status_rx_err_framing = false, status_rx_err_break = false;
    // Fault injection: bytes to discard on arrival; ticks during which staged bytes stay
    // out of the FIFO; ticks during which no new byte is taken from the peer.
    uint32_t drop = 0, stall = 0, delay = 0;
    bool rx_line = false;  // the receive pin's level in joystick mode
    // Reports readiness to the endpoint and asks it before sending (UART 0 on KS2/KS3).
    bool flow_reporting = false;
    uint8_t last_ready = 2;  // 0, 1, or 2 not reported yet

    template <class V>
    void visit(V& v) {
        v("rx", rx), v("rx_head", rx_head), v("rx_tail", rx_tail), v("rx_stored", rx_stored);
        v("tx", tx), v("tx_head", tx_head), v("tx_tail", tx_tail), v("tx_stored", tx_stored);
        v("prescalar_lsb", prescalar_lsb), v("prescalar_msb", prescalar_msb), v("framing", framing);
        v("rx_shifting", rx_shifting), v("rx_shift_accum", rx_shift_accum), v("rx_staged", rx_staged);
        v("tx_shift_accum", tx_shift_accum);
        v("status_rx_err_overflow", status_rx_err_overflow), v("status_rx_err_framing", status_rx_err_framing);
        v("status_rx_err_break", status_rx_err_break);
    }

    // One frame in ticks: the prescaler (0 counts as 1) times the frame's bits.
    uint32_t frame_ticks() const;
    uint8_t status() const;
    // The byte staged behind the FIFO moves in when there is room and no stall.
    void admit_staged();
    // Nothing arriving, staged or queued and both accumulators at rest.
    bool at_rest() const {
        return !rx_shifting && !rx_staged && tx_stored == 0 && rx_shift_accum == 0 && tx_shift_accum == 0;
    }
};

struct UartPair {
    std::array<Uart, 2> uart{};
    uint8_t select = 0;  // the UART that ports 0x133B, 0x143B and 0x163B address
    std::unique_ptr<EspEndpoint> endpoint;  // UART 0's peer; not saved
    // NextREG 0x0B and the fire (bit 0) and second fire (bit 1) levels of both joystick
    // ports, refreshed by the device tick before each advance.
    uint8_t nr_0b = 0;
    std::array<uint8_t, 2> joy_fire{};
    // Bytes UART 0 has handed to its endpoint and taken from it; not saved.
    uint64_t tx_bytes = 0, rx_bytes = 0;

    Uart& selected() { return uart[select & 1]; }
    const Uart& selected() const { return uart[select & 1]; }

    // Register kinds: 0 data/prescaler low (0x143B), 1 select (0x153B), 2 framing
    // (0x163B), 3 transmit/status (0x133B).
    uint8_t uart_read(uint8_t kind) const;
    void uart_write(uint8_t kind, uint8_t v);
    // The port read's effect: 0 takes the received byte, 3 clears the error flags.
    void uart_read_effect(uint8_t argument);
    // Whether the device tick has anything to advance.
    bool busy() const {
        return endpoint || (nr_0b & 0xA0) == 0xA0 || !uart[0].at_rest() || !uart[1].at_rest();
    }
    // Both UARTs by `ticks`.
    void uart_tick(uint64_t ticks);
    // Takes the new endpoint (or none), dropping the old one.
    void attach(std::unique_ptr<EspEndpoint> e);
};

}  // namespace korvale::next
