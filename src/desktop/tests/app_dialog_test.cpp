// The shared message dialog as a user meets it: what ends it with which id, what it
// shows, and that a long body can be read whole.
#include <gtest/gtest.h>

#include <algorithm>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "desktop/app_icon.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

using testing::OnModal;
using testing::press;

AppDialogSpec spec_with(std::vector<DialogButton> buttons, std::string body = "Body text.") {
    return AppDialogSpec{"Korvale — Test", "Heading", std::move(body), std::move(buttons), 480, 240};
}

void escape(wxDialog& dialog) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(key);
}

std::vector<DialogButton> yes_no_cancel() { return {{"Download…", 1}, {"Quit", 2}, {"Cancel", 5101}}; }

TEST(AppDialog, EndsWithTheIdOfWhatEndedIt) {
    struct Case {
        const char* what;
        std::vector<DialogButton> buttons;
        std::function<void(wxDialog&)> act;
        int expected;
    };
    const Case cases[] = {
        {"own choice", yes_no_cancel(), [](wxDialog& d) { press(d, 2); }, 2},
        {"cancel button", yes_no_cancel(), [](wxDialog& d) { press(d, 5101); }, 5101},
        {"Escape picks Cancel", yes_no_cancel(), escape, 5101},
        {"Escape picks OK without Cancel", ok_button_list(), escape, 5100},
        {"close box with Cancel", yes_no_cancel(), [](wxDialog& d) { d.Close(); }, 5101},
        {"close box without buttons", {}, [](wxDialog& d) { d.Close(); }, 5101},
    };
    for (const Case& c : cases) {
        OnModal on(c.act);
        EXPECT_EQ(show_app_dialog(spec_with(c.buttons), nullptr), c.expected) << c.what;
    }
}

TEST(AppDialog, RunsModallyAndGivesTheModalResult) {
    int result = 0;
    wxTEST_DIALOG(result = show_app_dialog(spec_with(ok_button_list()), nullptr), wxExpectDismissableModal<wxDialog>(wxID_OK));
    EXPECT_EQ(result, 5100);
}

TEST(AppDialog, ShowsLogoHeadingBodyAndButtonsInOrder) {
    for (const bool heading : {true, false}) {
        AppDialogSpec spec = spec_with(yes_no_cancel());
        if (!heading) spec.heading.clear();
        OnModal on([&](wxDialog& d) {
            EXPECT_EQ(from_wx(d.GetTitle()), "Korvale — Test");
            int logos = 0, texts = 0;
            std::vector<int> ids;
            for (wxWindow* w : d.GetChildren()) {
                if (auto* logo = dynamic_cast<wxStaticBitmap*>(w)) {
                    ++logos;
                    EXPECT_EQ(logo->GetSize(), wxSize(56, 56));
                }
                if (dynamic_cast<wxStaticText*>(w)) ++texts;
                if (dynamic_cast<wxButton*>(w)) ids.push_back(w->GetId());
            }
            EXPECT_EQ(logos, 1);
            EXPECT_EQ(texts, heading ? 1 : 0);  // the body sits in its own scrolling panel
            EXPECT_EQ(ids, (std::vector<int>{1, 2, 5101}));
            // Buttons left to right, at the right of the row.
            auto* quit = d.FindWindow(2);
            auto* cancel = d.FindWindow(5101);
            EXPECT_LT(quit->GetPosition().x, cancel->GetPosition().x);
            EXPECT_GT(cancel->GetRect().GetRight(), d.GetClientSize().x - 40);
            EXPECT_EQ(d.GetSize().x, 480);
            d.EndModal(5101);
        });
        show_app_dialog(std::move(spec), nullptr);
    }
}

