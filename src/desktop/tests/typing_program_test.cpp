// Ordinary BASIC typed into the running program on the classic models, as a person types
// it: real X key events, each key held 40 to 80 ms, Shift and the SYMBOL SHIFT key let
// go before their key, one tap shorter than a frame, and the 128K's and +3's menus moved
// with the arrow keys once Input ▸ Spectrum Cursor is chosen. What the program printed
// is read back off the window against the machine's own font.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/program_harness.hpp"
#include "desktop/tests/window_manager.hpp"
#include "test_support/testdata.hpp"

namespace korvale::desktop {
namespace {

using namespace program_harness;
using namespace std::chrono_literals;

// The program, typed with the 48K's single-key keywords: FOR (F), TO (SYMBOL SHIFT+F),
// STEP (SYMBOL SHIFT+D), IF (U), <> (SYMBOL SHIFT+W), THEN (SYMBOL SHIFT+G), PRINT (P),
// NEXT (N), RUN (R). 5 is typed and deleted before the 4. The "=" is SYMBOL SHIFT+L,
// where the left-hand Ctrl's Ctrl+L would pick the Kempston joystick.
//   10 FOR i=1 TO 7 STEP 3
//   20 IF i<>4 THEN PRINT "A.";i,
//   30 NEXT i
const std::vector<std::string> kKeywordProgram = {
    "1", "0", "f", "i", "C-l", "1", "C-f", "7", "C-d", "3", "Return",
    "2", "0", "u", "i", "C-w", "5", "BackSpace", "4", "C-g", "p", "S-apostrophe", "S-a", "period", "S-apostrophe",
    "semicolon", "i", "comma", "Return",
    "3", "0", "n", "i", "Return",
    "T-r", "Return",
};

// A line spelt out, as the +3's own BASIC takes it: '#' stands for <> typed as "<" then
// ">" (its editor takes no keyword from SYMBOL SHIFT+W), '~' for DELETE, '@' for ";"
// typed as SYMBOL SHIFT+O, where the left-hand Ctrl's Ctrl+O would open the file dialog
// and it would take the keys after it.
std::vector<std::string> spelt(const std::string& line) {
    std::vector<std::string> keys;
    for (char c : line) {
        switch (c) {
            case ' ': keys.push_back("space"); break;
            case '=': keys.push_back("equal"); break;
            case '#': keys.insert(keys.end(), {"S-comma", "S-period"}); break;
            case '~': keys.push_back("BackSpace"); break;
            case '"': keys.push_back("S-apostrophe"); break;
            case 'A': keys.push_back("S-a"); break;
            case '.': keys.push_back("period"); break;
            case '@': keys.push_back("C-o"); break;
            case ',': keys.push_back("comma"); break;
            case '\n': keys.push_back("Return"); break;
            default: keys.push_back(std::string(1, c));
        }
    }
    return keys;
}

// The program's output: the two values that are not 4, a comma's half line apart; and
// the end of the run on the last line.
void expect_the_run(BootedModel& t) {
    ASSERT_TRUE(t.wait_for_text("0 OK, 30:1")) << joined(t.rows) << t.program.log();
    EXPECT_EQ(t.rows.front(), "A.1             A.7") << joined(t.rows);
    // No key stays down, whatever order Shift went up in: a key left held would repeat
    // into the edit line, which the report still holds after the repeat delay.
    std::this_thread::sleep_for(1500ms);
    t.rows = t.text();
    EXPECT_TRUE(has_line(t.rows, "0 OK, 30:1")) << joined(t.rows);
    EXPECT_EQ(t.rows.front(), "A.1             A.7") << joined(t.rows);
    t.x.press_close_box(*t.window);
    EXPECT_EQ(t.program.wait_exit(), 0) << t.program.log();
}

// The model of the test data, booted to its start-up screen under a window manager, as
// on a user's desktop; skipped without its ROMs.
#define BOOTED(t, machine)                                                                               \
    KORVALE_REQUIRE_TESTDATA(data);                                                                      \
    testing::WindowManager wm;                                                                           \
    if (!wm.ready()) GTEST_SKIP() << "openbox did not start on this display";                           \
    const Model t##_model = classic_model(data, machine);                                                \
    for (const auto& [file, name] : t##_model.roms)                                                      \
        if (!fs::exists(file)) GTEST_SKIP() << "no " << file.string();                                   \
    BootedModel t(t##_model);                                                                            \
    ASSERT_TRUE(t.boot()) << t.step << "\n" << joined(t.rows) << t.program.log()

TEST(Typing, BasicOnThe48K) {
    BOOTED(t, "48k");
    ASSERT_TRUE(t.type(kKeywordProgram));
    expect_the_run(t);
}

// The arrows give 6 to 9 by default (the Sinclair joystick), which the 128K's menu does
// not take; the left-hand Ctrl's Ctrl+K (Input ▸ Spectrum Cursor) makes them the
// Spectrum's cursor keys. 48 BASIC is the menu's last entry, three presses of Down below
// the first.
TEST(Typing, BasicOnThe128KAfterItsMenu) {
    BOOTED(t, "128k");
    ASSERT_TRUE(t.type({"L-k", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(t.wait_for_text("\u00A9 1982 Sinclair Research Ltd")) << joined(t.rows);
    ASSERT_TRUE(t.type(kKeywordProgram));
    expect_the_run(t);
}

// A row holding only this key and the editor's cursor, which reads as '?'.
bool alone_on_a_row(const std::vector<std::string>& rows, char key) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) {
        const size_t at = r.find_first_not_of(' ');
        return at != std::string::npos && r[at] == key && r.find_first_not_of("? ", at + 1) == std::string::npos;
    });
}

// Types a line into the +3's editor. The editor takes no keys for a while after an
// ENTER, so the line's first key is typed again until it shows.
bool type_line(BootedModel& t, const std::vector<std::string>& keys, char first) {
    const bool shown = t.program.poll_for([&] {
        return t.type({keys.front()}) && eventually([&] { return alone_on_a_row(t.rows = t.text(), first); }, 3s);
    });
    return shown && t.type({keys.begin() + 1, keys.end()});
}

// The same, and waits for the line as the editor lists it.
bool enter_line(BootedModel& t, const std::string& line, const std::string& listed) {
    return type_line(t, spelt(line + "\n"), line[0]) && t.wait_for_text(listed);
}

// +3 BASIC, the menu's second entry, takes its keywords spelt out and lists them in
// capitals.
TEST(Typing, BasicOnThePlus3AfterItsMenu) {
    BOOTED(t, "plus3");
    ASSERT_TRUE(t.type({"L-k", "Down", "Return"}));
    ASSERT_TRUE(t.program.poll_for([&] { return !has_line(t.rows = t.text(), "Calculator"); })) << joined(t.rows);
    ASSERT_TRUE(enter_line(t, "10 for i=1 to 7 step 3", "10 FOR i=1 TO 7 STEP 3")) << joined(t.rows);
    // The listing puts spaces round <>, and the comma goes to the next row.
    ASSERT_TRUE(enter_line(t, "20 if i#5~4 then print \"A.\"@i,", "20 IF i <> 4 THEN PRINT \"A.\";i")) << joined(t.rows);
    ASSERT_TRUE(enter_line(t, "30 next i", "30 NEXT i")) << joined(t.rows);
    std::vector<std::string> run = spelt("run\n");
    run.front() = "T-r";
    ASSERT_TRUE(type_line(t, run, 'r')) << joined(t.rows);
    expect_the_run(t);
}

}  // namespace
}  // namespace korvale::desktop
