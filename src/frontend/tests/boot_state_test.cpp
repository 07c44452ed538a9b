/*
 * Checks the cache that spares a machine its boot: the key a state is filed under, the path made
 * from it, and loading, saving and applying the file. The first key test rebuilds the hashed bytes
 * by hand and runs them through reference_fnv, so a change in what enters the key, or in its
 * order, fails here. The file tests place the configuration in a temporary folder, since the
 * states lie beside it, and read failures from the captured log. The last test takes a real 48K
 * machine through save and apply.
 */
#include "frontend/boot_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/log.hpp"
#include "frontend/build_machine.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;

// Sets a file's modification time to whole seconds and nanoseconds since 1970.
void set_mtime(const std::filesystem::path& p, int64_t sec, long nsec) {
    // utimensat wants the access time first and the modification time second; both get the same
    // value. A failed ASSERT leaves only this helper, so the calling test runs on, already marked
    // as failed.
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// FNV-1a of a byte string, written out from the algorithm's definition for the test.
uint64_t reference_fnv(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    // The xor comes before the multiplication, which is what tells FNV-1a from FNV-1. The product
    // wraps at 64 bits, and unsigned char keeps bytes above 0x7F from being sign-extended.
    for (const unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

// Writes the lowest byte first whatever the host's byte order: 4096 in 8 bytes is 00 10 followed
// by six zeros. The 128-bit type is there for the card's time, which takes 16 bytes in the key.
std::string le_bytes(unsigned __int128 v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
    return s;
}

TEST(BootStateKey, KnownAnswersAndWhatEntersTheKey) {
    TempFolder tmp;
    // Worked out independently: FNV-1a of "next" 17 00, and of that followed by "ABC".
    EXPECT_EQ(boot_state_key("next", tmp / "missing.rom", std::nullopt), 0x503f40312a995717ULL);
    const auto rom = tmp.file("boot.rom", "ABC");
    EXPECT_EQ(boot_state_key("next", rom, std::nullopt), 0x1287c7d6c0622039ULL);
    // An empty ROM and a missing one hash alike.
    EXPECT_EQ(boot_state_key("next", tmp.file("empty.rom"), std::nullopt),
              boot_state_key("next", tmp / "missing.rom", std::nullopt));

    // The card: its path as given, its length (u64) and its time in ns (u128).
    const auto card = tmp.sized_file("card.img", 4096);
    set_mtime(card, 1'700'000'000, 123'456'789);
    const unsigned __int128 ns = static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 123'456'789;
    // The length 6 is given because the name's suffix ends in a zero byte, at which a plain C
    // string would stop. The ROM's contents come next, then the card's path, length and time, with
    // no separators; the card's own contents are not part of the key.
    const std::string expected = std::string("next\x17\x00", 6) + "ABC" + card.string() + le_bytes(4096, 8) +
                                 le_bytes(ns, 16);
    const uint64_t key = boot_state_key("next", rom, card);
    EXPECT_EQ(key, reference_fnv(expected));
    // A card that cannot be looked up adds its path only.
    EXPECT_EQ(boot_state_key("next", rom, tmp / "gone.img"),
              reference_fnv(std::string("next\x17\x00", 6) + "ABC" + (tmp / "gone.img").string()));

    // Touching the card, naming it another way, or another ROM: another key.
    set_mtime(card, 1'700'000'000, 123'456'790);
    EXPECT_NE(boot_state_key("next", rom, card), key);
    set_mtime(card, 1'700'000'000, 123'456'789);
    EXPECT_EQ(boot_state_key("next", rom, card), key);
    const auto upper = tmp.path() / "CARD.IMG";
    std::filesystem::create_symlink(card, upper);
    EXPECT_NE(boot_state_key("next", rom, upper), key);
    // Rewrites boot.rom in place, one byte changed under the same path and length, so this has to
    // come last: the ROM that key was made from is gone after it.
    EXPECT_NE(boot_state_key("next", tmp.file("boot.rom", "ABD"), card), key);
}

TEST(BootStateKey, ForTheNextCoversItsHardwareSettings) {
    TempFolder tmp;
    tmp.file("roms/tbblue_loader.rom", "boot");
    Args args;
    args.roms_dir = tmp / "roms";
    args.sd0 = tmp.sized_file("card.img", 4096);
    EXPECT_FALSE(boot_state_key_for(args).has_value()) << "a 48K has no boot to cache";
    args.machine = MachineKind::SpectrumNext;
    const std::optional<uint64_t> key = boot_state_key_for(args);
    ASSERT_TRUE(key);
    EXPECT_NE(*key, boot_state_key("next", tmp / "roms" / "tbblue_loader.rom", args.sd0));

    const std::vector<std::pair<std::string, std::function<void(Args&)>>> changes = {
        {"board", [](Args& a) { a.board.model = Board::Model::Ks1; }},
        {"RAM", [](Args& a) { a.board = Board{Board::Model::Ks1, true}; }},
        {"rtc", [](Args& a) { a.no_rtc = true; }},
        {"mem wait", [](Args& a) { a.no_mem_wait = true; }},
        {"im2", [](Args& a) { a.no_im2_daisy = true; }},
        {"speed cap", [](Args& a) { a.max_speed = 0; }},
        {"slot 1", [&](Args& a) { a.sd1 = tmp.sized_file("card1.img", 512); }},
        {"flash", [&](Args& a) { a.flash = tmp.sized_file("flash.bin", 512); }},
        {"card", [&](Args& a) { a.sd0 = tmp.path() / "./card.img"; }},
        {"name", [](Args&) {}},
    };
    // Holds the keys met so far, starting with the unchanged one, so a row must differ from the
    // earlier rows as well as from the base. That matters for the RAM row, which has the same
    // model as the board row and differs in the second field. The last row alters no argument but
    // passes another name.
    std::set<uint64_t> seen{*key};
    for (const auto& [what, change] : changes) {
        Args changed = args;
        change(changed);
        const std::optional<uint64_t> other = boot_state_key_for(changed, what == "name" ? "next ready" : "next");
        ASSERT_TRUE(other);
        EXPECT_TRUE(seen.insert(*other).second) << what << " did not change the key";
    }
}

TEST(BootState, PathsLoadSaveAndTheirFailures) {
    TempFolder tmp;
    EXPECT_FALSE(boot_state_path(std::nullopt, 1));
    // A bare file name has no parent folder to put the states in, so it gives no path either.
    EXPECT_FALSE(boot_state_path(std::filesystem::path("config.json"), 1));
    const std::filesystem::path config = tmp / "deep" / "er" / "config.json";
    EXPECT_EQ(boot_state_path(config, 0xab), tmp / "deep" / "er" / "boot-states" / "00000000000000ab.state");

    logging::CaptureSink log;
    // Nothing there: nothing, silently; without a configuration path nothing is written.
    EXPECT_FALSE(boot_state_load(config, 0xab));
    boot_state_save(std::nullopt, 0xab, std::vector<uint8_t>{1});
    EXPECT_TRUE(log.messages().empty());

    // The first save creates the folders; a second replaces the whole file.
    boot_state_save(config, 0xab, std::vector<uint8_t>(3000, 7));
    // Shorter than the first save, so bytes left over from the 3000 would show in the load. The
    // log counts whole KB, rounded down: 3000 / 1024 is 2.93 and reads 2 KB, just like 2048.
    boot_state_save(config, 0xab, std::vector<uint8_t>(2048, 9));
    const auto path = *boot_state_path(config, 0xab);
    const std::optional<platform::LargeBytes> loaded = boot_state_load(config, 0xab);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::vector<uint8_t>(loaded->begin(), loaded->end()), std::vector<uint8_t>(2048, 9));
    EXPECT_EQ(log.messages(logging::Level::Info),
              (std::vector<std::string>{"boot state: cached " + path.string() + " (2 KB)",
                                        "boot state: cached " + path.string() + " (2 KB)",
                                        "boot state: reusing " + path.string() + " (2 KB)"}));
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"deep"});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "no file left aside";

    // A folder where the file would be cannot be read, nor written over.
    log.clear();
    const auto blocked = *boot_state_path(config, 0xcd);
    std::filesystem::create_directories(blocked);
    EXPECT_FALSE(boot_state_load(config, 0xcd));
    boot_state_save(config, 0xcd, std::vector<uint8_t>{1});
    const auto warnings = log.messages(logging::Level::Warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].starts_with("boot state: " + blocked.string() + " unreadable (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("); booting instead")) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("boot state: could not cache " + blocked.string() + " (")) << warnings[1];
}

TEST(BootState, A48KStateRestoresThroughTheCache) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp;
    std::filesystem::copy_file(rom.path, tmp.folder("roms") / "48.rom");
    MachineInputs in;
    in.kind = MachineKind::Spectrum48K;
    in.roms_dir = tmp / "roms";
    auto booted = build_machine(in);
    ASSERT_TRUE(booted) << booted.error().to_string();
    // Without frames run first, the comparisons below could hold for two machines that are merely
    // both fresh.
    for (int i = 0; i < 120; ++i) booted->machine->run_frame_hooked();
    const auto state = booted->machine->save_state(false);
    ASSERT_TRUE(state) << state.error().to_string();
    const std::filesystem::path config = tmp / "config.json";
    boot_state_save(config, 42, *state);

    auto fresh = build_machine(in);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(boot_state_apply(*fresh->machine, config, 41)) << "another key finds nothing";
    ASSERT_TRUE(boot_state_apply(*fresh->machine, config, 42));
    EXPECT_EQ(fresh->machine->pc(), booted->machine->pc());
    EXPECT_EQ(fresh->machine->frame_count(), booted->machine->frame_count());
    // 6912 bytes from 0x4000 are the 48K's screen: 6144 of pixels and 768 of attributes.
    EXPECT_EQ(fresh->machine->read_memory(0x4000, 6912), booted->machine->read_memory(0x4000, 6912));

    // A damaged file is refused by the machine and booted over.
    std::vector<uint8_t> damaged = *state;
    // Half a state is still a readable file, so loading succeeds and the refusal comes from the
    // machine; the one warning expected is about applying, not about reading.
    damaged.resize(damaged.size() / 2);
    boot_state_save(config, 43, damaged);
    logging::CaptureSink log;
    EXPECT_FALSE(boot_state_apply(*fresh->machine, config, 43));
    const auto warnings = log.messages(logging::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("boot state: could not apply the cached state (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("); booting instead")) << warnings[0];
}

}  // namespace
}  // namespace korvale::frontend
