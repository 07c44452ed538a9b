/*
 * Plays the clock's side of the I2C bus as the CPU moves the two lines. An SDA change while SCL is
 * high can start or stop a transaction; within one, each SCL rise takes or counts a bit and moves
 * the state on, and each fall sets what the clock drives on SDA. START leaves `reg` alone, so a
 * program writes the register number first, then restarts to read from there.
 */
#include "next/rtc.hpp"

#include <chrono>
#include <ctime>

#include "platform/clock.hpp"

namespace korvale::next {
namespace {

constexpr uint8_t kAddress = 0x68;
constexpr int64_t kDay = 86'400;

// Packs 0-99 as two decimal digits: 59 gives 59 + 30 = 89, which is 0x59.
uint8_t bcd(int v) { return uint8_t(v + 6 * (v / 10)); }

}  // namespace

HostTime host_time_now() {
    const std::time_t t = std::time(nullptr);
    const auto local = platform::local_time(t);
    return HostTime{int64_t(t), local ? int32_t(local->utc_offset_seconds) : 0};
}

void I2cRtc::sample_time() {
    using namespace std::chrono;
    const HostTime now = clock ? clock() : HostTime{};
    // The local time of day moves the date a day either way when it leaves 0..86,399.
    const int64_t local = now.utc_seconds + now.offset_seconds;
    int64_t days = local / kDay, seconds = local % kDay;
    // Division truncates toward zero, so a negative time borrows from the day before: -3,600
    // becomes day -1, second 82,800, which is 23:00.
    if (seconds < 0) seconds += kDay, --days;
    const year_month_day date{sys_days{} + std::chrono::days(days)};
    cmos[0] = bcd(int(seconds % 60));
    cmos[1] = bcd(int(seconds / 60 % 60));
    cmos[2] = bcd(int(seconds / 3600));
    cmos[4] = bcd(int(unsigned(date.day())));
    cmos[5] = bcd(int(unsigned(date.month())));
    const int year = int(date.year()) % 100;
    cmos[6] = bcd(year < 0 ? year + 100 : year);
}

void I2cRtc::i2c_write_sda(bool d) {
    const bool before = sda();
    // Taken before `m_sda` changes: a STOP needs the CPU itself to have held the line low, so
    // repeating a high write ends nothing.
    const bool cpu_had_low = !m_sda;
    m_sda = d;
    if (!fitted || !scl) return;
    if (!d && before) {
        state = I2cState::Rx;  // START
        shifter = 0, bits = 0, byte_num = 0;
        s_sda = true;
    } else if (d && s_sda && cpu_had_low) {
        state = I2cState::Idle;  // STOP
        s_sda = true;
        addressed = false;
    }
}

void I2cRtc::rtc_i2c_scl(bool level) {
    if (level == scl) return;
    scl = level;
    if (!fitted) return;
    if (!level) {
        // The clock changes its side of SDA while SCL is low.
        if (state == I2cState::RxAck) s_sda = !ack;
        else if (state == I2cState::Tx) s_sda = (shifter >> (7 - bits)) & 1;
        else s_sda = true;
        return;
    }
    switch (state) {
        case I2cState::Rx:
            shifter = uint8_t(shifter << 1 | sda());
            if (++bits < 8) break;
            if (byte_num == 0) {
                // The top seven bits are the address and the lowest the direction: 0xD0 writes,
                // 0xD1 reads.
                addressed = (shifter >> 1) == kAddress;
                reading = shifter & 1;
                ack = addressed;
            } else if (addressed && !reading) {
                if (byte_num == 1) {
                    reg = shifter & 0x3F;
                } else {
                    if (reg > 6) cmos[reg] = shifter;  // the time registers cannot be written
                    reg = (reg + 1) & 0x3F;
                }
                ack = true;
            } else {
                ack = false;
            }
            ++byte_num;
            state = I2cState::RxAck;
            break;
        case I2cState::RxAck:
            if (addressed && reading) {
                // Sampled once per read transaction, so a run through registers 0-6 does not mix
                // two times.
                sample_time();
                shifter = cmos[reg], bits = 0, state = I2cState::Tx;
            } else {
                state = I2cState::Rx, shifter = 0, bits = 0;
            }
            break;
        case I2cState::Tx:
            // After the eighth bit the next fall releases SDA, leaving the line to the reader's
            // acknowledge.
            if (++bits == 8) state = I2cState::TxAck;
            break;
        case I2cState::TxAck:
            if (m_sda && s_sda) {
                state = I2cState::Idle;  // not acknowledged: the reader has finished
                s_sda = true;
            } else {
                reg = (reg + 1) & 0x3F;
                shifter = cmos[reg], bits = 0, state = I2cState::Tx;
            }
            break;
        case I2cState::Idle: break;
    }
}

// The registers and the CPU's line levels survive removal.
void I2cRtc::set_fitted(bool on) {
    fitted = on;
    if (on) return;
    s_sda = true;
    state = I2cState::Idle;
    addressed = false;
}

}  // namespace korvale::next
