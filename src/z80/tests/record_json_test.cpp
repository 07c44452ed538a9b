#include <gtest/gtest.h>

#include "base/codec.hpp"
#include "base/codec_json.hpp"
#include "z80/state.hpp"

namespace korvale::z80 {
namespace {

// The processor record goes through the shared codec and JSON dump unchanged.
TEST(Z80Record, RoundTripsThroughTheRecordCodecAndDumpsNamedEnums) {
    Z80 cpu;
    cpu.registers.pc = 0x1234;
    cpu.registers.sp = 0xFFF0;
    auto bytes = codec::encode(cpu);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    auto back = codec::decode<Z80>(*bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->registers.pc, 0x1234);
    EXPECT_EQ(back->registers.sp, 0xFFF0);
    auto j = codec::to_json(cpu);
    EXPECT_EQ(j["registers"]["pc"], 0x1234);
    EXPECT_EQ(j["machine_cycle"], "M1");
}

}  // namespace
}  // namespace korvale::z80
