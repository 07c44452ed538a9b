// The Next's UARTs as the machine reaches them: what the ESP UART is wired to, the
// faults a debugger injects on its line, and their advance with the device clock.
#include <algorithm>

#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// A fault's milliseconds in 28 MHz system cycles, saturating.
uint32_t fsys_cycles(uint32_t ms) { return uint32_t(std::min<uint64_t>(uint64_t(ms) * 28'000, UINT32_MAX)); }

}  // namespace

void SpectrumNext::attach_uart_bridge(std::unique_ptr<EspEndpoint> endpoint) {
    uarts.attach(std::move(endpoint));
    devices_recheck = true;
}

std::optional<SerialStatus> SpectrumNext::serial_status() const {
    return SerialStatus{uarts.tx_bytes, uarts.rx_bytes};
}

void SpectrumNext::inject_serial_fault(const SerialFault& fault) {
    next::Uart& esp = uarts.uart[0];
    switch (fault.kind) {
        case SerialFault::Kind::Drop:
            esp.drop = uint32_t(std::min<uint64_t>(uint64_t(esp.drop) + fault.amount, UINT32_MAX));
            break;
        case SerialFault::Kind::StallMs: esp.stall = fsys_cycles(fault.amount); break;
        case SerialFault::Kind::DelayMs: esp.delay = fsys_cycles(fault.amount); break;
        case SerialFault::Kind::FramingError: esp.status_rx_err_framing = true; break;
        case SerialFault::Kind::Break: esp.status_rx_err_break = fault.on; break;
        case SerialFault::Kind::Clear:
            // A framing error already flagged stays until the guest reads the status.
            esp.drop = esp.stall = esp.delay = 0;
            esp.status_rx_err_break = false;
            break;
    }
}

SerialFaultCounters SpectrumNext::serial_fault_counters() const {
    const next::Uart& esp = uarts.uart[0];
    return SerialFaultCounters{esp.drop, esp.stall, esp.delay};
}

void SpectrumNext::tick_uarts(uint32_t t) {
    uarts.nr_0b = map.nextreg.regs[0x0B];
    // Idle UARTs are the common case: the joystick levels matter only to a tick.
    if (!uarts.busy()) return;
    for (uint8_t j = 0; j < 2; ++j) uarts.joy_fire[j] = uint8_t((joystick[j] >> 4) & 3);
    uarts.uart_tick(uint64_t(t) * 8);
}

}  // namespace korvale::machines::spectrum_next
