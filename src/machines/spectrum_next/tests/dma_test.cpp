// The zxnDMA on the Next: programmed through its ports, and guest programs whose
// transfers run in the streamed, held and immediate engines.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "machines/spectrum_next/tests/fixture.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;
using testing::test_rom;

constexpr uint16_t kRes = 0x9000;
enum Program : uint8_t { kImmediate, kStreamed, kSprites, kRestart, kHeld, kSelfEnable };

std::unique_ptr<SpectrumNext> dma_guest(Program program, uint8_t speed = 0, uint8_t stop = 0x83) {
    std::vector<uint8_t> image = test_rom("next_dma");
    image[0x1FF0] = program, image[0x1FF1] = speed, image[0x1FF2] = stop;
    return std::make_unique<SpectrumNext>(image, true, Board::Ks3, next::ram_for_board(Board::Ks3));
}

// Steps until `after_step`, given each step's T-states, says so; false after `limit`
// steps.
bool run_until(SpectrumNext& m, const std::function<bool(uint32_t)>& after_step, int limit = 200'000) {
    for (int i = 0; i < limit; ++i)
        if (after_step(m.step())) return true;
    return false;
}

void out(SpectrumNext& m, uint16_t port, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) m.write_port(port, b);
}

TEST(NextDma, ByteStreamsOnEitherPortCountTheirBlocks) {
    struct Case {
        uint16_t port, len;
        uint32_t moved;
    };
    // The Z80-DMA port counts one byte more than the length, the zxnDMA port at least one.
    for (const Case& c : {Case{0x0B, 0, 1}, Case{0x0B, 0x100, 257}, Case{0x6B, 0, 1}, Case{0x6B, 0x100, 256}}) {
        auto m = bare();
        for (uint32_t i = 0; i < 0x200; ++i) m->map.write(uint16_t(0x8000 + i), uint8_t(i + 1));
        EXPECT_EQ(m->read_port(c.port), 0x1A) << "status after reset";
        out(*m, c.port, {0x7D, 0x00, 0x80, uint8_t(c.len), uint8_t(c.len >> 8), 0x14, 0x10, 0xAD, 0x00, 0xA0, 0xCF,
                         0x87});
        ASSERT_EQ(m->dma_log.entries.size(), 1u);
        EXPECT_EQ(m->dma_log.entries[0].count, c.moved) << c.port << " " << c.len;
        EXPECT_EQ(m->map.peek(uint16_t(0xA000 + c.moved - 1)), uint8_t(c.moved)) << "the last byte";
        EXPECT_EQ(m->map.peek(uint16_t(0xA000 + c.moved)), 0) << "and no more";
        EXPECT_EQ(m->dma.zxn_mode, c.port == 0x6B);
        m->write_port(c.port, 0xBF);
        EXPECT_EQ(m->read_port(c.port), 0x1A) << "status after a block";
        m->write_port(c.port, 0x8B);
        m->write_port(c.port, 0xBF);
        EXPECT_EQ(m->read_port(c.port), 0x3A) << "status after reinitialising";
        out(*m, c.port, {0xBB, 0x06});
        const uint8_t lo = uint8_t(c.len), hi = uint8_t(c.len >> 8);
        for (uint8_t want : {lo, hi, lo}) EXPECT_EQ(m->read_port(c.port), want) << "the counter, low then high";
    }
}

TEST(NextDma, AGuestCopyHappensInsideItsEnablingOut) {
    auto m = dma_guest(kImmediate);
    uint32_t enabling_step = 0;
    ASSERT_TRUE(run_until(*m, [&](uint32_t t) {
        enabling_step = t;
        return !m->dma_log.entries.empty();
    }));
    // OUT (n),A takes 11 T-states; ten bytes at four cycles a read and four a write.
    EXPECT_EQ(enabling_step, 11u + 10 * 8);
    ASSERT_TRUE(run_until(*m, [&](uint32_t) { return m->dma_log.entries.size() == 3; }, 1000));
    for (uint16_t i = 0; i < 20; ++i) EXPECT_EQ(m->map.peek(uint16_t(0xC000 + i)), i + 1) << i;
    EXPECT_EQ(m->read_memory(kRes, 7), (std::vector<uint8_t>{0x1A, 0x0A, 0x00, 0x0A, 0x80, 0x0A, 0xC0}))
        << "status, counter = block length, ports A and B one past the block";
    // The end of a block clears `loaded`, so a plain enable starts from the start
    // registers again; continue before the enable goes on from where the block ended.
    EXPECT_EQ(m->dma_log.entries[1].src, 0x8000);
    EXPECT_EQ(m->dma_log.entries[2].src, 0x800A);
    EXPECT_EQ(m->dma_log.entries[2].dest, 0xC00A);
    EXPECT_EQ(m->dma_log_text(), "I/O-dest ports seen: \n"
                                 "recent transfers (src[mode] dest[mode] count), newest last:\n"
                                 "  mem->mem 8000[inc]->C000[inc] count=10\n"
                                 "  mem->mem 8000[inc]->C000[inc] count=10\n"
                                 "  mem->mem 800A[inc]->C00A[inc] count=10\n");
}

