/*
 * Checks that disk image bytes become tracks and sectors and can be written back to the same disk,
 * and that damaged bytes or disks a layout cannot hold are refused with an exact message. The
 * parsing tests lay files out with the builders and compare what parse_disk_image or
 * parse_dsk_track returns with the same patterns. The serializer tests take a DiskImage, parsed or
 * built in memory, through serialize_disk_image and parse its output again. Blocks run by cylinder
 * and then side, so on two sides cylinder 1 side 1 is block 1 * 2 + 1 = 3.
 */
#include "spectrum/disk_image.hpp"

#include <gtest/gtest.h>

#include "spectrum/tests/disk_builder.hpp"

namespace korvale::spectrum {
namespace {

using namespace testing;

// Kind, writable and dirty stay out of the comparison: a disk converted to the other layout comes
// back with another kind but must hold the same sectors.
bool same_tracks(const DiskImage& a, const DiskImage& b) { return a.tracks == b.tracks && a.sides == b.sides; }

TEST(ParseDiskImage, ReadsStandardImages) {
    // Two cylinders, two sides; the second block holds sectors of size codes 0, 6, 7 and 8.
    TrackSpec sizes;
    // The lengths come to 128, 8192, 16384 and 128 bytes. With the 256-byte header that makes
    // 25088, which becomes the track size of the whole file, so the smaller blocks are padded up
    // to it.
    for (uint8_t n : {0, 6, 7, 8}) sizes.push_back({0, 1, static_cast<uint8_t>(0x10 + n), n, 0, 0,
                                                   sector_pattern(0, 1, n, size_t{128} << (n & 7)), {}});
    // The empty third block still takes a full Track-Info block in a standard file, with a sector
    // count of 0.
    const Bytes file = standard_dsk(2, 2, {plain_track(0, 0), sizes, {}, plain_track(1, 1, 3)});
    auto r = parse_disk_image(file);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->kind, DiskKind::Standard);
    EXPECT_TRUE(r->writable);
    EXPECT_FALSE(r->dirty);
    EXPECT_EQ(r->sides, 2);
    ASSERT_EQ(r->tracks.size(), 4u);
    ASSERT_EQ(r->tracks[0].size(), 9u);
    EXPECT_EQ(r->tracks[0][4].r, 5);
    EXPECT_EQ(r->tracks[0][4].data, sector_pattern(0, 0, 5, 512));
    ASSERT_EQ(r->tracks[1].size(), 4u);
    EXPECT_EQ(r->tracks[1][0].data.size(), 128u);
    EXPECT_EQ(r->tracks[1][1].data.size(), 8192u);
    EXPECT_EQ(r->tracks[1][2].data.size(), 16384u);
    EXPECT_EQ(r->tracks[1][3].data.size(), 128u);  // code 8 is 0 in three bits
    EXPECT_TRUE(r->tracks[2].empty());
    ASSERT_NE(r->track(1, 1), nullptr);
    EXPECT_EQ(r->track(1, 1)->size(), 3u);
    EXPECT_EQ(r->track(1, 2), nullptr);
    EXPECT_EQ(r->track(2, 0), nullptr);

    // Sides 0 is one side: 40 blocks are 40 one-sided tracks.
    std::vector<TrackSpec> forty;
    for (unsigned c = 0; c < 40; ++c) forty.push_back(plain_track(c, 0, 1));
    auto one = parse_disk_image(standard_dsk(40, 0, forty));
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(one->sides, 1);
    ASSERT_EQ(one->tracks.size(), 40u);
    EXPECT_EQ(one->track(39, 0)->front().c, 39);
}

TEST(ParseDiskImage, ReadsExtendedImages) {
    TrackSpec odd = {
        {0, 0, 1, 2, 0, 0, Bytes(300, 0xA1), {}},  // stored length, not 128 << N
        {0, 0, 2, 2, 0, 0, {}, {}},                // length 0: no data, consumes nothing
        {0, 0, 1, 2, 0x20, 0x40, Bytes(16, 0xB2), {}},  // a second R 1, with its status bytes
    };
    // Block 1 is unformatted; block 2 follows straight on from block 0.
    const Bytes file = extended_dsk(2, 2, {odd, {}, plain_track(1, 0, 2, 1), plain_track(1, 1, 1)});
    // Block 0 holds 256 + 300 + 0 + 16 = 572 bytes, padded to 768, so its size entry is 3. Block 1
    // has entry 0 and must not move the offset, which puts block 2 at 256 + 768 = 1024.
    auto r = parse_disk_image(file);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->kind, DiskKind::Extended);
    ASSERT_EQ(r->tracks.size(), 4u);
    const DiskTrack& t0 = r->tracks[0];
    ASSERT_EQ(t0.size(), 3u);
    EXPECT_EQ(t0[0].data, Bytes(300, 0xA1));
    EXPECT_TRUE(t0[1].data.empty());
    EXPECT_EQ(t0[2].data, Bytes(16, 0xB2));
    EXPECT_EQ(t0[2].st1, 0x20);
    EXPECT_EQ(t0[2].st2, 0x40);
    EXPECT_TRUE(r->tracks[1].empty());
    ASSERT_EQ(r->tracks[2].size(), 2u);
    EXPECT_EQ(r->tracks[2][1].data, sector_pattern(1, 0, 2, 256));
    EXPECT_EQ(r->tracks[3][0].data, sector_pattern(1, 1, 1, 512));

