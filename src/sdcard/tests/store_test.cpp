/*
 * Checks the write-back thread on its own, then behind a raw image store and a card, and last the
 * sector limits of the raw and in-memory stores. A SyncGate takes the place of the disk sync: a
 * test waits until a sync has started, makes requests while it is held, then lets it go on. The
 * order of events is thus set by the test and not by the speed of a disk.
 */
#include <gtest/gtest.h>

#include <future>

#include "test_support/temp_folder.hpp"
#include "sdcard/open.hpp"
#include "sdcard/store.hpp"
#include "sdcard/tests/helpers.hpp"

namespace korvale::sdcard {
namespace {

using namespace sdtest;
using korvale::test_support::TempFolder;
using namespace std::chrono_literals;

std::shared_ptr<platform::File> open_rw(const std::filesystem::path& p) {
    auto f = platform::File::open(p, platform::File::Mode::ReadWrite);
    // ASSERT_TRUE cannot be used here, since it needs a function that returns void.
    EXPECT_TRUE(f) << f.error().to_string();
    return std::make_shared<platform::File>(std::move(*f));
}

TEST(SdWriteBack, CoalescesRequestsAndWaitsForTheLastSync) {
    SyncGate gate;
    auto wb = WriteBack::start(gate.fn());
    ASSERT_TRUE(wb);
    (*wb)->request();
    // The worker must have picked up the first request before the next two are made; otherwise one
    // sync could cover all three and the second would never start.
    ASSERT_TRUE(gate.wait_started(1));
    // Two requests while the first sync runs: one more sync serves both.
    (*wb)->request();
    (*wb)->request();
    EXPECT_TRUE((*wb)->pending());
    gate.release();
    ASSERT_TRUE(gate.wait_started(2));
    auto waited = std::async(std::launch::async, [&] { return (*wb)->wait_synced(); });
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);  // the second sync still runs
    EXPECT_TRUE((*wb)->pending());
    gate.release();
    EXPECT_TRUE(waited.get());
    EXPECT_FALSE((*wb)->pending());
    // The second sync took `requested` at 3, so both counters now stand at 3 and no third sync can
    // follow.
    EXPECT_EQ(gate.started(), 2);
}

TEST(SdWriteBack, DroppingServesWhatIsOwedThenSyncsOnceMore) {
    TempFolder dir("sdwb");
    write_file(dir / "card.img", image_bytes(4));
    SyncGate gate;
    auto store = RawImageStore::create(open_rw(dir / "card.img"), 4, false, gate.fn());
    ASSERT_TRUE(store->has_write_back());
    store->flush();
    ASSERT_TRUE(gate.wait_started(1));
    store->flush();  // owed when the drop begins
    // Written by the dropper and read here only after join(), which orders the two accesses.
    std::thread::id dropper_id;
    std::thread dropper([&] {
        dropper_id = std::this_thread::get_id();
        store.reset();
    });
    // The drop has time to begin, yet the count must stay at 1: the worker is still held in the
    // first sync.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(gate.started(), 1);
    // One pass each for the held sync, the owed one and the final one made by the dropping thread.
    gate.release(3);
    dropper.join();
    ASSERT_EQ(gate.started(), 3);
    EXPECT_NE(gate.thread_of(1), dropper_id);  // the owed request, on the write-back thread
    EXPECT_EQ(gate.thread_of(2), dropper_id);  // the last one, after the join
}

// A failed sync is never forgotten: the data it covered may not be on the disk.
TEST(SdWriteBack, AFailedSyncStaysVisibleToWaitersAndTheCard) {
    TempFolder dir("sdwb");
    write_file(dir / "card.img", image_bytes(4));
    SyncGate gate;
    // Passes handed out in advance, so that no sync in this test blocks.
    gate.release(100);
    gate.fail_with(Error("sync card.img", Error("Input/output error")));
    SdCard card;
    card.store = RawImageStore::create(open_rw(dir / "card.img"), 4, false, gate.fn());
    // A multi-block write of one sector: start token 0xFC, 512 data bytes with two CRC bytes, then
    // stop token 0xFD, which leaves the card busy and starts a sync.
    transfer(card, cat({cmd(25, 1), ff(3), {0xFC}, Bytes(514, 9), ff(3), {0xFD}}));
    EXPECT_TRUE(card.busy);
    ASSERT_TRUE(gate.wait_started(1));
    auto st = card.store->wait_synced();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "sync card.img: Input/output error");
    // A failed sync still counts as finished, so the card stops being busy; the error is reported
    // separately.
    EXPECT_EQ(transfer(card, ff(2)), (Bytes{0x00, 0xFF}));
    // The worker stores a failure only when it holds none, so this later error must not replace
    // the first.
    gate.fail_with(Error("never shown"));
    card.store->flush();
    EXPECT_EQ(card.store->wait_synced().error().to_string(), "sync card.img: Input/output error");
    ASSERT_TRUE(card.flush_failure());
    EXPECT_EQ(card.flush_failure()->to_string(), "sync card.img: Input/output error");
}

TEST(SdStores, ServeOnlyWholeSectorsInsideTheImage) {
    TempFolder dir("sdstore");
    const Bytes img = image_bytes(4);
    write_file(dir / "card.img", img);
    Bytes buf(512);
    {
        auto store = RawImageStore::create(open_rw(dir / "card.img"), 4, false);
        EXPECT_TRUE(store->read_sector(3, buf));
        EXPECT_EQ(buf, sector_bytes(3));
        EXPECT_FALSE(store->read_sector(4, buf));
        // A guest cannot grow the image.
        EXPECT_FALSE(store->write_sector(4, Bytes(512, 1)));
        // The largest 32-bit index: a bounds check that added one to it in 32 bits would wrap to 0
        // and let it through.
        EXPECT_FALSE(store->write_sector(0xFFFFFFFF, Bytes(512, 1)));
        EXPECT_TRUE(store->write_sector(2, Bytes(512, 2)));
        store->flush();
        EXPECT_TRUE(store->wait_synced());
        EXPECT_FALSE(store->sync_pending());
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "card.img"), img.size());
    {
        // The file itself is opened for writing again, so the refused write below comes from the
        // read-only flag alone. Reading sector 2 shows that the earlier write reached the file.
        auto store = RawImageStore::create(open_rw(dir / "card.img"), 4, true);
        EXPECT_FALSE(store->has_write_back());
        EXPECT_FALSE(store->write_sector(1, Bytes(512, 3)));
        EXPECT_TRUE(store->read_sector(2, buf));
        EXPECT_EQ(buf, Bytes(512, 2));
    }
    // 2048 - 100 = 1948 bytes hold three whole sectors and 412 bytes over, which are not served.
    MemoryImageStore mem(Bytes(img.begin(), img.end() - 100));  // a partial last sector
    EXPECT_EQ(mem.sectors(), 3u);
    EXPECT_TRUE(mem.read_sector(2, buf));
    EXPECT_FALSE(mem.read_sector(3, buf));
    EXPECT_FALSE(mem.write_sector(0, Bytes(512, 1)));
    EXPECT_TRUE(mem.is_read_only());
}

}  // namespace
}  // namespace korvale::sdcard
