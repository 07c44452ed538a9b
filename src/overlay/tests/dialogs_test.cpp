/*
 * Compares the texts, buttons and kind of each dialog builder with literal expectations in one
 * table. The builders are called while the table is set up, and a single loop then checks the
 * results field by field. Since the strings are written out in full, a change of wording, version
 * or build date in a builder has to be made here too.
 */
#include "overlay/dialogs.hpp"

#include <gtest/gtest.h>

namespace korvale::overlay {
namespace {

using Buttons = std::vector<std::string>;

TEST(OverlayDialog, EveryDialogHasItsTextsButtonsAndKind) {
    // Declared outside the table because the report takes its problems from it.
    const std::vector<std::string> two = {"A", "B"};
    struct Case {
        const char* what;
        OverlayDialog got;
        OverlayDialog want;
    };
    // A kind of 0 goes with the dialogs that have just "OK", 1 with quitting and 2 with
    // reformatting, so the two that can lose data are told apart. File counts are printed without
    // grouping, 1'000'000 as "1000000", and the card's name appears as passed, folder included. In
    // an unreadable report the counts are left out; one bullet is always there and further
    // problems add their own, so an empty list leaves a single bare bullet.
    const Case cases[] = {
        {"about", about_text(),
         {"About Korvale", "Korvale", "Every Spectrum, from the 16K to the Next.\n\nVersion 1.0.0\nBuilt 2026-11-01",
          Buttons{"OK"}, 0, 0}},
        {"quit", quit_confirm_text(),
         {"Exit Korvale", "Quit Korvale?", "Anything not saved to a card or a state file is lost.",
          Buttons{"Cancel", "Quit"}, 0, 1}},
        {"message", ok_message_dialog("T", "H", "line 1\nline 2"), {"T", "H", "line 1\nline 2", Buttons{"OK"}, 0, 0}},
        {"no card in slot 1", sd_scan_no_card_text(1),
         {"Scan / Fix SD Card", "Nothing to scan", "No SD card is attached to slot 1.", Buttons{"OK"}, 0, 0}},
        // Megabytes of 1,000,000 bytes with one decimal, the separator an em dash.
        {"healthy, 1,234,567 bytes", sd_scan_report_text(0, "card.img", true, 120, 14, 1'234'567, {}),
         {"Scan / Fix SD Card", "card.img looks healthy", "Slot 0 \u2014 120 file(s), 14 folder(s), 1.2 MB in use.",
          Buttons{"OK"}, 0, 0}},
        {"healthy, empty", sd_scan_report_text(0, "korvale-next-1gb.img", true, 120, 14, 0, {}),
         {"Scan / Fix SD Card", "korvale-next-1gb.img looks healthy",
          "Slot 0 \u2014 120 file(s), 14 folder(s), 0.0 MB in use.", Buttons{"OK"}, 0, 0}},
        {"healthy, no grouping", sd_scan_report_text(1, "c", true, 1'000'000, 0, 1'048'576, {}),
         {"Scan / Fix SD Card", "c looks healthy", "Slot 1 \u2014 1000000 file(s), 0 folder(s), 1.0 MB in use.",
          Buttons{"OK"}, 0, 0}},
        // The healthy flag alone decides, whatever the counts or problems say.
        {"two problems", sd_scan_report_text(1, "/x/y.img", false, 5, 5, 5, two),
         {"Scan / Fix SD Card", "/x/y.img: no readable filesystem",
          "Slot 1 has no readable FAT filesystem:\n\n\u2022 A\n\u2022 B\n\nReformatting ERASES everything on the card "
          "and writes a fresh, empty filesystem.",
          Buttons{"Cancel", "Reformat\u2026"}, 0, 2}},
        {"no problem listed", sd_scan_report_text(0, "c", false, 0, 0, 0, {}),
         {"Scan / Fix SD Card", "c: no readable filesystem",
          "Slot 0 has no readable FAT filesystem:\n\n\u2022 \n\nReformatting ERASES everything on the card and writes "
          "a fresh, empty filesystem.",
          Buttons{"Cancel", "Reformat\u2026"}, 0, 2}},
    };
    // Separate checks for the fields let a failure name both the case and the field that differs.
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.title, c.want.title) << c.what;
        EXPECT_EQ(c.got.heading, c.want.heading) << c.what;
        EXPECT_EQ(c.got.body, c.want.body) << c.what;
        EXPECT_EQ(c.got.buttons, c.want.buttons) << c.what;
        // Compared with a fixed 0 and not with the table: cancelling is the first button in every
        // dialog, either "Cancel" or the sole "OK".
        EXPECT_EQ(c.got.cancel_index, 0u) << c.what;
        EXPECT_EQ(c.got.kind, c.want.kind) << c.what;
    }
}

}  // namespace
}  // namespace korvale::overlay