// A fixed size would cut a long body off unseen: the dialog keeps its width and grows
// to show every line, up to the screen, and scrolls past that.
TEST(AppDialog, LongBodiesCanBeReadWhole) {
    std::string forty;
    for (int i = 1; i <= 40; ++i) forty += "Issue " + std::to_string(i) + ": a directory entry points past the end\n";
    std::string paragraph;
    for (int i = 0; i < 60; ++i) paragraph += "the error that caused it was this one, ";
    struct Case { const char* what; std::string body; };
    // Eight lines: more than 480 × 240 leaves room for once the buttons are laid out.
    const std::string eight = "Korvale can't find the ROM files the 48K needs:\n  48.rom\n\nLooked in:\n"
                              "  /home/user/Documents/Korvale\n\nUse Download to fetch a starter set, or set the "
                              "ROM folder in Preferences.";
    const Case cases[] = {
        {"forty lines", forty}, {"one long paragraph", paragraph}, {"eight lines", eight}, {"short", "One line."}};
    for (const Case& c : cases) {
        OnModal on([&](wxDialog& d) {
            testing::pump();
            auto* scroller = dynamic_cast<wxScrolledWindow*>(d.FindWindow("body"));
            ASSERT_TRUE(scroller) << c.what;
            wxStaticText* body = nullptr;
            for (wxWindow* w : scroller->GetChildren())
                if (auto* t = dynamic_cast<wxStaticText*>(w)) body = t;
            ASSERT_TRUE(body) << c.what;
            const wxSize text = body->GetSize();
            const int screen = wxDisplay(0u).GetClientArea().height;
            EXPECT_EQ(d.GetSize().x, 480) << c.what;
            EXPECT_GE(d.GetSize().y, 240) << c.what;
            EXPECT_LE(d.GetSize().y, screen) << c.what;
            // Every line is inside the body's width and within reach: shown, or scrolled to.
            EXPECT_LE(text.x, scroller->GetClientSize().x) << c.what;
            const bool all_shown = scroller->GetClientSize().y >= text.y;
            const bool scrolls = scroller->GetVirtualSize().y >= text.y && scroller->GetScrollRange(wxVERTICAL) > 0;
            // It scrolls only when the screen is full.
            if (d.GetSize().y < screen) {
                EXPECT_TRUE(all_shown) << c.what << ": text " << text.y << ", shown " << scroller->GetClientSize().y;
            } else {
                EXPECT_TRUE(scrolls) << c.what;
            }
            if (std::string(c.what) == "forty lines") {
                EXPECT_GT(text.y, 40 * 10) << c.what;
            }
            d.EndModal(5100);
        });
        show_app_dialog(spec_with(ok_button_list(), c.body), nullptr);
    }
}

// A heading that names a file or a card can be longer than the dialog is wide: it
// wraps inside the dialog, every word kept, and the body moves down below it.
TEST(AppDialog, LongHeadingsWrapInsideTheDialog) {
    const std::string headings[] = {"blank.img: no readable filesystem",
                                    "my-next-system-card-2026.img looks healthy", "Short"};
    for (const std::string& text : headings) {
        AppDialogSpec spec = spec_with(ok_button_list());
        spec.heading = text;
        OnModal on([&](wxDialog& d) {
            testing::pump();
            auto* heading = dynamic_cast<wxStaticText*>(d.FindWindow("heading"));
            ASSERT_TRUE(heading) << text;
            std::string shown = from_wx(heading->GetLabel());
            std::replace(shown.begin(), shown.end(), '\n', ' ');
            EXPECT_EQ(shown, text);
            // Wider than its lines need is fine; past the dialog's edge is not.
            EXPECT_LE(heading->GetRect().GetRight(), d.GetClientSize().x - 8) << text;
            EXPECT_GE(heading->GetSize().x, heading->GetBestSize().x) << text;
            const wxWindow* body = d.FindWindow("body");
            ASSERT_TRUE(body);
            EXPECT_GE(body->GetPosition().y, heading->GetRect().GetBottom()) << text;
            EXPECT_EQ(d.GetSize().x, 480);
            d.EndModal(5100);
        });
        show_app_dialog(std::move(spec), nullptr);
    }
}

}  // namespace
}  // namespace korvale::desktop