    // 0 tracks: a disk with no tracks.
    auto empty = parse_disk_image(extended_dsk(0, 1, {}));
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->tracks.empty());

    // 40 tracks of 2 sides are 80 blocks, all in the size table.
    std::vector<TrackSpec> blocks;
    for (unsigned i = 0; i < 80; ++i) blocks.push_back(plain_track(i / 2, i % 2, 1));
    auto full = parse_disk_image(extended_dsk(40, 2, blocks));
    ASSERT_TRUE(full) << full.error().to_string();
    ASSERT_EQ(full->tracks.size(), 80u);
    EXPECT_EQ(full->track(39, 1)->front().data, sector_pattern(39, 1, 1, 512));

    // Blocks from 204 on have no size entry and are unformatted, whatever follows.
    // (A Track-Info text right after the table would read as a size if the table ran on.)
    Bytes many = disk_info(DiskKind::Extended, 103, 2);
    // The table runs from 0x34 to 0xFF, which is 204 entries, while 103 cylinders of 2 sides need
    // 206. The last two blocks have to be recognised as lying past it.
    append_bytes(many, track_block(DiskKind::Extended, plain_track(0, 0, 1)));
    auto big = parse_disk_image(many);
    ASSERT_TRUE(big) << big.error().to_string();
    EXPECT_EQ(big->tracks.size(), 206u);
}

