#include "next/rtc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace korvale::next {
namespace {

using namespace std::chrono;

// The CPU's side of the bus, bit-banged as guest software does it.
struct Master {
    I2cRtc& rtc;
    void sda(bool v) { rtc.i2c_write_sda(v); }
    void scl(bool v) { rtc.rtc_i2c_scl(v); }
    void start() { sda(true), scl(true), sda(false), scl(false); }
    void stop() { sda(false), scl(true), sda(true); }
    // The byte out, most significant bit first; true when the clock acknowledged it.
    bool write(uint8_t b) {
        for (int i = 7; i >= 0; --i) sda((b >> i) & 1), scl(true), scl(false);
        sda(true), scl(true);
        const bool acked = !rtc.sda();
        scl(false);
        return acked;
    }
    uint8_t read(bool ack) {
        uint8_t b = 0;
        sda(true);
        for (int i = 0; i < 8; ++i) scl(true), b = uint8_t(b << 1 | rtc.sda()), scl(false);
        sda(!ack), scl(true), scl(false), sda(true);
        return b;
    }
    // Registers from `reg` on, pointer set by a write transaction and a repeated START.
    std::vector<uint8_t> read_from(uint8_t reg, size_t n) {
        start();
        write(0xD0), write(reg);
        start();
        write(0xD1);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(read(i + 1 < n));
        stop();
        return out;
    }
};

HostClock fixed(sys_seconds utc, int32_t offset) {
    return [=] { return HostTime{utc.time_since_epoch().count(), offset}; };
}

TEST(I2cRtc, TheTimeRegistersShowTheLocalDateInBcd) {
    struct Case {
        const char* what;
        sys_seconds utc;
        int32_t offset;
        std::vector<uint8_t> regs;  // registers 0-6
    };
    const Case cases[] = {
        {"UTC", sys_days{2026y / 7 / 4} + 13h + 5min + 9s, 0, {0x09, 0x05, 0x13, 0x00, 0x04, 0x07, 0x26}},
        {"east of UTC past midnight: the next day, month and year", sys_days{2026y / 12 / 31} + 23h + 30min + 45s,
         3600, {0x45, 0x30, 0x00, 0x00, 0x01, 0x01, 0x27}},
        {"west of UTC before midnight: the day before", sys_days{2028y / 3 / 1} + 0h + 10min, -7200,
         {0x00, 0x10, 0x22, 0x00, 0x29, 0x02, 0x28}},
    };
    for (const Case& c : cases) {
        I2cRtc rtc;
        rtc.clock = fixed(c.utc, c.offset);
        Master m{rtc};
        EXPECT_EQ(m.read_from(0, 7), c.regs) << c.what;
    }
}

TEST(I2cRtc, PointerWritesAndTheWrapAt63) {
    I2cRtc rtc;
    rtc.clock = fixed(sys_days{2026y / 1 / 2} + 3h + 4min + 5s, 0);
    Master m{rtc};

    // A read without a pointer set starts at register 0.
    m.start();
    EXPECT_TRUE(m.write(0xD1));
    EXPECT_EQ(m.read(true), 0x05);
    EXPECT_EQ(m.read(true), 0x04);
    EXPECT_EQ(m.read(false), 0x03);
    m.stop();

    // Storage from register 7 up keeps what is written; 0-6 only move the pointer.
    m.start();
    EXPECT_TRUE(m.write(0xD0));
    EXPECT_TRUE(m.write(62));
    EXPECT_TRUE(m.write(0x5E));
    EXPECT_TRUE(m.write(0x6F));
    m.stop();
    m.start();
    m.write(0xD0), m.write(3), m.write(0x99), m.write(0x77);
    m.stop();
    EXPECT_EQ(rtc.cmos[3], 0) << "register 3 is neither filled nor writable";
    EXPECT_EQ(rtc.cmos[4], 0x02) << "the day of the month as last sampled";
    EXPECT_EQ(m.read_from(62, 3), (std::vector<uint8_t>{0x5E, 0x6F, 0x05})) << "63 wraps to the seconds";

    // Another address is not acknowledged and what follows is ignored.
    m.start();
    EXPECT_FALSE(m.write(0xA0));
    m.write(8), m.write(0x12);
    m.stop();
    EXPECT_EQ(rtc.cmos[8], 0);

    // A clock that is not fitted never answers.
    rtc.set_fitted(false);
    m.start();
    EXPECT_FALSE(m.write(0xD1));
    m.stop();
}

}  // namespace
}  // namespace korvale::next
