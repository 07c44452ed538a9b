/*
 * Tests how the Spectrum Next machine decodes I/O port reads and writes, from the bare decode up
 * to guest code run on the CPU. The read table goes through a decode that packs value, effect,
 * argument and answering test into one word; a later test lets read_port apply the effects. The
 * write table compares a bitmask of the decode steps reached, then checks the state left behind.
 * Further write tests follow what a write can feed besides the devices: border events, the
 * timeline and the script event queue. The last group executes IN and OUT in a booted machine and
 * ends with a ROM that reports its own result. Each table shares one machine, which must go
 * through as_built before a case prepares its state.
 */
#include <gtest/gtest.h>

#include <functional>

#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;

// Effect byte of a read that has no side effect to apply.
constexpr uint8_t kNone = 0xFF;
// Test number of a read that no numbered port test answered. Multiface reads report it too,
// although they carry effect 4 or 5, so this number alone does not mean that the read has no
// effect.
constexpr uint8_t kFallback = 20;

// A machine as built, again: tables reuse one, since each new Next allocates its whole
// memory and flash.
SpectrumNext& as_built(SpectrumNext& m) {
    // The reset comes first; the devices below are then replaced whole, so that nothing a case put
    // in a FIFO, a latch or a joystick reaches the next case. State that a new case changes has to
    // be restored by one or the other.
    m.next_hard_reset();
    m.uarts = {}, m.i2c = {}, m.spi = {}, m.dma = {}, m.mouse = {}, m.joystick = {};
    m.timeline = {}, m.events.clear();
    return m;
}

// The decode as a test reads it: the value a reader gets, the effect and its argument,
// and the test that answered.
struct Decoded {
    uint8_t value, effect, argument, test;
};
Decoded decode(const SpectrumNext& m, uint16_t port) {
    // The packed result holds the effect in bits 0-7, its argument in bits 8-15 and the test
    // number in bits 24-31; port_value works out the byte the reader gets. A UART status read, for
    // example, unpacks to effect 2, argument 3, test 12.
    const uint32_t d = m.next_port_in(port);
    const uint8_t effect = uint8_t(d);
    // Without an effect the argument is forced to 0, so table rows can expect 0 whatever bits 8-15
    // hold.
    return {SpectrumNext::port_value(d), effect, effect == kNone ? uint8_t(0) : uint8_t(d >> 8), uint8_t(d >> 24)};
}

// Steps `bits` of the write decode's result, for the tables below.
uint32_t steps(std::initializer_list<uint32_t> numbers) {
    // Bit n stands for step n, so steps({8, 9}) is 0x300. Step numbers must stay below 32, the
    // width of the mask.
    uint32_t mask = 0;
    for (uint32_t n : numbers) mask |= 1u << n;
    return mask;
}
uint32_t steps_from(uint32_t first, uint32_t last) {
    // Both ends are included: steps_from(1, 5) sets bits 1 to 5, which is 0x3E. If first is
    // greater than last the mask is 0.
    uint32_t mask = 0;
    for (uint32_t n = first; n <= last; ++n) mask |= 1u << n;
    return mask;
}

using Prepare = std::function<void(SpectrumNext&)>;

