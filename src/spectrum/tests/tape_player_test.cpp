#include "spectrum/tape_player.hpp"

#include <gtest/gtest.h>

#include "spectrum/tests/tzx_writer.hpp"

namespace korvale::spectrum {
namespace {

using testing::Bytes;
using testing::TzxWriter;

constexpr uint64_t k48Clock = 3500000;

std::vector<TzxBlock> tzx(const TzxWriter& w) {
    auto r = parse_tzx(w.bytes());
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<TzxBlock>{};
}

TapePlayer render(const TzxWriter& w, bool is_48k = false) {
    TapePlayer p;
    auto s = render_edges(p, tzx(w), k48Clock, is_48k);
    EXPECT_TRUE(s) << s.error().to_string();
    return p;
}

// A zmakebas tape checked edge by edge against the ROM's saving routine.
TEST(LoadTapeBlocks, PlaysAZmakebasTapeWithRomTiming) {
    const Bytes tap = testing::zmakebas_tap(testing::kBasicProgram);
    ASSERT_FALSE(tap.empty()) << "zmakebas did not run";
    auto blocks = parse_tap(tap);
    ASSERT_TRUE(blocks);
    TapePlayer p;
    ASSERT_TRUE(load_tape_blocks(p, *blocks, k48Clock));

    const size_t data_len = (*blocks)[1].data.size();
    EXPECT_EQ(8063 + 2 + 19 * 16 + 1, 8370);
    ASSERT_EQ(p.edge_count, 8370 + 3223 + 2 + (data_len + 2) * 16 + 1);
    ASSERT_EQ(p.edges.size(), p.edge_count);
    EXPECT_EQ(p.clock, k48Clock);
    EXPECT_EQ(p.end_time, p.edges.back().time);

    // Replay the expected timeline and compare every edge.
    std::vector<TapeEdge> want;
    uint64_t t = 0;
    for (const TapBlock& b : *blocks) {
        const uint64_t pilots = b.flag < 0x80 ? 8063 : 3223;
        for (uint64_t k = 1; k <= pilots; ++k) want.push_back({t + 2168 * k, k % 2 == 1});
        t += 2168 * pilots;
        want.push_back({t += 667, false});
        want.push_back({t += 735, true});
        Bytes bytes{b.flag};
        bytes.insert(bytes.end(), b.data.begin(), b.data.end());
        bytes.push_back(b.checksum);
        for (uint8_t byte : bytes)
            for (int bit = 7; bit >= 0; --bit) {
                const uint64_t pulse = (byte >> bit) & 1 ? 1710 : 855;
                want.push_back({t += pulse, false});
                want.push_back({t += pulse, true});
            }
        want.push_back({t += k48Clock, false});
    }
    ASSERT_EQ(want.size(), p.edges.size());
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(p.edges[k], want[k]) << "edge " << k;
    // The data block's pilot starts one pilot pulse after the header's closing edge.
    EXPECT_EQ(p.edges[8370].time - p.edges[8369].time, 2168u);
}

TEST(TapePlayer, PlaybackConsumesEdgesUpToTheTapeTime) {
    TapePlayer p = render(TzxWriter().pulses({100, 200, 300}));
    EXPECT_FALSE(p.ear());  // low before the first edge
    p.advance(99);
    EXPECT_FALSE(p.ear());
    p.advance(100);
    EXPECT_TRUE(p.ear());
    EXPECT_EQ(p.last_edge_time, 100u);
    p.advance(350);
    EXPECT_FALSE(p.ear());
    EXPECT_EQ(p.edges.size(), 1u);
    EXPECT_EQ(p.tape_time, 350u);
    EXPECT_EQ(p.last_edge_time, 300u);
}

size_t count(const TapePlayer& p) { return p.edges.size(); }

TEST(RenderEdges, FollowsTheTapesTiming) {
    // Empty standard data uses the header pilot; a first byte of 0x80 or more the data pilot.
    EXPECT_EQ(count(render(TzxWriter().standard({}, 0))), 8063u + 2);
    EXPECT_EQ(count(render(TzxWriter().standard({0xFF}, 0))), 3223u + 2 + 16);
    // Turbo: its own pilot and used bits (3 bits of the last byte), then a pause that ends high->low.
    TapePlayer t = render(TzxWriter().turbo({0x00, 0xE0}, 3, 10));
    EXPECT_EQ(count(t), 11u + 2 + 8 * 2 + 3 * 2 + 1);
    EXPECT_TRUE(t.edges[10].level);  // 11 toggles from low end high
    EXPECT_EQ(t.edges[0].time, 2000u);
    EXPECT_EQ(t.edges.back().time, t.edges[t.edges.size() - 2].time + 10 * k48Clock / 1000);
    EXPECT_FALSE(t.edges.back().level);
    // A pause that finds the line already low adds nothing.
    EXPECT_EQ(count(render(TzxWriter().tone(100, 2).pause(50))), 2u);
    EXPECT_EQ(count(render(TzxWriter().tone(100, 1).pause(50))), 2u);
    // One used bit of the only byte.
    TapePlayer pure = render(TzxWriter().pure({0x80}, 1));
    ASSERT_EQ(count(pure), 2u);
    EXPECT_EQ(pure.edges[0].time, 1710u);
    EXPECT_EQ(pure.edges[1].time, 3420u);
    // Set signal level: an edge only when the level changes, at the current time.
    TapePlayer lvl = render(TzxWriter().tone(500, 1).set_level(true).set_level(false));
    ASSERT_EQ(count(lvl), 2u);
    EXPECT_EQ(lvl.edges[1], (TapeEdge{500, false}));
}

TEST(RenderEdges, PlaysDirectRecordingsAsLevels) {
    // Samples 1 1 0 1 | 0 0 (6 of the last byte's bits... used bits 2 of 0x00).
    TapePlayer p = render(TzxWriter().direct({0xD0, 0x00}, 100, 2));
    ASSERT_EQ(count(p), 4u);
    EXPECT_EQ(p.edges[0], (TapeEdge{0, true}));
    EXPECT_EQ(p.edges[1], (TapeEdge{200, false}));
    EXPECT_EQ(p.edges[2], (TapeEdge{300, true}));
    EXPECT_EQ(p.edges[3], (TapeEdge{400, false}));
    EXPECT_EQ(p.end_time, 400u);
}

TEST(RenderEdges, PlaysGeneralizedData) {
    // Pilot: symbol 0 (one 1000 pulse) three times; data: 4 one-bit symbols 1,0,0,1.
    const Bytes body = TzxWriter::generalized_body(0, {{0, {1000}}}, 1, {{0, 3}, {7, 100}}, {{0, {10, 10}}, {0, {20, 20}}},
                                                   2, 4, {0x90});
    TapePlayer p = render(TzxWriter().generalized(body));
    std::vector<uint64_t> times;
    for (const auto& e : p.edges) times.push_back(e.time);
    EXPECT_EQ(times, (std::vector<uint64_t>{1000, 2000, 3000, 3020, 3040, 3050, 3060, 3070, 3080, 3100, 3120}));
}

TEST(RenderEdges, FollowsLoopsJumpsAndCalls) {
    auto tones = [](const TapePlayer& p) {
        std::vector<uint64_t> gaps;
        uint64_t last = 0;
        for (const auto& e : p.edges) {
            gaps.push_back(e.time - last);
            last = e.time;
        }
        return gaps;
    };
    using V = std::vector<uint64_t>;
    EXPECT_EQ(tones(render(TzxWriter().loop_start(3).tone(7, 1).loop_end().tone(9, 1))), (V{7, 7, 7, 9}));
    EXPECT_EQ(tones(render(TzxWriter().loop_start(0).tone(7, 1).loop_end().loop_end())), (V{7}));
    EXPECT_EQ(tones(render(TzxWriter().jump(2).tone(1, 1).tone(2, 1))), (V{2}));
    // Offsets 2 and 5: block +2 to its return, block +5 to its return, then the next block.
    EXPECT_EQ(tones(render(TzxWriter()
                               .call({2, 5})
                               .jump(6)
                               .tone(20, 1)
                               .ret()
                               .tone(99, 1)
                               .tone(30, 1)
                               .ret()
                               .tone(40, 1))),
              (V{20, 30, 40}));
    // Stops: a pause of 0 always, 0x2A on the 48K only.
    TapePlayer stop = render(TzxWriter().tone(5, 1).pause(0).tone(6, 1));
    EXPECT_TRUE(stop.stopped);
    EXPECT_EQ(count(stop), 1u);
    EXPECT_EQ(count(render(TzxWriter().tone(5, 1).stop48().tone(6, 1), true)), 1u);
    TapePlayer on128 = render(TzxWriter().tone(5, 1).stop48().tone(6, 1), false);
    EXPECT_EQ(count(on128), 2u);
    EXPECT_FALSE(on128.stopped);
}

TEST(RenderEdges, ReportsControlFlowAndLimitErrors) {
    struct Case {
        const char* what;
        TzxWriter w;
        std::string message;
    };
    TzxWriter deep;
    for (int k = 0; k < 33; ++k) deep.call({1});
    deep.ret();
    const Bytes flood = [] {
        // 4 pilot runs of 65,535 repetitions of a 255-pulse symbol: 68 million edges from 800 bytes.
        std::vector<unsigned> pulses(255, 1);
        return TzxWriter::generalized_body(0, {{0, pulses}}, 255, {{0, 65535}, {0, 65535}, {0, 65535}, {0, 65535}}, {}, 0, 0,
                                           {}, -1, 2);
    }();
    const Case cases[] = {
        {"jump out", TzxWriter().tone(1, 1).jump(-2), "0x23 Jump from block 1 by -2 leaves the tape"},
        {"jump to the end", TzxWriter().jump(1), "0x23 Jump from block 0 by 1 leaves the tape"},
        {"jump 0", TzxWriter().jump(0), "TZX plays more than 4194304 blocks"},
        {"empty call", TzxWriter().call({}), "0x26 CallSequence at block 0 calls nothing"},
        {"call out", TzxWriter().tone(1, 1).call({5}), "0x26 CallSequence from block 1 by 5 leaves the tape"},
        {"second call out", TzxWriter().call({1, 9}).ret(), "0x26 CallSequence from block 0 by 9 leaves the tape"},
        {"stray return", TzxWriter().tone(1, 1).ret(), "0x27 Return at block 1 with no call sequence to return to"},
        {"deep calls", deep, "TZX nests call sequences more than 32 deep"},
        {"edge flood", TzxWriter().generalized(flood), "TZX generates more than 4194304 tape edges"},
    };
    for (const auto& c : cases) {
        TapePlayer p;
        auto s = render_edges(p, tzx(c.w), k48Clock, false);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().to_string(), c.message) << c.what;
    }
}

TEST(RenderEdges, KeepsThePreviousTapeWhenRenderingFails) {
    TapePlayer p = render(TzxWriter().tone(100, 3));
    p.advance(150);
    ASSERT_TRUE(p.ear());
    ASSERT_FALSE(render_edges(p, tzx(TzxWriter().tone(5, 5).jump(9)), k48Clock, false));
    EXPECT_EQ(p.edge_count, 3u);
    EXPECT_EQ(p.edges.size(), 2u);
    EXPECT_EQ(p.end_time, 300u);
    EXPECT_EQ(p.tape_time, 150u);
    EXPECT_TRUE(p.ear());
    // A successful load replaces everything, playback fields included.
    ASSERT_TRUE(render_edges(p, tzx(TzxWriter().tone(7, 1)), 3546900, false));
    EXPECT_EQ(p.edge_count, 1u);
    EXPECT_EQ(p.clock, 3546900u);
    EXPECT_EQ(p.tape_time, 0u);
    EXPECT_FALSE(p.ear());
}

// Plays a loaded tape to its end in steps of `stride` T-states, checking that the edges
// come in time order and that as many come as the load measured; the most edges held
// at once.
size_t play_through(TapePlayer& p, uint64_t stride) {
    size_t most = p.edges.size();
    uint64_t seen = 0, last = 0;
    for (uint64_t t = stride; !(p.cursor.done && p.edges.empty()); t += stride) {
        p.render_ahead(t);
        most = std::max(most, p.edges.size());
        for (const TapeEdge& e : p.edges) {
            if (e.time > t) break;
            EXPECT_GE(e.time, last);
            last = e.time;
            ++seen;
        }
        p.advance(t);
    }
    EXPECT_EQ(seen, p.edge_count);
    EXPECT_EQ(p.cursor.rendered, p.edge_count);
    EXPECT_EQ(p.last_edge_time, p.end_time);
    return most;
}

// A tape's length is bounded by nothing but its blocks: the edges are rendered a block at
// a time as it plays, and only a block that alone passes the edge limit is refused.
TEST(LoadTapeBlocks, PlaysATapeLongerThanTheEdgeLimitInBoundedMemory) {
    // Blocks of 65,533 data bytes make about a million edges each: a 1 MB tape.
    std::vector<TapBlock> blocks(16, TapBlock{Bytes(65533, 0x55), 0xFF, 0});
    blocks[3].data.assign(65533, 0xF0);
    TapePlayer p;
    ASSERT_TRUE(load_tape_blocks(p, blocks, k48Clock));
    const uint64_t per_block = 3223 + 2 + 65535 * 16 + 1;
    EXPECT_EQ(p.edge_count, 16 * per_block);
    EXPECT_LE(p.edges.size(), kTapeRenderAhead + per_block);
    EXPECT_LE(play_through(p, 69888), kTapeRenderAhead + per_block);
    EXPECT_FALSE(p.ear());
}

TEST(RenderEdges, MeasuresLoopsWithoutPlayingEveryEdge) {
    // 65535 x 65535 edges: measured at once, played a block at a time.
    TzxWriter flood;
    flood.loop_start(65535).tone(1, 65535).loop_end();
    TapePlayer p = render(flood);
    EXPECT_EQ(p.edge_count, 65535ull * 65535);
    EXPECT_EQ(p.end_time, 65535ull * 65535);
    EXPECT_LE(p.edges.size(), kTapeRenderAhead + 65535);
    // A block repeated from either level: three toggles leave the line high, so the
    // pause after them closes with a low edge.
    TapePlayer odd = render(TzxWriter().loop_start(3).tone(100, 1).loop_end().pause(1));
    EXPECT_EQ(odd.edge_count, 4u);
    ASSERT_EQ(odd.edges.size(), 4u);
    EXPECT_EQ(odd.end_time, 300u + k48Clock / 1000);
    EXPECT_FALSE(odd.edges.back().level);
    TzxWriter twice;
    twice.loop_start(2).pulses({50, 60, 70}).pure({0xFF}, 8, 1).loop_end();
    TapePlayer two = render(twice);
    EXPECT_EQ(two.edge_count, two.edges.size());
    EXPECT_EQ(play_through(two, 1000), two.edge_count);
}

}  // namespace
}  // namespace korvale::spectrum
