// The real-time clock on the Next's bit-banged I2C bus: software drives SCL through
// port 0x103B and SDA through port 0x113B and reads SDA back. One device answers, a
// clock at address 0x68 with 64 registers: 0-6 give the host's local date and time in
// BCD, taken when a read transaction is addressed; 7-63 are plain storage.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <functional>

namespace korvale::next {

// The host's time as the clock samples it: seconds since the epoch in UTC and the
// local zone's offset from UTC.
struct HostTime {
    int64_t utc_seconds = 0;
    int32_t offset_seconds = 0;
};
using HostClock = std::function<HostTime()>;
// The host's own clock and time zone.
HostTime host_time_now();

enum class I2cState : uint8_t { Idle, Rx, RxAck, Tx, TxAck };
inline constexpr std::string_view kI2cStateNames[] = {"Idle", "Rx", "RxAck", "Tx", "TxAck"};
constexpr std::span<const std::string_view> enum_names(I2cState) { return kI2cStateNames; }

struct I2cRtc {
    std::array<uint8_t, 64> cmos{};
    uint32_t byte_num = 0;  // bytes of the transaction so far, 0 the address byte
    uint8_t shifter = 0;
    uint8_t bits = 0;
    uint8_t reg = 0;  // 6 bits
    I2cState state = I2cState::Idle;
    bool scl = true;
    bool m_sda = true;  // the line as the CPU drives it
    bool s_sda = true;  // the line as the clock drives it (released high)
    bool reading = false;
    bool addressed = false;
    bool ack = false;
    // Not saved: whether the clock is fitted, and where its time comes from.
    bool fitted = true;
    HostClock clock = host_time_now;

    template <class V>
    void visit(V& v) {
        v("cmos", cmos), v("byte_num", byte_num), v("shifter", shifter), v("bits", bits), v("reg", reg);
        v("state", state), v("scl", scl), v("m_sda", m_sda), v("s_sda", s_sda), v("reading", reading);
        v("addressed", addressed), v("ack", ack);
    }

    // Open drain: either side can pull the line low.
    bool sda() const { return m_sda && s_sda; }
    void i2c_write_sda(bool level);
    void rtc_i2c_scl(bool level);
    // Fits or removes the clock; a removed one lets go of the bus mid-transfer.
    void set_fitted(bool on);
    // Registers 0-6 from the clock.
    void sample_time();
};

}  // namespace korvale::next