TEST(NextPortRead, TheDecodeOrderGatesAndFallThrough) {
    struct Case {
        const char* what;
        uint16_t port;
        Prepare setup;
        uint8_t value, effect, argument, test;
    };
    // Some expected values are packed from several fields. Layer 2 reads 0x83: segment 2 in bits
    // 7-6, display on in bit 1, write mapping in bit 0. UART select 0x45 is UART 1 in bit 6 plus
    // prescaler bits 5. The ULA+ colour is stored as RRRGGGBBB, so 101 011 110 comes back as 011
    // 101 11, without the lowest blue bit; its entry 0xC2 is 0xC0 plus index 2. Gated rows clear
    // the port's enable bit in NextREG 0x82, 0x83 or 0x85 and expect the fallback.
    const Case cases[] = {
        {"CTC channel 1 below 256", 0x193B, [](SpectrumNext& m) { m.ctc.channel[1].down = 100; }, 100, kNone, 0, 3},
        {"CTC counter of 256 reads 0", 0x183B, [](SpectrumNext& m) { m.ctc.channel[0].down = 256; }, 0, kNone, 0, 3},
        {"CTC channels 4-7 read 0", 0x1C3B, [](SpectrumNext&) {}, 0, kNone, 0, 3},
        {"CTC gated off: an odd port", 0x183B,
         [](SpectrumNext& m) { m.ctc.channel[0].down = 100, m.map.nextreg.regs[0x85] &= ~0x08; }, 0xFF, kNone, 0,
         kFallback},
        {"0xBFFD on timing 3 reads the AY", 0xBFFD,
         [](SpectrumNext& m) { m.nr_03_machine_timing = 3, m.ay.chip[0].regs[0] = 0x5C; }, 0x5C, kNone, 0, 9},
        {"0xBFFD on timing 2 is an odd port", 0xBFFD,
         [](SpectrumNext& m) { m.nr_03_machine_timing = 2, m.ay.chip[0].regs[0] = 0x5C; }, 0xFF, kNone, 0, kFallback},
        {"0xBFF5 gives the chip select with TurboSound", 0xBFF5,
         [](SpectrumNext& m) { m.nr_03_machine_timing = 1, m.turbosound_en = true, m.ay.ay_select = 2; }, 2, kNone, 0,
         8},
        {"0xBFF5 gives 0 without TurboSound", 0xBFF5, [](SpectrumNext& m) { m.ay.ay_select = 2; }, 0, kNone, 0, 8},
        {"0xFFFD reads the AY register", 0xFFFD,
         [](SpectrumNext& m) { m.ay.chip[0].selected_reg = 7, m.ay.chip[0].regs[7] = 0x38; }, 0x38, kNone, 0, 7},
        {"0x2FFD armed: the trap effect", 0x2FFD, [](SpectrumNext& m) { m.map.nextreg.regs[0xD8] = 1; }, 0xFF, 0, 1, 1},
        {"0x3FFD armed: cause 2", 0x3FFD, [](SpectrumNext& m) { m.map.nextreg.regs[0xD8] = 1; }, 0xFF, 0, 2, 1},
        {"0x2FFD unarmed: an odd port", 0x2FFD, [](SpectrumNext&) {}, 0xFF, kNone, 0, kFallback},
        {"Layer 2 port", 0x123B,
         [](SpectrumNext& m) { m.map.layer2.segment = 2, m.map.layer2.map_wr_en = true, m.layer2.enabled = true; },
         0x83, kNone, 0, 2},
        {"Layer 2 gated off", 0x123B, [](SpectrumNext& m) { m.layer2.enabled = true, m.map.nextreg.regs[0x83] = 0x7F; },
         0xFF, kNone, 0, kFallback},
        {"sprite status", 0x303B, [](SpectrumNext&) {}, 0x00, kNone, 0, 6},
        {"sprite port gated off", 0x303B, [](SpectrumNext& m) { m.map.nextreg.regs[0x83] &= ~0x40; }, 0xFF, kNone, 0,
         kFallback},
        {"ULA+ in mode 1 gives NextREG 0x68 bit 3", 0xFF3B,
         [](SpectrumNext& m) { m.port_bf3b_ulap_mode = 1, m.map.nextreg.regs[0x68] = 0x08; }, 1, kNone, 0, 4},
        {"ULA+ colour as GGGRRRBB", 0xFF3B,
         [](SpectrumNext& m) { m.port_bf3b_ulap_index = 2, m.palettes.entry(0, 0xC2) = 0b101'011'110; }, 0b011'101'11,
         kNone, 0, 4},
        {"ULA+ from the second palette", 0xFF3B,
         [](SpectrumNext& m) { m.palettes.palette_write_sel = 5, m.palettes.entry(4, 0xC0) = 0x1FF; }, 0xFF, kNone, 0,
         4},
        {"DMA read-back in Z80-DMA mode", 0x000B, [](SpectrumNext& m) { m.dma.at_least_one = true; }, 0x1B, 1, 0, 5},
        {"DMA read-back, zxnDMA port", 0x006B,
         [](SpectrumNext& m) { m.dma.read_mask = 0x06, m.dma.counter = 0x1234; }, 0x34, 1, 1, 5},
        {"DMA on 0x6B gated off", 0x006B, [](SpectrumNext& m) { m.map.nextreg.regs[0x82] &= ~0x20; }, 0xFF, kNone, 0,
         kFallback},
        {"I2C SCL", 0x103B, [](SpectrumNext& m) { m.i2c.scl = 0; }, 0xFE, kNone, 0, 10},
        {"I2C SDA needs both sides high", 0x113B, [](SpectrumNext& m) { m.i2c.m_sda = 0; }, 0xFE, kNone, 0, 11},
        {"UART status clears its error flags", 0x133B, [](SpectrumNext& m) { m.uarts.uart[0].tx_stored = 1; }, 0x00, 2,
         3, 12},
        {"UART data with an empty FIFO has no effect", 0x143B, [](SpectrumNext&) {}, 0, kNone, 0, 13},
        {"UART data with a byte takes it", 0x143B,
         [](SpectrumNext& m) { m.uarts.uart[0].rx[0] = {0x41, false}, m.uarts.uart[0].rx_stored = 1; }, 0x41, 2, 0, 13},
        {"UART select and prescaler", 0x153B, [](SpectrumNext& m) { m.uarts.select = 1, m.uarts.uart[1].prescalar_msb = 5; },
         0x45, kNone, 0, 14},
        {"UART ports gated off", 0x163B, [](SpectrumNext& m) { m.map.nextreg.regs[0x83] &= ~0x10; }, 0xFF, kNone, 0,
         kFallback},
        {"NextREG select latch", 0x243B, [](SpectrumNext& m) { m.map.nextreg.register_latch = 0x7B; }, 0x7B, kNone, 0, 16},
        {"NextREG data", 0x253B, [](SpectrumNext& m) { m.map.nextreg.register_latch = 0x0F; }, 3, kNone, 0, 17},
        {"divMMC control", 0x00E3,
         [](SpectrumNext& m) { m.map.divmmc.conmem = true, m.map.divmmc.ram_bank = 5; }, 0x85, kNone, 0, 18},
        {"SPI: the last exchange's byte, and a new exchange", 0x00EB, [](SpectrumNext& m) { m.spi.miso = 0x42; }, 0x42, 3,
         0, 19},
        {"SPI gated off: an odd port", 0x00EB, [](SpectrumNext& m) { m.map.nextreg.regs[0x83] &= ~0x08; }, 0xFF, kNone, 0,
         kFallback},
        {"Multiface mode 0 shows 7FFD bits 0-5", 0x7F3F,
         [](SpectrumNext& m) {
             // The Multiface is invisible as built, and then this port reads 0xFF, as the next row
             // shows.
             m.multiface.invisible = false;
             // The expected 0x35 is made up of bank 5 (0x05), the ROM bit (0x10) and the lock
             // (0x20).
             m.map.paging.port_7ffd_bank_lo = 5, m.map.paging.port_7ffd_locked = true;
             m.map.paging.port_7ffd_rom_bit = true;
         },
         0x35, 4, 0, kFallback},
        {"Multiface page-in while invisible reads the ULA side", 0x7F3F, [](SpectrumNext&) {}, 0xFF, 4, 0, kFallback},
        {"Multiface mode 0 page-out", 0x00BF, [](SpectrumNext&) {}, 0xFF, 5, 0, kFallback},
        {"Multiface mode 1 in on 0xBF", 0x00BF,
         [](SpectrumNext& m) { m.multiface.mode = 1, m.multiface.invisible = false; }, 0x7F, 4, 0, kFallback},
        {"Multiface off: 0x3F is a Kempston-free odd port", 0x003F,
         [](SpectrumNext& m) { m.map.nextreg.regs[0x83] &= ~0x02; }, 0xFF, kNone, 0, kFallback},
    };
    auto machine = bare();
    for (const Case& c : cases) {
        // The reset must come before the setup, because the gated rows clear enable bits that
        // would otherwise switch the port off for the rows after them.
        SpectrumNext* m = &as_built(*machine);
        c.setup(*m);
        const Decoded d = decode(*m, c.port);
        // The four parts are compared one by one with the row's name attached, so a failure shows
        // which part of which row differs, and the remaining rows still run.
        EXPECT_EQ(d.value, c.value) << c.what;
        EXPECT_EQ(d.effect, c.effect) << c.what;
        EXPECT_EQ(d.argument, c.argument) << c.what;
        EXPECT_EQ(d.test, c.test) << c.what;
    }
}

