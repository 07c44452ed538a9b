/*
 * Drives the file browser through plan_browser with scripted moves over a real temporary folder
 * tree. Tree::open fills a BrowserState, and the tests then pass that same state from frame to
 * frame, so later steps depend on the folder and focus left by earlier ones. Rows are compared by
 * caption, the focus by the caption of the focused row, and the outcome by BrowserResult. Open,
 * folder and save modes differ in the state's folders_only and save_name.
 */
#include "overlay/browser.hpp"

#include <gtest/gtest.h>

#include "overlay/tests/nav.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::overlay {
namespace {

using namespace nav;
using test_support::TempFolder;
namespace fs = std::filesystem;

using Strings = std::vector<std::string>;

// Extensions come out in lower case, without the dot and with the spaces around a pattern dropped,
// so " *.TZX" gives "tzx". An empty list stands for no filter, which is also the result for a
// wildcard without a usable pattern.
TEST(OverlayBrowser, WildcardsGiveTheExtensionsListed) {
    const std::pair<const char*, Strings> cases[] = {
        // One all-files pattern among them lists every file.
        {"SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*", {}},
        {"Tapes (*.TAP;*.TZX)|*.TAP; *.TZX", {"tap", "tzx"}},
        {"Tapes|*.tap;", {}},           // an empty last sub-pattern
        {"Odd|*.a;*.", {"a", ""}},      // a pattern ending in "." names the empty extension
        {"no pattern pieces", {}},
        {"Names|README", {}},           // no "." at all
        {"A|*.x|B|*.Y", {"x", "y"}},   // the pattern halves only
    };
    for (const auto& [wildcard, want] : cases) EXPECT_EQ(wildcard_extensions(wildcard), want) << wildcard;
}

std::vector<std::string> captions(const std::vector<ListRow>& rows) {
    std::vector<std::string> out;
    for (const ListRow& row : rows) out.push_back(row.caption);
    return out;
}

// Buttons are searched before entries, the order in which the focus moves through them; nullopt
// means that no row has it.
std::optional<std::string> focused(const BrowserFrame& frame) {
    for (const ListRow& row : frame.buttons)
        if (row.focused) return row.caption;
    for (const ListRow& row : frame.entries)
        if (row.focused) return row.caption;
    return std::nullopt;
}

// Files chosen for the listing rules: one.TAP has its extension in capitals, notes.txt fails a
// tape filter, .hidden.tap appears in no expected listing although its extension matches, and
// deep.tap shows that subfolders are not searched. The folder lives as long as the Tree, so a test
// keeps its Tree to the end.
struct Tree {
    TempFolder dir{"browser"};
    Tree() {
        dir.file("games/one.TAP");
        dir.file("games/two.tzx");
        dir.file("games/notes.txt");
        dir.file("games/.hidden.tap");
        dir.file("games/sub/deep.tap");
        dir.file("alpha/a.tap");
        dir.file("zeta/z.tap");
    }
    BrowserState open(const fs::path& folder, Strings extensions = {}) const {
        BrowserState state;
        state.folder = folder;
        state.extensions = std::move(extensions);
        // The listing reads folder and extensions from the state, so both must be set first; a
        // test that changes folders_only afterwards has to list again.
        state.entries = list_browser_folder(state);
        return state;
    }
};

TEST(OverlayBrowser, OpenModeListsTheFilterAndDotDotFocusesTheFolderLeft) {
    Tree tree;
    BrowserState state = tree.open(tree.dir / "games", wildcard_extensions("Tapes|*.TAP;*.TZX"));
    BrowserFrame frame = plan_browser(state, {});
    EXPECT_EQ(captions(frame.entries), (Strings{"../", "sub/", "one.TAP", "two.tzx"}));
    EXPECT_EQ(focused(frame), "../") << "the first entry";

    // The frame returned already shows the folder entered. The parent's rows are "../", "alpha/",
    // "games/" and "zeta/", so with the focus put on "games/" one Down reaches "zeta/".
    frame = plan_browser(state, std::vector{Activate});  // ".."
    EXPECT_EQ(frame.result.kind, BrowserResult::Kind::None);
    EXPECT_EQ(state.folder, tree.dir.path());
    EXPECT_EQ(focused(frame), "games/") << "the folder just left";

    // Down twice past games/ and Activate: into zeta; its file is chosen.
    frame = plan_browser(state, std::vector{Down, Activate});
    EXPECT_EQ(state.folder, tree.dir / "zeta");
    frame = plan_browser(state, std::vector{Down, Activate});
    EXPECT_EQ(frame.result, BrowserResult::chosen(tree.dir / "zeta" / "z.tap"));
}

// Without extensions notes.txt is listed too, which makes the rows "../", "sub/", "notes.txt",
// "one.TAP", "two.tzx" and puts one.TAP at 3.
TEST(OverlayBrowser, EnteringAFolderBeatsAFileChosenInTheSameFrame) {
    Tree tree;
    BrowserState state = tree.open(tree.dir / "games");
    // one.TAP (row 3), then back up to sub/ (row 1): the folder wins.
    BrowserFrame frame = plan_browser(state, std::vector{Down, Down, Down, Activate, Up, Up, Activate});
    EXPECT_EQ(frame.result.kind, BrowserResult::Kind::None);
    EXPECT_EQ(state.folder, tree.dir / "games" / "sub");
    EXPECT_EQ(focused(frame), "../");
}

TEST(OverlayBrowser, FolderModeListsFoldersAndChoosesTheOneShown) {
    Tree tree;
    BrowserState state = tree.open(tree.dir.path(), {"tap"});
    state.folders_only = true;
    state.entries = list_browser_folder(state);
    BrowserFrame frame = plan_browser(state, {});
    EXPECT_EQ(captions(frame.buttons), Strings{"Use this folder"});
    EXPECT_EQ(focused(frame), "Use this folder");
    // The button comes before the entries in the focus order: from "Use this folder" three Downs
    // pass "../" and "alpha/" and stop on "games/". Entering it puts the focus back on the button,
    // so the next Activate alone chooses games.
    frame = plan_browser(state, std::vector{Down, Down, Down, Activate});  // games/
    EXPECT_EQ(captions(frame.entries), (Strings{"../", "sub/"})) << "no file, even a .tap";
    frame = plan_browser(state, std::vector{Activate});
    EXPECT_EQ(frame.result, BrowserResult::chosen(tree.dir / "games"));
}

TEST(OverlayBrowser, SaveModeJoinsTheNameAndKeepsItInTheFolder) {
    Tree tree;
    BrowserState state = tree.open(tree.dir / "games");
    state.save_name = "state.kvst";
    BrowserFrame frame = plan_browser(state, {});
    EXPECT_EQ(captions(frame.buttons), (Strings{"Name:  state.kvst", "Save here"}));
    EXPECT_EQ(focused(frame), "Name:  state.kvst");

    // An existing file activated gives the folder and the save name, as "Save here" does.
    frame = plan_browser(state, std::vector{Up, Activate});  // up wraps to the last entry
    EXPECT_EQ(frame.result, BrowserResult::chosen(tree.dir / "games" / "state.kvst"));
    frame = plan_browser(state, std::vector{Down, Down, Activate});  // wraps to "Name:", then "Save here"
    EXPECT_EQ(frame.result, BrowserResult::chosen(tree.dir / "games" / "state.kvst"));

    // "Name:" opens the keyboard on the name; what it ends with decides the name.
    state.focus_placed = false;
    // With focus_placed cleared the focus returns to the first row, "Name:", whatever row the last
    // frame left it on.
    frame = plan_browser(state, std::vector{Activate});
    ASSERT_TRUE(state.name_entry.has_value());
    EXPECT_EQ(state.name_entry->utf8(), "state.kvst");
    // The cases run in order on one state, so the name set by the first is the old name that the
    // others must keep. Refused names are those that could lead out of the folder or be cut short:
    // joining an absolute path with operator/ would drop the folder altogether. The NUL case gives
    // its length, 3, because a plain literal would end at the NUL.
    const std::tuple<KeyboardResult, std::string, bool> ends[] = {
        {{KeyboardResult::Kind::Done, "  game 2.kvst \t"}, "game 2.kvst", false},
        {{KeyboardResult::Kind::Done, "   "}, "game 2.kvst", false},  // only spaces: the old name
        {{KeyboardResult::Kind::Cancelled, {}}, "game 2.kvst", false},
        {{KeyboardResult::Kind::Done, "a/b"}, "game 2.kvst", true},
        {{KeyboardResult::Kind::Done, ".."}, "game 2.kvst", true},
        {{KeyboardResult::Kind::Done, "."}, "game 2.kvst", true},
        {{KeyboardResult::Kind::Done, std::string("x\0y", 3)}, "game 2.kvst", true},
        {{KeyboardResult::Kind::Done, "/etc/passwd"}, "game 2.kvst", true},
    };
    for (const auto& [end, name, refused] : ends) {
        // finish_name_entry closes the keyboard whether or not it takes the name, so each case
        // needs a new one.
        state.name_entry = KeyboardState::open(*state.save_name);
        finish_name_entry(state, end);
        EXPECT_FALSE(state.name_entry.has_value());
        EXPECT_EQ(state.save_name, name) << end.text;
        EXPECT_EQ(state.refused.has_value(), refused) << end.text;
        frame = plan_browser(state, {});
        EXPECT_EQ(focused(frame), "Name:  " + name) << "the focus is back on the name";
    }
    frame = plan_browser(state, std::vector{Down, Activate});
    EXPECT_EQ(frame.result, BrowserResult::chosen(tree.dir / "games" / "game 2.kvst"));
}

// A folder that cannot be listed still offers "../", so the user can get out of it; at the root
// there is nowhere to go and the entry is left out.
TEST(OverlayBrowser, AnUnreadableFolderListsOnlyItsParent) {
    Tree tree;
    BrowserState state = tree.open(tree.dir / "missing");
    BrowserFrame frame = plan_browser(state, {});
    EXPECT_EQ(captions(frame.entries), Strings{"../"});
    BrowserState root = tree.open("/", {"no-such-extension"});
    root.folders_only = true;
    root.entries = list_browser_folder(root);
    for (const BrowserEntry& e : root.entries) EXPECT_NE(e.name, "..") << "a root has no parent";
}

}  // namespace
}  // namespace korvale::overlay
