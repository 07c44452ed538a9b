// The Next's tape: a TAP or TZX file read into edges at the clock of the video timing,
// inserted running, rewound stopped, and kept whole when another fails to insert.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machines/spectrum_next/tests/fixture.hpp"
#include "spectrum/tape.hpp"
#include "spectrum/tape_player.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;
using Bytes = std::vector<uint8_t>;

// One TAP block: its length, the flag, the data and the XOR checksum.
Bytes tap_block(uint8_t flag, const Bytes& data) {
    // The length counts the flag and the checksum as well as the data, low byte first: {1, 2, 3}
    // gives 5, 0, then the flag, 1, 2, 3 and the sum.
    Bytes b{uint8_t(data.size() + 2), uint8_t((data.size() + 2) >> 8), flag};
    uint8_t sum = flag;
    for (uint8_t d : data) b.push_back(d), sum ^= d;
    b.push_back(sum);
    return b;
}

// A TZX with one standard-speed block.
Bytes tzx_file(const Bytes& block) {
    // After the signature, its 0x1A and version 1.20 comes one block with ID 0x10: a pause of
    // 0x03E8 = 1,000 ms, then the length, low byte first. The block passed in carries its flag and
    // checksum, but not the two length bytes a TAP puts in front.
    Bytes f{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x10, 0xE8, 0x03, uint8_t(block.size()),
            uint8_t(block.size() >> 8)};
    f.insert(f.end(), block.begin(), block.end());
    return f;
}

// Levels are left out, so a comparison through this sees when the edges come and not their
// direction.
std::vector<uint64_t> times(const spectrum::TapePlayer& p) {
    std::vector<uint64_t> t;
    for (const spectrum::TapeEdge& e : p.edges) t.push_back(e.time);
    return t;
}

// The edges the tape reader gives at 3.5 MHz.
spectrum::TapePlayer reference(const Bytes& tap) {
    spectrum::TapePlayer p;
    EXPECT_TRUE(spectrum::load_tape_blocks(p, *spectrum::parse_tap(tap), 3'500'000));
    return p;
}

std::string err(const Status& s) { return s ? std::string("ok") : s.error().to_string(); }

// 1 ^ 2 ^ 3 is 0, so the checksum here equals the flag, 0xFF.
const Bytes kTap = tap_block(0xFF, {1, 2, 3});

TEST(NextTapeClock, TimingZeroKeepsTheEdgesAndTimingFiveRescalesThem) {
    test_support::TempFolder dir;
    const auto path = dir.bytes("t.tap", kTap);
    const spectrum::TapePlayer ref = reference(kTap);
    ASSERT_FALSE(ref.edges.empty());
    struct Case {
        uint8_t nr11;
        uint64_t clock;
    };
    // 4,000,000 is exactly 8/7 of 3.5 MHz, while 3,572,917 has no such simple ratio, so the last
    // case shows up a difference in rounding.
    for (const Case c : {Case{0, 3'500'000}, Case{5, 4'000'000}, Case{7, 4'125'000}, Case{1, 3'572'917}}) {
        auto m = bare();
        // Set before the insertion, because the clock and the edges are checked straight after it,
        // with no frame run in between.
        m->map.nextreg.regs[0x11] = c.nr11;
        ASSERT_TRUE(m->insert_tape(path));
        EXPECT_EQ(m->tape.clock, c.clock) << int(c.nr11);
        std::vector<uint64_t> want;
        // The product comes before the division and the quotient is cut down: at 4,000,000 a time
        // of 10 becomes 80 / 7 = 11. Each edge is scaled from its own reference time, so rounding
        // does not add up along the tape.
        for (uint64_t t : times(ref)) want.push_back(uint64_t((unsigned __int128)t * c.clock / 3'500'000));
        EXPECT_EQ(times(m->tape), want) << int(c.nr11);
        EXPECT_EQ(m->tape.end_time, uint64_t((unsigned __int128)ref.end_time * c.clock / 3'500'000));
    }
}