TEST(NextPortRead, TheDecodeAloneChangesNothingWhileAMachineReadAppliesTheEffect) {
    auto m = bare();
    next::Uart& u = m->uarts.uart[0];
    // Two bytes wait in slots 0 and 1, and the tail points at slot 2, where the next one would go.
    u.rx[0] = {0x41, false}, u.rx[1] = {0x42, false}, u.rx_stored = 2, u.rx_tail = 2;
    m->spi.miso = 0x99;
    // The second pass is the real check: had the first one taken a byte, port 0x143B would now
    // give 0x42 instead of 0x41.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m->port(0x143B), 0x41);
        EXPECT_EQ(m->port_in(0x143B), 0x00) << "the effect's argument";
        EXPECT_EQ(m->port(0x00EB), 0x99);
    }
    EXPECT_EQ(u.rx_stored, 2u);
    EXPECT_EQ(m->spi.miso, 0x99);

    Machine& machine = *m;
    // Unlike port() above, read_port carries out the effect: each read takes one byte, so 0x41 is
    // followed by 0x42 and the FIFO ends up empty.
    EXPECT_EQ(machine.read_port(0x143B), 0x41);
    EXPECT_EQ(machine.read_port(0x143B), 0x42);
    EXPECT_EQ(u.rx_stored, 0u);
    // An SPI read hands over the byte of the previous exchange and then starts a new one, so a
    // reader gets each answer one read late. Here 0x99 comes out and 0xFF replaces it.
    EXPECT_EQ(machine.read_port(0x00EB), 0x99);
    EXPECT_EQ(m->spi.miso, 0xFF) << "the read exchanged 0xFF";

    // A full FIFO with a byte staged behind it: the take lets the staged byte in.
    u.rx_stored = 512, u.rx_head = u.rx_tail = 7, u.rx_staged = 0x77;
    // Head and tail are both 7, so only rx_stored tells this full ring from an empty one. The read
    // takes the byte in slot 7, which leaves 511, and the staged 0x77 then goes into the slot just
    // freed, which makes 512 again.
    machine.read_port(0x143B);
    EXPECT_EQ(u.rx_stored, 512u);
    EXPECT_FALSE(u.rx_staged);
    EXPECT_EQ(u.rx[7].first, 0x77);

    // The trap sets its cause only with NextREG 0x06 bit 3 too.
    m->map.nextreg.regs[0xD8] = 1;
    m->map.nextreg.regs[0x06] = 0;
    // The reader gets 0xFF whether or not the trap records anything; only the recorded cause and
    // the pending NMI differ.
    EXPECT_EQ(machine.read_port(0x2FFD), 0xFF);
    EXPECT_EQ(m->iotrap_cause, 0);
    m->map.nextreg.regs[0x06] = 0x08;
    machine.read_port(0x2FFD);
    // The cause is the argument of the decoded effect: 1 for a read of 0x2FFD and 2 for a read of
    // 0x3FFD. A write to 0x3FFD gives 3, as the write table shows.
    EXPECT_EQ(m->iotrap_cause, 1);
    EXPECT_EQ(m->nmi_pending, 2);

    // The DMA read sequence moves past the byte it gave.
    m->dma.read_mask = 0x06, m->dma.counter = 0x1234, m->dma.read_idx = 0;
    // Mask 0x06 picks two bytes of the read sequence, the low and the high half of the counter, so
    // 0x1234 is read as 0x34 and then 0x12.
    EXPECT_EQ(machine.read_port(0x006B), 0x34);
    EXPECT_EQ(machine.read_port(0x006B), 0x12);
    EXPECT_EQ(machine.read_port(0x006B), 0x34) << "wraps to the first byte in the mask";
    // The port picks the DMA mode: the effect's argument is 1 for 0x6B and 0 for 0x0B, and a read
    // through 0x6B leaves the zxnDMA mode set.
    EXPECT_TRUE(m->dma.zxn_mode);
}