TEST(ParseDiskImage, RefusesBrokenImagesWithTheirMessages) {
    const Bytes good_std = standard_dsk(2, 1, {plain_track(0, 0), plain_track(1, 0)});
    const Bytes good_ext = extended_dsk(2, 1, {plain_track(0, 0), plain_track(1, 0)});
    // Both helpers take the image by value, so each case damages its own copy.
    auto cut = [](Bytes b, size_t n) { b.resize(n); return b; };
    auto set = [](Bytes b, size_t at, uint8_t v) { b[at] = v; return b; };
    // In the standard cases a cut at 1000 data bytes leaves sector 0 whole but ends inside sector
    // 1, which needs bytes 512 to 1023. Setting N of the ninth entry to 3 makes that sector 1024
    // bytes long, and 8 * 512 + 1024 = 5120 exceeds the 4608 data bytes of the block.
    const size_t block = 256 + 9 * 512;  // one standard block of the +3 format
    // Entries of 8 bytes start at 0x18, so 29 of them end at 24 + 232 = 256 and fill the header
    // exactly; a thirtieth would run into the sector data.
    TrackSpec thirty = plain_track(0, 0, 29, 0);
    Bytes thirty_std = standard_dsk(1, 1, {thirty});
    thirty_std[256 + 0x15] = 30;
    // The stored length 0x1100 claims 4352 bytes, but the block has room for 512.
    TrackSpec long_sector = {{0, 0, 1, 2, 0, 0, Bytes(512, 1), uint16_t{0x1100}}};

    struct Case { const char* what; Bytes bytes; const char* message; };
    // In the extended cases, size entry 0x40 claims 16384 bytes for block 0 in a file of 9984. Its
    // sectors are still present, so the error falls on block 1, whose start lies past the end.
    // Size entry 2 leaves 512 - 256 = 256 data bytes, too few for sector 0.
    const Case cases[] = {
        {"seven bytes", Bytes(good_std.begin(), good_std.begin() + 7),
         "unrecognised disk image format (expected MV - CPC or EXTENDED magic)"},
        {"another magic", set(good_std, 0, 'N'), "unrecognised disk image format (expected MV - CPC or EXTENDED magic)"},
        {"standard of 255 bytes", cut(good_std, 255), "DSK image too small"},
        {"extended of 255 bytes", cut(good_ext, 255), "EDSK image too small"},
        {"track size 0", set(set(good_std, 0x32, 0), 0x33, 0), "DSK track size is 0"},
        {"standard, second Track-Info cut", cut(good_std, 256 + block + 100),
         "DSK track block 1: track block extends past end of file"},
        {"standard, sector data cut", cut(good_std, 256 + block + 256 + 1000),
         "DSK track block 1: sector data for track sector 1 extends past the track"},
        {"standard, sector larger than the track size", set(good_std, 256 + 0x18 + 8 * 8 + 3, 3),
         "DSK track block 0: sector data for track sector 8 extends past the track"},
        {"extended, second Track-Info cut", cut(good_ext, good_ext.size() - 9 * 512 - 1),
         "EDSK track block 1: track block extends past end of file"},
        {"extended, data cut", cut(good_ext, good_ext.size() - 1),
         "EDSK track block 1: sector data for track sector 8 extends past the track"},
        {"extended, stored length past its block", extended_dsk(1, 1, {long_sector}),
         "EDSK track block 0: sector data for track sector 0 extends past the track"},
        {"extended, first block larger than the file", set(good_ext, 0x34, 0x40),
         "EDSK track block 1: track block extends past end of file"},
        {"extended, first block smaller than its data", set(good_ext, 0x34, 2),
         "EDSK track block 0: sector data for track sector 0 extends past the track"},
        {"30 sectors announced", thirty_std, "DSK track block 0: sector info entry 29 extends past the track header"},
    };
    for (const auto& c : cases) {
        auto r = parse_disk_image(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
    }
    // 29 entries do fit.
    thirty_std[256 + 0x15] = 29;
    EXPECT_TRUE(parse_disk_image(thirty_std)) << "29 sectors";
}

TEST(ParseDskTrack, BoundsTheDataByTheBlockAndTheFile) {
    Bytes image = track_block(DiskKind::Extended, {{0, 0, 1, 2, 0, 0, Bytes(512, 7), {}}});
    // The block size bounds the data, not only the file.
    EXPECT_TRUE(parse_dsk_track(image, 0, DiskKind::Extended, 768));
    // The image still has its 768 bytes here; the block size alone is one byte short.
    EXPECT_EQ(parse_dsk_track(image, 0, DiskKind::Extended, 767).error().to_string(),
              "sector data for track sector 0 extends past the track");
    EXPECT_EQ(parse_dsk_track(image, 0, DiskKind::Extended, 100000).value()[0].data.size(), 512u);
    // Offset 600 leaves 168 of 768 bytes, less than a header. Offset 5000 below is past the end
    // altogether, where subtracting it from the unsigned image size would wrap to a huge
    // remainder.
    EXPECT_EQ(parse_dsk_track(image, 600, DiskKind::Extended, 256).error().to_string(),
              "track block extends past end of file");
    EXPECT_EQ(parse_dsk_track(image, 5000, DiskKind::Extended, 256).error().to_string(),
              "track block extends past end of file");
}

TEST(SerializeDiskImage, WritesBothLayoutsBackToTheSameDisk) {
    TrackSpec odd = {{0, 0, 1, 2, 0x20, 0x40, Bytes(300, 0xA1), {}}, {0, 0, 2, 2, 0, 0, {}, {}}};
    const Bytes ext = extended_dsk(3, 2, {odd, {}, plain_track(1, 0, 2, 1), plain_track(1, 1), {}, plain_track(2, 1)});
    const Bytes std_ = standard_dsk(2, 2, {plain_track(0, 0), {}, plain_track(1, 0, 4, 3), plain_track(1, 1)});
    // Four conversions are tried. The one from the extended file to the standard layout must fail,
    // because a standard image has no stored lengths and 300 bytes cannot be expressed by size
    // code 2.
    for (const Bytes* file : {&ext, &std_}) {
        const DiskImage disk = parse_disk_image(*file).value();
        for (DiskKind kind : {DiskKind::Standard, DiskKind::Extended}) {
            auto bytes = serialize_disk_image(disk, kind);
            if (file == &ext && kind == DiskKind::Standard) {
                ASSERT_FALSE(bytes);
                EXPECT_EQ(bytes.error().to_string(),
                          "track 0 sector 0: 300 data bytes do not match size code 2 of a standard image");
                continue;
            }
            ASSERT_TRUE(bytes) << bytes.error().to_string();
            auto back = parse_disk_image(*bytes);
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(back->kind, kind);
            EXPECT_TRUE(same_tracks(*back, disk));
        }
    }
    // A trailing cylinder without its second side is written as an unformatted track.
    DiskImage ragged = plus3_disk(1, 2);
    // Three tracks on two sides round up to two cylinders, so four tracks come back.
    ragged.tracks.push_back(plus3_disk(1, 1).tracks[0]);
    auto ragged_back = parse_disk_image(serialize_disk_image(ragged, DiskKind::Extended).value()).value();
    ASSERT_EQ(ragged_back.tracks.size(), 4u);
    EXPECT_EQ(ragged_back.tracks[2], ragged.tracks[2]);
    EXPECT_TRUE(ragged_back.tracks[3].empty());
}

TEST(SerializeDiskImage, RefusesDisksTheLayoutCannotHold) {
    DiskImage crowded = plus3_disk(1, 1);
    crowded.tracks[0].resize(30, crowded.tracks[0][0]);
    DiskImage far = plus3_disk(1, 1);
    far.tracks.resize(205);
    far.tracks[204] = far.tracks[0];
    DiskImage huge = plus3_disk(1, 1);
    // The block needs 256 + 5 * 16384 = 82176 bytes. An extended size entry reaches 255 * 256 =
    // 65280 and the 16-bit standard track size 65535, so both layouts refuse it.
    huge.tracks[0].assign(5, DiskSector{0, 0, 1, 7, 0, 0, Bytes(16384, 0)});
    DiskImage wide;
    wide.tracks.resize(256);
    DiskImage sided;  // 255 cylinders of 255 sides, each block as large as the one big track
    sided.sides = 255;
    // In the standard layout the 65025 blocks each take 256 + 3 * 16384 = 49408 bytes, and with
    // the 256-byte disk header the file would be 3212755456 bytes.
    sided.tracks.resize(255 * 255);
    sided.tracks[0].assign(3, DiskSector{0, 0, 1, 7, 0, 0, Bytes(16384, 0)});

    // The disk is held by reference, so the images above must outlive the table.
    struct Case { const char* what; const DiskImage& disk; DiskKind kind; const char* message; };
    const Case cases[] = {
        {"30 sectors", crowded, DiskKind::Extended, "track 0 has 30 sectors, more than a track block lists (29)"},
        {"track 204 formatted", far, DiskKind::Extended, "track 204 has sectors, but an extended image lists only 204 tracks"},
        {"track too large (extended)", huge, DiskKind::Extended,
         "track 0 needs 82176 bytes, more than an extended image's track holds"},
        {"track too large (standard)", huge, DiskKind::Standard,
         "track 0 needs 82176 bytes, more than a standard image's track holds"},
        {"256 cylinders", wide, DiskKind::Standard, "disk has 256 cylinders, more than a disk image holds (255)"},
        {"a standard file of 3 GB", sided, DiskKind::Standard,
         "disk image would be 3212755456 bytes, more than the 67108864 bytes an image may have"},
    };
    for (const auto& c : cases) {
        auto r = serialize_disk_image(c.disk, c.kind);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
    }
    // A standard image holds 204 tracks and more; an extended one leaves unformatted tracks out.
    EXPECT_TRUE(serialize_disk_image(far, DiskKind::Standard)) << "standard, 205 tracks";
    // Just the one formatted track costs space: disk header, track header and three sectors. The
    // tracks from 204 on are empty, so the table limit does not refuse them.
    EXPECT_EQ(serialize_disk_image(sided, DiskKind::Extended).value().size(), 256u + 256 + 3 * 16384);
}

}  // namespace
}  // namespace korvale::spectrum
