#include "next/devices.hpp"

namespace korvale::next {

void AyChips::ay_select_write(uint8_t v, bool turbosound_en) {
    if ((v & 0x9C) == 0x9C && turbosound_en) {
        static constexpr uint8_t kChip[4] = {0, 2, 1, 0};
        ay_select = kChip[v & 3];
        ay_pan[ay_select] = {bool(v & 0x40), bool(v & 0x20)};
    } else if (v < 0x20) {
        selected_reg[ay_select] = v & 0x0F;
    }
}

void AyChips::ay_write_data(uint8_t v) {
    static constexpr uint8_t kMask[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                          0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
    const uint8_t r = selected_reg[ay_select];
    regs[ay_select][r] = uint8_t(v & kMask[r]);
}

void Dac::dac_write_channel(uint32_t, uint8_t channel, uint8_t v) { channels[channel & 3] = v; }

uint8_t Uart::status() const {
    const bool rx_error = rx_stored != 0 && (rx[rx_head] & 0x100);
    return uint8_t((status_rx_err_break || rx_line) << 7 | status_rx_err_framing << 6 | rx_error << 5 |
                   (tx_stored == 0 && framing < 0x40) << 4 | (rx_stored > 383) << 3 | status_rx_err_overflow << 2 |
                   (tx_stored == 64) << 1 | (rx_stored != 0));
}

void Uart::admit_staged() {
    if (rx_stored == 512 || stall != 0 || !rx_staged) return;
    const bool error = status_rx_err_overflow || status_rx_err_framing;
    rx[rx_tail] = uint16_t(*rx_staged | error << 8);
    rx_staged.reset();
    rx_tail = uint16_t((rx_tail + 1) % 512);
    ++rx_stored;
}

uint8_t Uarts::uart_read(uint8_t kind) const {
    const Uart& u = selected();
    switch (kind & 3) {
        case 0: return u.rx_stored ? uint8_t(u.rx[u.rx_head]) : 0;
        case 1: return uint8_t(select << 6 | u.prescalar_msb);
        case 2: return u.framing;
        default: return u.status();
    }
}

void Uarts::uart_write(uint8_t kind, uint8_t v) {
    Uart& u = selected();
    switch (kind & 3) {
        case 0:
            u.prescalar_lsb = (v & 0x80) ? uint16_t((u.prescalar_lsb & 0x7F) | (v & 0x7F) << 7)
                                         : uint16_t((u.prescalar_lsb & 0x3F80) | (v & 0x7F));
            break;
        case 1:
            select = (v >> 6) & 1;
            if (v & 0x10) uart[select].prescalar_msb = v & 7;
            break;
        case 2:
            if (v & 0x80) {
                u.status_rx_err_overflow = false;
                u.rx_head = u.rx_tail = u.rx_stored = u.tx_head = u.tx_tail = u.tx_stored = 0;
                u.admit_staged();
            }
            u.framing = v;
            break;
        default:
            if (u.tx_stored < 64) {
                u.tx[u.tx_tail] = v;
                u.tx_tail = uint16_t((u.tx_tail + 1) % 64);
                ++u.tx_stored;
            }
            break;
    }
}

void Uarts::uart_read_effect(uint8_t argument) {
    Uart& u = selected();
    if (argument == 0) {
        if (u.rx_stored != 0) {
            u.rx_head = uint16_t((u.rx_head + 1) % 512);
            --u.rx_stored;
        }
        u.admit_staged();
    } else if (argument == 3) {
        u.status_rx_err_overflow = u.status_rx_err_framing = false;
    }
}

std::pair<uint8_t, uint8_t> Dma::read_back() const {
    const uint8_t values[7] = {status, uint8_t(counter), uint8_t(counter >> 8), uint8_t(src), uint8_t(src >> 8),
                               uint8_t(dest), uint8_t(dest >> 8)};
    for (uint8_t k = 0; k < 7; ++k) {
        const uint8_t i = uint8_t((read_idx + k) % 7);
        if (read_mask & (1u << i)) return {values[i], i};
    }
    return {status, 0};
}

void Dma::dma_write_register(uint8_t v) {
    // The transfer engine decodes the register sequence; until then the bytes are kept
    // and the disable command is noticed.
    if (written.size() < 4096) written.push_back(v);
    if (v == 0x83) stop_request = true;
}

}  // namespace korvale::next