TEST(NextPortWrite, TheDecodeOrderEndsOrGoesOn) {
    struct Case {
        const char* what;
        uint16_t port;
        uint8_t value;
        Prepare setup;
        // Mask of the decode steps the write got to, one bit for each step number. A port that
        // ends the decode at step 7 gives steps_from(1, 7); a port that goes on gives the full
        // mask, even if its own step did something.
        uint32_t reached;
        std::function<bool(const SpectrumNext&)> check;
    };
    // Steps 1 to 17, which is 0x3FFFE.
    const uint32_t all = steps_from(1, 17);
    // A sprite or ULA+ port that is gated off does not simply go on to the next step: it jumps
    // over steps 8 and 9 and continues after them, which leaves 0x3FCFE.
    const uint32_t no_ay_ulaplus = all & ~steps({8, 9});
    // Writing 0x85 to 0x303B sets both upload indices from the low bits: attributes at 5 * 8 =
    // 0x28, patterns at 5 * 256 plus 128 for bit 7, which is 0x580. DAC levels rest at 0x80, so an
    // untouched channel shows that value. Paging slots are 8K, two for each 16K bank, so bank 3 at
    // the top puts page 6 in slot 6. Chip selects are active low: 0xFE selects card 0 and 0xFF
    // selects nothing.
    const Case cases[] = {
        {"CTC ports 0x1C3B-0x1F3B are swallowed", 0x1C3B, 0x01, [](SpectrumNext&) {}, steps_from(1, 5),
         [](const SpectrumNext& m) { return m.ctc.channel[0].control == 0 && m.ctc.channel[3].control == 0; }},
        {"CTC channel 2 control word", 0x1A3B, 0x85, [](SpectrumNext&) {}, steps_from(1, 5),
         [](const SpectrumNext& m) { return m.ctc.channel[2].control == 0x85; }},
        {"0x303B gated off reaches the DAC step, not AY or ULA+", 0x303B, 0x05,
         [](SpectrumNext& m) { m.map.nextreg.regs[0x83] &= ~0x40; }, no_ay_ulaplus,
         [](const SpectrumNext& m) { return m.sprites.attr_index == 0; }},
        {"0x303B sets the upload indices and ends", 0x303B, 0x85, [](SpectrumNext&) {}, steps_from(1, 7),
         [](const SpectrumNext& m) { return m.sprites.pattern_index == 0x580 && m.sprites.attr_index == 0x28; }},
        {"0x57 uploads and goes on", 0x1257, 0xAB, [](SpectrumNext&) {}, all,
         [](const SpectrumNext& m) { return m.sprites.attr[0] == 0xAB && m.sprites.attr_index == 1; }},
        {"0x5B uploads a pattern byte and goes on", 0x005B, 0xCD, [](SpectrumNext&) {}, all,
         [](const SpectrumNext& m) { return m.sprites.pattern[0] == 0xCD && m.sprites.pattern_index == 1; }},
        {"ULA+ gated off skips to the DAC step", 0xBF3B, 0x40,
         [](SpectrumNext& m) { m.map.nextreg.regs[0x85] &= ~0x01; }, no_ay_ulaplus,
         [](const SpectrumNext& m) { return m.port_bf3b_ulap_mode == 0; }},
        {"ULA+ mode 1 sets NextREG 0x68 bit 3", 0xFF3B, 0x01,
         [](SpectrumNext& m) { m.port_bf3b_ulap_mode = 1, m.map.nextreg.regs[0x68] = 0x80; }, steps_from(1, 8),
         [](const SpectrumNext& m) { return m.map.nextreg.regs[0x68] == 0x88; }},
        {"0x3FFD with the trap armed changes only the trap", 0x3FFD, 0x04,
         [](SpectrumNext& m) {
             // Timing 2 matters here: in that timing 0x3FFD also counts as the 0x7FFD paging port,
             // as a later row shows. Without it the bank would stay 0 even if the trap let the
             // write through.
             m.map.nextreg.regs[0xD8] = 1, m.map.nextreg.regs[0x06] = 0x08, m.nr_03_machine_timing = 2;
         },
         steps({1, 2}),
         [](const SpectrumNext& m) {
             // The trapped byte is kept in NextREG 0xD9, and the bank is still 0 although the
             // value written, 0x04, would have selected bank 4.
             return m.iotrap_cause == 3 && m.map.nextreg.regs[0xD9] == 0x04 && m.nmi_pending == 2 &&
                    m.map.paging.port_7ffd_bank_lo == 0;
         }},
        {"0xDFFD with NextREG 0x82 bit 2 clear selects an AY register, 0x84 bit 0 clear", 0xDFFD, 0x0B,
         [](SpectrumNext& m) { m.map.nextreg.regs[0x82] &= ~0x04, m.map.nextreg.regs[0x84] = 0; }, all,
         [](const SpectrumNext& m) { return m.ay.chip[0].selected_reg == 0x0B && m.map.paging.port_dffd_bank_hi == 0; }},
        {"0xFB with NextREG 0x84 bits 5 and 2 writes channel 3 only", 0x00FB, 0x11,
         [](SpectrumNext& m) { m.map.nextreg.regs[0x08] |= 0x08, m.map.nextreg.regs[0x84] = 0x24; }, all,
         [](const SpectrumNext& m) { return m.dac.levels == std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x11}; }},
        {"0xFB with bit 5 alone writes channels 0 and 3", 0x00FB, 0x11,
         [](SpectrumNext& m) { m.map.nextreg.regs[0x08] |= 0x08, m.map.nextreg.regs[0x84] = 0x20; }, all,
         [](const SpectrumNext& m) { return m.dac.levels == std::array<uint8_t, 4>{0x11, 0x80, 0x80, 0x11}; }},
        {"0xB3 with bit 6 writes channels 1 and 2", 0x00B3, 0x22,
         [](SpectrumNext& m) { m.map.nextreg.regs[0x08] |= 0x08, m.map.nextreg.regs[0x84] = 0x40; }, all,
         [](const SpectrumNext& m) { return m.dac.levels == std::array<uint8_t, 4>{0x80, 0x22, 0x22, 0x80}; }},
        {"DACs need NextREG 0x08 bit 3", 0x001F, 0x22, [](SpectrumNext&) {}, all,
         [](const SpectrumNext& m) { return m.dac.levels[0] == 0x80; }},
        {"0x7FFD in timing 3 needs port bit 14", 0x3FFD, 0x03, [](SpectrumNext& m) { m.nr_03_machine_timing = 3; }, all,
         [](const SpectrumNext& m) { return m.map.paging.port_7ffd_bank_lo == 0; }},
        {"0x7FFD in timing 3", 0x7FFD, 0x03, [](SpectrumNext& m) { m.nr_03_machine_timing = 3; }, all,
         [](const SpectrumNext& m) { return m.map.paging.port_7ffd_bank_lo == 3 && m.map.slots[6] == 6; }},
        {"0x7FFD in timing 2 takes any port with bit 15 clear", 0x3FFD, 0x03,
         [](SpectrumNext& m) { m.nr_03_machine_timing = 2; }, all,
         [](const SpectrumNext& m) { return m.map.paging.port_7ffd_bank_lo == 3; }},
        {"no 0x7FFD paging in the 48K timing", 0x7FFD, 0x03, [](SpectrumNext& m) { m.nr_03_machine_timing = 1; }, all,
         [](const SpectrumNext& m) { return m.map.paging.port_7ffd_bank_lo == 0; }},
        {"EFF7 is never locked", 0xEFF7, 0x08, [](SpectrumNext& m) { m.map.paging.port_7ffd_locked = true; }, all,
         [](const SpectrumNext& m) { return m.map.paging.port_eff7_reg_3 && m.map.slots[0] == 0 && m.map.slots[1] == 1; }},
        {"chip select 0x7F outside configuration mode deselects", 0x00E7, 0x7F,
         [](SpectrumNext& m) { m.map.nr_03_config_mode = false, m.map.nextreg.reset_type = 0; }, all,
         [](const SpectrumNext& m) { return m.spi.cs == 0xFF; }},
        {"chip select 0x7F in configuration mode", 0x00E7, 0x7F, [](SpectrumNext& m) { m.map.nextreg.reset_type = 0; },
         all, [](const SpectrumNext& m) { return m.spi.cs == 0x7F; }},
        {"chip select 0x7F with reset type bit 2", 0x00E7, 0x7F, [](SpectrumNext& m) { m.map.nr_03_config_mode = false; },
         all, [](const SpectrumNext& m) { return m.spi.cs == 0x7F; }},
        {"chip select of card 0, swapped", 0x00E7, 0x01, [](SpectrumNext& m) { m.map.nextreg.regs[0x0A] = 0x20; }, all,
         [](const SpectrumNext& m) { return m.spi.cs == 0xFE; }},
        {"NextREG select ends", 0x243B, 0x15, [](SpectrumNext&) {}, steps_from(1, 11),
         [](const SpectrumNext& m) { return m.map.nextreg.register_latch == 0x15; }},
        {"UART select and prescaler", 0x153B, 0x55, [](SpectrumNext&) {}, steps_from(1, 11),
         [](const SpectrumNext& m) { return m.uarts.select == 1 && m.uarts.uart[1].prescalar_msb == 5; }},
        {"UART ports gated off go on", 0x153B, 0x55, [](SpectrumNext& m) { m.map.nextreg.regs[0x83] &= ~0x10; }, all,
         [](const SpectrumNext& m) { return m.uarts.select == 0; }},
        {"divMMC control goes on", 0x00E3, 0xC3, [](SpectrumNext&) {}, all,
         [](const SpectrumNext& m) { return m.map.divmmc.conmem && m.map.divmmc.mapram && m.map.divmmc.ram_bank == 3; }},
        {"Layer 2 port ends", 0x123B, 0x47, [](SpectrumNext&) {}, steps_from(1, 4),
         [](const SpectrumNext& m) {
             // 0x47 holds segment 1 in bits 7-6, read mapping in bit 2, display in bit 1 and write
             // mapping in bit 0. In the next row 0x15 has bit 4 set, which makes its low three
             // bits a paging offset, 5, instead of these switches.
             return m.map.layer2.segment == 1 && m.map.layer2.map_rd_en && m.layer2.enabled && m.map.layer2.map_wr_en;
         }},
        {"Layer 2 paging offset", 0x123B, 0x15, [](SpectrumNext&) {}, steps_from(1, 4),
         [](const SpectrumNext& m) { return m.map.layer2.paging_offset == 5 && !m.layer2.enabled; }},
        {"the Timex port", 0x00FF, 0x3E, [](SpectrumNext&) {}, all, [](const SpectrumNext& m) { return m.port_ff == 0x3E; }},
    };
    auto machine = bare();
    for (const Case& c : cases) {
        SpectrumNext* m = &as_built(*machine);
        c.setup(*m);
        // This call performs the write as well as returning the mask, so it must run exactly once
        // for each row and before the row's check.
        EXPECT_EQ(m->next_io_write(c.port, c.value), c.reached) << c.what;
        EXPECT_TRUE(c.check(*m)) << c.what;
    }
}

