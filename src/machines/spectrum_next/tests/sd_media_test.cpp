/*
 * Tests what ejecting, reformatting and placing files do to a bare machine's SD slots, its log and
 * the host image file. Each test attaches images from its own temporary folder, calls the machine,
 * then compares the returned text or error with what the slot, the log or the image bytes show.
 * The host file is read directly through the hash and byte helpers, while placed files sit above
 * the image and are read back through CardView, which needs the live machine. A blank image has no
 * partition, so a card is reformatted before anything is placed on it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/log.hpp"
#include "fat/volume.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "sdcard/mbr.hpp"
#include "sdcard/streams.hpp"
#include "test_support/shell.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using test_support::TempFolder;

// Only the output is kept, not whether the command succeeded, so callers judge by the text: empty
// for truncate and zstd -q, a known phrase for the mtools programs.
std::string run(const std::string& command) { return test_support::run_shell(command).output; }

// The shell's command -v prints the path of a program it finds, so a slash in the output means the
// tool is there.
bool have_tool(const char* name) { return run(fmt::format("command -v {}", name)).find('/') != std::string::npos; }

// A sparse image of that size, made as a user would make one.
std::filesystem::path sparse_image(const TempFolder& tmp, const std::string& name, const std::string& size) {
    const auto p = tmp / name;
    // truncate sets the length without writing data, so even the 2G image takes almost no disk
    // space. It prints nothing on success, so any output fails the test.
    EXPECT_EQ(run(fmt::format("truncate -s {} '{}'", size, p.string())), "");
    return p;
}

// Takes in the whole file, holes included, so a changed byte anywhere in the image shows as a
// different hash.
std::string file_hash(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return base::blake3_hex(bytes);
}

uint32_t le32_at(const std::filesystem::path& p, std::streamoff at) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(at);
    // Zeroed first, so bytes past the end of a short file count as 0.
    uint8_t b[4]{};
    in.read(reinterpret_cast<char*>(b), 4);
    // Joined by hand from the lowest byte up, so the host's own byte order does not matter: 00 08
    // 00 00 gives 0x0800, which is 2048.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The cast keeps the lowest byte, which is the one at the offset itself: for 510, bytes 510 to 513
// are read and 510 is returned.
uint8_t byte_at(const std::filesystem::path& p, std::streamoff at) { return uint8_t(le32_at(p, at)); }

// The file or folder at the card path as the card in slot 0 holds it now (overlay
// first), read through the card's own FAT code.
struct CardView {
    // Refers to the card inside the machine, so a view must not be used after the machine is reset
    // or the card is ejected.
    sdcard::SdCard& card;
    sdcard::PartitionEntry part;
    explicit CardView(SpectrumNext& m) : card(*m.spi.slot(0)) {
        // The result is dereferenced at once, so the card must already have a partition when the
        // view is made.
        part = *sdcard::partition_entry0(sdcard::card_sector(card, 0));
    }
    Result<std::vector<uint8_t>> read(std::string_view path) {
        // The partition entry counts 512-byte sectors and the stream takes bytes: a start at
        // sector 2048 becomes byte 1,048,576. The stream is declared before the volume that reads
        // through it, so it is destroyed after it.
        sdcard::PartitionStream stream(card, part.lba * 512, part.count * 512);
        fat::Volume volume = TRY(fat::Volume::mount(stream, fat::Access::ReadOnly));
        fat::File f = TRY(volume.open_file(path, false));
        std::vector<uint8_t> bytes(f.size());
        size_t got = TRY(f.read(bytes));
        // Cut to the count really read, so a short read gives a shorter result and not trailing
        // zeros.
        bytes.resize(got);
        return bytes;
    }
    Result<std::vector<std::string>> list(std::string_view path) {
        sdcard::PartitionStream stream(card, part.lba * 512, part.count * 512);
        fat::Volume volume = TRY(fat::Volume::mount(stream, fat::Access::ReadOnly));
        std::vector<std::string> names;
        for (const fat::Entry& e : TRY(volume.read_dir(TRY(volume.open_dir(path))))) names.push_back(e.name);
        return names;
    }
};

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(NextSdMediaEject, SlotsAndTheirLogLines) {
    TempFolder tmp;
    auto m = bare();
    ASSERT_TRUE(m->attach_sd(1, tmp.sized_file("c.img", 512 * 64), false));
    // Created after the attach, so the lines logged by attaching are not among those compared
    // below.
    logging::CaptureSink log;
    // Slot 2 is out of range and is ignored without a log line, whereas ejecting slot 1 a second
    // time, when it is already empty, logs the same line again.
    m->eject_sd(2);
    EXPECT_TRUE(log.messages().empty());
    m->eject_sd(1);
    m->eject_sd(1);
    EXPECT_FALSE(m->sd_card_info().second);
    EXPECT_EQ(log.messages(logging::Level::Info),
              (std::vector<std::string>{"ejected SD slot 1", "ejected SD slot 1"}));
}

TEST(NextSdMediaReformat, SparseImagesGetAnMbrAndAnEmptyFat32Volume) {
    TempFolder tmp;
    // Expected partition lengths in sectors, the image less the 2048 sectors before the partition:
    // 64M is 131072 sectors, leaving 129024, and 2G is 4194304, leaving 4192256.
    for (const auto& [size, sectors] : {std::pair<std::string, uint32_t>{"64M", 131072 - 2048},
                                        std::pair<std::string, uint32_t>{"2G", 4'192'256}}) {
        SCOPED_TRACE(size);
        const auto img = sparse_image(tmp, "card-" + size + ".img", size);
        auto m = bare();
        ASSERT_TRUE(m->attach_sd(0, img, false));
        logging::CaptureSink log;
        const Status r = m->reformat_sd(0);
        ASSERT_TRUE(r) << r.error().to_string();
        std::vector<std::string> info_lines = log.messages(logging::Level::Info);
        ASSERT_GE(info_lines.size(), 4u);
        // The order shows the sequence: the card leaves the slot, the image is rewritten, and only
        // then is it attached again. Lines between the third and the last are left open.
        EXPECT_EQ(std::vector<std::string>(info_lines.begin(), info_lines.begin() + 3),
                  (std::vector<std::string>{"ejected SD slot 0", "[sdcard] reformatted image " + img.string(),
                                            "reformatted SD slot 0 (" + img.string() + ")"}));
        EXPECT_EQ(info_lines.back(), "attached SD slot 0 (read-write): " + img.string());
        const auto info = m->sd_card_info().first;
        ASSERT_TRUE(info) << "the slot holds the card again";
        EXPECT_TRUE(info->valid);
        EXPECT_FALSE(info->read_only);
        // The machine goes away before the host file is read, so the checks below see what is left
        // on disk without it.
        m.reset();

        // The first partition entry starts at byte 446: status, then the type at 450 (0x0C is
        // FAT32 with LBA), the start sector at 454 and the length at 458. The second entry begins
        // at 462 and must be empty.
        EXPECT_EQ(byte_at(img, 446), 0x00);
        EXPECT_EQ(byte_at(img, 450), 0x0C);
        EXPECT_EQ(le32_at(img, 454), 2048u);
        EXPECT_EQ(le32_at(img, 458), sectors);
        EXPECT_EQ(le32_at(img, 462), 0u);
        EXPECT_EQ(byte_at(img, 510), 0x55);
        EXPECT_EQ(byte_at(img, 511), 0xAA);
        // Sector 2048 times 512 is 1 << 20, so this is the signature of the partition's own first
        // sector.
        EXPECT_EQ(byte_at(img, (1 << 20) + 510), 0x55) << "a boot sector at 1 MiB";

        // Goes on to the next size instead of skipping here, since a skip would return from the
        // test before the 2G image was checked.
        if (!have_tool("minfo") || !have_tool("mdir")) continue;  // the bytes above are checked anyway
        // The @@1M suffix tells mtools to look for the volume 1 MiB into the image, where the
        // partition starts.
        const std::string at = fmt::format("'{}@@1M'", img.string());
        const std::string minfo = run("MTOOLS_SKIP_CHECK=1 minfo -i " + at);
        EXPECT_NE(minfo.find("FAT32"), std::string::npos) << minfo;
        const std::string mdir = run("MTOOLS_SKIP_CHECK=1 mdir -i " + at + " ::");
        EXPECT_NE(mdir.find("No files"), std::string::npos) << mdir;
    }
    if (!have_tool("minfo")) GTEST_SKIP() << "mtools is not installed: the volumes were checked by their bytes only";
}

TEST(NextSdMediaReformat, RefusalsLeaveTheFileAndTheSlotAsTheyWere) {
    TempFolder tmp;
    auto m = bare();
    logging::CaptureSink log;
    EXPECT_EQ(m->reformat_sd(0).error().to_string(), "SD slot 0 is empty \u2014 nothing to reformat");
    EXPECT_EQ(m->reformat_sd(2).error().to_string(), "SD slot 2 is empty \u2014 nothing to reformat");
    // A refusal for an empty slot comes before any eject, so not even an "ejected" line appears.
    EXPECT_TRUE(log.messages().empty());

    // A card the user made read-only.
    const auto img = sparse_image(tmp, "ro.img", "64M");
    // Opening with both in and out keeps the existing content, so the text replaces the first
    // bytes and the file stays 64M long. The temporary stream closes at the end of the statement,
    // before the hash is taken.
    std::ofstream(img, std::ios::binary | std::ios::in | std::ios::out) << "keep me";
    const std::string before = file_hash(img);
    ASSERT_TRUE(m->attach_sd(0, img, true));
    const Status ro = m->reformat_sd(0);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().to_string(), "SD slot 0 holds a read-only card (" + img.string() + "): it cannot be reformatted");
    EXPECT_EQ(file_hash(img), before);
    ASSERT_TRUE(m->sd_card_info().first);
    EXPECT_TRUE(m->sd_card_info().first->read_only);

    // A compressed image is read-only by nature: a boot record would destroy the archive.
    if (have_tool("zstd")) {
        const auto small = tmp.sized_file("small.img", 512 * 128);
        ASSERT_EQ(run(fmt::format("zstd -q '{}' -o '{}'", small.string(), (tmp / "small.img.zst").string())), "");
        const auto zst = tmp / "small.img.zst";
        const std::string zst_before = file_hash(zst);
        // Attached without asking for read-only, so the refusal must come from the compression and
        // not from the flag.
        ASSERT_TRUE(m->attach_sd(1, zst, false));
        const Status z = m->reformat_sd(1);
        ASSERT_FALSE(z);
        EXPECT_EQ(z.error().to_string(), zst.string() + " is a compressed image, which is read-only: it cannot be reformatted");
        EXPECT_EQ(file_hash(zst), zst_before);
        EXPECT_TRUE(m->sd_card_info().second);
    }

    // Too small: the failure comes after the eject, and the card goes back in.
    const auto tiny = tmp.sized_file("tiny.img", 1 << 20);
    const std::string tiny_before = file_hash(tiny);
    ASSERT_TRUE(m->attach_sd(0, tiny, false));
    EXPECT_EQ(m->reformat_sd(0).error().to_string(), "image too small to hold a partition");
    EXPECT_EQ(file_hash(tiny), tiny_before);
    const auto back = m->sd_card_info().first;
    ASSERT_TRUE(back) << "the slot holds its card again";
    EXPECT_EQ(back->path, tiny.string());
    EXPECT_FALSE(back->read_only);
}

TEST(NextSdMediaPlace, FilesAndFoldersReadBackFromTheCardWhileTheImageStaysUnchanged) {
    TempFolder tmp;
    const auto img = sparse_image(tmp, "card.img", "64M");
    auto m = bare();
    ASSERT_TRUE(m->attach_sd(0, img, false));
    ASSERT_TRUE(m->reformat_sd(0));
    // Hashed after the reformat, because reformatting writes to the host file itself; only placing
    // must leave it alone.
    const std::string before = file_hash(img);

    const auto demo = tmp.file("games/demo.nex", "NEXT program");
    tmp.file("games/demo/level1.dat", "level one");
    tmp.file("games/demo/sub/deep.txt", "deep");
    logging::CaptureSink log;
    const Result<std::string> file = m->place_on_sd(demo, {});
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(*file, "/tmp/demo.nex");
    // The empty last part gives the path a trailing slash, so its file name is empty, yet the
    // folder must still arrive under the name demo.
    const Result<std::string> folder = m->place_on_sd(tmp / "games" / "demo" / "", {});
    ASSERT_TRUE(folder) << folder.error().to_string();
    EXPECT_EQ(*folder, "/tmp/demo");
    const auto warnings = log.messages(logging::Level::Warn);
    // Two placings have run by now, and comparing with a list of one proves that the second did
    // not warn again.
    EXPECT_EQ(warnings, std::vector<std::string>{"[sdcard] placing files makes " + img.string() +
                                                 " copy-on-write for this session"})
        << "warned once, at the first placing";
    const auto info = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "placed " + demo.string() + " on the card at /tmp/demo.nex"),
              info.end());

    CardView card(*m);
    EXPECT_EQ(text(card.read("tmp/demo.nex").value()), "NEXT program");
    EXPECT_EQ(text(card.read("tmp/demo/level1.dat").value()), "level one");
    EXPECT_EQ(text(card.read("tmp/demo/sub/deep.txt").value()), "deep");
    // Destroyed before hashing, so a write to the image during teardown would be caught too.
    m.reset();
    EXPECT_EQ(file_hash(img), before) << "the host image never changes through placing";
}

TEST(NextSdMediaPlace, LinkLoopsAndBadPathsEndWithAnError) {
    TempFolder tmp;
    const auto img = sparse_image(tmp, "card.img", "64M");
    auto m = bare();
    const auto game = tmp.file("game.nex", "x");
    // The errors are met in order: first no card, then a card without a partition, and only after
    // the reformat do bad source paths get their own messages.
    EXPECT_EQ(m->place_on_sd(game, {}).error().to_string(), "SD slot 0 is empty");
    ASSERT_TRUE(m->attach_sd(0, img, false));
    EXPECT_EQ(m->place_on_sd(game, {}).error().to_string(), "the card has no FAT partition") << "a blank image";
    ASSERT_TRUE(m->reformat_sd(0));
    EXPECT_EQ(m->place_on_sd(tmp / "a" / "..", {}).error().to_string(), (tmp / "a" / "..").string() + " names no file or directory");
    EXPECT_EQ(m->place_on_sd(tmp / "missing", {}).error().to_string(),
              (tmp / "missing").string() + ": No such file or directory");

    // A folder that holds a link to itself is not walked for ever.
    const auto loop = tmp.folder("loop");
    tmp.file("loop/a.txt", "a");
    std::filesystem::create_directory_symlink(loop, loop / "self");
    const Result<std::string> placed = m->place_on_sd(loop, {});
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().to_string(), "reading " + (loop / "self").string() + ": a link to a folder is not followed");
    CardView card(*m);
    // A failed placing is not undone: files copied before the error stay on the card.
    EXPECT_EQ(text(card.read("tmp/loop/a.txt").value()), "a") << "what came before the link is on the card";
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
