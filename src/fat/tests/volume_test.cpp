/*
 * Checks the FAT code against independent tools in both directions: what mtools writes must read
 * back through Volume, and what Volume or format writes must satisfy fsck.fat and mtools. Those
 * tests work on a disk image but give Volume a copy of its partition in memory, so bytes have to
 * be carried over before the other side sees a change. The remaining tests need no tools and check
 * cluster sizes, the in-use mark, refusals and short names directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "fat/format.hpp"
#include "fat/tests/fat_tools.hpp"
#include "fat/volume.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::fat {
namespace {

using namespace fattest;
using test_support::TempFolder;

// One volume to run a tool test on. The size is used both to make the image and to cut the
// partition out of it, so the two agree.
struct Kind {
    FatType type;
    int bits;
    uint64_t kib;
    const char* mkfs_args;
};
// Small volumes of each type; FAT32 needs 65,525 clusters, so 512-byte ones.
const Kind kKinds[] = {
    {FatType::Fat12, 12, 4096, ""},
    {FatType::Fat16, 16, 16384, ""},
    {FatType::Fat32, 32, 34816, "-s 1"},
};

// The stream holds a copy: later changes to the image do not show in it, and writes to it reach
// the image only through write_range.
MemoryStream partition_of(const fs::path& image, uint64_t kib) {
    return MemoryStream(read_range(image, kPartitionStart, kib * 1024));
}

// This has to be a macro, because GTEST_SKIP returns from the function it stands in; inside a
// helper the test itself would carry on.
#define SKIP_WITHOUT_TOOLS()                                 \
    do {                                                     \
        if (auto why = missing_tools()) GTEST_SKIP() << *why; \
    } while (0)

// Fills an image with mtools alone, then compares contents, root listing and cluster counts as
// Volume sees them. The names cover long and short forms, nesting and an empty file.
TEST(FatVolume, ReadsWhatTheToolsWrote) {
    SKIP_WITHOUT_TOOLS();
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(fat_type_name(k.type));
        TempFolder tmp("fat");
        const fs::path img = tmp / "card.img";
        make_image(img, k.kib, k.bits, k.mkfs_args);
        std::map<std::string, Bytes> files = {
            {"A rather long file name.data", pattern(5000, 1)},
            {"Folder One/Deeper/Deepest/notes.txt", pattern(100, 2)},
            {"empty.bin", {}},
            {"UPPER.TXT", pattern(10, 3)},
            {"Folder One/second.bin", pattern(12000, 4)},
        };
        // Parents are listed before their children, since each folder needs its parent to exist.
        ASSERT_EQ(mtools("mmd", img, "'::/Folder One' '::/Folder One/Deeper' '::/Folder One/Deeper/Deepest'").status, 0);
        for (const auto& [name, bytes] : files) {
            write_host(tmp / "host" / name, bytes);
            ASSERT_EQ(mtools("mcopy", img, quote(tmp / "host" / name) + " " + quote("::/" + name)).status, 0) << name;
        }
        // A file laid over the gap that a deleted one left, and on past the file after it.
        write_host(tmp / "gap.bin", pattern(12288, 5));
        write_host(tmp / "after.bin", pattern(4096, 6));
        ASSERT_EQ(mtools("mcopy", img, quote(tmp / "gap.bin") + " " + quote(tmp / "after.bin") + " ::/").status, 0);
        // Deleting the first of the two files frees 12288 bytes in front of after.bin. The 40000
        // bytes written next cannot fit there in one piece.
        ASSERT_EQ(mtools("mdel", img, "::/gap.bin").status, 0);
        files["after.bin"] = pattern(4096, 6);
        files["fragmented.bin"] = pattern(40000, 7);
        write_host(tmp / "fragmented.bin", files["fragmented.bin"]);
        ASSERT_EQ(mtools("mcopy", img, quote(tmp / "fragmented.bin") + " ::/").status, 0);

        // The copy is taken after the last mtools command, so it holds the final state.
        MemoryStream s = partition_of(img, k.kib);
        auto vol = Volume::mount(s, Access::ReadOnly);
        ASSERT_TRUE(vol) << vol.error().to_string();
        EXPECT_EQ(vol->type(), k.type);
        for (const auto& [name, bytes] : files) {
            auto got = vol->read_file("/" + name);
            ASSERT_TRUE(got) << name << ": " << got.error().to_string();
            EXPECT_EQ(*got, bytes) << name;
        }
        auto root_dir = vol->open_dir("");
        ASSERT_TRUE(root_dir);
        auto root = vol->read_dir(*root_dir);
        ASSERT_TRUE(root);
        // Comparing the whole set also catches an extra name, such as the deleted gap.bin or an
        // entry that belongs to a subfolder.
        std::set<std::string> names;
        for (const auto& e : *root) names.insert(e.name);
        EXPECT_EQ(names, (std::set<std::string>{"A rather long file name.data", "Folder One", "empty.bin", "UPPER.TXT",
                                                "after.bin", "fragmented.bin"}));
        // fsck.fat counts the clusters on its own, which checks both the layout arithmetic and the
        // reading of the FAT.
        const Fsck f = fsck_partition(img);
        EXPECT_EQ(vol->cluster_count(), f.total);
        EXPECT_EQ(vol->free_clusters().value(), f.free()) << f.output;
    }
}

// The reverse direction: Volume creates, replaces, grows and shrinks files, and the tools then
// read and check the result.
TEST(FatVolume, WritesThatTheToolsAccept) {
    SKIP_WITHOUT_TOOLS();
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(fat_type_name(k.type));
        TempFolder tmp("fat");
        const fs::path img = tmp / "card.img";
        make_image(img, k.kib, k.bits, k.mkfs_args);
        // Written by mtools at 9000 bytes, so that the later write of 100 bytes has a longer chain
        // to cut.
        write_host(tmp / "old.txt", pattern(9000, 9));
        ASSERT_EQ(mtools("mcopy", img, quote(tmp / "old.txt") + " ::/").status, 0);

        std::map<std::string, Bytes> files = {
            {"New Folder/inner/Long name file.txt", pattern(3000, 1)},
            {"README.TXT", pattern(20, 2)},
            {"lower.txt", pattern(700, 3)},
            {"Long File Name 1.txt", pattern(1, 4)},
            {"Long File Name 2.txt", pattern(513, 5)},
            {"old.txt", pattern(100, 6)},  // replaces a longer file
            {"big.bin", pattern(100000, 7)},
            {"Ünïcödé naïve.txt", pattern(33, 8)},
        };
        // Enough long names to grow a directory past its first cluster.
        for (int i = 0; i < 40; ++i) files[fmt::format("New Folder/entry number {}.dat", i)] = pattern(i * 50, uint8_t(i));
        MemoryStream s = partition_of(img, k.kib);
        {
            // The inner scope ends this writable mount before the stream's bytes are copied out
            // and mounted again.
            auto vol = Volume::mount(s, Access::ReadWrite);
            ASSERT_TRUE(vol) << vol.error().to_string();
            // The paths vary on purpose: with and without a leading slash, and with a trailing
            // one.
            ASSERT_TRUE(vol->create_dir("/New Folder"));
            ASSERT_TRUE(vol->create_dir("New Folder/inner"));
            ASSERT_TRUE(vol->create_dir("/New Folder/")) << "an existing folder opens";
            ASSERT_TRUE(vol->create_dir("/Empty Folder"));
            // Each "entry number" name has 18 or 19 units and so takes two long entries and a
            // short one. Forty of them need 40 * 3 * 32 = 3840 bytes of directory.
            for (const auto& [name, bytes] : files) {
                auto f = vol->open_file(name, true);
                ASSERT_TRUE(f) << name << ": " << f.error().to_string();
                // Emptying the file first matters for old.txt, whose earlier bytes beyond the
                // first 100 would otherwise remain.
                ASSERT_TRUE(f->truncate(0));
                auto w = f->write(bytes);
                ASSERT_TRUE(w) << name << ": " << w.error().to_string();
                ASSERT_TRUE(f->close());
            }
            // Shortens a file that already has its clusters. The expected bytes are cut to match,
            // and fsck.fat later checks the chain that is left.
            auto shrunk = vol->open_file("big.bin", false);
            ASSERT_TRUE(shrunk);
            ASSERT_TRUE(shrunk->truncate(4000));
            ASSERT_TRUE(shrunk->close());
            files["big.bin"].resize(4000);
            ASSERT_TRUE(vol->unmount());
        }
        // The tools see only the image, so the changed partition has to go back before any of them
        // runs.
        write_range(img, kPartitionStart, s.bytes());
        for (const auto& [name, bytes] : files) {
            const ToolRun r = mtools("mcopy", img, quote("::/" + name) + " -");
            ASSERT_EQ(r.status, 0) << name << ": " << r.output;
            EXPECT_EQ(Bytes(r.output.begin(), r.output.end()), bytes) << name;
        }
        const ToolRun listing = mtools("mdir", img, "::/");
        // Both names shorten to the same six characters, so the second must move on to ~2. The
        // map's order creates number 1 first.
        EXPECT_NE(listing.output.find("LONGFI~1 TXT"), std::string::npos) << listing.output;
        EXPECT_NE(listing.output.find("LONGFI~2 TXT"), std::string::npos) << listing.output;
        EXPECT_NE(listing.output.find("Empty Folder"), std::string::npos) << listing.output;
        EXPECT_EQ(mtools("mtype", img, "::/README.TXT").output,
                  std::string(files["README.TXT"].begin(), files["README.TXT"].end()));

        // A zero status means that fsck.fat found nothing to correct.
        const Fsck f = fsck_partition(img);
        EXPECT_EQ(f.status, 0) << f.output;
        auto vol = Volume::mount(s, Access::ReadOnly);
        ASSERT_TRUE(vol);
        EXPECT_EQ(vol->free_clusters().value(), f.free()) << f.output;
    }
}

// Checks format twice over: fsck.fat must accept the empty volume, and again after mtools has
// added a folder and a file to it.
TEST(FatVolume, FormatsVolumesTheToolsAccept) {
    SKIP_WITHOUT_TOOLS();
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(fat_type_name(k.type));
        TempFolder tmp("fat");
        const fs::path img = tmp / "card.img";
        // Zero FAT bits leave the partition without a file system, so the one tested comes from
        // format alone.
        make_image(img, k.kib, 0);
        // The nonzero fill stands for old data: a FAT or root sector that format failed to clear
        // would show up as garbage.
        MemoryStream s(Bytes(k.kib * 1024, 0xE7));
        // The partition starts at 1 MiB, which is 2048 sectors of 512 bytes.
        auto made = format(s, k.kib * 1024, {.type = k.type, .hidden_sectors = 2048});
        ASSERT_TRUE(made) << made.error().to_string();
        write_range(img, kPartitionStart, s.bytes());
        Fsck f = fsck_partition(img);
        EXPECT_EQ(f.status, 0) << f.output;
        write_host(tmp / "In Long Name.bin", pattern(7777, 3));
        ASSERT_EQ(mtools("mmd", img, "::/sub").status, 0);
        const ToolRun copied = mtools("mcopy", img, quote(tmp / "In Long Name.bin") + " ::/sub/");
        ASSERT_EQ(copied.status, 0) << copied.output;
        f = fsck_partition(img);
        EXPECT_EQ(f.status, 0) << f.output;

        // Read afresh from the image, because mtools has changed it since the stream was written
        // out.
        MemoryStream back = partition_of(img, k.kib);
        auto vol = Volume::mount(back, Access::ReadOnly);
        ASSERT_TRUE(vol) << vol.error().to_string();
        EXPECT_EQ(vol->type(), k.type);
        EXPECT_EQ(vol->read_file("sub/In Long Name.bin").value(), pattern(7777, 3));
        EXPECT_EQ(vol->free_clusters().value(), f.free());
    }
}

// Keeps what is written in sectors, so a large volume costs only its metadata.
class SparseStream final : public Stream {
public:
    // Reads give zeros whatever was written, so this stream suits only code that does not read its
    // own output back.
    Result<size_t> read(std::span<uint8_t> b) override {
        std::fill(b.begin(), b.end(), 0);
        pos_ += b.size();
        return b.size();
    }
    Result<size_t> write(std::span<const uint8_t> b) override {
        // Keeps just the part of a write that falls in the first 512 bytes, which is all the test
        // looks at. Resizing leaves bytes from earlier writes in place.
        if (pos_ < 512) first_.resize(512), std::copy_n(b.begin(), std::min<size_t>(b.size(), 512 - pos_), first_.begin() + pos_);
        pos_ += b.size();
        return b.size();
    }
    Result<uint64_t> seek(int64_t p) override {
        if (p < 0) return Error("seek before start");
        return pos_ = static_cast<uint64_t>(p);
    }
    Bytes first_;

private:
    uint64_t pos_ = 0;
};

// Formats sizes up to 9000 MiB through a stream that stores one sector, then reads the chosen
// cluster size from byte 13 of the boot sector.
TEST(FatFormat, PicksTheClusterSizeBySize) {
    constexpr uint64_t MiB = 1024 * 1024;
    struct Case {
        uint64_t bytes;
        std::optional<FatType> type;
        uint8_t sectors_per_cluster;  // 0: refused
        const char* error;
    };
    // The sizes sit around the limits: 259 MiB is just below 260 MiB, and 8192 MiB is exactly 8
    // GiB, which still takes 8 sectors. The refused ones are too small even for 1-sector clusters:
    // 20 MiB has only 40960 sectors where FAT32 needs 65525 clusters.
    const Case cases[] = {
        {40 * MiB, FatType::Fat32, 1, ""},
        {259 * MiB, FatType::Fat32, 1, ""},
        {300 * MiB, FatType::Fat32, 8, ""},
        {8192 * MiB, FatType::Fat32, 8, ""},
        {9000 * MiB, FatType::Fat32, 16, ""},
        {4 * MiB, std::nullopt, 2, ""},       // FAT12: 1-sector clusters would be too many
        {100 * MiB, std::nullopt, 4, ""},     // FAT16
        {20 * MiB, FatType::Fat32, 0, "20971520 bytes give 40288 clusters; FAT32 needs 65525 to 268435445"},
        {1 * MiB, FatType::Fat16, 0, "1048576 bytes give 1999 clusters; FAT16 needs 4085 to 65524"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        SparseStream s;
        auto r = format(s, c.bytes, {.type = c.type});
        if (c.sectors_per_cluster == 0) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().to_string();
        // Makes sure that a boot sector was written before it is indexed.
        ASSERT_EQ(s.first_.size(), 512u);
        EXPECT_EQ(s.first_[13], c.sectors_per_cluster);
    }
}

// Follows the clean mark through a volume's life: set by format, untouched by a read-only mount,
// cleared by a writable one and set again by unmount.
TEST(FatVolume, MarksItselfInUseWhileMountedForWriting) {
    MemoryStream s(Bytes(34 * 1024 * 1024, 0));
    ASSERT_TRUE(format(s, s.bytes().size(), {.type = FatType::Fat32}));
    const uint32_t fat1 = 32 * 512 + 4;  // FAT entry 1 of the first FAT
    // Bit 27 of FAT32's entry 1 is set while the volume is clean. The lambda looks at the stream's
    // current bytes on each call, so it sees what a mount has just written.
    auto clean = [&] { return (le32(s.bytes(), fat1) & 0x08000000) != 0; };
    EXPECT_TRUE(clean());
    {
        auto ro = Volume::mount(s, Access::ReadOnly);
        ASSERT_TRUE(ro);
        EXPECT_TRUE(clean());
        auto f = ro->open_file("x.txt", true);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().to_string(), "the volume is mounted read-only");
    }
    auto vol = Volume::mount(s, Access::ReadWrite);
    ASSERT_TRUE(vol);
    EXPECT_FALSE(clean());
    auto f = vol->open_file("x.txt", true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(pattern(2000, 1)));
    ASSERT_TRUE(f->close());
    // Taken before unmount, to compare with the count found on disk afterwards.
    const uint32_t free_now = vol->free_clusters().value();
    ASSERT_TRUE(vol->unmount());
    EXPECT_TRUE(clean());
    EXPECT_EQ(le32(s.bytes(), 512 + 488), free_now) << "FSInfo holds the free count";
}

// Damages one field at a time in a volume that is otherwise good, so each case reaches the check
// it is meant for. The exact messages show which check refused it.
TEST(FatVolume, RefusesWhatIsNotAVolume) {
    auto boot = [](auto patch) {
        // A failure in here is reported with EXPECT because ASSERT returns without a value, which
        // a lambda returning bytes cannot do.
        MemoryStream s(Bytes(1024 * 1024, 0));
        EXPECT_TRUE(format(s, s.bytes().size(), {.type = FatType::Fat12}));
        Bytes b = s.bytes();
        patch(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    // The short case fails while reading, before any field is parsed. With the FAT cut to one
    // sector, 35 of the 2048 sectors come before the data, which leaves 2013 clusters, while 512 *
    // 8 / 12 gives 341 entries. With the total cut to 10 sectors, the 45 needed ahead of the data
    // no longer fit.
    const Case cases[] = {
        {"short", Bytes(100, 0), "reading the boot sector: failed to fill whole buffer"},
        {"zeros", Bytes(4096, 0), "not a FAT volume: 0 bytes per sector"},
        {"odd cluster size", boot([](Bytes& b) { b[13] = 3; }), "not a FAT volume: 3 sectors per cluster"},
        {"no FAT", boot([](Bytes& b) { b[16] = 0; }), "not a FAT volume: no FAT"},
        {"FAT too small", boot([](Bytes& b) { b[22] = 1; b[23] = 0; }),
         "not a FAT volume: its FAT holds 341 entries for 2013 clusters"},
        {"metadata fills it", boot([](Bytes& b) { b[19] = 10; b[20] = 0; }),
         "not a FAT volume: its FATs and root directory need 45 of its 10 sectors"},
    };
    for (const auto& c : cases) {
        MemoryStream s(c.bytes);
        auto v = Volume::mount(s, Access::ReadOnly);
        ASSERT_FALSE(v) << c.what;
        EXPECT_EQ(v.error().to_string(), c.error) << c.what;
    }
}

TEST(FatNames, MakesShortNames) {
    auto text = [](const ShortName& s) { return std::string(s.begin(), s.end()); };
    struct Case {
        const char* name;
        const char* short_name;
        bool long_name;
    };
    // Expected names are the raw 11 bytes, padding included and without a dot. In "a.b.c" only the
    // last dot splits, and the other is dropped, giving AB and C. In the last case 'ï' and '+'
    // each become one '_', the base is cut to six characters for the tail, and "jpeg" to three.
    const Case cases[] = {
        {"README.TXT", "README  TXT", false},
        {"lower.txt", "LOWER   TXT", true},  // only the case is lost: no tail
        {"Long File Name.txt", "LONGFI~1TXT", true},
        {"taken.txt", "TAKEN~1 TXT", true},  // TAKEN.TXT is in use
        {".hidden", "HIDDEN~1   ", true},
        {"a.b.c", "AB~1    C  ", true},
        {"naïve+café.jpeg", "NA_VE_~1JPE", true},
    };
    ShortName used;
    std::copy_n("TAKEN   TXT", 11, used.begin());
    for (const auto& c : cases) {
        // Only TAKEN.TXT counts as used, so the first numbered candidate is always free.
        auto n = make_new_name(c.name, [&](const ShortName& s) { return s == used; });
        ASSERT_TRUE(n) << c.name;
        EXPECT_EQ(text(n->short_name), c.short_name) << c.name;
        EXPECT_EQ(n->long_name.has_value(), c.long_name) << c.name;
    }
    // Nothing is taken here, so the refusals come from the names themselves: a forbidden
    // character, an empty name, a dot name and a control character.
    for (const char* bad : {"a:b", "", "..", "tab\there"}) EXPECT_FALSE(make_new_name(bad, [](auto&) { return false; }));
    // The two lengths straddle the limit: 256 units fail and 255 pass.
    EXPECT_FALSE(make_new_name(std::string(256, 'x'), [](auto&) { return false; }));
    EXPECT_TRUE(make_new_name(std::string(255, 'x'), [](auto&) { return false; }));
}

}  // namespace
}  // namespace korvale::fat