TEST(NextPortWrite, TheUlaPortLogsOnlyBorderChangesAndTheMultifacePortsActOnce) {
    auto m = bare();
    // Border events are stamped with frame_ts, so moving it between the writes tells which of them
    // was logged.
    m->frame_ts = 1000;
    m->next_io_write(0x00FE, 0x02);
    m->frame_ts = 2000;
    // 0x1A is colour 2 with bit 3 for MIC and bit 4 for EAR. Only the colour decides whether an
    // event is added.
    m->next_io_write(0x00FE, 0x1A);  // the same colour with EAR and MIC
    // One entry is there before the writes, so a single logged change makes two and sits at index
    // 1. The size is asserted because that index is read next.
    ASSERT_EQ(m->ula_port.border_events.size(), 2u);
    EXPECT_EQ(m->ula_port.border_events[1].time, 1000u);
    EXPECT_EQ(m->ula_port.border_events[1].colour, 2);
    EXPECT_TRUE(m->ula_port.mic);
    EXPECT_TRUE(m->ula_port.ear_out);
    EXPECT_EQ(m->border, 2);

    // Mode 0: 0x3F makes the Multiface invisible; only the first access between two
    // opcode fetches counts.
    m->multiface.invisible = false, m->multiface.nmi_active = true;
    m->next_io_write(0x003F, 0);
    EXPECT_TRUE(m->multiface.invisible);
    EXPECT_FALSE(m->multiface.nmi_active);
    // The state is put back by hand, so that a second access that still acted would be seen.
    m->multiface.invisible = false, m->multiface.nmi_active = true;
    // No instruction runs between the two calls, so this still counts as the same access and must
    // change nothing.
    m->next_io_write(0x003F, 0);
    EXPECT_FALSE(m->multiface.invisible);
    EXPECT_TRUE(m->multiface.nmi_active);
}

