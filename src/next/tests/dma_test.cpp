/*
 * Feeds register bytes to the DMA and checks the fields they leave, then the bytes it reads back,
 * the plan of a transfer and the text of the transfer log. A base byte decides which parameter
 * bytes follow it, and `seq` holds the place between them, so the order within each byte list
 * matters. The plan test sets the fields directly and the log test uses no DMA at all, so a
 * failure there does not come from the byte grammar.
 */
#include "next/dma.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace korvale::next {
namespace {

// Each call starts from a fresh ZxnDma, so nothing carries over from the sequence before; later
// writes go to the returned copy.
ZxnDma written(std::initializer_list<uint8_t> bytes) {
    ZxnDma d;
    for (uint8_t b : bytes) d.dma_write_register(b);
    return d;
}

TEST(ZxnDmaGrammar, BaseBytesAndTheirParameterBytesFillTheRegisters) {
    // 0x7D has bits 3-6 set, so four parameters follow: port A's address, then the length, each
    // low byte first. Bit 2 is the direction, A to B.
    ZxnDma d = written({0x7D, 0x34, 0x12, 0x78, 0x56});
    EXPECT_TRUE(d.dir_a_to_b);
    EXPECT_EQ(d.port_a_start, 0x1234);
    EXPECT_EQ(d.block_len, 0x5678);
    EXPECT_EQ(d.seq, DmaSeq::Idle);

    // WR0 with only the length's high byte: the low byte stays.
    d = written({0x7D, 0x00, 0x00, 0xAA, 0x00, 0x41, 0x03});
    // 0x41 has only bit 6 of the four parameter bits, so 0x03 replaces the high byte of 0x00AA.
    // Its clear bit 2 also turns the direction round.
    EXPECT_EQ(d.block_len, 0x03AA);
    EXPECT_FALSE(d.dir_a_to_b);

    // 0x68 sets bit 3 for I/O, bits 5-4 to mode 2 and bit 6 for a timing byte. In that byte, 0x22,
    // the low bits are the timing and bit 5 asks for the prescaler.
    d = written({0x68, 0x22, 0x37});
    EXPECT_TRUE(d.port_b_is_io);
    EXPECT_EQ(d.port_b_mode, 2);
    EXPECT_EQ(d.port_b_timing, 2);
    EXPECT_EQ(d.prescaler, 0x37);
    EXPECT_EQ(d.seq, DmaSeq::Idle);

    // WR1's timing byte with bit 5 asks for a prescaler byte, which port A ignores; the
    // byte after it is a base byte again (here WR2 memory, decrementing).
    d = written({0x54, 0x20});
    EXPECT_EQ(d.seq, DmaSeq::R1Prescaler);
    d.dma_write_register(0x99);
    EXPECT_EQ(d.seq, DmaSeq::Idle);
    EXPECT_EQ(d.prescaler, 0);
    EXPECT_EQ(d.port_a_mode, 1);
    EXPECT_FALSE(d.port_a_is_io);
    d.dma_write_register(0x30);
    EXPECT_EQ(d.port_b_mode, 3);

    // 0xAD carries mode 1 in bits 6-5 and announces both bytes of port B's address; bit 5 of 0xA2
    // is the auto-restart, which 0x82 has clear.
    d = written({0xAD, 0xFE, 0x00, 0xA2});
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.port_b_start, 0x00FE);
    EXPECT_TRUE(d.auto_restart);
    d.dma_write_register(0x82);
    EXPECT_FALSE(d.auto_restart);

    // WR3 with its mask and match bytes, which change nothing; bit 6 enables.
    d = written({0xD8, 0x01, 0x02});
    EXPECT_EQ(d.seq, DmaSeq::Idle);
    EXPECT_TRUE(d.pending);
    EXPECT_TRUE(d.loaded);

    // Bytes that match no register are taken as nothing, the sequence staying idle.
    for (uint8_t b : {0x86, 0xC2, 0xD7, 0xFF}) {
        ZxnDma before;
        before.dma_write_register(b);
        EXPECT_EQ(before.seq, DmaSeq::Idle) << int(b);
        EXPECT_FALSE(before.pending || before.stop || before.auto_restart) << int(b);
    }
}

