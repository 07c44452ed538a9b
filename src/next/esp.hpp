// What the Next's ESP UART talks to. The UART pair owns the endpoint once it is
// attached; time reaches it in ticks of the 28 MHz clock, 8 per T-state.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace korvale::next {

class EspEndpoint {
public:
    virtual ~EspEndpoint() = default;
    // The UART has sent this byte (its whole frame time has passed).
    virtual void write_byte(uint8_t byte) = 0;
    // The next byte for the guest, if one has arrived.
    virtual std::optional<uint8_t> read_byte() = 0;
    // Called only with flow reporting on, when the UART's readiness changes.
    virtual void set_ready(bool ready) { (void)ready; }
    // Asked before sending when flow control and flow reporting are on.
    virtual bool clear_to_send() { return true; }
    virtual void advance(uint64_t ticks) { (void)ticks; }
};

// Everything the guest sends comes back, in order.
class EspLoopback final : public EspEndpoint {
public:
    void write_byte(uint8_t byte) override { queue_.push_back(byte); }
    std::optional<uint8_t> read_byte() override {
        if (queue_.empty()) return std::nullopt;
        uint8_t b = queue_.front();
        queue_.pop_front();
        return b;
    }

private:
    std::deque<uint8_t> queue_;
};

}  // namespace korvale::next