TEST(NextPortWrite, TheTimelineLogsTheLayer2ThePagingAndTheTimexPorts) {
    auto m = bare();
    m->timeline.on = true;
    m->frame_ts = 0x1234;
    m->next_io_write(0x123B, 0x02);
    m->next_io_write(0x7FFD, 0x10);
    // The Timex port is decoded from its low byte alone, and the log stores it as 0x00FF without
    // the high byte used here.
    m->next_io_write(0x12FF, 0x07);
    m->next_io_write(0x00FE, 0x07);  // not logged
    m->nextreg_write(0x14, 0xE3);     // a video register, logged by the write path
    m->nextreg_write(0x07, 0x01);     // not a video register
    // An entry holds the time in bits 0-31 and a flag in bit 32 that is 1 for a port write and 0
    // for a NextREG. A port write then has its value from bit 40 and its port from bit 48, so the
    // first entry is 0x123B020100001234. A NextREG has the register number from bit 40 and the
    // value from bit 48. The whole list is compared, so order counts and an extra entry fails.
    const std::vector<uint64_t> expected = {
        0x1234 | 1ull << 32 | 0x02ull << 40 | 0x123Bull << 48,
        0x1234 | 1ull << 32 | 0x10ull << 40 | 0x7FFDull << 48,
        0x1234 | 1ull << 32 | 0x07ull << 40 | 0x00FFull << 48,
        0x1234 | 0x14ull << 40 | 0xE3ull << 48,
    };
    EXPECT_EQ(m->timeline.entries, expected);
}

TEST(NextPortWrite, EachCommandACardTakesInIsAnSdCommandEvent) {
    auto m = bare();
    ASSERT_TRUE(m->insert_sd_bytes(1, std::vector<uint8_t>(1024, 0)));
    const auto command = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) m->next_io_write(0x00EB, b);
    };
    // An SD command is six bytes: 0x40 plus the command number, four argument bytes and a checksum
    // byte.
    const uint8_t kCmd0[] = {0x40, 0, 0, 0, 0, 0x95}, kCmd8[] = {0x48, 0, 0, 0x01, 0xAA, 0x87};
    m->next_io_write(0x00E7, 0xFD);  // card 1 selected
    m->set_io_watch(hook::on_sd_command, 0, {});
    std::vector<uint8_t> seen;
    // The arrays decay to pointers in this list and lose their length, hence the literal 6 in the
    // loop below.
    for (const auto* cmd : {kCmd0, kCmd8}) {
        for (int i = 0; i < 6; ++i) {
            m->next_io_write(0x00EB, cmd[i]);
            // Taking the events empties the queue, so doing it after each byte ties an event to
            // the byte that caused it.
            for (const ScriptEvent& e : m->take_io_events()) {
                EXPECT_EQ(e.kind(), ScriptEventKind::SdCommand);
                EXPECT_EQ(i, 5) << "reported at the byte that completes the command";
                // The event carries the bare command number, without the 0x40 of the first byte.
                seen.push_back(e.u8(1));
            }
        }
        // The response bytes complete nothing.
        for (int i = 0; i < 8; ++i) m->next_io_write(0x00EB, 0xFF);
        EXPECT_TRUE(m->take_io_events().empty());
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0, 8}));
    EXPECT_FALSE(m->spi.sd1->last_command) << "taken by the event";

    // Without the hook the command is not reported, and the card keeps it.
    m->set_io_watch(0, 0, {});
    command({0x40, 0, 0, 0, 0, 0x95});
    EXPECT_TRUE(m->take_io_events().empty());
    // Compared with 0 because the command sent was CMD0, whose number is 0.
    EXPECT_EQ(m->spi.sd1->last_command, 0);
}

TEST(NextPortWrite, ScriptEventsOfPortWritesNextRegsAndPaging) {
    auto m = bare();
    // Turning the hook on is not enough for port writes: the list of watched ports passed with it
    // is empty, so nothing is queued.
    m->set_io_watch(hook::on_io_write, 0, {});
    m->next_io_write(0x00FE, 1);
    EXPECT_TRUE(m->take_io_events().empty()) << "no watched ports";

    m->set_io_watch(hook::on_io_write, 0, IoWatch{IoWatch::Mode::All, {}});
    // In the All mode a write is reported even if no device answers the port.
    m->next_io_write(0x0001, 0x55);  // claimed by nothing
    m->next_io_write(0x243B, 0x66);
    std::vector<ScriptEvent> events = m->take_io_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind(), ScriptEventKind::IoWrite);
    // The value is at byte 1 of the event and the port is the 16-bit word at byte 2.
    EXPECT_EQ(events[0].u8(1), 0x55);
    EXPECT_EQ(events[0].u16(2), 0x0001);
    EXPECT_EQ(events[1].u16(2), 0x243B);

    m->set_io_watch(hook::on_io_write, 0, IoWatch{IoWatch::Mode::Ports, {0x7FFD}});
    // Not in the watched list, so only the write to 0x7FFD may appear below.
    m->next_io_write(0x00FE, 1);
    m->next_io_write(0x7FFD, 1);
    events = m->take_io_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].u16(2), 0x7FFD);

    // NextREG 0x00 is not stored, yet its event is queued and the old value kept.
    m->set_io_watch(hook::on_nextreg | hook::on_paging, 0, {});
    m->nextreg_write(0x00, 0x77);
    EXPECT_EQ(m->map.nextreg.regs[0x00], 0x0A);
    // nr_pre keeps the register's value from before the write.
    EXPECT_EQ(m->nr_pre, 0x0A);
    events = m->take_io_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind(), ScriptEventKind::NextReg);
    EXPECT_EQ(events[0].u8(1), 0x00);
    // The event reports the value written, not the 0x0A the register still holds.
    EXPECT_EQ(events[0].u8(2), 0x77);

    // Paging events by source: 0 a NextREG, 1 a paging port, 2 the +3 all-RAM layouts.
    m->last_fetch = 0x8123;
    m->next_io_write(0x7FFD, 0x04);   // bank 4 at the top: slots 6 and 7
    m->next_io_write(0x1FFD, 0x01);   // special mode: slot pairs of banks 0-3
    // Registers from 0x50 up each set one slot, so 0x52 puts page 0x30 in slot 2.
    m->nextreg_write(0x52, 0x30);
    events = m->take_io_events();
    struct Expect {
        ScriptEventKind kind;
        // For a NextREG event these are the register, the value written and an unused 0; for a
        // paging event they are the slot, its new page and the source.
        uint8_t reg_or_slot, page, source;
    };
    // Bank 4 gives pages 8 and 9. The special layout then fills slots 0-7 with pages 0-7, but
    // slots 4 and 5 are missing here because they already held pages 4 and 5, and an unchanged
    // slot queues nothing. The NextREG event comes before the paging event it causes.
    const Expect expected[] = {
        {ScriptEventKind::Paging, 6, 8, 1},  {ScriptEventKind::Paging, 7, 9, 1},  {ScriptEventKind::Paging, 0, 0, 2},
        {ScriptEventKind::Paging, 1, 1, 2},  {ScriptEventKind::Paging, 2, 2, 2},  {ScriptEventKind::Paging, 3, 3, 2},
        {ScriptEventKind::Paging, 6, 6, 2},  {ScriptEventKind::Paging, 7, 7, 2},  {ScriptEventKind::NextReg, 0x52, 0x30, 0},
        {ScriptEventKind::Paging, 2, 0x30, 0},
    };
    // Asserted rather than expected, since the loop indexes both lists by the same position.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind(), expected[i].kind) << i;
        EXPECT_EQ(events[i].u8(1), expected[i].reg_or_slot) << i;
        EXPECT_EQ(events[i].u8(2), expected[i].page) << i;
        // Only paging events are checked for a source and for the address set in last_fetch above.
        if (expected[i].kind == ScriptEventKind::Paging) {
            EXPECT_EQ(events[i].u8(3), expected[i].source) << i;
            EXPECT_EQ(events[i].u16(4), 0x8123) << i;
        }
    }
    m->nextreg_write(0x52, 0x30);
    events = m->take_io_events();
    EXPECT_EQ(events.size(), 1u) << "the same page again queues no paging event";
}

