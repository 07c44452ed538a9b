/*
 * Checks how open_image and card_from_bytes turn a file or a byte vector into an SdCard, down to
 * the exact error texts, log lines and file locks. Helpers build the inputs in memory (gzip
 * members, zstd frames, zips, a partitioned image); the tests write them to a temporary folder,
 * open them and compare sectors read from the card's store. A CaptureSink must exist before the
 * open whose log lines a test looks for. A writable card keeps its image locked while its store
 * lives, so scopes and the order of destruction matter in the lock tests.
 */
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "test_support/temp_folder.hpp"
#include "sdcard/mbr.hpp"
#include "sdcard/open.hpp"
#include "sdcard/tests/helpers.hpp"

namespace korvale::sdcard {
namespace {

using namespace sdtest;
using korvale::test_support::TempFolder;
namespace fs = std::filesystem;

// Compresses in one deflate call, which needs an output buffer that holds the whole result: with
// Z_FINISH, anything but Z_STREAM_END means it did not fit. It uses EXPECT because an ASSERT
// cannot be used in a function that returns a value.
Bytes gzip_member(const Bytes& data) {
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own zlib
    // wrapper.
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&zs, data.size()) + 32);
    // The cast is needed where zlib declares next_in without const; deflate only reads the input.
    zs.next_in = const_cast<uint8_t*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Yields one complete frame, so two results joined together form a valid multi-frame file.
Bytes zstd_frame(const Bytes& data) {
    Bytes out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// A zip of the entries, in order; `encrypt` marks entries the reader cannot open
// without a password.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, Bytes>>& entries, bool encrypt = false) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without a
    // complete zip.
    ASSERT_TRUE(za);
    for (const auto& [name, data] : entries) {
        // The last argument 0 leaves ownership of the bytes with the caller. libzip reads them
        // only in zip_close, so the entries must outlive that call.
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        ASSERT_TRUE(src);
        // On success the archive takes over the source, so it is not freed here. The returned
        // index is what the encryption call needs.
        const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0);
        if (encrypt) {
            ASSERT_EQ(zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret"), 0);
        }
    }
    // Compression and writing happen here. A failed close leaves the archive open, which is why
    // its error text can still be read from the handle.
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// Goes straight to the store, so neither the byte protocol nor the write overlay affects the
// result. The card must have a store.
Bytes sector_of(SdCard& card, uint32_t n) {
    Bytes buf(512);
    EXPECT_TRUE(card.store->read_sector(n, buf));
    return buf;
}

// Each image is opened with writing requested, yet the card must come out read-only because its
// sectors come from unpacked data.
TEST(SdOpen, UnpacksCompressedImagesAsReadOnlyCards) {
    TempFolder dir("sdopen");
    const Bytes a = image_bytes(2);
    Bytes b(1024, 0xB0);
    // Same 1024 bytes in length as the other zip entry but with a different fill, so the served
    // content shows which entry won the tie.
    const Bytes same_size_later = Bytes(1024, 0x77);
    write_file(dir / "two.gz", cat({gzip_member(a), gzip_member(b)}));
    write_file(dir / "two.zst", cat({zstd_frame(a), zstd_frame(b)}));
    write_zip(dir / "mixed.zip", {{"readme.txt", Bytes(40, 'x')}, {"card.img", a}});
    write_zip(dir / "tie.zip", {{"first.img", b}, {"second.img", same_size_later}});
    // 1000 bytes are one whole sector and 488 bytes over; 1000 / 512 gives the single sector that
    // is served.
    write_file(dir / "odd.zst", zstd_frame(Bytes(a.begin(), a.begin() + 1000)));
    // Larger than the decoders' output buffers, from little input.
    const Bytes big = image_bytes(700);
    // 700 sectors are 358,400 bytes. The sector pattern repeats, so the packed input is far
    // smaller than what comes out.
    write_file(dir / "big.zst", zstd_frame(big));
    write_file(dir / "big.gz", gzip_member(big));

    struct Case {
        const char* file;
        Bytes want;  // the whole image as the card serves it
    };
    const Case cases[] = {
        {"two.gz", a},                  // only the first member
        {"two.zst", cat({a, b})},       // every frame
        {"mixed.zip", a},               // the largest entry
        {"tie.zip", same_size_later},   // a tie goes to the later entry
        {"odd.zst", slice(a, 0, 512)},  // the partial second sector is not served
        {"big.zst", big},
        {"big.gz", big},
    };
    logging::CaptureSink sink;
    for (const auto& c : cases) {
        auto card = open_image(dir / c.file, false);
        ASSERT_TRUE(card) << c.file << ": " << card.error().to_string();
        EXPECT_TRUE(card->read_only) << c.file;
        EXPECT_EQ(card->path, dir / c.file);
        // Fatal on a mismatch, because the loop below slices the expected bytes by the card's own
        // sector count and would run past their end.
        ASSERT_EQ(card->store->sectors(), c.want.size() / 512) << c.file;
        for (uint32_t n = 0; n < card->store->sectors(); ++n)
            EXPECT_EQ(sector_of(*card, n), slice(c.want, n * 512, (n + 1) * 512)) << c.file << " sector " << n;
        // No lock is taken: the same image opens again.
        EXPECT_TRUE(open_image(dir / c.file, false)) << c.file;
    }
    const auto lines = sink.messages(logging::Level::Info);
    // The two sectors are those of the first member alone. Their 1024 bytes round to 0.00 GB.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("[sdcard] opened gzip image (read-only): {} (2 sectors, 0.00 GB)",
                                    (dir / "two.gz").string())),
              lines.end());
}

