// The copper inside the Next's time advance: where its writes land in the frame.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

#include "machines/spectrum_next/tests/fixture.hpp"
#include "next/timing.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;
using testing::test_rom;

struct Write {
    uint32_t frame;
    uint16_t line;  // the display line the compositor is brought up to
    uint8_t reg, value;
    bool operator==(const Write&) const = default;
};

std::unique_ptr<SpectrumNext> copper_machine(uint8_t mode, uint8_t speed) {
    std::vector<uint8_t> image = test_rom("next_copper");
    image[0x1FF0] = uint8_t(mode << 6), image[0x1FF1] = speed;
    return std::make_unique<SpectrumNext>(image, true, Board::Ks3, next::ram_for_board(Board::Ks3));
}

// Runs whole frames and collects the palette writes the timeline records.
std::vector<Write> palette_writes(SpectrumNext& m, uint32_t frames) {
    std::vector<Write> out;
    m.timeline.on = true;
    for (uint32_t f = 0; f < frames; ++f) {
        m.timeline.entries.clear();
        const uint32_t start = m.frame_count();
        for (int n = 0; n < 200'000 && m.frame_count() == start; ++n) m.step();
        for (uint64_t e : m.timeline.entries) {
            const uint8_t reg = uint8_t(e >> 40);
            if ((e >> 32 & 0xFF) != 0 || reg != 0x41) continue;
            out.push_back({f, next::render_line(uint32_t(e), m.ula.timing, m.timing_in_force, m.hz60), reg,
                           uint8_t(e >> 48)});
        }
    }
    return out;
}

TEST(NextCopper, AGuestCopperListWritesThePaletteAtItsLines) {
    struct Case {
        const char* what;
        uint8_t mode, speed;
        std::vector<Write> want;
    };
    // The copper's line 0 is the first display line, frame line 32; frame 0 is the one
    // the boot ROM starts the copper in.
    const std::vector<Write> every_frame = {{1, 132, 0x41, 0xE0}, {1, 172, 0x41, 0x1C},
                                            {2, 132, 0x41, 0xE0}, {2, 172, 0x41, 0x1C}};
    const Case cases[] = {
        {"mode 3 restarts at the top of each frame", 3, 0, every_frame},
        {"at 28 MHz the lines are the same", 3, 3, every_frame},
        {"mode 1 runs its list once", 1, 0, {{0, 132, 0x41, 0xE0}, {0, 172, 0x41, 0x1C}}},
    };
    for (const Case& c : cases) {
        auto m = copper_machine(c.mode, c.speed);
        std::vector<Write> got = palette_writes(*m, 3);
        if (c.mode == 3) std::erase_if(got, [](const Write& w) { return w.frame == 0; });
        EXPECT_EQ(got, c.want) << c.what;
    }
    // The picture changes colour from exactly those lines: ink 7 everywhere, entry 7
    // green from the last frame until line 132, red until line 172, then green again.
    auto m = copper_machine(3, 0);
    const uint32_t screen = next::kSramBase + 10 * 0x2000;
    std::fill_n(m->map.ram.begin() + screen, 0x1800, uint8_t(0xFF));
    std::fill_n(m->map.ram.begin() + screen + 0x1800, 768, uint8_t(0x07));
    palette_writes(*m, 2);
    EXPECT_EQ(m->palettes.entry(0, 7) >> 1, 0x1C);
    const spectrum::Rgb red = spectrum::kRgb333[0xE0 * 2], green = spectrum::kRgb333[0x1C * 2];
    for (const auto& [line, rgb] : std::initializer_list<std::pair<uint32_t, spectrum::Rgb>>{
             {131, green}, {132, red}, {171, red}, {172, green}}) {
        const uint8_t* p = m->picture.data() + (size_t(line) * 640 + 300) * 3;
        EXPECT_EQ((spectrum::Rgb{p[0], p[1], p[2]}), rgb) << "line " << line;
    }
}

TEST(NextCopper, RunsOncePerFinishedLineInsideOneStep) {
    // A step that crosses several lines still meets a WAIT on each of them: here one step
    // of many T-states (a long DMA stall) spans lines 10 to 12.
    auto m = bare();
    const uint8_t list[] = {0x80, 10, 0x4A, 0x01, 0x80, 11, 0x4A, 0x02, 0x80, 12, 0x4A, 0x03, 0xFF, 0xFF};
    m->nextreg_write(0x61, 0);
    m->nextreg_write(0x62, 0);
    for (uint8_t b : list) m->nextreg_write(0x63, b);
    m->nextreg_write(0x62, 0x40);
    m->timeline.on = true;
    const uint32_t line_t = next::line_t_states(m->ula.timing);
    // Stand the beam at copper line 9 (raster line 73) and stall the CPU for three lines.
    while (m->active_video_line() != 9) m->step();
    m->dma_stolen_t_states = 3 * line_t;
    m->step();
    for (int n = 0; n < 1000 && m->nr(0x4A) != 3; ++n) m->step();
    std::vector<std::pair<uint16_t, uint8_t>> got;
    for (uint64_t e : m->timeline.entries)
        if (uint8_t(e >> 40) == 0x4A)
            got.emplace_back(next::render_line(uint32_t(e), m->ula.timing, m->timing_in_force, m->hz60),
                             uint8_t(e >> 48));
    // Each write is stamped with the end of its line, so the picture changes from the
    // next frame line on: display lines 10, 11 and 12 are frame lines 42 to 44.
    const std::vector<std::pair<uint16_t, uint8_t>> want = {{42, 1}, {43, 2}, {44, 3}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(m->nr(0x4A), 3);
}

// A step that ends before the position the copper waits for skips its run; a twin that
// runs it at every step must see the copper in the same place after each step, and the
// same writes at the same times. The list is random: WAITs anywhere a line reaches, on
// lines that go down the frame (two behind the one before, the last for a line no frame has), MOVEs
// into the palette, the fallback colour and the line offset, NOPs. Between steps the CPU
// stalls for a few lines now and then, and rewrites the offset, the control and the
// instruction the copper stands at.
TEST(NextCopper, SkippedRunsMatchARunAtEveryStep) {
    uint32_t x = 7;
    auto next_random = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    std::vector<uint8_t> list;
    for (int i = 0; i < 1024; ++i) {
        const uint32_t r = next_random();
        if (r % 8 < 3) {
            // Two WAITs behind the one before hold the copper until the next frame; the
            // last instruction waits for good.
            const uint16_t line = i == 1023 ? 400 : uint16_t(i * 5 / 16 - (i == 300 || i == 700 ? 2 : 0));
            // Half past the column a line's late part reaches: the next line's early part meets those.
            const uint16_t h = uint16_t((r >> 12) % 2 ? 40 + (r >> 13) % 14 : (r >> 13) % 54);
            const uint16_t word = uint16_t(0x8000 | h << 9 | line);
            list.push_back(uint8_t(word >> 8)), list.push_back(uint8_t(word));
        } else {
            static constexpr uint8_t kRegs[] = {0x40, 0x41, 0x41, 0x4A, 0x00};
            // The line offset steps forward late in the list and back early in it, so that
            // the copper meets the lines after it in every frame.
            if (i == 100 || i == 900) list.push_back(0x64), list.push_back(i == 900);
            else list.push_back(kRegs[r / 8 % 5]), list.push_back(uint8_t(r >> 16));
        }
    }
    for (const auto& [speed, mode] : {std::pair<uint8_t, uint8_t>{0, 3}, {3, 3}, {3, 1}, {0, 2}}) {
        std::array<std::unique_ptr<SpectrumNext>, 2> twins = {bare(), bare()};
        for (auto& m : twins) {
            m->write_memory(0x8000, std::vector<uint8_t>{0x18, 0xFE});  // jr $
            m->cpu.registers.pc = 0x8000;
            m->nextreg_write(0x07, speed);
            m->nextreg_write(0x61, 0);
            m->nextreg_write(0x62, 0);
            for (uint8_t b : list) m->nextreg_write(0x63, b);
            m->nextreg_write(0x62, uint8_t(mode << 6));
            m->timeline.on = true;
        }
        const uint32_t line_t = next::line_t_states(twins[0]->ula.timing);
        x = 99;
        for (uint32_t n = 0; twins[0]->frame_count() < 4; ++n) {
            const uint32_t r = next_random();
            for (size_t i = 0; i < 2; ++i) {
                SpectrumNext& m = *twins[i];
                if (r % 997 == 0) m.dma_stolen_t_states = (r >> 10) % 4 * line_t;
                if (r % 20'011 == 1) m.nextreg_write(0x64, uint8_t((r >> 12) % 2));
                if (r % 30'011 == 2) m.nextreg_write(0x62, uint8_t(((r >> 12) % 3 + 1) << 6));
                if (r % 3'001 == 3) {
                    // The instruction the copper stands at becomes a MOVE, at once due, or
                    // a WAIT for the line the beam shows at a column late in the line.
                    const uint16_t at = uint16_t(m.copper.exec_addr * 2);
                    const uint16_t wait = uint16_t(0x8000 | (40 + (r >> 12) % 14) << 9 | m.active_video_line());
                    m.nextreg_write(0x61, uint8_t(at));
                    if ((m.copper.write_addr ^ at) >> 8) m.nextreg_write(0x62, uint8_t(m.copper.mode << 6 | at >> 8));
                    m.nextreg_write(0x63, (r >> 11) % 2 ? 0x4A : uint8_t(wait >> 8));
                    m.nextreg_write(0x63, (r >> 11) % 2 ? uint8_t(r >> 14) : uint8_t(wait));
                }
                m.step();
                if (i == 1) m.copper_retime();
            }
            const auto where = [](const SpectrumNext& m) {
                return std::tuple(m.copper.exec_addr, m.copper.dout_pending, m.copper.mode, m.copper_last_vc,
                                  m.timeline.entries.size());
            };
            ASSERT_EQ(where(*twins[0]), where(*twins[1])) << "step " << n << " at 28 MHz " << (speed == 3);
        }
        EXPECT_EQ(twins[0]->timeline.entries, twins[1]->timeline.entries);
        EXPECT_GT(twins[0]->timeline.entries.size(), 300u);
        EXPECT_EQ(twins[0]->picture, twins[1]->picture);
    }
}

// The copper's writes within a line show from the column where each was made, the
// border included: the palette entry the paper and the border show, written four times
// across one line; the global transparency colour from the middle of another; the
// entry again at the start of each of forty lines, whose left border keeps the line
// before's colour. Display line n is frame line n + 32, WAIT column h frame column
// 64 + 16h.
TEST(NextCopper, WritesWithinALineShowFromTheirColumns) {
    const auto colour = [](uint8_t v) { return spectrum::kRgb333[next::Palettes::colour_8bit(v)]; };
    const spectrum::Rgb white = colour(0xB6), red = colour(0xE0), green = colour(0x1C), blue = colour(0x03),
                        yellow = colour(0xFC), cyan = colour(0x1F);
    struct Pixel {
        uint32_t line, column;
        spectrum::Rgb rgb;
    };
    std::vector<Pixel> want = {
        {131, 639, white}, {132, 0, white}, {132, 63, white}, {132, 64, red},     {132, 191, red},
        {132, 192, green}, {132, 383, green}, {132, 384, blue}, {132, 607, blue}, {132, 608, yellow},
        {132, 639, yellow}, {133, 0, yellow}, {133, 300, yellow}, {134, 63, yellow}, {134, 64, white},
        {152, 0, white},  {152, 319, white}, {152, 320, cyan},  {152, 639, cyan}, {153, 63, cyan},
        {153, 64, white},  {172, 63, white}, {172, 64, colour(140)}, {173, 63, colour(140)},
        {173, 64, colour(141)}, {211, 639, colour(179)}, {212, 63, colour(179)}, {212, 64, white},
    };
    for (const uint8_t speed : {uint8_t(0), uint8_t(3)}) {
        std::vector<uint8_t> image = test_rom("next_copper_line");
        image[0x1FF0] = speed;
        SpectrumNext m(image, true, Board::Ks3, next::ram_for_board(Board::Ks3));
        for (int f = 0; f < 4; ++f) m.run_frame_hooked();
        for (const Pixel& p : want) {
            const uint8_t* at = m.picture.data() + (size_t(p.line) * 640 + p.column) * 3;
            EXPECT_EQ((spectrum::Rgb{at[0], at[1], at[2]}), p.rgb)
                << "line " << p.line << " column " << p.column << (speed ? " at 28 MHz" : " at 3.5 MHz");
        }
    }
}

TEST(NextCopper, AStoppedCopperDoesNotReplayTheLinesItMissed) {
    auto m = bare();
    const uint8_t list[] = {0x80, 10, 0x4A, 0x01, 0xFF, 0xFF};
    for (uint8_t b : list) m->nextreg_write(0x63, b);
    auto run_to = [&](uint16_t line) {
        for (int n = 0; n < 100'000 && m->active_video_line() != line; ++n) m->step();
    };
    run_to(5);
    m->nextreg_write(0x62, 0x40);
    run_to(6);
    m->nextreg_write(0x62, 0x00);
    run_to(20);
    m->nextreg_write(0x62, 0x80);  // resumes at its WAIT for line 10
    for (int n = 0; n < 100; ++n) m->step();
    EXPECT_EQ(m->nr(0x4A), 0xE3) << "line 10 had passed while the copper was stopped";
    run_to(11);
    EXPECT_EQ(m->nr(0x4A), 1);
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
