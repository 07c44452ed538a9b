#include "next/copper.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace korvale::next {
namespace {

constexpr uint16_t wait(uint16_t h, uint16_t v) { return uint16_t(0x8000 | h << 9 | v); }
constexpr uint16_t move(uint8_t reg, uint8_t value) { return uint16_t(reg << 8 | value); }

Copper loaded(std::initializer_list<uint16_t> program, uint8_t mode = 1) {
    Copper c;
    for (uint16_t op : program) {
        c.copper_write_byte(uint8_t(op >> 8));
        c.copper_write_byte(uint8_t(op));
    }
    c.set_control(uint8_t(mode << 6));
    return c;
}

struct Writes {
    std::vector<std::pair<uint8_t, uint8_t>> seen;
    auto sink() {
        return [this](uint8_t r, uint8_t v) { seen.emplace_back(r, v); };
    }
};

TEST(Copper, SlotsWaitsAndMoves) {
    // A MOVE takes two slots, a NOP and a met WAIT one each; an unmet WAIT takes none.
    Copper c = loaded({move(0x4A, 1), move(0, 0), wait(0, 5), move(0x4A, 2), wait(1, 6)});
    Writes w;
    uint32_t budget = 1;
    c.copper_execute(5, 0, budget, w.sink());
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(c.exec_addr, 1);
    EXPECT_TRUE(c.dout_pending);
    budget = 100;
    c.copper_execute(5, 11, budget, w.sink());  // the MOVE's second slot, the NOP, then the WAIT holds below 12
    EXPECT_EQ(budget, 98u);
    EXPECT_EQ(c.exec_addr, 2);
    c.copper_execute(5, 12, budget, w.sink());  // h 0 is met from position 12
    EXPECT_EQ(budget, 95u);
    EXPECT_EQ(c.exec_addr, 4);
    EXPECT_EQ(w.seen, (std::vector<std::pair<uint8_t, uint8_t>>{{0x4A, 1}, {0x4A, 2}}));
    c.copper_execute(6, 19, budget, w.sink());  // h 1 needs position 20
    EXPECT_EQ(budget, 95u);
    EXPECT_EQ(c.exec_addr, 4);
    c.copper_execute(7, 400, budget, w.sink());  // the wrong line
    EXPECT_EQ(budget, 95u);
    budget = 1;
    c.copper_execute(6, 20, budget, w.sink());
    EXPECT_EQ(c.exec_addr, 5);

    // The program counter wraps from 1023 to 0.
    Copper d = loaded({move(0x4A, 9)}, 2);
    d.exec_addr = 1023;
    budget = 3;
    d.copper_execute(0, 0, budget, w.sink());
    EXPECT_EQ(d.exec_addr, 1);
    EXPECT_EQ(w.seen.back(), (std::pair<uint8_t, uint8_t>{0x4A, 9}));
}

TEST(Copper, ModesAndTheirRestarts) {
    // A MOVE to 0x62 with mode 0 stops the copper after that instruction; the budget is
    // spent without effect.
    Copper c = loaded({move(0x4A, 1), move(0x62, 0), move(0x4A, 2)});
    Writes w;
    uint32_t budget = 50;
    c.copper_execute(0, 0, budget, [&](uint8_t r, uint8_t v) {
        w.seen.emplace_back(r, v);
        if (r == 0x62) c.set_control(v);
    });
    EXPECT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(c.exec_addr, 2);
    // Mode 2 continues at the instruction after the last one executed; mode 1 restarts.
    c.set_control(0x80);
    budget = 2;
    c.copper_execute(0, 0, budget, w.sink());
    EXPECT_EQ(w.seen.back(), (std::pair<uint8_t, uint8_t>{0x4A, 2}));
    c.set_control(0x40);
    EXPECT_EQ(c.exec_addr, 0);
    // A state saved with a mode that execution has not seen yet restarts at 0 for mode 3.
    c.exec_addr = 2, c.mode = 3, c.prev_mode = 2;
    budget = 2;
    c.copper_execute(0, 0, budget, w.sink());
    EXPECT_EQ(w.seen.back(), (std::pair<uint8_t, uint8_t>{0x4A, 1}));
    EXPECT_EQ(c.prev_mode, 3);
    // A WAIT for a line that never comes holds for good.
    Copper d = loaded({wait(0, 400), move(0x4A, 7)});
    for (uint16_t line = 0; line < 320; ++line) {
        budget = 1000;
        d.copper_execute(line, 500, budget, w.sink());
        EXPECT_EQ(d.exec_addr, 0) << line;
    }
}

TEST(Copper, ProgramWrites) {
    Copper c;
    // NextREG 0x60 writes one byte and never touches the held byte.
    c.copper_write_byte(0xAB);
    c.write_program_byte(0x11);
    EXPECT_EQ(c.ram[0], 0x00);
    EXPECT_EQ(c.ram[1], 0x11);
    EXPECT_EQ(c.data_stored, 0xAB);
    // After NextREG 0x61 picks an odd address, 0x63 pairs the stale held byte with it.
    c.set_write_addr_low(0x05);
    c.copper_write_byte(0xCD);
    EXPECT_EQ(c.ram[4], 0xAB);
    EXPECT_EQ(c.ram[5], 0xCD);
    EXPECT_EQ(c.write_addr, 6);
    // The address wraps at 2,048 and its top bits come from NextREG 0x62.
    c.set_control(0x07);
    c.set_write_addr_low(0xFF);
    EXPECT_EQ(c.control(), 0x07);
    c.write_program_byte(0x22);
    EXPECT_EQ(c.ram[0x7FF], 0x22);
    EXPECT_EQ(c.write_addr, 0);
}

}  // namespace
}  // namespace korvale::next