TEST(SdOpen, RefusesBrokenImagesWithTheirReason) {
    TempFolder dir("sdopen");
    Bytes bad_crc = gzip_member(image_bytes(1));
    // A gzip member ends with four CRC-32 bytes and four length bytes, so the sixth byte from the
    // end is the third CRC byte. The deflate data stays intact and only the final check can fail.
    bad_crc[bad_crc.size() - 6] ^= 0xFF;  // inside the trailer's CRC-32
    Bytes cut_zstd = zstd_frame(image_bytes(4));
    // Dropping three bytes leaves the frame's start recognisable but its end missing.
    cut_zstd.resize(cut_zstd.size() - 3);
    write_file(dir / "bad.gz", bad_crc);
    // The two gzip magic bytes and the deflate method: enough to be taken for gzip, after which
    // the input ends inside the header.
    write_file(dir / "short.gz", {0x1F, 0x8B, 0x08});
    write_file(dir / "cut.zst", cut_zstd);
    // The signature of a local file header makes this look like a zip, but there is no central
    // directory to list its entries.
    write_file(dir / "junk.zip", cat({{0x50, 0x4B, 0x03, 0x04}, Bytes(100, 0x33)}));
    // The archive itself is well formed. Its only entry is encrypted and counts as absent, hence
    // the "empty" message.
    write_zip(dir / "locked.zip", {{"card.img", image_bytes(2)}}, true);

    struct Case {
        const char* file;
        std::string message;  // a whole message, or a prefix ending in ": "
    };
    const std::string missing = (dir / "missing.img").string();
    const Case cases[] = {
        {"bad.gz", "gzip decode: incorrect data check"},
        {"short.gz", "gzip decode: unexpected end of file"},
        {"cut.zst", "zstd decode: "},
        {"junk.zip", "reading zip: "},
        {"locked.zip", "zip archive is empty"},
        {"missing.img", "opening " + missing + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto card = open_image(dir / c.file, false);
        // Must be fatal, since the next line reads the error, which an opened card does not have.
        ASSERT_FALSE(card) << c.file;
        const std::string text = card.error().to_string();
        if (c.message.ends_with(": ")) EXPECT_TRUE(text.starts_with(c.message)) << c.file << ": " << text;
        else EXPECT_EQ(text, c.message) << c.file;
    }
}

TEST(SdOpen, UnpackedSizeLimitIsInclusive) {
    TempFolder dir("sdopen");
    constexpr uint64_t limit = 4096;
    // 4096 bytes are accepted and 4097 refused. The larger size is also no multiple of 512, but
    // the message must name the limit.
    for (const uint64_t size : {limit, limit + 1}) {
        const Bytes img(size, 0x5A);
        write_file(dir / "img.gz", gzip_member(img));
        write_file(dir / "img.zst", zstd_frame(img));
        write_zip(dir / "img.zip", {{"card.img", img}});
        for (const char* name : {"img.gz", "img.zst", "img.zip"}) {
            auto card = open_image(dir / name, false, limit);
            if (size == limit) {
                ASSERT_TRUE(card) << name << ": " << card.error().to_string();
                EXPECT_EQ(card->store->sectors(), 8u);
            } else {
                ASSERT_FALSE(card) << name;
                // The error starts with the name of the format, which is derived here from the
                // file's extension.
                const std::string kind = fs::path(name).extension() == ".gz" ? "gzip"
                                         : fs::path(name).extension() == ".zst" ? "zstd" : "zip";
                EXPECT_EQ(card.error().to_string(), kind + ": decompressed image exceeds 4096 bytes");
            }
        }
    }
    // This is 2^32, one more than a 32-bit integer can hold, so sizes compared with it need 64
    // bits.
    EXPECT_EQ(MAX_DECOMPRESSED_BYTES, 4294967296ULL);
}

// What cannot be a card is refused by name: a character device, which reads without
// end and takes any write, and an image smaller than one sector, packed or not.
TEST(SdOpen, RefusesWhatCannotBeACard) {
    TempFolder dir("sdopen");
    write_file(dir / "empty.img", {});
    write_file(dir / "one.img", {0x00});
    // The first three bytes of a zip signature without the fourth: the file must be judged as a
    // raw image and its size reported, not fail as a broken zip.
    write_file(dir / "pk.img", {0x50, 0x4B, 0x03});
    write_file(dir / "short.img", Bytes(511, 0));
    // Unpacks without error, so the refusal comes from the unpacked size, and the message says
    // "unpacks to" rather than "is".
    write_file(dir / "small.gz", gzip_member(Bytes(100, 1)));
    const std::string at = dir.path().string();
    const std::pair<fs::path, std::string> cases[] = {
        {"/dev/zero", "/dev/zero is a character device, not an SD card image"},
        {"/dev/null", "/dev/null is a character device, not an SD card image"},
        {dir / "empty.img", at + "/empty.img is 0 bytes, less than one 512-byte sector: not an SD card image"},
        {dir / "one.img", at + "/one.img is 1 bytes, less than one 512-byte sector: not an SD card image"},
        {dir / "pk.img", at + "/pk.img is 3 bytes, less than one 512-byte sector: not an SD card image"},
        {dir / "short.img", at + "/short.img is 511 bytes, less than one 512-byte sector: not an SD card image"},
        {dir / "small.gz", at + "/small.gz unpacks to 100 bytes, less than one 512-byte sector: not an SD card image"},
    };
    // Both modes must give the same message, so the refusal may not depend on write access or on
    // taking the lock.
    for (const auto& [path, message] : cases)
        for (const bool read_only : {false, true}) {
            auto card = open_image(path, read_only);
            ASSERT_FALSE(card) << path;
            EXPECT_EQ(card.error().to_string(), message);
        }
    // The smallest accepted image, one byte longer than short.img above.
    write_file(dir / "sector.img", Bytes(512, 0));
    EXPECT_TRUE(open_image(dir / "sector.img", false));
}

// An image whose mode forbids writing is never written, for root as for anyone: asked
// for writable, the card runs write-protected and says so.
TEST(SdOpen, AReadOnlyFileGivesAWriteProtectedCard) {
    TempFolder dir("sdopen");
    const fs::path path = dir / "card.img";
    write_file(path, image_bytes(4));
    // fs::permissions replaces the whole mode by default, so no write bit is left for owner, group
    // or others.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    logging::CaptureSink sink;
    auto card = open_image(path, false);
    ASSERT_TRUE(card) << card.error().to_string();
    // The card's flag and the store's own answer are separate, and both have to report the
    // protection.
    EXPECT_TRUE(card->read_only);
    EXPECT_TRUE(card->store->is_read_only());
    const auto info = sink.messages(logging::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        fmt::format("[sdcard] {} is read-only; the card runs write-protected", path.string())),
              info.end());
    // Opening must not gain write access by changing the file's mode.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST(SdOpen, RawImagesOfAnySize) {
    TempFolder dir("sdopen");
    logging::CaptureSink sink;
    // 2048 * 512 + 1: the stray last byte causes a warning and is left out of the sector count.
    write_file(dir / "odd.img", Bytes(1'048'577, 0));
    auto odd = open_image(dir / "odd.img", true);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->store->sectors(), 2048u);

    {  // a sparse 1 GiB image
        // resize_file needs an existing file. Growing an empty one adds a hole that reads as
        // zeros, so a gigabyte need not be written where the file system supports sparse files.
        std::ofstream(dir / "big.img").close();
        fs::resize_file(dir / "big.img", uint64_t{1} << 30);
    }
    auto big = open_image(dir / "big.img", false);
    ASSERT_TRUE(big);
    // 2^30 bytes are 2,097,152 sectors, and 2,097,152 / 1024 - 1 = 2047 = 0x7FF. Byte 9 holds the
    // low eight bits of that size field, and byte 15 is the CRC over the register.
    EXPECT_EQ(big->csd[9], 0xFF);
    EXPECT_EQ(big->csd[15], 0xB5);

    const auto info = sink.messages(logging::Level::Info);
    const auto warns = sink.messages(logging::Level::Warn);
    auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(info, fmt::format("[sdcard] opened image (read-only): {} (2048 sectors, 0.00 GB)",
                                      (dir / "odd.img").string())));
    // Gigabytes are decimal here: 1,073,741,824 bytes print as 1.07 GB.
    EXPECT_TRUE(has(info, fmt::format("[sdcard] opened image: {} (2097152 sectors, 1.07 GB)", (dir / "big.img").string())));
    EXPECT_TRUE(has(warns, "[sdcard] image size 1048577 is not a multiple of 512 bytes"));
    // A zero-filled image has no signature, which is worth a warning but does not stop the open.
    EXPECT_TRUE(has(warns, "[sdcard] no MBR boot signature (0x55AA) — image may be unpartitioned or blank"));
}

