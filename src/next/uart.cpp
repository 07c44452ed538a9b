/*
 * Runs a pair of serial ports in elapsed ticks: register reads and writes act on the selected
 * UART, while uart_tick moves bytes at the pace frame_ticks sets. A byte from the peer passes
 * through a shift slot and a staging slot into the receive FIFO, where uart_read looks at it and
 * uart_read_effect removes it. Written bytes wait in the transmit FIFO until advance hands them to
 * the peer. Both sides change the same FIFO heads, tails and counts, which must stay in step.
 */
#include "next/uart.hpp"

#include <algorithm>

namespace korvale::next {
namespace {

// Stops at 0 instead of wrapping, so a countdown of 3 after 10 ticks is over.
uint32_t minus(uint32_t a, uint64_t b) { return b >= a ? 0 : uint32_t(a - b); }

// Where one UART's lines come from during an advance.
struct Wiring {
    EspEndpoint* endpoint = nullptr;  // the UART's peer, UART 0 only
    bool pin = false;                 // receive and clear-to-send come from a joystick port
    bool rx_level = false, cts_level = false;
    // A wired pin displaces the peer for receiving and flow control only: the peer still gets its
    // time and the transmitted bytes.
    bool from_endpoint() const { return endpoint && !pin; }
};

void advance(Uart& u, uint64_t e, const Wiring& w, uint64_t& tx_count, uint64_t& rx_count) {
    const uint32_t frame = u.frame_ticks();
    if (w.endpoint) w.endpoint->advance(e);
    u.rx_line = w.pin && w.rx_level;

    // Readiness, then the next byte from the peer: again after each byte arrives, so
    // that a stream arrives back to back.
    const auto offer = [&] {
        if (!w.from_endpoint()) return;
        const bool ready = !(u.framing & 0x20) || u.rx_stored < 510;
        if (u.flow_reporting && u.last_ready != uint8_t(ready)) {
            u.last_ready = uint8_t(ready);
            w.endpoint->set_ready(ready);
        }
        // Readiness does not gate this read; holding bytes back is left to the peer.
        if (!u.rx_shifting && u.delay == 0) u.rx_shifting = w.endpoint->read_byte();
    };
    offer();
    if (u.rx_shifting) {
        u.rx_shift_accum = uint32_t(std::min<uint64_t>(uint64_t(u.rx_shift_accum) + e, UINT32_MAX));
        // At 2430 ticks a frame, 5000 elapsed ticks complete two bytes and leave 140 towards a
        // third.
        while (u.rx_shifting && u.rx_shift_accum >= frame) {
            u.rx_shift_accum -= frame;
            const uint8_t byte = *u.rx_shifting;
            u.rx_shifting.reset();
            ++rx_count;
            if (u.drop != 0) {
                --u.drop;
            } else if (u.rx_staged) {
                // The newcomer is lost and the staged byte kept; admit_staged then marks what it
                // admits as errored while the flag is set.
                u.status_rx_err_overflow = true;
            } else {
                u.rx_staged = byte;
                u.admit_staged();
            }
            offer();
        }
    }
    // Idle time must not count towards the next byte, or it would arrive early.
    if (!u.rx_shifting) u.rx_shift_accum = 0;
    u.stall = minus(u.stall, e);
    // Counted down after the last offer, so a delay ending now lets a byte start in the next call.
    u.delay = minus(u.delay, e);
    u.admit_staged();

    const bool flow = u.framing & 0x20;
    bool clear = true;
    if (flow && w.pin) clear = w.cts_level;
    else if (flow && w.from_endpoint() && u.flow_reporting) clear = w.endpoint->clear_to_send();
    // A held transmitter drops its partial frame time, so the next byte takes a full frame after
    // release.
    if (u.tx_stored == 0 || u.framing >= 0x40 || !clear) {
        u.tx_shift_accum = 0;
        return;
    }
    u.tx_shift_accum = uint32_t(std::min<uint64_t>(uint64_t(u.tx_shift_accum) + e, UINT32_MAX));
    while (u.tx_shift_accum >= frame) {
        u.tx_shift_accum -= frame;
        // The line stays busy for one frame after the FIFO runs empty.
        if (u.tx_stored == 0) break;
        const uint8_t byte = u.tx[u.tx_head];
        u.tx_head = (u.tx_head + 1) % Uart::kTxSize;
        --u.tx_stored;
        if (w.endpoint) {
            w.endpoint->write_byte(byte);
            ++tx_count;
        }
    }
}

}  // namespace

// Prescaler 243 with framing 0x18 gives 243 * (7 + 3) = 2430 ticks. The floor of 1 keeps the
// result above zero, without which advance's loops would not end.
uint32_t Uart::frame_ticks() const {
    const uint32_t prescaler = uint32_t(prescalar_msb & 7) * 16384 + (prescalar_lsb & 0x3FFF);
    const uint32_t bits = 7 + ((framing >> 3) & 3) + ((framing >> 2) & 1) + (framing & 1);
    return std::max<uint32_t>(prescaler, 1) * bits;
}

uint8_t Uart::status() const {
    // The error mark belongs to the byte at the head alone, unlike the flags in bits 6 and 2.
    const bool rx_error = rx_stored != 0 && rx[rx_head % kRxSize].second;
    return uint8_t((status_rx_err_break || rx_line) << 7 | status_rx_err_framing << 6 | rx_error << 5 |
                   (tx_stored == 0 && framing < 0x40) << 4 | (rx_stored > 383) << 3 | status_rx_err_overflow << 2 |
                   (tx_stored >= kTxSize) << 1 | (rx_stored != 0));
}

void Uart::admit_staged() {
    if (rx_stored >= kRxSize || stall != 0 || !rx_staged) return;
    const bool error = status_rx_err_overflow || status_rx_err_framing;
    rx[rx_tail % kRxSize] = {*rx_staged, error};
    rx_staged.reset();
    rx_tail = (rx_tail + 1) % kRxSize;
    ++rx_stored;
}

uint8_t UartPair::uart_read(uint8_t kind) const {
    const Uart& u = selected();
    switch (kind & 3) {
        case 0: return u.rx_stored ? u.rx[u.rx_head % Uart::kRxSize].first : 0;
        case 1: return uint8_t(select << 6 | u.prescalar_msb);
        case 2: return u.framing;
        default: return u.status();
    }
}

void UartPair::uart_write(uint8_t kind, uint8_t v) {
    Uart& u = selected();
    switch (kind & 3) {
        case 0:
            // Bit 7 picks the half: 0x81 then 0x73 gives 128 + 115 = 243.
            u.prescalar_lsb = (v & 0x80) ? uint16_t((u.prescalar_lsb & 0x7F) | (v & 0x7F) << 7)
                                         : uint16_t((u.prescalar_lsb & 0x3F80) | (v & 0x7F));
            break;
        case 1:
            select = (v >> 6) & 1;
            // Indexed afresh because `u` still refers to the UART selected before this write.
            if (v & 0x10) uart[select].prescalar_msb = v & 7;
            break;
        case 2:
            if (v & 0x80) {
                // A staged byte survives the reset and becomes the first entry.
                u.status_rx_err_overflow = false;
                u.rx_head = u.rx_tail = u.rx_stored = u.tx_head = u.tx_tail = u.tx_stored = 0;
                // During a stall the byte stays staged for admit_staged to take later.
                if (u.stall == 0 && u.rx_staged) {
                    u.rx[0] = {*u.rx_staged, false};
                    u.rx_staged.reset();
                    u.rx_tail = u.rx_stored = 1;
                }
            }
            // Bit 7 is stored too, so transmission is held until a write with bits 7 and 6 clear.
            u.framing = v;
            break;
        default:
            if (u.tx_stored < Uart::kTxSize) {
                u.tx[u.tx_tail % Uart::kTxSize] = v;
                u.tx_tail = (u.tx_tail + 1) % Uart::kTxSize;
                ++u.tx_stored;
            }
            break;
    }
}

void UartPair::uart_read_effect(uint8_t argument) {
    Uart& u = selected();
    if (argument == 0) {
        if (u.rx_stored != 0) {
            u.rx_head = (u.rx_head + 1) % Uart::kRxSize;
            --u.rx_stored;
        }
        // The slot just freed may be what a staged byte was waiting for.
        u.admit_staged();
    } else if (argument == 3) {
        u.status_rx_err_overflow = u.status_rx_err_framing = false;
    }
}

void UartPair::uart_tick(uint64_t ticks) {
    const bool pin_mode = (nr_0b & 0xA0) == 0xA0;
    const uint8_t port = (nr_0b >> 4) & 1;
    for (uint8_t i = 0; i < 2; ++i) {
        Wiring w;
        w.endpoint = i == 0 ? endpoint.get() : nullptr;
        w.pin = pin_mode && (nr_0b & 1) == i;
        w.rx_level = joy_fire[port] & 2;
        w.cts_level = joy_fire[port] & 1;
        Uart& u = uart[i];
        if (!w.endpoint && !w.pin && u.at_rest()) continue;
        uint64_t tx = 0, rx = 0;
        advance(u, ticks, w, tx, rx);
        if (i == 0) tx_bytes += tx, rx_bytes += rx;
    }
}

void UartPair::attach(std::unique_ptr<EspEndpoint> e) {
    endpoint = std::move(e);
    // Matches neither 0 nor 1, so the new peer is told the readiness afresh once flow reporting is
    // on.
    uart[0].last_ready = 2;
}

}  // namespace korvale::next
