// The sprite ports and NextREGs as software reaches them, and the status port.
#include <gtest/gtest.h>

#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;

TEST(NextSprites, PortsAndNextRegsUploadAndThePortReportsCollisions) {
    auto m = bare();
    // Pattern 0 all opaque through port 0x5B.
    m->write_port(0x303B, 0x00);
    for (int i = 0; i < 256; ++i) m->write_port(0x5B, 0x01);
    // Slot 0 through port 0x57 as a 4-byte sprite, slot 1 through NextREGs 0x34, 0x35-0x37
    // and 0x78, the last moving on to slot 2.
    m->write_port(0x303B, 0x00);
    for (uint8_t b : {0x20, 0x20, 0x00, 0x80}) m->write_port(0x57, b);
    EXPECT_EQ(m->sprites.attr_index, 8);
    m->nextreg_write(0x34, 1);
    for (uint8_t r : {0x35, 0x36, 0x37}) m->nextreg_write(r, r == 0x37 ? 0x00 : 0x28);
    m->nextreg_write(0x78, 0x80);
    EXPECT_EQ(m->nr(0x34), 2);
    EXPECT_EQ(m->read_port(0x303B), 0x01);
    // NextREG 0x4B makes the pattern transparent: the status reads afresh.
    m->nextreg_write(0x4B, 0x01);
    EXPECT_EQ(m->read_port(0x303B), 0x00);
    m->nextreg_write(0x4B, 0xE3);
    EXPECT_EQ(m->read_port(0x303B), 0x01);
    // Moving slot 1 apart through NextREG 0x35 clears it.
    m->nextreg_write(0x34, 1);
    m->nextreg_write(0x35, 0x30);
    EXPECT_EQ(m->read_port(0x303B), 0x00);
    // With the sprite ports off (NextREG 0x83 bit 6) the read falls through.
    m->nextreg_write(0x36, 0x20);
    m->nextreg_write(0x35, 0x28);
    m->nextreg_write(0x83, uint8_t(m->nr(0x83) & ~0x40));
    EXPECT_NE(m->port(0x303B), std::optional<uint8_t>(0x01));
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