TEST(NextDma, PrescaledBytesComeEvery220TStatesAtAnySpeed) {
    for (uint8_t speed : {0, 3}) {
        auto m = dma_guest(kStreamed, speed);
        // The stolen cycles show as loop steps longer than the loop's 12 T-states.
        const uint32_t rw_cost = 4 + 2 + (speed == 3 ? 1 : 0);
        uint32_t robbed = 0;
        ASSERT_TRUE(run_until(*m, [&](uint32_t t) {
            if (t == 12 + rw_cost) ++robbed;
            return !m->dma_log.entries.empty() && !m->dma_stream.active;
        }, 100'000));
        if (m->step() == 12 + rw_cost) ++robbed;  // the last byte's cycles
        const std::vector<spectrum::BorderEvent>& events = m->ula_port.border_events;
        ASSERT_EQ(events.size(), 17u) << "the frame's first entry and 16 colours";
        for (size_t i = 2; i < events.size(); ++i)
            EXPECT_EQ(events[i].time - events[i - 1].time, 220u) << "speed " << int(speed) << " byte " << i;
        EXPECT_EQ(robbed, 16u) << "speed " << int(speed);
        EXPECT_EQ(m->ula_port.border, 2);
        EXPECT_EQ(m->dma_log_text().substr(0, 25), "I/O-dest ports seen: $FE\n");
    }
}

TEST(NextDma, AStreamedTransferKeepsItsPaceAcrossTheFrameEnd) {
    // 80 border colours, one every 1,020 T-states (prescaler 0xFF): the block crosses
    // the end of the first frame, where the clock starts again from 0.
    auto m = bare();
    m->write_memory(0x8000, std::vector<uint8_t>{0x18, 0xFE});  // jr $
    m->set_register(0, 0x8000);
    for (uint16_t i = 0; i < 80; ++i) m->map.write(uint16_t(0xA000 + i), uint8_t(1 + i % 2));
    out(*m, 0x6B, {0x7D, 0x00, 0xA0, 80, 0, 0x14, 0x68, 0x20, 0xFF, 0x8D, 0xFE, 0x00, 0x82, 0xCF, 0xBB, 0x02, 0x87});
    // The byte times on the clock since power-on: a frame's clock starts where the last
    // one's stopped, which may be a few T-states past its nominal length.
    std::vector<uint64_t> times;
    uint64_t origin = 0;
    int live_counter = -1;
    for (int n = 0; n < 100'000 && m->dma_stream.active; ++n) {
        const size_t seen = m->frame_started ? m->ula_port.border_events.size() : 1;
        const uint32_t clock = m->frame_started ? m->frame_clock : 0;
        const uint32_t t = m->step();
        const std::vector<spectrum::BorderEvent>& events = m->ula_port.border_events;
        for (size_t i = seen; i < events.size(); ++i) times.push_back(origin + events[i].time);
        if (!m->frame_started) origin += clock + t;
        if (times.size() == 40 && live_counter < 0) live_counter = m->read_port(0x6B);
    }
    ASSERT_EQ(times.size(), 80u);
    EXPECT_GT(times.back(), m->ula.timing.frame_tstates());
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1020u) << "byte " << i;
    EXPECT_EQ(live_counter, 40) << "the counter reads back live while the transfer runs";
}

TEST(NextDma, SpriteAttributesLandEachAtItsOwnTime) {
    auto m = dma_guest(kSprites);
    uint32_t t0 = 0;
    ASSERT_TRUE(run_until(*m, [&](uint32_t) {
        t0 = m->frame_ts;
        return !m->dma_log.entries.empty();
    }));
    // The picture was brought up to the beam before each byte: up to the last byte's line.
    const uint16_t first = next::render_line(t0, m->ula.timing, m->timing_in_force, m->hz60);
    const uint16_t last = next::render_line(t0 + 511 * 8, m->ula.timing, m->timing_in_force, m->hz60);
    EXPECT_GT(last, first + 10);
    EXPECT_EQ(m->compositor.rendered_to, last);
    next::Sprites want;
    for (uint16_t i = 0; i < 512; ++i) want.sprite_attr_upload(m->map.peek(i));
    EXPECT_EQ(m->sprites.attr, want.attr);
    EXPECT_EQ(m->sprites.attr_index, want.attr_index);
}

TEST(NextDma, AnAutoRestartBlockRepeatsUntilStopped) {
    for (uint8_t stop : {0x83, 0xC3}) {
        auto m = dma_guest(kRestart, 0, stop);
        ASSERT_TRUE(run_until(*m, [&](uint32_t) { return m->map.peek(kRes) == 1; }));
        const uint16_t moved = m->sprites.pattern_index;
        EXPECT_GT(moved, 100) << "the block went round many times";
        for (uint16_t i = 0; i < moved; ++i) ASSERT_EQ(m->sprites.pattern[i], 0x11 * (i % 4 + 1)) << i;
        EXPECT_FALSE(m->dma_stream.active);
        for (int i = 0; i < 2000; ++i) m->step();
        EXPECT_EQ(m->sprites.pattern_index, moved) << "nothing after the stop byte " << int(stop);
    }
}

TEST(NextDma, TheHeldTransferGivesWayToAnInterruptAllowedToBreakIn) {
    auto m = dma_guest(kHeld);
    ASSERT_TRUE(run_until(*m, [&](uint32_t) { return m->map.peek(kRes) == 1; }));
    const int taken = m->map.peek(kRes + 2) - m->map.peek(kRes + 1);
    EXPECT_GE(taken, 30) << "about 40 CTC interrupts during 16,000 T-states";
    // The CPU gets the bus only to take an interrupt, and runs one instruction of the
    // waiting loop before each: a loop of four instructions goes round about a quarter
    // as often as the interrupts come, where a free CPU would go round hundreds of times.
    EXPECT_LE(m->map.peek(kRes + 3), taken / 2);
    for (uint16_t i = 0; i < 2000; ++i) ASSERT_EQ(m->map.peek(uint16_t(0x8000 + i)), m->map.peek(i)) << i;
    EXPECT_FALSE(m->dma_held.active);
}

TEST(NextDma, ATransferThatEnablesItselfEndsAndStartsAgainAfter) {
    // Its byte is the enable command, written to the DMA's own port: each transfer ends,
    // and the next starts before the CPU's following instruction.
    auto m = dma_guest(kSelfEnable);
    ASSERT_TRUE(run_until(*m, [&](uint32_t) { return m->map.peek(kRes) == 1; }, 10'000));
    const size_t started = m->dma_log.entries.size();
    EXPECT_GT(started, 20u);
    for (int i = 0; i < 100; ++i) m->step();
    EXPECT_EQ(m->dma_log.entries.size(), started) << "the CPU's disable stopped it";
    EXPECT_FALSE(m->dma.pending);
}

TEST(NextDma, ScriptsSeeEachTransferStartAndEnd) {
    auto m = bare();
    m->set_io_watch(hook::on_dma, 0, {});
    m->sprites.mirror_sprite = 0x85;
    m->sprites.pattern_index = 0x0123;
    out(*m, 0x6B, {0x7D, 0x00, 0x80, 0x03, 0x00, 0x14, 0x60, 0x20, 0x0F, 0xAD, 0x00, 0x40, 0xCF, 0x87});
    const std::vector<ScriptEvent> events = m->take_io_events();
    ASSERT_EQ(events.size(), 2u);
    auto count = [](const ScriptEvent& e) { return uint32_t(e.u16(20)) | uint32_t(e.u16(22)) << 16; };
    for (const ScriptEvent& e : events) {
        EXPECT_EQ(e.kind(), ScriptEventKind::Dma);
        EXPECT_EQ(e.u8(1), 1) << "source mode";
        EXPECT_EQ(e.u8(2), 2) << "destination mode";
        EXPECT_EQ(e.u8(3), 0x0F) << "prescaler";
        EXPECT_EQ(e.u8(4), 0x05) << "sprite number, 7 bits";
        EXPECT_EQ(e.u8(6), 0);
        EXPECT_EQ(e.u8(7), 0);
        EXPECT_EQ(e.u16(12), 0x0123);
        EXPECT_EQ(count(e), 3u);
    }
    EXPECT_EQ(events[0].u8(5), 1);
    EXPECT_EQ(events[0].u16(8), 0x8000);
    EXPECT_EQ(events[0].u16(10), 0x4000);
    EXPECT_EQ(events[1].u8(5), 0);
    EXPECT_EQ(events[1].u16(8), 0x8003) << "one past the last byte";
    EXPECT_EQ(events[1].u16(10), 0x4000) << "a fixed destination stays";
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