TEST(NextTapeClock, ALongTapeKeepsItsSpeedPastTheFirstRenderedEdges) {
    // Far more blocks than are rendered at insertion (a block at a time, until 65,536
    // edges are queued): those rendered while it plays must follow the machine's clock too.
    test_support::TempFolder dir;
    Bytes tap = tap_block(0x00, Bytes(17, 0x55));
    for (int i = 0; i < 10; ++i) {
        // With flag and checksum this is 602 bytes, or 602 * 8 * 2 = 9,632 edges, and the pilot
        // adds the rest.
        const Bytes block = tap_block(0xFF, Bytes(600, uint8_t(i)));  // about 13,000 edges
        tap.insert(tap.end(), block.begin(), block.end());
    }
    const auto path = dir.bytes("long.tap", tap);
    struct Played { uint64_t edges = 0; double seconds = 0; };
    const auto play = [&](uint8_t nr11) {
        auto m = bare();
        m->map.nextreg.regs[0x11] = nr11;
        EXPECT_TRUE(m->insert_tape(path));
        spectrum::TapePlayer& p = m->tape;
        Played out;
        // Played in steps of a frame's length or so, as the machine would.
        for (uint64_t t = 0; t < 120 * p.clock && !(p.cursor.done && p.edges.empty()); t += 70'000) p.advance(t);
        // The cursor counts the edges rendered so far and the queue holds those still waiting, so
        // the difference is what was played.
        out.edges = p.cursor.rendered - p.edges.size();
        out.seconds = double(p.last_edge_time) / double(p.clock);
        return out;
    };
    const Played at0 = play(0), at3 = play(3);
    // More than the 65,536 edges of the first rendering, which proves that the run reached blocks
    // rendered while playing. Without this the comparison below could pass on the first part
    // alone.
    ASSERT_GT(at0.edges, 100'000u);
    EXPECT_EQ(at3.edges, at0.edges);
    // The clocks differ, so T-states cannot be compared directly. One part in a million leaves
    // room for times cut to whole T-states, but not for blocks rendered at the wrong clock.
    EXPECT_NEAR(at3.seconds, at0.seconds, at0.seconds * 1e-6) << "the same time in seconds at both clocks";
}

TEST(NextTapeClock, RescaleMovesEveryTimeExactly) {
    spectrum::TapePlayer p;
    p.clock = 3'500'000;
    // The ratio is 8/7, so 7 becomes exactly 8. The last time multiplied by the new clock does not
    // fit in 64 bits, although its result does: it fails if the product is not taken wider.
    p.edges = {{3'500'000, true}, {7, false}, {uint64_t(1) << 62, true}};
    p.end_time = 3'500'000;
    p.last_edge_time = 1'750'000;
    p.tape_time = 350;
    rescale_tape_clock(p, 4'000'000);
    EXPECT_EQ(times(p), (std::vector<uint64_t>{4'000'000, 8, uint64_t((unsigned __int128)(uint64_t(1) << 62) * 8 / 7)}));
    EXPECT_EQ(p.end_time, 4'000'000u);
    EXPECT_EQ(p.last_edge_time, 2'000'000u);
    EXPECT_EQ(p.tape_time, 400u);
    EXPECT_EQ(p.clock, 4'000'000u);
}

TEST(NextTapeInsert, InsertStartsItAndTheFrameRunnerPlaysIt) {
    test_support::TempFolder dir;
    auto m = bare();
    // A frame is run first so that the start time is above zero; otherwise a start time left at
    // its initial value could pass for the right one.
    m->run_frame_hooked();
    const uint64_t at = m->frame_base_t;
    ASSERT_GT(at, 0u);
    ASSERT_TRUE(m->insert_tape(dir.bytes("GAME.TAP", kTap)));
    EXPECT_TRUE(m->tape_playing);
    EXPECT_EQ(m->tape_started_at, at);
    EXPECT_EQ(m->tape_label, "GAME.TAP");
    EXPECT_EQ(m->tape_path, dir / "GAME.TAP");
    // Taken before the next frame, since playing removes edges from the queue.
    const size_t queued = m->tape.edges.size();
    m->run_frame_hooked();
    EXPECT_LT(m->tape.edges.size(), queued) << "a frame consumes the pilot's edges";
    EXPECT_GT(m->tape.last_edge_time, 0u);
    ASSERT_TRUE(m->tape_progress());
    EXPECT_GT(m->tape_progress()->fraction_played, 0.0f);
}

TEST(NextTapeInsert, AStoppedTapeResumesWhereItStopped) {
    test_support::TempFolder dir;
    auto m = bare();
    ASSERT_TRUE(m->insert_tape(dir.bytes("t.tap", kTap)));
    for (int i = 0; i < 3; ++i) m->run_frame_hooked();
    const uint64_t stopped_at = m->tape.tape_time;
    ASSERT_GT(stopped_at, 0u);
    m->set_tape_playing(false);
    // The machine's clock runs on for ten frames while the tape stands still. Resuming must leave
    // them out of the tape's position.
    for (int i = 0; i < 10; ++i) m->run_frame_hooked();
    EXPECT_EQ(m->tape.tape_time, stopped_at);
    m->set_tape_playing(true);
    m->run_frame_hooked();
    // One frame on, not the eleven that passed since it stopped.
    EXPECT_NEAR(double(m->tape.tape_time), double(stopped_at + m->frame_t_states()), 64.0);
}

TEST(NextTapeInsert, ATzxFileIsReadAsTzx) {
    test_support::TempFolder dir;
    auto m = bare();
    ASSERT_TRUE(m->insert_tape(dir.bytes("GAME.TZX", tzx_file({0xFF, 1, 2, 3, 0xFF ^ 1 ^ 2 ^ 3}))));
    EXPECT_EQ(times(m->tape), times(reference(kTap))) << "the same block as in the TAP";
}

TEST(NextTapeInsert, RewindStopsAtTheStartAndInsertingTwiceGivesTheSameEdges) {
    test_support::TempFolder dir;
    auto m = bare();
    // Rewinding an empty deck succeeds and must not invent a path.
    EXPECT_TRUE(m->rewind_tape()) << "no tape: nothing to do";
    EXPECT_FALSE(m->tape_path);
    const auto path = dir.bytes("t.tap", kTap);
    ASSERT_TRUE(m->insert_tape(path));
    // Kept from before any frame has run, as the full queue that a rewind and a second insertion
    // must both give back.
    const std::vector<uint64_t> first = times(m->tape);
    for (int i = 0; i < 3; ++i) m->run_frame_hooked();
    ASSERT_TRUE(m->rewind_tape());
    EXPECT_FALSE(m->tape_playing);
    EXPECT_EQ(times(m->tape), first);
    m->run_frame_hooked();
    EXPECT_EQ(times(m->tape), first) << "a stopped tape stays at its start";
    // Four frames have run by now, so the second insertion must take a new start time and not keep
    // the first one's.
    const uint64_t at = m->frame_base_t;
    ASSERT_TRUE(m->insert_tape(path));
    EXPECT_TRUE(m->tape_playing);
    EXPECT_EQ(m->tape_started_at, at);
    EXPECT_EQ(times(m->tape), first);
}

TEST(NextTapeInsert, AFailedInsertKeepsTheTapeThatWasIn) {
    test_support::TempFolder dir;
    auto m = bare();
    const auto good = dir.bytes("good.tap", kTap);
    ASSERT_TRUE(m->insert_tape(good));
    // The tape is moved on before the failures, so a failed insertion that started the old tape
    // again would show as edges that had already been played.
    m->run_frame_hooked();
    const std::vector<uint64_t> edges = times(m->tape);
    const auto missing = dir / "missing.tap";
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // The messages show that a missing extension leaves just the dot and that a known one is
    // lowered, .WAV to .wav. An empty message accepts whatever error the parser gives: the cut TAP
    // announces 9 bytes and holds one, and the bad TZX ends inside its signature.
    const Case cases[] = {
        {dir.bytes("noext", kTap), "unsupported tape format: ."},
        {dir.bytes("x.WAV", kTap), "unsupported tape format: .wav"},
        {missing, "failed to read tape: " + missing.string() + ": No such file or directory"},
        {dir.bytes("cut.tap", Bytes{9, 0, 0xFF}), ""},
        {dir.bytes("bad.tzx", Bytes{'Z', 'X'}), ""},
    };
    for (const Case& c : cases) {
        const Status s = m->insert_tape(c.path);
        ASSERT_FALSE(s) << c.path;
        if (!c.error.empty()) {
            EXPECT_EQ(err(s), c.error);
        }
        EXPECT_EQ(m->tape_label, "good.tap") << c.path;
        EXPECT_EQ(m->tape_path, good);
        EXPECT_EQ(times(m->tape), edges);
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