// ---- guest programs through IN and OUT

// Runs one IN A,(C) of the read loop with the beam placed so that the port cycle
// falls `pixel_clock` pixel clocks into line `line`.
uint8_t in_at(SpectrumNext& m, uint16_t port, uint16_t line, uint32_t pixel_clock) {
    // Register 3 is BC, which supplies the port, and register 0 is the program counter, set to the
    // IN instruction so that each call can run it again.
    m.set_register(3, port);
    m.set_register(0, 0x8003);
    // The port cycle of IN A,(C) starts after its two opcode fetches.
    constexpr uint32_t kCycle = 2 * 8;
    m.ula.vc = line;
    // Two fetches of 8 pixel clocks each pass before the port cycle, so the beam starts 16
    // earlier. pixel_clock must therefore be at least 16, or the subtraction wraps; the keyboard
    // test passes 0x20, which starts the line at 16.
    m.ula.hc = uint16_t(pixel_clock - kCycle);
    m.step();
    return uint8_t(m.reg(debugger::reg::A));
}

TEST(NextGuestPorts, TheFloatingBusInTheFortyEightKTiming) {
    auto m = boot_next({0x90, 0, 0, kInLoop});
    run_to_program(*m);
    // The 48K timing takes effect at the frame's end.
    for (const uint32_t f = m->frame_count(); m->frame_count() == f;) m->step();
    // The bus pattern expected below belongs to this timing, so there is no point in going on
    // without it.
    ASSERT_EQ(m->timing_in_force, 1);
    // A known screen in bank 5: pixel bytes 0x10 + column, attributes 0x80 + column,
    // on display line 10.
    const uint32_t bank5 = next::kSramBase + 5 * 0x4000;
    const uint32_t g = 10;
    for (uint32_t column = 0; column < 32; ++column) {
        m->map.ram[bank5 + (((g & 7) << 8) | ((g & 0x38) << 2) | ((g & 0xC0) << 5)) + column] = uint8_t(0x10 + column);
        m->map.ram[bank5 + 0x1800 + (g >> 3) * 32 + column] = uint8_t(0x80 + column);
    }
    const uint32_t start = m->ula.timing.active_start_in_line;
    // The ULA fetches pixel and attribute for two columns and then leaves the bus idle for four
    // cycles. Each column takes four cycles on average, so 16 cycles after the start the fetch is
    // at column 4: 0x14, 0x84, 0x15, 0x85, then 0xFF four times.
    const uint8_t expected[8] = {0x14, 0x84, 0x15, 0x85, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t f = 0; f < 8; ++f)
        EXPECT_EQ(in_at(*m, 0x00FF, uint16_t(64 + g), 2 * (start + 16 + f)), expected[f]) << f;
    EXPECT_EQ(in_at(*m, 0x00FF, 63, 2 * (start + 16)), 0xFF) << "above the display";
    EXPECT_EQ(in_at(*m, 0x00FF, 64 + g, 2 * (start - 1)), 0xFF) << "left of the display";
    m->nextreg_write(0x08, 0x14);  // the Timex port answers instead
    m->port_ff = 0x3C;
    // The beam is where the floating bus gave 0x14 above, so 0x3C can only come from the Timex
    // register.
    EXPECT_EQ(in_at(*m, 0x00FF, uint16_t(64 + g), 2 * (start + 16)), 0x3C);
}