// Sector 0 with partition entry 0, and a FAT boot sector at its LBA.
Bytes partitioned_image(uint32_t sectors, uint8_t boot, uint8_t type, uint32_t lba, uint32_t count) {
    // Everything not set below stays zero. Partition entry 0 starts at byte 446, with its type 4
    // bytes in, its first sector 8 bytes in and its sector count 12 bytes in.
    Bytes img(size_t{sectors} * 512, 0);
    img[446] = boot;
    img[450] = type;
    for (int i = 0; i < 4; ++i) {
        // Both numbers are little-endian: 8192 = 0x2000 is stored as 00 20 00 00.
        img[454 + i] = static_cast<uint8_t>(lba >> (8 * i));
        img[458 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    img[510] = 0x55;
    img[511] = 0xAA;
    // The boot sector is written only if it lies wholly inside the image; the 64-bit product keeps
    // a large LBA from wrapping past this check. With LBA 0 it shares sector 0 with the partition
    // table, but its fields end at byte 89 and leave the table and the signature alone.
    if (uint64_t{lba} * 512 + 512 <= img.size()) {
        uint8_t* bs = img.data() + size_t{lba} * 512;
        bs[11] = 0x00, bs[12] = 0x02;  // 512 bytes per sector
        bs[13] = 1;                    // sectors per cluster
        bs[14] = 32;                   // reserved
        bs[16] = 2;                    // FATs
        // Only the low 24 bits of the count are stored, enough for the few thousand sectors used
        // here.
        bs[32] = static_cast<uint8_t>(count), bs[33] = static_cast<uint8_t>(count >> 8),
        bs[34] = static_cast<uint8_t>(count >> 16);
        bs[36] = 100;                  // sectors per FAT
        // The field is exactly eight characters padded with spaces, so the terminating zero is not
        // copied.
        std::memcpy(bs + 82, "FAT32   ", 8);
    }
    return img;
}

TEST(SdOpen, PartitionZeroValidity) {
    // A partition at 8192 with 4096 sectors ends exactly at the image's 12,288 sectors; with 4097
    // it would need 12,289.
    constexpr uint32_t sectors = 8192 + 4096;
    struct Case {
        const char* what;
        uint8_t boot, type;
        uint32_t lba, count;
        bool valid;
    };
    const Case cases[] = {
        {"FAT32 LBA partition ending at the last sector", 0x80, 0x0C, 8192, 4096, true},
        {"bad boot indicator", 0x01, 0x0C, 8192, 4096, false},
        {"not FAT", 0x80, 0x83, 8192, 4096, false},
        {"starts at sector 0", 0x00, 0x0C, 0, 4096, false},
        {"one sector too many", 0x00, 0x0C, 8192, 4097, false},
    };
    TempFolder dir("sdmbr");
    for (const auto& c : cases) {
        const Bytes img = partitioned_image(sectors, c.boot, c.type, c.lba, c.count);
        // The same verdict is expected from the check itself, from a card opened from a file and
        // from one made from bytes. A bad partition only clears the flag; the card still opens.
        EXPECT_EQ(partition0_valid(img, sectors), c.valid) << c.what;
        write_file(dir / "card.img", img);
        auto card = open_image(dir / "card.img", true);
        ASSERT_TRUE(card) << c.what;
        EXPECT_EQ(card->valid, c.valid) << c.what;
        auto mem = card_from_bytes(img);
        ASSERT_TRUE(mem);
        EXPECT_EQ(mem->valid, c.valid) << c.what;
    }
}

// 3864 clusters are fewer than the 4085 at which FAT16 begins, so counting gives FAT12 although
// the volume names itself FAT32. The probe must report the conflict as a note and still accept the
// volume.
TEST(SdOpen, ProbeReportsTheVolume) {
    TempFolder dir("sdmbr");
    logging::CaptureSink sink;
    write_file(dir / "card.img", partitioned_image(8192 + 4096, 0x80, 0x0C, 8192, 4096));
    auto card = open_image(dir / "card.img", true);
    ASSERT_TRUE(card);
    const auto lines = sink.messages();
    // 4096 - (2 * 100 + 32) data sectors, one per cluster.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[sdcard] partition 0: type=0x0C @LBA8192, fs=\"FAT32\", 1 sec/clus, 3864 clusters (FAT12 by "
                        "count)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[sdcard] note: volume declares FAT32 but has 3864 clusters (< 65525 FAT32 minimum); a strict "
                        "cluster-count check would read it as FAT12. This is the official borderline image — valid."),
              lines.end());
}

