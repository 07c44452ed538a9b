// The tape deck on its own: the ROM trap against a plain memory, insert and rewind
// rules on files in a scratch folder, and edge playback with pauses.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <vector>

#include "test_support/temp_folder.hpp"
#include "machines/tape_deck.hpp"

namespace korvale::machines {
namespace {

// A 48K memory map: ROM below 0x4000 drops writes.
struct Memory48 {
    // The array starts zeroed, and tests seed it directly through bytes, which bypasses the write
    // guard. A zero found later below 0x4000 therefore shows that a write through mem_write was
    // dropped.
    std::array<uint8_t, 65536> bytes{};
    uint8_t mem_read(uint16_t a) const { return bytes[a]; }
    void mem_write(uint16_t a, uint8_t v) {
        if (a >= 0x4000) bytes[a] = v;
    }
};

// The checksum has to be computed last, because tap_checksum reads the block whose flag and data
// were just filled in.
spectrum::TapBlock block(uint8_t flag, std::vector<uint8_t> data) {
    spectrum::TapBlock b;
    b.flag = flag;
    b.data = std::move(data);
    b.checksum = spectrum::tap_checksum(b);
    return b;
}

// The bytes of a TAP file holding the given blocks.
std::vector<uint8_t> tap_file(const std::vector<spectrum::TapBlock>& blocks) {
    std::vector<uint8_t> out;
    for (const auto& b : blocks) {
        // The length word counts the flag and checksum as well as the data and is stored low byte
        // first. The ten bytes of kTen give 12, written as 0x0C 0x00.
        const size_t n = b.data.size() + 2;
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(b.flag);
        out.insert(out.end(), b.data.begin(), b.data.end());
        out.push_back(b.checksum);
    }
    return out;
}

// A TZX file with one standard-speed block.
std::vector<uint8_t> tzx_file(const spectrum::TapBlock& b) {
    // After the signature, 0x1A and version 1.20 comes block ID 0x10 with its pause, 0x03E8 = 1000
    // ms, low byte first.
    std::vector<uint8_t> out = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x10, 0xE8, 0x03};
    // A standard-speed block carries a length word followed by flag, data and checksum, the same
    // layout as a TAP block, so tap_file can build it.
    const std::vector<uint8_t> body = tap_file({b});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it. Binary mode keeps bytes such as 10 from being translated as
    // line ends.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const std::vector<uint8_t> kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Every case gets a fresh deck, memory and register set, so a failed load cannot influence the
// next case. The ROM routine is not run: rom_trap has to leave registers, stack and memory as
// listed in the table.
TEST(RomTrap, LoadsOnlyABlockOfExactlyTheAskedLength) {
    struct Case {
        const char* what;
        spectrum::TapBlock tape;
        uint8_t a;
        bool load;
        uint16_t ix, de;
        bool carry;
        uint16_t ix_after, de_after;
        size_t written;  // bytes at 0x8000 that hold the block afterwards
    };
    spectrum::TapBlock bad = block(0xFF, kTen);
    // One flipped bit is enough to make the checksum disagree with the flag and data.
    bad.checksum ^= 1;
    // A rejected block leaves IX and DE as they were and writes nothing, not even the part that
    // would fit. A successful load advances IX by the length and brings DE to zero: 0x8000 + 10 =
    // 0x800A.
    const Case cases[] = {
        {"exact length", block(0xFF, kTen), 0xFF, true, 0x8000, 10, true, 0x800A, 0, 10},
        {"block longer than DE", block(0xFF, kTen), 0xFF, true, 0x8000, 4, false, 0x8000, 4, 0},
        {"block shorter than DE", block(0xFF, kTen), 0xFF, true, 0x8000, 20, false, 0x8000, 20, 0},
        {"header expected, data found", block(0xFF, kTen), 0x00, true, 0x8000, 10, false, 0x8000, 10, 0},
        {"checksum wrong", bad, 0xFF, true, 0x8000, 10, false, 0x8000, 10, 0},
        {"empty block, DE = 0", block(0xFF, {}), 0xFF, true, 0x8000, 0, true, 0x8000, 0, 0},
        {"verify of memory that differs", block(0xFF, kTen), 0xFF, false, 0x8000, 10, false, 0x8000, 10, 0},
    };
    for (const Case& c : cases) {
        TapeDeck deck;
        deck.blocks.push_back(c.tape);
        // The second block makes the count at the end meaningful: going from two to one shows that
        // a single call takes exactly one block.
        deck.blocks.push_back(block(0xFF, {42}));
        Memory48 m;
        // The trap returns as a RET would, so it pops this word, low byte first: PC becomes 0x1234
        // and SP moves from 0xFF00 to 0xFF02.
        m.bytes[0xFF00] = 0x34, m.bytes[0xFF01] = 0x12;  // return address
        z80::Z80Registers r;
        // At LD-START the flag and the load/verify choice are in AF', where LD-BYTES's
        // EX AF,AF' put them.
        r.pc = kLdStartAddress, r.sp = 0xFF00, r.ix = c.ix, r.de = c.de, r.hl = 0x5A5A;
        // The high byte is the expected flag and bit 0 chooses load (1) or verify (0). For flag
        // 0xFF this gives 0xFF43 or 0xFF42. The 0x42 bits are there so that a change to the other
        // flags would show.
        r.af_alt = uint16_t(c.a << 8 | 0x42 | (c.load ? 1 : 0));
        // Carry starts set, so a failing case passes only if the trap clears it. The remaining
        // bits must survive, which is why the check below masks bit 0 and expects 0x2240.
        r.af = 0x2241;
        ASSERT_TRUE(deck.trap_armed(r.pc, true)) << c.what;
        EXPECT_TRUE(deck.rom_trap(r, m, 0)) << c.what;
        EXPECT_EQ(r.pc, 0x1234) << c.what;
        EXPECT_EQ(r.sp, 0xFF02) << c.what;
        EXPECT_EQ(r.af & 1, c.carry ? 1 : 0) << c.what;
        EXPECT_EQ(r.af & 0xFFFE, 0x2240) << c.what;
        EXPECT_EQ(r.af_alt, uint16_t(c.a << 8 | 0x42 | (c.load ? 1 : 0))) << c.what;
        EXPECT_EQ(r.ix, c.ix_after) << c.what;
        EXPECT_EQ(r.de, c.de_after) << c.what;
        EXPECT_EQ(r.hl, 0x5A5A) << c.what;
        // Counts how many leading bytes match the tape. Memory starts as zeros and kTen starts
        // with 1, so an untouched target counts 0.
        size_t written = 0;
        while (written < c.tape.data.size() && m.bytes[0x8000 + written] == c.tape.data[written]) ++written;
        EXPECT_EQ(written, c.written) << c.what;
        EXPECT_EQ(deck.blocks.size(), 1u) << c.what << ": the block is consumed either way";
    }
}

TEST(RomTrap, VerifiesWithoutWritingAndWrapsAtTheTopOfMemory) {
    TapeDeck deck;
    deck.blocks.push_back(block(0xFF, kTen));
    deck.blocks.push_back(block(0xFF, {7, 8, 9}));
    Memory48 m;
    // Memory already holds the same ten bytes as the block, so the verify succeeds and sets carry.
    for (size_t i = 0; i < kTen.size(); ++i) m.bytes[0x9000 + i] = kTen[i];
    z80::Z80Registers r;
    r.sp = 0x8000, r.ix = 0x9000, r.de = 10, r.af_alt = 0xFF00;  // carry clear: VERIFY
    deck.rom_trap(r, m, 0);
    EXPECT_EQ(r.af & 1, 1);
    EXPECT_EQ(r.ix, 0x900A);
    EXPECT_EQ(r.de, 0);

    // SP is set again because the first trap popped a return address. The three bytes go to
    // 0xFFFF, 0x0000 and 0x0001, and IX wraps to 0x0002. The load still reports success although
    // the two ROM writes are dropped.
    r.sp = 0x8000, r.ix = 0xFFFF, r.de = 3, r.af_alt = 0xFF01;
    deck.rom_trap(r, m, 0);
    EXPECT_EQ(r.af & 1, 1);
    EXPECT_EQ(m.bytes[0xFFFF], 7);
    EXPECT_EQ(m.bytes[0x0000], 0);  // ROM
    EXPECT_EQ(r.ix, 0x0002);
    EXPECT_FALSE(deck.trap_armed(kLdStartAddress, true)) << "queue empty";
}

TEST(RomTrap, ArmedOnlyAtLdStartInTrapModeWithABlock) {
    TapeDeck deck;
    EXPECT_FALSE(deck.trap_armed(kLdStartAddress, true));
    // A block without data is enough to arm the trap; what counts is that the queue is not empty.
    deck.blocks.push_back(block(0, {}));
    EXPECT_TRUE(deck.trap_armed(kLdStartAddress, true));
    EXPECT_FALSE(deck.trap_armed(kLdBytesAddress, true)) << "the entry is passed by loaders that call in later";
    deck.mode = TapeMode::Edge;
    EXPECT_FALSE(deck.trap_armed(kLdStartAddress, true));
    // With false as second argument the mode is left out of the decision, so the deck stays armed
    // although it is in Edge mode.
    EXPECT_TRUE(deck.trap_armed(kLdStartAddress, false)) << "the 16K has no mode";
}

class DeckFiles : public ::testing::Test {
protected:
    // Must stay declared before tap and tzx: members are initialised in declaration order, and
    // both paths are built from dir.path().
    korvale::test_support::TempFolder dir;
    // The upper-case extension is deliberate input: insert has to recognise it as TAP just like
    // the lower-case one.
    std::filesystem::path tap = dir.path() / "game.TAP";
    std::filesystem::path tzx = dir.path() / "game.tzx";
    void SetUp() override {
        write(tap, tap_file({block(0x00, std::vector<uint8_t>(17, 0x20)), block(0xFF, kTen)}));
        write(tzx, tzx_file(block(0xFF, kTen)));
    }
};

TEST_F(DeckFiles, InsertFollowsTheExtension) {
    TapeDeck deck;
    ASSERT_TRUE(deck.insert(tap, 3'500'000, true, 1000));
    EXPECT_EQ(deck.blocks.size(), 2u);
    EXPECT_EQ(deck.mode, TapeMode::Trap);
    EXPECT_FALSE(deck.playing);
    EXPECT_EQ(deck.origin, 1000u);
    EXPECT_GT(deck.player.edge_count, 0u);
    EXPECT_EQ(deck.name, "game.TAP");
    auto p = deck.progress();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->fraction_played, 0.0f);
    EXPECT_GT(p->seconds_left, 2.0f);