TEST(NextGuestPorts, KeyboardRowsUnderEachJoystickModeAndKempston) {
    auto m = boot_next({0xB0, 0, 0, kInLoop});
    run_to_program(*m);
    m->step();
    // Kempston bit order, active high: 0x02 is left and 0x10 is fire.
    const uint8_t left_fire = 0x12;
    struct Case {
        const char* mode;
        uint8_t nr05;  // the first joystick's mode; the second is a Kempston one
        uint8_t row3, row4;
    };
    // A pressed key clears its bit in a half row that reads 0xBF at rest. Row 3 has keys 1 to 5 in
    // bits 0 to 4, and row 4 has keys 0, 9, 8, 7, 6 in the same order. For Sinclair 2, key 6
    // clears bit 4 and key 0 clears bit 0, so row 4 reads 0xAE.
    const Case cases[] = {
        {"Sinclair 2: left 6, fire 0", 0x10, 0xBF, 0xAE},
        {"Cursor: left 5, fire 0", 0x90, 0xAF, 0xBE},
        {"Sinclair 1: left 1, fire 5", 0xD0, 0xAE, 0xBF},
        {"Kempston: no keys", 0x50, 0xBF, 0xBF},
    };
    m->joystick[0] = left_fire;
    for (const Case& c : cases) {
        m->nextreg_write(0x05, c.nr05);
        EXPECT_EQ(in_at(*m, 0xF7FE, 0, 0x20), c.row3) << c.mode;
        EXPECT_EQ(in_at(*m, 0xEFFE, 0, 0x20), c.row4) << c.mode;
        // 0xE7FE pulls both row address lines low, and a key in either row clears its bit, so the
        // result is the AND of the two.
        EXPECT_EQ(in_at(*m, 0xE7FE, 0, 0x20), c.row3 & c.row4) << c.mode << ": both rows";
    }
    m->ula_port.rows[3] = 0xFD;  // key 2 held as well
    m->nextreg_write(0x05, 0xD0);
    // Keyboard and joystick combine the same way: 0xAE from left and fire loses bit 1 for key 2
    // and becomes 0xAC.
    EXPECT_EQ(in_at(*m, 0xF7FE, 0, 0x20), 0xAC);

    // Kempston 1 on port 0x1F for modes 1 and 5 (5 with A and start), Kempston 2 on
    // 0x37 for modes 4 and 6; a port no mode answers reads as an odd port.
    m->joystick = {0xD1, 0x02};
    struct Kempston {
        uint8_t nr05;
        uint16_t port;
        uint8_t value;
    };
    // The first joystick's mode is bits 7-6 of NextREG 0x05 with bit 3 on top, so 0x40 is mode 1
    // and 0x48 is mode 5. Mode 1 masks 0xD1 down to 0x11, dropping the top two buttons. The second
    // joystick uses bits 5-4 with bit 1 on top, so 0x02 is its mode 4.
    const Kempston kempston[] = {
        {0x40, 0x001F, 0x11}, {0x48, 0x001F, 0xD1}, {0x00, 0x001F, 0xFF}, {0x02, 0x0037, 0x02}, {0x00, 0x0037, 0xFF},
    };
    for (const Kempston& k : kempston) {
        m->nextreg_write(0x05, k.nr05);
        EXPECT_EQ(in_at(*m, k.port, 0, 0x20), k.value) << std::hex << int(k.nr05);
    }
}

// Runs one OUT (C),A of the write loop.
void out(SpectrumNext& m, uint16_t port, uint8_t value) {
    // Register 2 is AF, so the value goes in the high byte to land in A, and the flags become 0.
    m.set_register(2, uint16_t(value << 8));
    m.set_register(3, port);
    m.set_register(0, 0x8003);
    m.step();
}

TEST(NextGuestPorts, PagingWithTheLockAndInMappingModeThree) {
    auto m = boot_next({0xB0, 0, 0, kOutLoop});
    run_to_program(*m);
    m->step();
    // Reads the pages in the top two 8K slots, which together hold one 16K bank: bank n shows as
    // 2n and 2n + 1.
    auto top = [&m] { return std::pair<int, int>(m->map.slots[6], m->map.slots[7]); };
    out(*m, 0x7FFD, 0x03);
    EXPECT_EQ(top(), std::pair(6, 7));
    out(*m, 0x7FFD, 0x24);  // bank 4 and the lock
    EXPECT_EQ(top(), std::pair(8, 9));
    out(*m, 0x7FFD, 0x01);
    out(*m, 0xDFFD, 0x01);
    out(*m, 0x1FFD, 0x04);
    EXPECT_EQ(top(), std::pair(8, 9)) << "locked";
    EXPECT_FALSE(m->map.paging.port_1ffd_rom_bit);
    // Bit 7 of NextREG 0x08 reads 0 while paging is locked and 1 once it is not.
    EXPECT_EQ(m->nr(0x08) & 0x80, 0);

    m->nextreg_write(0x8F, 3);  // mapping mode 3 unlocks while EFF7 bit 2 is clear
    EXPECT_EQ(m->nr(0x08) & 0x80, 0x80);
    out(*m, 0x7FFD, 0x21);  // bank 1 with bit 5: bank 33
    // In this mode bit 5 adds 32 to the bank instead of locking, so 0x21 gives bank 33 and pages
    // 66 and 67.
    EXPECT_EQ(top(), std::pair(66, 67));
    // With EFF7 bit 2 set, bit 5 of the 0x21 already written counts as the lock once more, and the
    // bank falls back to 1, pages 2 and 3.
    out(*m, 0xEFF7, 0x04);  // locked again; the top bank from 0xDFFD's bits
    EXPECT_EQ(top(), std::pair(2, 3));
    out(*m, 0x7FFD, 0x02);
    EXPECT_EQ(top(), std::pair(2, 3));
    // Clearing EFF7 bit 2 lifts the lock again; without this the next two writes would be refused
    // like the one before.
    out(*m, 0xEFF7, 0x00);
    out(*m, 0xDFFD, 0x01);
    out(*m, 0x1FFD, 0x04);
    EXPECT_EQ(m->map.paging.port_dffd_bank_hi, 1);
    EXPECT_TRUE(m->map.paging.port_1ffd_rom_bit);
    // 0x1FFD bit 2 gives the upper bit of the ROM number and 0x7FFD bit 4 the lower one. The last
    // accepted 0x7FFD value, 0x21, has bit 4 clear, so the result is 2.
    EXPECT_EQ(m->map.rom_bank, 2);
}

TEST(NextGuestPorts, TheTestBootRomChecksRegistersPalettesPagingAndPorts) {
    SpectrumNext m(test_rom("next_ports"), true, Board::Ks3, RamConfig::FourMb);
    // The ROM reports by asking for a flash boot, which ends the loop early. Five frames is the
    // limit, so a ROM that hangs fails the comparison below instead of blocking the run.
    for (int frame = 0; frame < 5 && !m.flash_boot_request(); ++frame) m.run_frame_hooked();
    EXPECT_EQ(m.flash_boot_request(), 1) << "slot 2 + the number of the failed check";
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