// The lock conflicts even between two opens in the same process, so it belongs to the open file
// and not to the process. That lets one test play both sides.
TEST(SdOpen, AWritableImageIsHeldByOneCardAtATime) {
    TempFolder dir("sdlock");
    const fs::path img = dir / "card.img";
    write_file(img, image_bytes(8));
    {
        // Has to stay alive until the end of this block: destroying it would free the lock the
        // second open must run into.
        auto first = open_image(img, false);
        ASSERT_TRUE(first);
        const auto t0 = std::chrono::steady_clock::now();
        auto second = open_image(img, false);
        const auto waited = std::chrono::steady_clock::now() - t0;
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().to_string(),
                  img.string() + " is in use by another process (locked: operation would block) — close the other "
                                 "Korvale or SD editor first");
        // The lower bound shows that the second open keeps trying for a while before it gives up;
        // the upper one keeps a refused open from hanging.
        EXPECT_GE(waited, std::chrono::milliseconds(280));
        EXPECT_LT(waited, std::chrono::milliseconds(2000));
        EXPECT_TRUE(open_image(img, true));  // read-only opens take no lock
    }
    // A holder that lets go within the retries: the open succeeds at a retry.
    auto holder = platform::File::open(img, platform::File::Mode::Read);
    ASSERT_TRUE(holder);
    // Succeeds only because the first card was destroyed with its block and let go of its lock.
    ASSERT_TRUE(holder->try_lock_exclusive());
    std::thread release([&] {
        // 100 ms is well inside the 280 ms or more for which a blocked open keeps trying, so a
        // later attempt finds the file free.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)holder->unlock();
    });
    auto card = open_image(img, false);
    // Joined before anything else: the thread uses the holder by reference, and destroying a
    // thread that has not been joined ends the program.
    release.join();
    EXPECT_TRUE(card) << card.error().to_string();
}

