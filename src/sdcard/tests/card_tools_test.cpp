/*
 * Tests the partition streams, the card scan and file placement on throwaway images. Images come
 * from this library's own formatter or from mkfs.fat and mtools, and tests that need the outside
 * tools skip themselves when those are missing. Results are checked from several sides: the
 * overlay's entries, the guest's view through CMD17, the image file's bytes, and an image rebuilt
 * by laying the overlay over the file. Damaged and cyclic trees are made by patching bytes, since
 * the formatter and the volume calls would not produce them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "base/log.hpp"
#include "fat/format.hpp"
#include "fat/tests/fat_tools.hpp"
#include "sdcard/open.hpp"
#include "sdcard/placement.hpp"
#include "sdcard/scan.hpp"
#include "sdcard/streams.hpp"
#include "sdcard/tests/helpers.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::sdcard {
namespace {

using namespace sdtest;
using namespace fat::fattest;
using test_support::TempFolder;
using sdtest::Bytes;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. The do/while makes it a single statement that takes a semicolon.
#define SKIP_WITHOUT_TOOLS()                                 \
    do {                                                     \
        if (auto why = missing_tools()) GTEST_SKIP() << *why; \
    } while (0)

// What a host sees through CMD17 for one sector: the 516-byte read packet.
Bytes cmd17(SdCard& card, uint32_t sector) {
    // The filler bytes keep the transfer going while the card answers. The 6 command bytes and 3
    // more come before the packet, which is why the slice starts at 9 and ends at 525.
    const Bytes out = transfer(card, cat({cmd(17, sector), ff(3 + 516)}));
    return slice(out, 9, 9 + 516);
}

// Sector 0 with partition 0 of the type at the LBA.
Bytes mbr(uint8_t type, uint32_t lba, uint32_t count) {
    Bytes s(512, 0);
    // Entry 0 of the table starts at byte 446: the type is at +4, the first sector at +8 and the
    // count at +12, both little-endian. LBA 2048 (0x800) is stored as 00 08 00 00.
    s[450] = type;
    for (int i = 0; i < 4; ++i) {
        s[454 + i] = static_cast<uint8_t>(lba >> (8 * i));
        s[458 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// A card image in memory: the MBR, and a volume this library formats at 1 MiB.
Bytes formatted_image(uint64_t volume_bytes, fat::FatType type) {
    fat::MemoryStream vol(Bytes(volume_bytes, 0));
    // The hidden sector count repeats the LBA that the MBR gets below, 2048 sectors or 1 MiB, so
    // the volume and the table agree on where the partition starts.
    EXPECT_TRUE(fat::format(vol, volume_bytes, {.type = type, .hidden_sectors = 2048}));
    // Sized once and filled in place: growing the 512-byte MBR makes g++ 12 warn
    // (-Warray-bounds, wrongly) once the function is inlined.
    Bytes img(kPartitionStart + vol.bytes().size(), 0);
    // The count covers the volume exactly: 4 MiB gives 8192 sectors. The image then ends where the
    // partition does, which the scan test relies on to go one sector too far.
    const Bytes sector0 = mbr(0x0C, 2048, static_cast<uint32_t>(volume_bytes / 512));
    std::copy(sector0.begin(), sector0.end(), img.begin());
    std::copy(vol.bytes().begin(), vol.bytes().end(), img.begin() + kPartitionStart);
    return img;
}

// ---- streams --------------------------------------------------------------------

TEST(PartitionStream, WritesGoToTheOverlayOnly) {
    TempFolder tmp("sdtools");
    const fs::path img = tmp / "card.img";
    const Bytes original = image_bytes(64);
    write_file(img, original);
    auto card = open_image(img, false);
    ASSERT_TRUE(card) << card.error().to_string();
    // The partition covers card sectors 8 to 39, so stream offset 0 is the first byte of sector 8.
    PartitionStream s(*card, 8 * 512, 32 * 512);

    const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Offset 510 makes the write cross a sector border: 2 bytes end sector 8 and 8 bytes begin
    // sector 9. Both partly written sectors must keep their other bytes from the image.
    ASSERT_TRUE(fat::write_at(s, 510, ten));
    ASSERT_EQ(card->write_overlay.size(), 2u);
    Bytes want8 = sector_bytes(8), want9 = sector_bytes(9);
    std::copy_n(ten.begin(), 2, want8.begin() + 510);
    std::copy_n(ten.begin() + 2, 8, want9.begin());
    EXPECT_EQ(*card->write_overlay.find(8), want8);
    EXPECT_EQ(*card->write_overlay.find(9), want9);
    EXPECT_EQ(cmd17(*card, 8), packet(want8)) << "the card reads the overlay first";
    // Sector 10 was not written, so it has no overlay entry and must still come from the store.
    EXPECT_EQ(cmd17(*card, 10), packet(sector_bytes(10)));

    // The last bytes of the partition come short, then nothing.
    Bytes buf(100);
    // Leaves 40 bytes, the tail of sector 39 from byte 472 on. The 100-byte read is cut to them,
    // and with the position at the end a read gives 0 while a write is an error.
    ASSERT_TRUE(s.seek(32 * 512 - 40));
    EXPECT_EQ(s.read(buf).value(), 40u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 40), slice(sector_bytes(39), 472, 512));
    EXPECT_EQ(s.read(buf).value(), 0u);
    EXPECT_EQ(s.write(ten).error().to_string(), "failed to write whole buffer");

    ASSERT_TRUE(s.seek(512));
    auto bad = s.seek(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "seek before start");
    // Offset 512 is the start of sector 9, where the last 8 of the ten bytes went. Reading them
    // shows that the refused seek did not move the position and that the stream reads its own
    // writes.
    ASSERT_TRUE(fat::read_exact(s, std::span(buf).first(8)));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), slice(want9, 0, 8)) << "a refused seek keeps the position";

    // The store is closed before the comparison, so that a write which had wrongly gone to it
    // would be in the file by then.
    card->store.reset();  // flushes and closes
    EXPECT_EQ(file_bytes(img), original);
}

TEST(PartitionStream, StopsAtTheEndOfTheCard) {
    SdCard card;
    card.store = std::make_unique<FakeStore>(16);
    PartitionStream s(card, 12 * 512, 8 * 512);  // claims 4 sectors past the card
    Bytes buf(8 * 512);
    EXPECT_EQ(s.read(buf).value(), 4u * 512);
    // The position is 2048, still inside the claimed 4096 bytes, so this 0 comes from the card's
    // end and not from the partition's.
    EXPECT_EQ(s.read(buf).value(), 0u);
    // A caller that needs the full count gets an error from the same 0, instead of waiting for
    // bytes that will not come.
    EXPECT_EQ(fat::read_exact(s, buf).error().to_string(), "failed to fill whole buffer");
}

TEST(ImageFileStream, ReadsAndWritesInsideThePartition) {
    TempFolder tmp("sdtools");
    const fs::path img = tmp / "card.img";
    write_file(img, image_bytes(16));
    auto file = platform::File::open(img, platform::File::Mode::ReadWrite);
    ASSERT_TRUE(file);
    ImageFileStream s(std::move(*file), 4 * 512, 2 * 512);
    // Larger than the 1024-byte partition, so the length has to cut the read; the file itself goes
    // on for another 10 sectors.
    Bytes buf(2000);
    EXPECT_EQ(s.read(buf).value(), 1024u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), sector_bytes(4));
    EXPECT_EQ(s.read(buf).value(), 0u);
    // Of the 8 bytes, 4 fit before the partition's end at 1024. They are written first and stay in
    // the file; the error comes for the rest.
    EXPECT_EQ(fat::write_at(s, 1020, Bytes(8, 0xAB)).error().to_string(), "failed to write whole buffer");
    EXPECT_EQ(s.seek(-5).error().to_string(), "seek before start");
    const Bytes after = file_bytes(img);
    EXPECT_EQ(slice(after, 6 * 512 - 4, 6 * 512), Bytes(4, 0xAB));
    EXPECT_EQ(slice(after, 6 * 512, 7 * 512), sector_bytes(6)) << "nothing past the partition";
}

// ---- scan -----------------------------------------------------------------------

TEST(ScanCard, ReportsAnImageItCannotRead) {
    TempFolder tmp("sdtools");
    Bytes unsigned0 = formatted_image(4 * 1024 * 1024, fat::FatType::Fat12);
    // Clears the second signature byte, 0xAA, and leaves the partition entry intact, so the
    // signature alone is at fault.
    unsigned0[511] = 0;
    Bytes linux_part = formatted_image(4 * 1024 * 1024, fat::FatType::Fat12);
    linux_part[450] = 0x83;
    Bytes one_past = formatted_image(4 * 1024 * 1024, fat::FatType::Fat12);
    // Raises the low byte of the count from 8192 to 8193. The partition would then end at sector
    // 10241 of an image that has 10240.
    one_past[458] += 1;
    // The table is valid here but the volume is zeros, so the scan passes the partition check and
    // fails at the mount.
    Bytes blank = mbr(0x0C, 2048, 8192);
    blank.resize(kPartitionStart + 8192 * 512, 0);
    struct Case {
        const char* what;
        std::optional<Bytes> image;
        std::string error;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "opening SD image " + (tmp / "missing.img").string()},
        {"no signature", unsigned0, "image has no MBR/boot signature (0x55AA)"},
        {"linux partition", linux_part, "no FAT partition in MBR (entry 0 type=0x83, lba=2048, count=8192)"},
        {"one sector past the end", one_past, "no FAT partition in MBR (entry 0 type=0x0C, lba=2048, count=8193)"},
        {"no volume", blank, "mounting FAT volume: not a FAT volume: 0 bytes per sector"},
    };
    for (const auto& c : cases) {
        const fs::path img = tmp / (c.image ? "card.img" : "missing.img");
        // The cases with an image reuse one file name, each overwriting the last. The missing case
        // has its own name, which is never created.
        if (c.image) write_file(img, *c.image);
        const ScanReport r = scan_card(img);
        // Compares the whole list: a card that cannot be read gives a single error, with nothing
        // reported after it.
        EXPECT_EQ(r.errors, std::vector<std::string>{"cannot read a FAT filesystem: " + c.error}) << c.what;
        EXPECT_FALSE(r.healthy) << c.what;
        EXPECT_EQ(r.files + r.folders + r.bytes, 0u) << c.what;
    }
}

TEST(ScanCard, CountsAToolMadeVolume) {
    SKIP_WITHOUT_TOOLS();
    TempFolder tmp("sdtools");
    const fs::path img = tmp / "card.img";
    make_image(img, 16384, 16);
    EXPECT_EQ(scan_card(img).errors, std::vector<std::string>{});
    const ScanReport fresh = scan_card(img);
    EXPECT_TRUE(fresh.healthy);
    EXPECT_EQ(fresh.files + fresh.folders + fresh.bytes, 0u);

    write_host(tmp / "a.bin", pattern(1000, 1));
    write_host(tmp / "empty", {});
    ASSERT_EQ(mtools("mmd", img, "::/one ::/one/two ::/three").status, 0);
    ASSERT_EQ(mtools("mcopy", img, quote(tmp / "a.bin") + " " + quote(tmp / "empty") + " ::/one/two/").status, 0);
    ASSERT_EQ(mtools("mcopy", img, quote(tmp / "a.bin") + " ::/").status, 0);
    // The expected counts: a.bin was copied twice and the empty file once, making 3 files and 2 x
    // 1000 + 0 bytes. The folders are one, one/two and three; the root is not counted.
    const ScanReport r = scan_card(img);
    EXPECT_TRUE(r.healthy) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.files, 3u);
    EXPECT_EQ(r.folders, 3u);
    EXPECT_EQ(r.bytes, 2000u);
}

// Points the directory entry at `path` to another cluster, as a corrupt tree would.
void point_entry(fat::Volume& vol, const std::string& dir, const std::string& name, uint32_t cluster,
                 fat::Stream& s) {
    // Returns void because ASSERT_TRUE and FAIL leave the function without a value. The write goes
    // to the stream under the mounted volume, bypassing the volume's own calls, which offer no way
    // to make a loop.
    auto entries = vol.read_dir(vol.open_dir(dir).value()).value();
    for (const auto& e : entries)
        if (e.name == name) {
            // A FAT directory entry splits its first cluster: the high 16 bits are at byte 20 and
            // the low 16 at byte 26, each little-endian.
            ASSERT_TRUE(fat::write_at(s, e.position + 20, Bytes{uint8_t(cluster >> 16), uint8_t(cluster >> 24)}));
            ASSERT_TRUE(fat::write_at(s, e.position + 26, Bytes{uint8_t(cluster), uint8_t(cluster >> 8)}));
            return;
        }
    FAIL() << name << " not in " << dir;
}

uint32_t dir_cluster(fat::Volume& vol, const std::string& dir, const std::string& name) {
    const auto entries = vol.read_dir(vol.open_dir(dir).value()).value();
    for (const auto& e : entries)
        if (e.name == name) return e.cluster;
    // Data clusters are numbered from 2, so 0 cannot be mistaken for the place of a folder.
    return 0;
}

TEST(ScanCard, CutsOffCyclicTrees) {
    TempFolder tmp("sdtools");
    const fs::path img = tmp / "card.img";
    // At 34 MiB there are 69632 sectors, enough for the 65525 clusters that FAT32 needs at the
    // least when a cluster is one sector.
    Bytes bytes = formatted_image(34 * 1024 * 1024, fat::FatType::Fat32);
    {
        // The stream works on a copy of the volume's bytes. The inner block ends the volume before
        // the copy goes back into the image behind the MBR.
        fat::MemoryStream s(Bytes(bytes.begin() + kPartitionStart, bytes.end()));
        {
            auto vol = fat::Volume::mount(s, fat::Access::ReadWrite).value();
            ASSERT_TRUE(vol.create_dir("a/b/loop").has_value() == false);  // parents must exist
            ASSERT_TRUE(vol.create_dir("a"));
            ASSERT_TRUE(vol.create_dir("a/b"));
            ASSERT_TRUE(vol.create_dir("a/b/loop"));
            ASSERT_TRUE(vol.create_dir("w"));
            ASSERT_TRUE(vol.create_dir("w/x"));
            ASSERT_TRUE(vol.create_dir("w/y"));
            auto f = vol.open_file("z.txt", true).value();
            ASSERT_TRUE(f.write(pattern(10, 1)));
            ASSERT_TRUE(f.close());
            // The entry a/b/loop now leads to the cluster of a, so a walk sees a/b/loop/b/loop and
            // so on without end. This comes last, after the calls that still need a sound tree.
            point_entry(vol, "a/b", "loop", dir_cluster(vol, "", "a"), s);
            ASSERT_TRUE(vol.unmount());
        }
        std::copy(s.bytes().begin(), s.bytes().end(), bytes.begin() + kPartitionStart);
    }
    // First the ancestor loop alone.
    write_file(img, bytes);
    ScanReport deep = scan_card(img);
    std::string path = "a";
    // Builds the first path over the limit: level 1 is a, even levels are b and odd ones loop, so
    // level 65 ends in loop.
    for (int level = 2; level <= 65; ++level) path += level % 2 ? "/loop" : "/b";
    ASSERT_FALSE(deep.errors.empty());
    EXPECT_EQ(deep.errors.front(), "/" + path + " is more than 64 levels deep; the tree is cyclic or corrupt");
    // The one file is z.txt in the root, outside the loop. Finding it shows that a path that is
    // too deep is dropped without ending the scan.
    EXPECT_EQ(deep.files, 1u) << "the walk goes on after the deep path";
    EXPECT_FALSE(deep.healthy);

    // Then the wide loop: w/x and w/y both lead back to w.
    {
        fat::MemoryStream s(Bytes(bytes.begin() + kPartitionStart, bytes.end()));
        {
            auto vol = fat::Volume::mount(s, fat::Access::ReadWrite).value();
            const uint32_t w = dir_cluster(vol, "", "w");
            // With both entries leading back to w, the number of paths doubles at each level. The
            // depth limit alone would still allow about 2 to the power of 64 of them, so a limit
            // on the number of directories has to stop the walk.
            point_entry(vol, "w", "x", w, s);
            point_entry(vol, "w", "y", w, s);
            ASSERT_TRUE(vol.unmount());
        }
        std::copy(s.bytes().begin(), s.bytes().end(), bytes.begin() + kPartitionStart);
    }
    write_file(img, bytes);
    const ScanReport wide = scan_card(img);
    ASSERT_FALSE(wide.errors.empty());
    // The last error is checked here, not the first: the loop under a is still in the image and
    // can report its depth before the walk is stopped.
    EXPECT_EQ(wide.errors.back(), "stopped after 10000 directories; the tree is cyclic or corrupt");
    EXPECT_EQ(wide.folders, 10000u);
}

// ---- placement ------------------------------------------------------------------

TEST(PlaceOnCard, CopiesAFolderIntoTheOverlay) {
    SKIP_WITHOUT_TOOLS();
    TempFolder tmp("sdtools");
    const fs::path img = tmp / "card.img";
    make_image(img, 34816, 32, "-s 1");
    // Taken before the card is opened; it is both the proof that the file did not change and the
    // base for the rebuilt image.
    const Bytes before = file_bytes(img);
    const fs::path host = tmp.folder("host/Games");
    write_host(host / "a.txt", pattern(10, 1));
    write_host(host / "B.TXT", pattern(20, 2));
    write_host(host / "file10", pattern(3000, 3));
    write_host(host / "file2", pattern(1, 4));
    write_host(host / "Deep/er/nested file.bin", pattern(70000, 5));
    write_host(host / "empty.dat", {});
    tmp.folder("host/Games/Nothing here");

    auto card = open_image(img, false);
    ASSERT_TRUE(card) << card.error().to_string();
    // Must be in place before the first placement, whose warning it has to catch.
    logging::CaptureSink log(logging::Level::Warn);
    auto placed = place_on_card(*card, host, "Games", true, "/tmp");
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(*placed, "/tmp/Games");
    // Once files are placed, the card is marked read-only, so that the guest's writes stop
    // reaching an image that lacks the placed files.
    EXPECT_TRUE(card->read_only);
    write_host(tmp / "solo.txt", pattern(5, 6));
    write_host(tmp / "solo2.txt", pattern(5, 7));
    // A second placement on the same card must work although it is read-only by now, and must not
    // repeat the warning: the list below holds exactly one.
    ASSERT_TRUE(place_on_card(*card, tmp / "solo.txt", "solo.txt", false, "/tmp"));
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{"[sdcard] placing files makes " + img.string() + " copy-on-write for this session"});

    // The guest sees the new sectors; the image file is as it was.
    for (const auto& [sector, bytes] : card->write_overlay.entries()) {
        ASSERT_EQ(cmd17(*card, sector), packet(bytes)) << sector;
    }
    // The file's bytes with the overlay's sectors laid over them are what the guest would read
    // from the whole card. As a plain file, outside tools can check them.
    Bytes rebuilt = before;
    for (const auto& [sector, bytes] : card->write_overlay.entries())
        std::copy(bytes.begin(), bytes.end(), rebuilt.begin() + sector * 512);
    card->store.reset();
    EXPECT_EQ(file_bytes(img), before);

    const fs::path copy = tmp / "rebuilt.img";
    write_file(copy, rebuilt);
    // The checks by fsck and mtools do not use this library's FAT code, so a mistake made alike in
    // its writing and reading would still show.
    const Fsck f = fsck_partition(copy);
    EXPECT_EQ(f.status, 0) << f.output;
    for (const char* name : {"a.txt", "B.TXT", "file10", "file2", "Deep/er/nested file.bin", "empty.dat"}) {
        // The final dash makes mcopy write the file to standard output, so the tool's output is
        // the file's content.
        const ToolRun r = mtools("mcopy", copy, quote(std::string("::/tmp/Games/") + name) + " -");
        EXPECT_EQ(Bytes(r.output.begin(), r.output.end()), file_bytes(host / name)) << name;
    }
    // An empty folder has no content to compare; that mdir can list it is the proof that it was
    // made.
    EXPECT_EQ(mtools("mdir", copy, "-b '::/tmp/Games/Nothing here'").status, 0);
    // Entries go in byte order of their names.
    fat::MemoryStream s(read_range(copy, kPartitionStart, 34816 * 1024));
    auto vol = fat::Volume::mount(s, fat::Access::ReadOnly).value();
    std::vector<std::string> order;
    const auto listed = vol.read_dir(vol.open_dir("tmp/Games").value()).value();
    for (const auto& e : listed) order.push_back(e.name);
    // Upper case sorts before lower case in byte order, so B.TXT, Deep and the folder with a space
    // come before a.txt. Likewise file10 comes before file2, because the digit 1 is below 2.
    EXPECT_EQ(order, (std::vector<std::string>{"B.TXT", "Deep", "Nothing here", "a.txt", "empty.dat", "file10", "file2"}));
}

TEST(PlaceOnCard, FillsTheCardToTheLastByte) {
    auto card = card_from_bytes(formatted_image(4 * 1024 * 1024, fat::FatType::Fat12));
    ASSERT_TRUE(card);
    TempFolder tmp("sdtools");
    write_host(tmp / "first.txt", pattern(100, 1));
    ASSERT_TRUE(place_on_card(*card, tmp / "first.txt", "first.txt", false, "/tmp"));
    write_host(tmp / "first.txt", pattern(30, 2));  // replaced by a shorter one
    // The same name again must replace the file and not add a second one; the last check of this
    // test reads back 30 bytes, not 100.
    ASSERT_TRUE(place_on_card(*card, tmp / "first.txt", "first.txt", false, "/tmp"));

    uint64_t free = 0;
    {
        PartitionStream s(*card, kPartitionStart, 4 * 1024 * 1024);
        auto vol = fat::Volume::mount(s, fat::Access::ReadOnly).value();
        // Measured after both small files are in, through a read-only mount that ends with this
        // block, before the card is written again.
        free = vol.free_bytes().value();
    }
    // A copy, not a reference, since the overlay itself is what the next placement might change.
    const auto overlay = card->write_overlay.entries();
    write_host(tmp / "big.bin", pattern(free + 1, 3));
    auto over = place_on_card(*card, tmp / "big.bin", "big.bin", false, "/tmp");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), fmt::format("/tmp/big.bin needs {} bytes and the card has {} free", free + 1, free));
    EXPECT_EQ(card->write_overlay.entries(), overlay) << "nothing changed";

    write_host(tmp / "big.bin", pattern(free, 3));
    // One byte less than the refused size and it fits. The folder /tmp exists from the earlier
    // placements, so the free clusters can go to the file's data, and 0 bytes are left after it.
    auto exact = place_on_card(*card, tmp / "big.bin", "big.bin", false, "/tmp");
    ASSERT_TRUE(exact) << exact.error().to_string();
    PartitionStream s(*card, kPartitionStart, 4 * 1024 * 1024);
    auto vol = fat::Volume::mount(s, fat::Access::ReadOnly).value();
    EXPECT_EQ(vol.free_bytes().value(), 0u);
    EXPECT_EQ(vol.read_file("tmp/big.bin").value(), pattern(free, 3));
    EXPECT_EQ(vol.read_file("tmp/first.txt").value(), pattern(30, 2));

    // A sparse 2 GiB file is refused from its size alone.
    tmp.sized_file("huge.bin", uint64_t{2} << 30);
    const auto started = std::chrono::steady_clock::now();
    auto huge = place_on_card(*card, tmp / "huge.bin", "huge.bin", false, "/tmp");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().to_string(), "/tmp/huge.bin needs 2147483648 bytes and the card has 0 free");
    // The time bound is there to catch a placement that reads the 2 GiB before it compares the
    // size with the free space.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(PlaceOnCard, RefusesUnboundedHostTrees) {
    auto card = card_from_bytes(formatted_image(4 * 1024 * 1024, fat::FatType::Fat12));
    ASSERT_TRUE(card);
    TempFolder tmp("sdtools");
    const fs::path links = tmp.folder("links");
    // A link to the folder that holds it: following it would descend for ever.
    fs::create_directory_symlink(links, links / "self");
    const fs::path loop = tmp.folder("loop");
    // Two links that name each other lead to no file at all, so the system gives up on them and
    // its own message is expected in the error.
    fs::create_symlink(loop / "b", loop / "a");
    fs::create_symlink(loop / "a", loop / "b");
    fs::path deep = tmp / "deep", too_deep;
    for (int i = 0; i < 70; ++i) {
        deep /= "d";
        // At i = 0 the path is one level below the folder placed, so i = 64 gives level 65, the
        // first one over the limit. The tree goes on to 70, and the error must name the first.
        if (i == 64) too_deep = deep;  // 65 levels below the folder placed
    }
    fs::create_directories(deep);
    const fs::path wide = tmp.folder("wide");
    // Runs from 0 to 10000 inclusive, which makes 10001 empty files, one more than a folder may
    // hold. Each stream is a temporary that creates its file and closes it at once.
    for (int i = 0; i <= 10000; ++i) std::ofstream(wide / std::to_string(i));
    struct Case {
        const char* name;
        std::string error;
    };
    const Case cases[] = {
        {"links", "reading " + (links / "self").string() + ": a link to a folder is not followed"},
        {"loop", "reading " + (loop / "a").string() + ": Too many levels of symbolic links"},
        {"deep", too_deep.string() + " is more than 64 levels below " + (tmp / "deep").string()},
        {"wide", wide.string() + " holds more than 10000 entries; nothing more was placed"},
    };
    for (const auto& c : cases) {
        auto r = place_on_card(*card, tmp / c.name, c.name, true, "/tmp");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
}

// A FAT volume that fills the card from sector 0, with no partition table, as mkfs.fat
// makes one on a whole device: the boot ROM and NextZXOS use such a card as it is, so
// files are placed on it, it counts as valid and the scan finds it healthy.
TEST(PlaceOnCard, TakesAVolumeThatFillsTheCard) {
    SKIP_WITHOUT_TOOLS();
    TempFolder tmp("sdtools");
    const fs::path img = tmp / "bare.img";
    { std::ofstream(img, std::ios::binary); }
    // The file is created empty just above because resize_file needs an existing one; growing it
    // fills it with zeros.
    fs::resize_file(img, 34 * 1024 * 1024);
    ASSERT_EQ(fat::fattest::run(fat::fattest::sbin("mkfs.fat") + " -F 32 -s 1 " + quote(img)).status, 0);
    write_host(tmp / "game.nex", pattern(3000, 1));
    {
        auto card = open_image(img, false);
        ASSERT_TRUE(card) << card.error().to_string();
        EXPECT_TRUE(card->valid);
        auto placed = place_on_card(*card, tmp / "game.nex", "game.nex", false, "/tmp");
        ASSERT_TRUE(placed) << placed.error().to_string();
        EXPECT_EQ(*placed, "/tmp/game.nex");
        // What the guest reads back holds the file where mtools finds it.
        Bytes rebuilt = file_bytes(img);
        // Sector numbers count from the start of the card, which here is also the start of the
        // volume, so the overlay is laid over the file in the same way as for a partitioned card.
        for (const auto& [sector, bytes] : card->write_overlay.entries())
            std::copy(bytes.begin(), bytes.end(), rebuilt.begin() + sector * 512);
        write_file(tmp / "rebuilt.img", rebuilt);
    }
    // No offset follows the image name, because the volume begins at byte 0 and not behind a
    // partition table.
    const ToolRun r = fat::fattest::run("mtype -i " + quote(tmp / "rebuilt.img") + " ::/tmp/game.nex");
    EXPECT_EQ(Bytes(r.output.begin(), r.output.end()), pattern(3000, 1));
    // Scans the image itself, which the placement left as mkfs.fat made it, and not the rebuilt
    // copy. The card was closed at the end of the block above.
    const ScanReport scanned = scan_card(img);
    EXPECT_TRUE(scanned.healthy) << (scanned.errors.empty() ? "" : scanned.errors[0]);
}

TEST(PlaceOnCard, LeavesACardThatCannotTakeFilesWritable) {
    TempFolder tmp("sdtools");
    write_host(tmp / "x.txt", pattern(10, 1));
    Bytes linux_part = formatted_image(4 * 1024 * 1024, fat::FatType::Fat12);
    linux_part[450] = 0x83;
    Bytes blank = mbr(0x0C, 2048, 8192);
    blank.resize(kPartitionStart + 8192 * 512, 0);
    struct Case {
        const char* what;
        Bytes image;
        const char* error;
    };
    // The two cases fail at different steps: the first finds no partition of a FAT type, the
    // second finds one but cannot mount what is in it.
    const Case cases[] = {
        {"not FAT", linux_part, "the card has no FAT partition"},
        {"no volume", blank, "mounting the card's FAT volume: not a FAT volume: 0 bytes per sector"},
    };
    for (const auto& c : cases) {
        const fs::path img = tmp / "card.img";
        write_file(img, c.image);
        auto card = open_image(img, false);
        ASSERT_TRUE(card);
        auto r = place_on_card(*card, tmp / "x.txt", "x.txt", false, "/tmp");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.error) << c.what;
        // The card may turn copy-on-write only when files can really be placed. Done any earlier,
        // a failed placement would cost the guest its saved writes for nothing.
        EXPECT_FALSE(card->read_only) << c.what << ": the guest's writes still reach the image";
        EXPECT_TRUE(card->write_overlay.empty()) << c.what;
    }
    // A card with no store is refused with an error of its own, before there is a partition to
    // look for.
    SdCard empty;
    EXPECT_EQ(place_on_card(empty, tmp / "x.txt", "x.txt", false, "/tmp").error().to_string(), "no SD image is attached");
}

}  // namespace
}  // namespace korvale::sdcard
