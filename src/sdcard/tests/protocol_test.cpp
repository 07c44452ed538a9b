/*
 * Drives SdCard one byte at a time, as its bus does, and compares the answers with exact
 * transcripts. A byte comes back for each byte sent, so expected output is as long as the input
 * and includes the 0xFF bytes answered while a command is still arriving. Fixture puts the card on
 * a FakeStore, which can refuse reads and writes, keep flushes pending and count them. Card state
 * carries over between transfers, so their order within a test matters. Some tests also set that
 * state directly or restore it from a saved copy.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/codec.hpp"
#include "base/codec_json.hpp"
#include "base/log.hpp"
#include "sdcard/card.hpp"
#include "sdcard/open.hpp"
#include "sdcard/streams.hpp"
#include "sdcard/tests/helpers.hpp"

namespace korvale::sdcard {
namespace {

using namespace sdtest;

// One stretch of the exchange. Both vectors must have the same length, as the card returns one
// byte for each byte it gets.
struct Step {
    Bytes in;
    Bytes out;
    // Deselects the card before this step's bytes, which drops a response that is still being
    // sent.
    bool deselect_first = false;
};

// The card owns the store; the raw pointer lets a test set failures and look at sectors. It stays
// valid while that store lives, even after a handover to another card.
struct Fixture {
    SdCard card;
    FakeStore* store;
    explicit Fixture(uint32_t sectors = 16) {
        auto s = std::make_unique<FakeStore>(sectors);
        // Taken before the move, after which the unique_ptr is empty.
        store = s.get();
        card.store = std::move(s);
        card.csd = build_csd(sectors);
    }
    // The card is not reset between steps, and a mismatch does not stop the run, so one early
    // error can make later steps fail as well.
    void run(const std::vector<Step>& steps, const char* what) {
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].deselect_first) card.sd_deselect();
            EXPECT_EQ(transfer(card, steps[i].in), steps[i].out) << what << ", step " << i;
        }
    }
};

// The last two bytes stand where the CRC-16 goes but are fixed. Blocks with different data are
// accepted with them, so these tests rely on the card not checking a data CRC. A 512-byte block
// comes to 515 bytes.
Bytes block(uint8_t token, const Bytes& data) { return cat({{token}, data, {0x12, 0x34}}); }

TEST(SdProtocol, ByteTranscripts) {
    // The salts make these blocks differ from what the image holds in sectors 5, 7 and 8, so a
    // write that never arrived would show.
    const Bytes data5 = sector_bytes(40, 0x55);
    const Bytes data7 = sector_bytes(41, 0x77);
    const Bytes data8 = sector_bytes(42, 0x88);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::function<void(const Fixture&)> check;
    };
    // A command takes six bytes, answered 0xFF, and two more 0xFF come before its R1, hence the
    // ff(8) in the joined steps. R1 is 0x01 while idle, 0x00 when ready and 0x04 for an illegal
    // command. A read packet is 516 bytes: a gap byte, the token, 512 data bytes and two CRC
    // bytes.
    const Case cases[] = {
        {"CMD0 answers R1 idle after two 0xFF", {{cmd(0), ff(6)}, {ff(3), {0xFF, 0xFF, 0x01}}}, {}},
        {"CMD8 echoes its argument", {{cmd(8, 0x1AA), ff(6)}, {ff(7), {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0xAA}}}, {}},
        {"CMD58 before and after ACMD41",
         {{cmd(58), ff(6)},
          {ff(7), {0xFF, 0xFF, 0x01, 0x40, 0x00, 0x00, 0x00}},
          {cat({cmd(55), ff(3)}), cat({ff(8), {0x01}})},
          {cat({cmd(41, 0x40000000), ff(3)}), cat({ff(8), {0x00}})},
          {cat({cmd(58), ff(7)}), cat({ff(8), {0x00, 0xC0, 0x00, 0x00, 0x00}})}},
         [](const Fixture& f) {
             // ACMD41 ends the idle state. That also shows in the first OCR byte, which goes from
             // 0x40 to 0xC0 as the power-up bit joins the capacity bit.
             EXPECT_FALSE(f.card.idle);
             EXPECT_TRUE(f.card.init_complete);
             EXPECT_EQ(f.card.last_command, 58);
         }},
        {"CMD55 CMD55 is ACMD55, illegal, and clears the application flag",
         {{cat({cmd(55), ff(3)}), cat({ff(8), {0x01}})},
          {cat({cmd(55), ff(3)}), cat({ff(8), {0x04}})},
          {cat({cmd(41), ff(3)}), cat({ff(8), {0x04}})}},
         [](const Fixture& f) {
             // The second CMD55 is itself taken as the application command and uses up the flag,
             // so the CMD41 after it is a plain, illegal one.
             EXPECT_FALSE(f.card.app_cmd);
             EXPECT_TRUE(f.card.idle);  // CMD41 without CMD55 changes nothing
             EXPECT_EQ(f.card.last_command, 41);
         }},
        {"CMD17 while idle returns the sector",
         {{cmd(17, 3), ff(6)}, {ff(3 + 516), cat({{0xFF, 0xFF, 0x01}, packet(sector_bytes(3))})}},
         [](const Fixture& f) { EXPECT_EQ(f.card.sectors_read, 1u); }},
        {"CMD18 streams packets with no gap until CMD12 cuts it",
         {{cmd(18, 2), ff(6)},
          {ff(3), {0xFF, 0xFF, 0x01}},
          {ff(516), packet(sector_bytes(2))},
          {ff(10), slice(packet(sector_bytes(3)), 0, 10)},
          {cmd(12), ff(6)},
          {ff(5), {0xFF, 0xFF, 0x00, 0x00, 0xFF}},
          {cat({cmd(13), ff(4)}), cat({ff(8), {0x01, 0x00}})}},
         [](const Fixture& f) {
             // A sector counts once its packet is begun, not when its last byte has gone out: here
             // only 10 of 516 bytes were sent.
             EXPECT_EQ(f.card.sectors_read, 2u);  // the abandoned packet counts
             EXPECT_EQ(f.store->flushes, 0);      // nothing was written
         }},
        {"CMD24 ignores bytes before the start token and takes one block",
         {{cmd(24, 5), ff(6)},
          {ff(3), {0xFF, 0xFF, 0x01}},
          {{0x00, 0x12, 0xFC, 0xFE}, ff(4)},
          {cat({data5, {0xAB, 0xCD}}), ff(514)},
          {ff(4), {0x05, 0x00, 0xFF, 0xFF}},
          {cat({cmd(17, 5), ff(3 + 516)}), cat({ff(8), {0x01}, packet(data5)})}},
         [&](const Fixture& f) {
             // The 0xFC before the start token is the multiple-block token, which CMD24 must skip.
             // Taken as a start, it would make 0xFE the first data byte and shift the sector by
             // one.
             EXPECT_EQ(f.store->sector(5), data5);
             EXPECT_EQ(f.card.sectors_written, 1u);
             EXPECT_EQ(f.store->flushes, 0);  // a single block asks for no flush
         }},
        {"CMD25 writes consecutive sectors and 0xFD ends it with a flush",
         {{cmd(25, 7), ff(6)},
          {ff(3), {0xFF, 0xFF, 0x01}},
          {block(0xFC, data7), ff(515)},
          {ff(3), {0x05, 0x00, 0xFF}},
          {block(0xFC, data8), ff(515)},
          {ff(3), {0x05, 0x00, 0xFF}},
          {{0xFD}, {0xFF}},
          {ff(3), {0x00, 0xFF, 0xFF}}},
         [&](const Fixture& f) {
             // Only the first sector number is sent; the card moves on by itself after each block.
             // The flush comes once, at the stop token, not per block.
             EXPECT_EQ(f.store->sector(7), data7);
             EXPECT_EQ(f.store->sector(8), data8);
             EXPECT_EQ(f.store->flushes, 1);
         }},
        {"CMD6 is illegal and the next CMD17 works",
         {{cat({cmd(6, 0x80FFFFF1), ff(3)}), cat({ff(8), {0x04}})},
          {cat({cmd(17, 1), ff(3 + 516)}), cat({ff(8), {0x01}, packet(sector_bytes(1))})}},
         {}},
        {"CMD16 changes nothing: reads stay 512 bytes",
         {{cat({cmd(16, 16), ff(3)}), cat({ff(8), {0x01}})},
          {cat({cmd(17, 0), ff(3 + 516)}), cat({ff(8), {0x01}, packet(sector_bytes(0))})}},
         {}},
        {"CMD9 and CMD10 send the CSD and the CID with their CRC-16",
         {{cat({cmd(9), ff(1 + 22)}), cat({ff(7), register_block(true, build_csd(16))})},
          {cat({cmd(10), ff(1 + 22)}), cat({ff(7), register_block(true, kCid)})}},
         {}},
        {"an unread response stays queued and command bytes meanwhile are ignored",
         {{cat({cmd(8, 0x1AA), ff(4)}), cat({ff(8), {0x01, 0x00}})},
          {cmd(0), {0x00, 0x01, 0xAA, 0xFF, 0xFF, 0xFF}}},
         [](const Fixture& f) { EXPECT_EQ(f.card.last_command, 8); }},
        {"deselect inside a packet: the next command is decoded normally",
         {{cat({cmd(17, 4), ff(100)}), cat({ff(8), {0x01, 0xFF, 0xFE}, slice(sector_bytes(4), 0, 95)})},
          {cat({cmd(0), ff(3)}), cat({ff(8), {0x01}}), true}},
         {}},
    };
    // A new card and store for each case keep written sectors, flags and counters from leaking
    // into the next.
    for (const auto& c : cases) {
        Fixture f;
        f.run(c.steps, c.what);
        // Cases without a check hold an empty std::function, and calling one would throw.
        if (c.check) c.check(f);
    }
}

// Command lines are logged at debug level, so the filter is opened up first and set back to info
// at the end. The comparison between them is not fatal, so the reset runs even when it fails.
TEST(SdProtocol, LogsCommandsAndInitOnce) {
    ASSERT_TRUE(logging::init_with(logging::Filter::parse("debug"), logging::Style::Never, nullptr));
    logging::CaptureSink sink;
    Fixture f;
    // The second ACMD41 must not log "init complete" again. HCS is bit 30 of the argument, set in
    // 0x40000000, so the first one logs true.
    transfer(f.card, cat({cmd(55), ff(3), cmd(41, 0x40000000), ff(3), cmd(55), ff(3), cmd(41), ff(3), cmd(2, 0x12), ff(3)}));
    const auto lines = sink.messages();
    const std::vector<std::string> want = {
        "[sdcard] CMD55 arg=$00000000 → R1=$01",
        "[sdcard] init complete (HCS=true)",
        "[sdcard] ACMD41 arg=$40000000 → R1=$00",
        "[sdcard] CMD55 arg=$00000000 → R1=$00",
        "[sdcard] ACMD41 arg=$00000000 → R1=$00",
        "[sdcard] unimplemented CMD2 arg=$00000012",
        "[sdcard] CMD2 arg=$00000012 → R1=$04",
    };
    EXPECT_EQ(lines, want);
    ASSERT_TRUE(logging::init_with(logging::Filter::parse("info"), logging::Style::Never, nullptr));
}

TEST(SdProtocol, CrcsAndCsd) {
    const std::string check = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits.
    EXPECT_EQ(crc16_xmodem(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x31C3);
    // The CRC starts from zero, so a block of zeros leaves it at zero.
    EXPECT_EQ(crc16_xmodem(Bytes(512, 0)), 0x0000);
    const auto& t = crc7_table();
    // The entries are kept shifted left by one, leaving bit 0 free for the end bit a command
    // needs: the polynomial 0x09 appears as 0x12.
    EXPECT_EQ((std::array<uint8_t, 4>{t[0], t[1], t[2], t[3]}), (std::array<uint8_t, 4>{0x00, 0x12, 0x24, 0x36}));
    // CMD0's well-known CRC byte.
    EXPECT_EQ(cmd(0).back(), 0x95);
    EXPECT_EQ(cmd(8, 0x1AA).back(), 0x87);

    // C_SIZE is sectors / 1024 - 1, here 2048 - 1 = 0x7FF, stored in bytes 7 to 9 as 00 07 FF.
    EXPECT_EQ(build_csd(2'097'152), (std::array<uint8_t, 16>{0x40, 0x0E, 0x00, 0x32, 0x5B, 0x59, 0x00, 0x00, 0x07,
                                                             0xFF, 0x7F, 0x80, 0x0A, 0x40, 0x00, 0xB5}));
    // Up to 2047 sectors C_SIZE is 0: 2047 / 1024 - 1 = 0, and for fewer than 1024 it stays at 0
    // instead of going negative.
    for (uint64_t sectors : {0, 1, 1023, 1024, 2047}) {
        const auto csd = build_csd(sectors);
        EXPECT_EQ((Bytes(csd.begin() + 7, csd.end())), (Bytes{0x00, 0x00, 0x00, 0x7F, 0x80, 0x0A, 0x40, 0x00, 0x23}))
            << sectors;
    }
    // C_SIZE keeps its low 22 bits.
    const auto big = build_csd(uint64_t{1} << 42);
    // 2^42 / 1024 - 1 is 2^32 - 1. Its low 22 bits are 0x3FFFFF, so byte 7 is 0x3F and the bits
    // above are dropped.
    EXPECT_EQ(big[7], 0x3F);
    EXPECT_EQ(big[9], 0xFF);
}

// A sector the card cannot give is answered with a data error token, never with
// filler that looks like data; a card without a store still answers 0xFF data.
TEST(SdProtocol, UnreadableSectorsSendDataErrorTokens) {
    {
        Fixture f(8);
        // Sector 8 is the first one past the end of eight. The token stands in place of the whole
        // packet: no data and no CRC follow, just idle 0xFF.
        EXPECT_EQ(transfer(f.card, cat({cmd(17, 8), ff(6)})), cat({ff(8), {0x01, 0xFF, kTokenOutOfRange}, ff(1)}));
        // Sector 2 exists, so this failure must be told apart from the out-of-range one by its own
        // token.
        f.store->fail_reads = true;
        EXPECT_EQ(transfer(f.card, cat({cmd(17, 2), ff(6)})), cat({ff(8), {0x01, 0xFF, kTokenReadError}, ff(1)}));
    }
    {
        // A multiple-block read that runs off the end sends a token per sector until CMD12.
        Fixture f(4);
        // Sector 3 is the last one and comes whole. After it each missing sector takes two bytes,
        // a gap and a token, so four more bytes show two of them.
        EXPECT_EQ(transfer(f.card, cat({cmd(18, 3), ff(3 + 516 + 4)})),
                  cat({ff(8), {0x01}, packet(sector_bytes(3)), {0xFF, kTokenOutOfRange, 0xFF, kTokenOutOfRange}}));
        EXPECT_EQ(transfer(f.card, cat({cmd(12), ff(5)})), cat({ff(8), {0x00, 0x00, 0xFF}}));
    }
    {
        SdCard bare;
        EXPECT_EQ(transfer(bare, cat({cmd(17, 9), ff(3 + 516)})), cat({ff(8), {0x01}, packet(Bytes(512, 0xFF))}));
        // Without a store the block is still acknowledged with 0x05, so the host sees a normal
        // write.
        EXPECT_EQ(transfer(bare, cat({cmd(24, 9), ff(3), block(0xFE, Bytes(512, 1)), ff(3)})),
                  cat({ff(8), {0x01}, ff(515), {0x05, 0x00, 0xFF}}));
    }
}

// A restored overlay may hold a sector shorter than 512 bytes, even an empty one with no
// storage: what it lacks reads as the filler, and the image's own bytes stay behind it.
TEST(SdProtocol, ShortHeldSectorsReadAsFiller) {
    Fixture f(8);
    // The card is writable, yet reads look in the overlay before the store. An entry that is
    // present but empty must hide the image's sector 2 rather than let it through.
    f.card.write_overlay.insert(2, {});
    f.card.write_overlay.insert(3, Bytes{1, 2, 3});
    EXPECT_EQ(transfer(f.card, cat({cmd(17, 2), ff(3 + 516)})), cat({ff(8), {0x01}, packet(Bytes(512, 0xFF))}));
    Bytes three(512, 0xFF);
    three[0] = 1, three[1] = 2, three[2] = 3;
    EXPECT_EQ(transfer(f.card, cat({cmd(17, 3), ff(3 + 516)})), cat({ff(8), {0x01}, packet(three)}));
    // For the same empty entry card_sector gives zeros, not the 0xFF sent on the bus, so the two
    // are not interchangeable.
    EXPECT_EQ(card_sector(f.card, 2), (std::array<uint8_t, kSectorBytes>{}));
}

// A block the store does not take is answered "write error", and CMD13 says why once.
TEST(SdProtocol, RefusedBlocksAreReportedAsWriteErrors) {
    struct Case {
        const char* what;
        uint32_t sector;
        bool fail_writes;
        uint8_t status;
    };
    const Case cases[] = {
        {"past the end", 8, false, kStatusOutOfRange},
        {"failing store", 3, true, kStatusError},
    };
    for (const auto& c : cases) {
        Fixture f(8);
        f.store->fail_writes = c.fail_writes;
        // The busy byte and the return to 0xFF follow a refused block just as they follow an
        // accepted one; only the data response differs.
        EXPECT_EQ(transfer(f.card, cat({cmd(24, c.sector), ff(3), block(0xFE, Bytes(512, 7)), ff(3)})),
                  cat({ff(8), {0x01}, ff(515), {kDataWriteError, 0x00, 0xFF}}))
            << c.what;
        // Reading the status clears it, so the second CMD13 gets 0x00. The two causes have
        // different status values although the data response is the same.
        EXPECT_EQ(transfer(f.card, cat({cmd(13), ff(4)})), cat({ff(8), {0x01, c.status}})) << c.what;
        EXPECT_EQ(transfer(f.card, cat({cmd(13), ff(4)})), cat({ff(8), {0x01, 0x00}})) << c.what;
    }
}

TEST(SdProtocol, ReadOnlyCardKeepsWritesInTheOverlay) {
    Fixture f(8);
    // The store itself would take writes, so only the card's flag keeps the data out of it.
    f.card.read_only = true;
    const Bytes data = sector_bytes(3, 0x99);
    EXPECT_EQ(transfer(f.card, cat({cmd(24, 3), ff(3), block(0xFE, data), ff(3)})),
              cat({ff(8), {0x01}, ff(515), {0x05, 0x00, 0xFF}}));
    // The host reads its own write back from the overlay, while the store below keeps the image's
    // bytes.
    EXPECT_EQ(transfer(f.card, cat({cmd(17, 3), ff(3 + 516)})), cat({ff(8), {0x01}, packet(data)}));
    EXPECT_EQ(f.store->sector(3), sector_bytes(3));
    EXPECT_EQ(f.card.write_overlay.size(), 1u);
    // A multiple-block write to the overlay asks for no flush.
    transfer(f.card, cat({cmd(25, 4), ff(3), block(0xFC, data), ff(3), {0xFD}, ff(2)}));
    EXPECT_EQ(f.store->flushes, 0);
    EXPECT_FALSE(f.card.busy);
}

// A flush still pending on the host never shows on the bus: every response ends on
// time, and the commands that follow are answered at once (the boot ROM sends CMD0,
// CMD8, ACMD41 and CMD58 right after the CMD12 that ends its writes, without polling).
TEST(SdProtocol, PendingFlushesNeverHoldTheBus) {
    // More than the 1024 blocks written first, so the extra block after them is still in range and
    // gets no write error.
    Fixture f(2048);
    f.store->hold_flushes = true;
    // The 1024th block asks for a flush; its data response ends 0x05, 0x00, 0xFF all the same.
    transfer(f.card, cat({cmd(25, 0), ff(3)}));
    // The last byte is 0xFF only if the card is ready again after the block, so a card stuck busy
    // would stop the test here.
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(transfer(f.card, cat({block(0xFC, Bytes(512, 1)), ff(3)})).back(), 0xFF);
    EXPECT_EQ(f.store->flushes, 0);
    // The first 1023 blocks asked for no flush; this one makes 1024. The fourth 0xFF sent shows
    // that the card stays ready while the flush is pending.
    EXPECT_EQ(transfer(f.card, cat({block(0xFC, Bytes(512, 1)), ff(4)})), cat({ff(515), {0x05, 0x00, 0xFF, 0xFF}}));
    EXPECT_EQ(f.store->flushes, 1);
    EXPECT_TRUE(f.store->sync_pending());

    // The stop token after more blocks: 0x00, then 0xFF at once.
    transfer(f.card, cat({block(0xFC, Bytes(512, 2)), ff(3)}));
    EXPECT_EQ(transfer(f.card, {0xFD, 0xFF, 0xFF, 0xFF}), (Bytes{0xFF, 0x00, 0xFF, 0xFF}));
    // The stop token asks for a flush of its own, even though the earlier one has not finished.
    EXPECT_EQ(f.store->flushes, 2);

    // CMD12 after a single-block write, then the card's start-up with no busy polling.
    transfer(f.card, cat({cmd(24, 3), ff(3), block(0xFE, Bytes(512, 3)), ff(3)}));
    // There is no read to cut short here. CMD12 still answers 0x00 with one busy byte, and it asks
    // for the flush that the single-block write did not.
    EXPECT_EQ(transfer(f.card, cat({cmd(12), ff(5)})), cat({ff(8), {0x00, 0x00, 0xFF}}));
    EXPECT_EQ(f.store->flushes, 3);
    EXPECT_EQ(transfer(f.card, cat({cmd(0), ff(3)})), cat({ff(8), {0x01}}));
    EXPECT_EQ(transfer(f.card, cat({cmd(8, 0x1AA), ff(7)})), cat({ff(8), {0x01, 0x00, 0x00, 0x01, 0xAA}}));
    EXPECT_TRUE(f.store->sync_pending()) << "the flush is still owed to the host's disk";
    EXPECT_FALSE(f.card.busy);
}

TEST(SdProtocol, SavedStateRoundTripsAndResumes) {
    Fixture f;
    // Keeps the written sector in the overlay, which is part of the saved state, whereas the store
    // is not.
    f.card.read_only = true;
    transfer(f.card, cat({cmd(24, 9), ff(3), block(0xFE, sector_bytes(9, 3)), ff(3)}));
    // After the six command bytes and three for the response, 100 bytes of sector 9's packet have
    // gone out, so the card is saved in the middle of a packet.
    transfer(f.card, cat({cmd(18, 9), ff(3 + 100)}));
    auto bytes = codec::encode(f.card);
    ASSERT_TRUE(bytes);
    auto back = codec::decode<SdCard>(*bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    // Encoding the decoded card again must give the same bytes, which compares the saved fields
    // without an equality operator on SdCard.
    EXPECT_EQ(*codec::encode(*back), *bytes);
    EXPECT_FALSE(back->store);
    const auto json = codec::to_json(f.card);
    EXPECT_EQ(json["write_overlay"]["9"].size(), 512u);
    EXPECT_EQ(json["phase"]["ReadMulti"]["sector"], 9);
    // The restored card goes on where the saved one was, from its overlay.
    sd_replace_store(*back, f.card);
    EXPECT_FALSE(f.card.store);
    // The packet is 516 bytes long and 100 were sent before saving, so 416 remain.
    const Bytes rest = slice(packet(sector_bytes(9, 3)), 100, 516);
    EXPECT_EQ(transfer(*back, ff(rest.size())), rest);
    // The read goes on to sector 10: a gap byte and a new start token.
    EXPECT_EQ(transfer(*back, ff(2)), (Bytes{0xFF, 0xFE}));

    // Collecting carries its count and the six command bytes after the variant index.
    SdCard collecting;
    // 0x51 is 0x40 | 17, the first byte of a CMD17. Stopping after two of the six bytes leaves the
    // card collecting.
    transfer(collecting, {0x51, 0x00});
    auto enc = codec::encode(collecting.phase);
    ASSERT_TRUE(enc);
    EXPECT_EQ(*enc, (Bytes{1, 2, 0x51, 0x00, 0, 0, 0, 0}));
}

// Counts and positions in a restored state are not bounded by the decoder; the card
// must not let one reach past its buffers.
TEST(SdProtocol, RestoredPositionsOutsideTheirBuffersAreSafe) {
    Fixture f;
    // A command holds six bytes, so a count of 200 must not be used as an index. The card starts
    // over, and the CMD0 that follows is decoded in full.
    f.card.phase = card_phase::Collecting{200, {}};
    EXPECT_EQ(transfer(f.card, cat({cmd(0), ff(3)})), cat({ff(8), {0x01}}));
    // The position lies past the one-byte response, which counts as finished: the next byte gets
    // 0xFF and the card then takes commands.
    f.card.phase = card_phase::Responding{{0x01}, 99};
    EXPECT_EQ(transfer(f.card, cat({ff(1), cmd(0), ff(3)})), cat({ff(9), {0x01}}));
    // Position 5 in an empty packet cannot be resumed, so sector 2's packet is built and sent from
    // its first byte.
    f.card.phase = card_phase::ReadMulti{2, {}, 5};
    EXPECT_EQ(transfer(f.card, ff(516)), packet(sector_bytes(2)));
    // 600 bytes are more than a block with its CRC, so the next byte completes the write. Only the
    // first 512 may reach the store, because FakeStore copies as many bytes as it is given and
    // more would spill into sector 2.
    f.card.phase = card_phase::WriteSingle{1, true, Bytes(600, 3)};
    EXPECT_EQ(transfer(f.card, ff(4)), (Bytes{0xFF, 0x05, 0x00, 0xFF}));
    EXPECT_EQ(f.store->sector(1), Bytes(512, 3));
}

}  // namespace
}  // namespace korvale::sdcard
