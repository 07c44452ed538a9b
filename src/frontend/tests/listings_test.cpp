/*
 * Checks the folder listings and the lookup of an SD card image against real temporary folders,
 * and then the tables that give names to joystick modes and boards. The folder tests create files,
 * subfolders and links and compare the exact paths and order returned. Several names are chosen so
 * that byte order and caseless order give different results.
 */
#include "frontend/listings.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;
namespace fs = std::filesystem;

}  // namespace

// GoogleTest finds this printer through the namespace of ListedEntry, so it has to stand outside
// the unnamed namespace, which is closed above and opened again below for that reason.
void PrintTo(const ListedEntry& e, std::ostream* os) {
    *os << "{" << e.name << ", " << e.path << (e.is_dir ? ", dir}" : "}");
}

namespace {

TEST(FindSdImage, PrefersTheFixedNameElseTheFirstByBytes) {
    struct Case { std::vector<std::string> files; std::vector<std::string> folders; std::optional<std::string> want; };
    // Extensions match in any case, but the order is by bytes, so "B.img" comes before "b.img" and
    // a capital K before a small d. The fixed name wins even though "a.mmc" sorts ahead of it.
    const Case cases[] = {
        {{"b.IMG", "a.mmc", "korvale-next-2gb.img"}, {}, "korvale-next-2gb.img"},
        {{"b.IMG", "a.mmc"}, {}, "a.mmc"},
        {{"card.hdf"}, {}, std::nullopt},
        {{"b.img", "B.img"}, {}, "B.img"},                        // upper case sorts first
        {{"z.img"}, {"x.img", "korvale-next.img"}, "z.img"},      // folders are no candidates
        {{"Korvale-next.img", "d.img"}, {}, "Korvale-next.img"},  // first by bytes; the prefix is lower case
        {{}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the files of one case from becoming candidates in the
        // next.
        TempFolder d;
        for (const auto& f : c.files) d.file(f, "x");
        for (const auto& f : c.folders) d.folder(f);
        const auto got = find_sd_image(d.path());
        if (c.want) EXPECT_EQ(got, d / *c.want) << *c.want;
        else EXPECT_EQ(got, std::nullopt) << (c.files.empty() ? "empty" : c.files[0]);
    }
}

TEST(FindSdImage, FollowsLinksAndSurvivesAMissingFolder) {
    TempFolder d;
    d.file("store/real.bin", "x");
    // The link's own name makes it a candidate, as its target ends in ".bin", and the path
    // returned is the link and not the target.
    fs::create_symlink(d / "store" / "real.bin", d / "card.img");
    // This name sorts before "card.img", so the test would fail if a link without a target were
    // accepted.
    fs::create_symlink(d / "nowhere", d / "a-dangling.img");
    EXPECT_EQ(find_sd_image(d.path()), d / "card.img");
    EXPECT_EQ(find_sd_image(d / "absent"), std::nullopt);
}

// Marks folders with a trailing slash so that one list of strings checks names, order and kind
// together.
std::vector<std::string> names(const std::vector<ListedEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name + (r.is_dir ? "/" : ""));
    return out;
}

TEST(ListDirFiltered, ParentThenFoldersThenMatchingFilesEachSortedWithoutCase) {
    TempFolder root;
    const fs::path games = root.folder("Games");
    for (const char* f : {"beta", "Alpha", ".hidden"}) root.folder(std::string("Games/") + f);
    // The literal for the small accented name is split because "c" is a hexadecimal digit and
    // would otherwise be read as part of the escape before it.
    for (const char* f : {"GAME.TAP", "alpha.tzx", "Beta.tap", "notes.txt", ".tap", "noext", "\xC3\x89mile.tap",
                          "\xC3\xA9" "clair.tap", "zeta.tap"})
        root.file(std::string("Games/") + f, "x");
    fs::create_symlink(games / "beta", games / "linked.tap");  // a link to a folder lists as a file

    const std::vector<std::string> tapes = {"tap", "tzx"};
    const auto rows = list_dir_filtered(games, tapes);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (ListedEntry{"..", root.path(), true}));
    // The two accented names show that folding goes beyond ASCII: by bytes the capital, C3 89,
    // would come before the small one, C3 A9, but once folded "c" sorts before "m". Both follow
    // "zeta.tap" because their first byte is above any ASCII letter. The name ".tap" is left out
    // as hidden.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"../", "Alpha/", "beta/", "alpha.tzx", "Beta.tap", "GAME.TAP",
                                                     "linked.tap", "zeta.tap", "\xC3\xA9" "clair.tap",
                                                     "\xC3\x89mile.tap"}));
    EXPECT_EQ(rows[1].path, games / "Alpha");

    // No filter: every file, without an extension too, but never hidden ones.
    EXPECT_EQ(names(list_dir_filtered(games, {})),
              (std::vector<std::string>{"../", "Alpha/", "beta/", "alpha.tzx", "Beta.tap", "GAME.TAP", "linked.tap",
                                        "noext", "notes.txt", "zeta.tap", "\xC3\xA9" "clair.tap",
                                        "\xC3\x89mile.tap"}));
}