TEST(ZxnDmaGrammar, CommandsLoadEnableAndReset) {
    // Load takes the start addresses by the direction; continue keeps the current ones.
    ZxnDma d = written({0x1D, 0x00, 0x80, 0xAD, 0x00, 0xC0, 0xCF});
    EXPECT_EQ(d.src, 0x8000);
    EXPECT_EQ(d.dest, 0xC000);
    d = written({0x19, 0x00, 0x80, 0xAD, 0x00, 0xC0, 0xCF});  // B to A
    EXPECT_EQ(d.src, 0xC000);
    EXPECT_EQ(d.dest, 0x8000);

    // `loaded` is cleared first, so the kept source cannot be owed to the earlier 0xCF; the stale
    // counter of 7 shows that continue starts the count again.
    d.src = 0x1234, d.loaded = false, d.counter = 7;
    d.dma_write_register(0xD3);
    d.dma_write_register(0x87);
    EXPECT_EQ(d.src, 0x1234) << "continue keeps the addresses for the enable";
    EXPECT_EQ(d.counter, 0);
    EXPECT_TRUE(d.pending);

    d.dma_write_register(0x83);
    EXPECT_FALSE(d.pending);
    EXPECT_TRUE(d.stop);

    // These fields are set to the opposite of what the reset leaves, so the checks cannot pass on
    // old values.
    d.end_of_block = false, d.at_least_one = true, d.pending = true, d.stop = false;
    d.dma_write_register(0xC3);
    EXPECT_FALSE(d.loaded || d.pending || d.at_least_one);
    EXPECT_TRUE(d.stop && d.end_of_block);
    EXPECT_EQ(d.src, 0x1234) << "the registers keep their values";
}

TEST(ZxnDmaReadBack, StatusAndTheMaskedSequence) {
    ZxnDma d;
    EXPECT_EQ(d.status(), 0x1A);
    d.at_least_one = true;
    EXPECT_EQ(d.status(), 0x1B);
    // 0x8B clears bit 0 and sets bit 5, taking the status from 0x1B to 0x3A, the decimal 58 in the
    // sequences below.
    d.dma_write_register(0x8B);
    EXPECT_EQ(d.status(), 0x3A);

    // read_back() gives the byte and advance_read() moves to the next, so one port read takes both
    // calls, in this order.
    auto reads = [](ZxnDma& r, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += std::to_string(r.read_back().first) + " ";
            r.advance_read();
        }
        return out;
    };
    // Six different bytes, so each number read names its register and half: 1 and 2 are the
    // counter, low byte first, 3 and 4 the source, 5 and 6 the destination.
    d.counter = 0x0201, d.src = 0x0403, d.dest = 0x0605, d.dir_a_to_b = true;
    // Mask 0x06 picks only the two counter bytes, and the sequence wraps after the last one
    // picked.
    for (uint8_t b : {0xBB, 0x06}) d.dma_write_register(b);
    EXPECT_EQ(reads(d, 5), "1 2 1 2 1 ");
    for (uint8_t b : {0xBB, 0x7F, 0xA7}) d.dma_write_register(b);
    EXPECT_EQ(reads(d, 8), "58 1 2 3 4 5 6 58 ");
    // Port A's address, then port B's, whichever is the source.
    d.dir_a_to_b = false;
    d.dma_write_register(0xA7);
    EXPECT_EQ(reads(d, 7), "58 1 2 5 6 3 4 ");
    // Reading the status once leaves the mask: the sequence goes on after it.
    for (uint8_t b : {0xBB, 0x06, 0xBF}) d.dma_write_register(b);
    EXPECT_EQ(reads(d, 4), "58 1 2 1 ");
    // An empty mask gives the status and leaves the sequence where it is.
    for (uint8_t b : {0xBB, 0x00}) d.dma_write_register(b);
    // An index other than the start shows that status reads under an empty mask do not move it.
    d.read_idx = 3;
    EXPECT_EQ(reads(d, 2), "58 58 ");
    EXPECT_EQ(d.read_idx, 3);
}