    // Reuses the deck that holds the TAP tape, so leftover state would show. A TZX file selects
    // Edge mode and starts playing at once, whereas the TAP file waited in Trap mode.
    ASSERT_TRUE(deck.insert(tzx, 3'500'000, true, 2000));
    EXPECT_EQ(deck.mode, TapeMode::Edge);
    EXPECT_TRUE(deck.playing);
    EXPECT_TRUE(deck.blocks.empty()) << "the TAP tape's blocks are not served for the TZX tape";

    const auto plain = dir.path() / "noext";
    write(plain, {1, 2, 3});
    auto r = deck.insert(plain, 3'500'000, true, 0);
    ASSERT_FALSE(r);
    // The text ends in a bare dot because the extension after it is empty.
    EXPECT_EQ(r.error().to_string(), "unsupported tape format: .");
    EXPECT_EQ(deck.name, "noext");
    EXPECT_TRUE(deck.playing) << "the TZX tape stays otherwise";

    // A file that exists but has an unsupported format changes the name, while one that cannot be
    // found leaves even the name alone.
    auto missing = deck.insert(dir.path() / "gone.tap", 3'500'000, true, 0);
    EXPECT_FALSE(missing);
    EXPECT_EQ(deck.name, "noext");
}

TEST_F(DeckFiles, BrokenTapeLeavesTheOldOne) {
    TapeDeck deck;
    ASSERT_TRUE(deck.insert(tzx, 3'500'000, true, 0));
    const size_t edges = deck.player.edges.size();
    const auto broken = dir.path() / "broken.tzx";
    // The file breaks off after the first byte of the two-byte pause, so the header is valid but
    // the block is incomplete.
    write(broken, {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x10, 0xE8});
    EXPECT_FALSE(deck.insert(broken, 3'500'000, true, 0));
    EXPECT_EQ(deck.player.edges.size(), edges);
    const auto short_tap = dir.path() / "short.tap";
    // The length word announces 0x13 = 19 bytes, but a single byte follows.
    write(short_tap, {0x13, 0x00, 0x00});
    EXPECT_FALSE(deck.insert(short_tap, 3'500'000, true, 0));
    EXPECT_EQ(deck.player.edges.size(), edges);
    EXPECT_EQ(deck.mode, TapeMode::Edge);
}

TEST_F(DeckFiles, SixteenKAppendsAndNamesTheFileThatWouldNotRead) {
    TapeDeck deck;
    ASSERT_TRUE(deck.append_tap(tap));
    const auto tap_named_tzx = dir.path() / "other.tzx";
    write(tap_named_tzx, tap_file({block(0xFF, {1})}));
    ASSERT_TRUE(deck.append_tap(tap_named_tzx)) << "read as TAP whatever its extension";
    ASSERT_EQ(deck.blocks.size(), 3u);
    EXPECT_EQ(deck.blocks.back().data, std::vector<uint8_t>{1});
    // Read as TAP, the leading "ZX" would be a length of 0x585A = 22618, far more than the 27
    // bytes in the file.
    EXPECT_FALSE(deck.append_tap(tzx)) << "a real TZX file is no TAP";
    EXPECT_EQ(deck.blocks.size(), 3u);
    auto r = deck.append_tap(dir.path() / "gone.tap");
    ASSERT_FALSE(r);
    // Searching from position 0 and expecting 0 is a starts-with test, so the wording after the
    // path is left open.
    EXPECT_EQ(r.error().to_string().rfind("failed to read TAP: " + (dir.path() / "gone.tap").string(), 0), 0u);
}

TEST_F(DeckFiles, RewindStopsAtTheStartInTheFilesMode) {
    TapeDeck deck;
    EXPECT_TRUE(deck.rewind(3'500'000, true, 0)) << "no tape";
    ASSERT_TRUE(deck.insert(tap, 3'500'000, true, 0));
    // Queue, mode and play state are all moved away from what insert set up, so the rewind must
    // restore each of them.
    deck.blocks.pop_front();
    deck.set_mode(TapeMode::Edge, 0);
    deck.set_playing(true, 0);
    ASSERT_TRUE(deck.rewind(3'500'000, true, 50'000));
    EXPECT_EQ(deck.mode, TapeMode::Trap);
    EXPECT_FALSE(deck.playing);
    EXPECT_EQ(deck.blocks.size(), 2u);

    ASSERT_TRUE(deck.insert(tzx, 3'500'000, true, 0));
    ASSERT_TRUE(deck.rewind(3'500'000, true, 0));
    EXPECT_EQ(deck.mode, TapeMode::Edge);
    EXPECT_FALSE(deck.playing);

    deck.eject();
    EXPECT_FALSE(deck.progress());
    EXPECT_TRUE(deck.rewind(3'500'000, true, 0));
    EXPECT_TRUE(deck.player.edges.empty()) << "nothing to rewind";
}

// Runs the deck like a frame run does, one "instruction" of `step` T-states at a time.
void run_frames(TapeDeck& deck, int frames, bool& ear, uint32_t step = 4) {
    for (int f = 0; f < frames; ++f) {
        // Passing no beeper leaves out the audio side; the edges are consumed by
        // after_instruction.
        deck.begin_frame(nullptr, 69'888);
        // The clock passed in is absolute: the frame's start plus t. With a step of 4 the last
        // call lands exactly on 69'888; a step that does not divide the frame would stop short of
        // its end.
        for (uint32_t t = step; t <= 69'888; t += step) deck.after_instruction(deck.elapsed_t_states + t, ear);
        // Advanced only after the loop, since t already counts from the frame's start. end_frame
        // is not called here, so tests that need the polling check call it themselves.
        deck.elapsed_t_states += 69'888;
    }
}

TEST_F(DeckFiles, TapeTimeRunsOnlyWhilePlaying) {
    TapeDeck deck;
    ASSERT_TRUE(deck.insert(tap, 3'500'000, true, 0));
    bool ear = false;
    run_frames(deck, 100, ear);  // inserted, Trap mode: nothing plays
    deck.set_mode(TapeMode::Edge, deck.elapsed_t_states);
    deck.set_playing(true, deck.elapsed_t_states);
    const size_t all = deck.player.edges.size();
    run_frames(deck, 1, ear);
    EXPECT_EQ(deck.player.tape_time, 69'888u) << "the tape starts at its beginning, not where the clock got to";
    // Pilot pulses last 2168 T-states, and 69'888 / 2168 gives 32 whole pulses, so 32 edges have
    // been consumed.
    EXPECT_EQ(all - deck.player.edges.size(), 69'888u / 2168u);

    deck.set_playing(false, deck.elapsed_t_states);
    const size_t left = deck.player.edges.size();
    run_frames(deck, 100, ear);
    EXPECT_EQ(deck.player.edges.size(), left);
    deck.set_playing(true, deck.elapsed_t_states);
    run_frames(deck, 1, ear);
    EXPECT_EQ(deck.player.tape_time, 2u * 69'888u) << "resumes where it was stopped";

    // The whole tape plays to its end; the level stays at the last edge.
    run_frames(deck, 600, ear);
    // The 600 frames are 41'932'800 T-states, almost 12 seconds at 3.5 MHz, which is longer than
    // this tape.
    EXPECT_TRUE(deck.player.edges.empty());
    // Running out of edges does not clear the deck's own flag; progress() is what reports the tape
    // as stopped.
    EXPECT_TRUE(deck.playing);
    auto p = deck.progress();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->fraction_played, 1.0f);
    EXPECT_EQ(p->seconds_left, 0.0f);
    EXPECT_FALSE(p->playing) << "a tape at its end shows stopped";
}

// The trap on a deck with edges serves the block the tape stands at and moves the tape
// past it, so the trap, the edges and the queue agree on where the tape is.
TEST_F(DeckFiles, TrapTakesTheBlockTheTapeStandsAtAndMovesPastIt) {
    TapeDeck deck;
    ASSERT_TRUE(deck.insert(tap, 3'500'000, true, 0));
    Memory48 m;
    z80::Z80Registers r;
    r.pc = kLdStartAddress, r.sp = 0xFF00, r.ix = 0x8000, r.de = 17, r.af_alt = 0x0001;  // a header
    ASSERT_TRUE(deck.rom_trap(r, m, 0));
    EXPECT_EQ(r.af & 1, 1);
    EXPECT_EQ(deck.blocks.size(), 1u);
    const auto p = deck.progress();
    ASSERT_TRUE(p);
    // The header block comes with the longer pilot tone, so passing it covers more than half of
    // the tape.
    EXPECT_GT(p->fraction_played, 0.5f) << "the header's edges are behind the tape";

    // A savestate keeps no spans: found again, the next trap takes the data block.
    deck.player.spans.clear();
    // Spans are worked out again from the state left in the player, which already stands behind
    // the header. The next trap must therefore find the data block and not the first one.
    deck.player.rebuild_spans();
    r.pc = kLdStartAddress, r.sp = 0xFF00, r.ix = 0x9000, r.de = 10, r.af_alt = 0xFF01;
    ASSERT_TRUE(deck.rom_trap(r, m, 0));
    EXPECT_EQ(r.af & 1, 1);
    EXPECT_EQ(m.bytes[0x9009], 10);
    EXPECT_TRUE(deck.blocks.empty());
    EXPECT_FALSE(deck.trap_armed(kLdStartAddress, true)) << "the tape is at its end";
}

// In Trap mode a loader that polls the tape (many ULA reads a frame with interrupts off)
// starts the edges at the machine's fastest; a frame without polls stops them.
TEST_F(DeckFiles, APollingLoaderPlaysTheTapeFastUntilItStops) {
    TapeDeck deck;
    ASSERT_TRUE(deck.insert(tzx, 3'500'000, true, 0));
    // Inserting a TZX file selects Edge mode and plays, so both are undone here to leave polling
    // as the sole reason for the tape to move.
    deck.set_mode(TapeMode::Trap, 0);
    deck.set_playing(false, 0);
    bool ear = false;
    // The arguments are the clock, the frame's count of ULA reads and whether interrupts are on.
    // Many reads and disabled interrupts are both needed to start the tape.
    deck.end_frame(0, 8, false);
    EXPECT_FALSE(deck.accelerated()) << "a keyboard scan";
    deck.end_frame(0, 5000, true);
    EXPECT_FALSE(deck.accelerated()) << "interrupts on: a key wait, not a loader";
    deck.end_frame(0, 5000, false);
    EXPECT_TRUE(deck.accelerated());
    run_frames(deck, 3, ear);
    EXPECT_EQ(deck.player.tape_time, 3u * 69'888u) << "played from where it stood";
    // A frame with zero reads ends the acceleration, and tape time then stays at 3 * 69'888 =
    // 209'664 through three more frames.
    deck.end_frame(deck.elapsed_t_states, 0, false);
    EXPECT_FALSE(deck.accelerated());
    run_frames(deck, 3, ear);
    EXPECT_EQ(deck.player.tape_time, 3u * 69'888u) << "stopped with the loader";
    EXPECT_FALSE(deck.progress()->playing);
}

TEST_F(DeckFiles, FrameEdgesReachTheBeeper) {
    TapeDeck deck;
    ASSERT_TRUE(deck.insert(tzx, 3'500'000, true, 0));
    spectrum::Beeper beeper;
    spectrum::beeper_set_rate(beeper, 3'500'000, 44'100);
    deck.begin_frame(&beeper, 69'888);
    // 32 pilot pulses fit into the frame; the beeper ends at the level of the last.
    EXPECT_EQ(beeper.tape_in, (69'888 / 2168 - 1) % 2 == 0);
    // edge_count is the tape's total and edges holds what is still to be played, so equal numbers
    // mean that begin_frame took none.
    EXPECT_EQ(deck.player.edges.size(), deck.player.edge_count) << "the audio pass consumes nothing";
}

}  // namespace
}  // namespace korvale::machines