TEST(SdOpen, CardsOverBytesAndStoreHandOver) {
    // Zero is a multiple of 512, yet an image without sectors is refused with the same message as
    // a partial one.
    for (size_t size : {0, 1000}) {
        auto r = card_from_bytes(Bytes(size, 0));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "SD image must contain whole 512-byte sectors");
    }
    auto mem = card_from_bytes(image_bytes(3));
    ASSERT_TRUE(mem);
    EXPECT_TRUE(mem->read_only);
    EXPECT_FALSE(mem->path);
    EXPECT_EQ(mem->csd, build_csd(3));

    TempFolder dir("sdswap");
    write_file(dir / "card.img", image_bytes(8));
    auto live = open_image(dir / "card.img", false);
    ASSERT_TRUE(live);
    // Stands for a card restored from a saved state: its counter and CSD differ from the live
    // card's, so it shows which fields the handover replaces.
    SdCard restored;
    restored.store = std::make_unique<MemoryImageStore>(Bytes(512, 0));
    restored.sectors_read = 77;
    restored.csd = build_csd(1);
    // Moves the store, the path and the write protection out of the live card, and leaves the
    // restored card's counter and CSD as they were.
    sd_replace_store(restored, *live);
    EXPECT_FALSE(live->store);
    EXPECT_FALSE(live->path);
    EXPECT_EQ(restored.path, dir / "card.img");
    EXPECT_FALSE(restored.read_only);
    EXPECT_EQ(restored.sectors_read, 77u);
    EXPECT_EQ(restored.csd, build_csd(1));
    // The restored card's former store had one sector, so sector 7 can only come from the live
    // card's store.
    EXPECT_EQ(sector_of(restored, 7), sector_bytes(7));
    // Destroying the emptied card must not unlock the file, because the lock went along with the
    // store that the restored card now owns.
    live.value() = SdCard{};
    // The image stayed locked throughout.
    EXPECT_FALSE(open_image(dir / "card.img", false));
}

}  // namespace
}  // namespace korvale::sdcard