TEST(ZxnDmaPlan, CountCostPeriodAndEngine) {
    struct Case {
        const char* what;
        bool zxn;
        uint16_t len;
        uint8_t prescaler, mode;
        bool restart;
        uint32_t multiplier;
        bool source_io, interrupts;
        // The count needs more than 16 bits: a Z80-DMA length of 0xFFFF moves 65536 bytes. The
        // periods are the same time in CPU cycles and in 3.5 MHz T-states, so they differ by the
        // multiplier.
        uint32_t count, rw_cost, period_cpu, period_frame;
        DmaEngine engine;
    };
    using enum DmaEngine;
    // The prescaler counts in units of four T-states: 0x37 is 55, so 55 × 4 = 220, or 1760 CPU
    // cycles at multiplier 8. A prescaler of 1 gives 4, below the access cost of 8, so 8 stands.
    const Case cases[] = {
        {"zxnDMA length 0 moves one byte", true, 0, 0, 1, false, 1, false, false, 1, 8, 8, 8, Immediate},
        {"zxnDMA length 0x100", true, 0x100, 0, 1, false, 1, false, false, 256, 8, 8, 8, Immediate},
        {"Z80-DMA counts one more", false, 0, 0, 1, false, 1, false, false, 1, 8, 8, 8, Immediate},
        {"Z80-DMA length 0x100", false, 0x100, 0, 1, false, 1, false, false, 257, 8, 8, 8, Immediate},
        {"Z80-DMA length 0xFFFF", false, 0xFFFF, 0, 1, false, 1, false, false, 65536, 8, 8, 8, Immediate},
        {"prescaled byte mode at 3.5 MHz", true, 16, 0x37, 0, false, 1, false, false, 16, 8, 220, 220, Streamed},
        {"at 28 MHz, a memory read waits", true, 16, 0x37, 0, false, 8, false, false, 16, 9, 1760, 220, Streamed},
        {"at 28 MHz from a port, no wait", true, 16, 0x37, 2, false, 8, true, false, 16, 8, 1760, 220, Streamed},
        {"continuous ignores the prescaler", true, 16, 0x37, 1, false, 1, false, false, 16, 8, 220, 220, Immediate},
        {"the access cost bounds the period", true, 16, 1, 0, false, 1, false, false, 16, 8, 8, 8, Streamed},
        {"auto-restart always streams", true, 4, 0, 1, true, 1, false, true, 4, 8, 8, 8, Streamed},
        {"an interrupt may break in", true, 16, 0, 1, false, 2, false, true, 16, 8, 8, 4, Held},
    };
    for (const Case& c : cases) {
        ZxnDma d;
        d.zxn_mode = c.zxn, d.block_len = c.len, d.prescaler = c.prescaler, d.mode = c.mode;
        d.auto_restart = c.restart, d.port_a_is_io = c.source_io, d.dir_a_to_b = true;
        const DmaPlan p = dma_plan(d, c.multiplier, true, c.interrupts);
        EXPECT_EQ(p.count, c.count) << c.what;
        EXPECT_EQ(p.rw_cost, c.rw_cost) << c.what;
        EXPECT_EQ(p.period_cpu, c.period_cpu) << c.what;
        EXPECT_EQ(p.period_frame, c.period_frame) << c.what;
        EXPECT_EQ(p.engine, c.engine) << c.what;
    }
    // The sides follow the direction, with their timing codes: 2 is two cycles, 1 three.
    ZxnDma d;
    // The direction is left at its initial B to A, so port B is the source and lends its mode and
    // I/O flag, while the address comes from `src`. The cost is 3 + 2 = 5.
    d.port_a_timing = 2, d.port_b_timing = 1, d.port_b_is_io = true, d.port_b_mode = 3;
    d.src = 0x1111, d.dest = 0x2222;
    const DmaPlan p = dma_plan(d, 1, false, false);
    EXPECT_TRUE(p.source.is_io);
    EXPECT_EQ(p.source.mode, 3);
    EXPECT_EQ(p.source.address, 0x1111);
    EXPECT_EQ(p.rw_cost, 5u);
    EXPECT_EQ(dma_plan(d, 8, true, false).rw_cost, 5u) << "the source is a port";
}

TEST(ZxnDmaLog, KeepsSixtyFourAndShowsTheNewestTwentyFour) {
    DmaLog log;
    for (uint32_t i = 0; i < 65; ++i)
        log.add({i + 1, uint16_t(0x8000 + i), uint16_t(i % 3 == 0 ? 0x57 : i % 3 == 1 ? 0x115B : 0xC000), false,
                 i % 3 != 2, 1, uint8_t(i % 3 == 2 ? 0 : 2)});
    ASSERT_EQ(log.entries.size(), 64u);
    EXPECT_EQ(log.entries.front().count, 2u) << "the 65th drops the first";

    // Counts 2 to 65 remain, so the newest 24 begin at 42. That entry has i = 41, hence source
    // 0x8029, and 41 % 3 = 2 makes it a memory copy.
    const std::string text = dma_log_text(log.entries);
    EXPECT_TRUE(text.starts_with("I/O-dest ports seen: $5B $57\n"
                                 "recent transfers (src[mode] dest[mode] count), newest last:\n"
                                 "  mem->mem 8029[inc]->C000[dec] count=42\n"
                                 "  mem->IO  802A[inc]->0057[fix] count=43\n"
                                 "  mem->IO  802B[inc]->115B[fix] count=44\n"))
        << text;
    EXPECT_TRUE(text.ends_with("  mem->IO  8040[inc]->115B[fix] count=65\n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 24);

    // Only I/O destinations reach the ports line, by their low byte: 0x5678 gives $78, and the
    // source port 0x00FE is left out. Modes 2 and 3 both print as fix.
    const DmaLogEntry kinds[] = {{1, 0x00FE, 0x4000, true, false, 2, 3}, {7, 0x1234, 0x5678, true, true, 3, 0}};
    EXPECT_EQ(dma_log_text(kinds), "I/O-dest ports seen: $78\n"
                                   "recent transfers (src[mode] dest[mode] count), newest last:\n"
                                   "  IO->mem  00FE[fix]->4000[fix] count=1\n"
                                   "  IO->IO   1234[fix]->5678[dec] count=7\n");
}

}  // namespace
}  // namespace korvale::next