TEST(ListDirFiltered, InvalidNamesAreShownReplacedButKeptExactInThePath) {
    TempFolder d;
    const auto p = d.file("bad\xFF.tap", "x");
    const std::vector<std::string> tapes = {"tap"};
    const auto rows = list_dir_filtered(d.path(), tapes);
    ASSERT_EQ(rows.size(), 2u);
    // The byte FF cannot occur in UTF-8, so the shown name has the replacement character U+FFFD,
    // encoded EF BF BD. The path keeps the original byte, without which it would no longer name
    // the file.
    EXPECT_EQ(rows[1], (ListedEntry{"bad\xEF\xBF\xBD.tap", p, false}));
}

TEST(ListDirFiltered, ParentRows) {
    struct Case { fs::path dir; std::vector<ListedEntry> want; };
    // A single relative name has the empty path as its parent. A trailing slash is not a level of
    // its own: "korvale-absent/sub/" goes up to "korvale-absent", whereas parent_path() on that
    // text would only drop the slash.
    const Case cases[] = {
        {"/korvale-absent-folder/x", {{"..", "/korvale-absent-folder", true}}},  // unreadable: only the parent
        {"/korvale-absent-folder", {{"..", "/", true}}},
        {"korvale-absent-folder", {{"..", "", true}}},
        {"korvale-absent/sub/", {{"..", "korvale-absent", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(list_dir_filtered(c.dir, {}), c.want) << c.dir;
    for (const auto& row : list_dir_filtered("/", {})) EXPECT_NE(row.name, "..") << "a root has no parent";
}

TEST(SettingNames, JoystickModesAndBoardDescriptions) {
    struct Mode { std::string_view name; uint8_t mode; };
    // Names must match exactly, so a capital letter or a trailing space makes one unknown. Unknown
    // names give 0, the same value as "sinclair2", so the result alone cannot tell the two apart.
    const Mode modes[] = {{"sinclair2", 0}, {"kempston1", 1}, {"cursor", 2}, {"sinclair1", 3}, {"kempston2", 4},
                          {"md1", 5},       {"md2", 6},       {"io", 7},     {"Kempston1", 0}, {"", 0},
                          {"md2 ", 0}};
    for (const auto& m : modes) EXPECT_EQ(joystick_mode_from_name(m.name), m.mode) << m.name;
    // The table is indexed by mode number, so its order has to agree with the numbers above: "io"
    // is 7 and "md1" is 5.
    EXPECT_EQ(next_joystick_modes[7].label, "User I/O");
    EXPECT_EQ(next_joystick_modes[5].label, "MegaDrive 1");

    // Board numbers 0 and 1 share one description, so the number in the text equals the argument
    // only from 2 upwards.
    EXPECT_EQ(next_board_description(0), "Next KS1 board, core 3.02.04");
    EXPECT_EQ(next_board_description(1), "Next KS1 board, core 3.02.04");
    EXPECT_EQ(next_board_description(2), "Next KS2 board, core 3.02.04");
    EXPECT_EQ(next_board_description(3), "Next KS3 board, core 3.02.04");
}

}  // namespace
}  // namespace korvale::frontend
