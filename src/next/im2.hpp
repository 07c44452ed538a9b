// The Next's hardware IM2 daisy chain: fourteen devices in priority order (0 highest),
// each with its request, acknowledge and in-service state, stepped on the CPU's bus
// cycles in the manner of the Z80 family's peripheral chain.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvale::next {

inline constexpr uint32_t kIm2Devices = 14;
// Positions of the wired sources.
inline constexpr uint8_t kIm2Line = 0, kIm2CtcFirst = 3, kIm2Ula = 11;

enum class Im2State : uint8_t { S0 = 0, Req = 1, Ack = 2, Isr = 3 };
inline constexpr std::string_view kIm2StateNames[] = {"S0", "Req", "Ack", "Isr"};
constexpr std::span<const std::string_view> enum_names(Im2State) { return kIm2StateNames; }

struct Im2Device {
    bool int_req_d = false;       // the request as the previous update saw it
    bool isr_serviced_d = false;  // the previous update took the device out of service
    bool int_status = false;
    bool im2_int_req = false;  // latched, waiting to be acknowledged
    Im2State state = Im2State::S0;

    template <class V>
    void visit(V& v) {
        v("int_req_d", int_req_d), v("isr_serviced_d", isr_serviced_d), v("int_status", int_status);
        v("im2_int_req", im2_int_req), v("state", state);
    }
};

// What the sources present to one device at one update.
struct Im2Request {
    bool req = false;
    bool set_now = false;
    bool enable = false;
    bool clear_status = false;
    bool dma_int_enable = false;
};
struct Im2Requests {
    std::array<Im2Request, kIm2Devices> device{};
    uint16_t mask = 0;  // the devices whose `req` is set
};

// The CPU's side of the bus. The acknowledge happens only while both cycle lines are low.
struct Im2BusSignals {
    bool cpu_im2 = false;  // the CPU is in IM 2
    bool hw_im2 = false;   // NextREG 0xC0 bit 0
    bool cycle_a = true;
    bool cycle_b = true;
    bool reti_seen = false;
};

struct Im2ChainStatus {
    uint16_t pending = 0;           // devices with `int_status` or `im2_int_req`
    uint8_t acknowledged = 0xFF;    // the device being acknowledged, 0xFF none
    bool requesting = false;        // a device in Req sees its enable-in high (CPU in IM 2)
    bool dma_interrupt = false;     // a device outside S0 has its DMA-interrupt enable
    bool non_im2_request = false;   // the request of the chain with hardware IM2 off
    bool enable_out = true;         // the enable at the end of the chain
};

struct Im2DaisyChain {
    std::array<Im2Device, kIm2Devices> device{};
    uint16_t active_mask = 0;  // the devices the next update must look at

    template <class V>
    void visit(V& v) {
        v("device", device), v("active_mask", active_mask);
    }
};

// One step of every device's state machine; `extra` adds devices to visit.
void im2_update(Im2DaisyChain& chain, const Im2Requests& requests, const Im2BusSignals& bus, uint16_t extra);
Im2ChainStatus im2_chain_status(const Im2DaisyChain& chain, const Im2Requests& requests, const Im2BusSignals& bus);
// No device of the active mask is busy or holds a request.
bool im2_chain_idle(const Im2DaisyChain& chain);
// Every device of the active mask is in service, or idle with nothing latched or seen.
bool im2_reti_check(const Im2DaisyChain& chain);
// The first device of the active mask that is not in S0, or -1.
int im2_first_busy(const Im2DaisyChain& chain);

}  // namespace korvale::next
