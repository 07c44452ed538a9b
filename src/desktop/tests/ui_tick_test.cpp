// The tick on a real frame: the notices and the start-up question with their nested
// ticks, the status bar's auto-hide and the maximised frame under a window manager,
// the card pictures, and the change of layout from a classic model to the Next.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "base/log.hpp"
#include "desktop/main_window.hpp"
#include "desktop/sd_card_images.hpp"
#include "desktop/status_bar.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/tests/test_frame.hpp"
#include "desktop/tests/window_manager.hpp"
#include "desktop/tests/x11_probe.hpp"
#include "desktop/wx_text.hpp"
#include "test_support/scoped_env.hpp"

namespace korvale::desktop {
namespace {

using frontend::UiSharedHandle;
using machines::MachineKind;
using testing::pump_until;

using Frame = testing::TestFrame;

// The shown modal dialog with this title.
wxDialog* dialog_titled(const std::string& title) {
    // The list holds frames as well as dialogs, hence the cast. The title is compared last, for
    // shown modal dialogs alone, and null is returned if none matches.
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && d->IsShown() && from_wx(d->GetTitle()) == title)
            return d;
    return nullptr;
}

// Watches the modal dialogs as they come and go, from inside their loops.
class DialogWatch {
public:
    // The callback runs about every 20 ms. Modal loops deliver timer events too, so it goes on
    // running while the code that opened a dialog is still waiting for it to close.
    explicit DialogWatch(std::function<void()> each) : each_(std::move(each)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { each_(); });
        timer_.Start(20);
    }

private:
    std::function<void()> each_;
    // Declared after the callback, so it is destroyed and stopped before the function it calls
    // goes away.
    wxTimer timer_;
};

// The list of seen dialogs drives the steps. First is noted and posts Second; Second is noted and
// closed; then First, still open beneath it, is noted again and closed. This order can come about
// only if the tick inside First's modal loop shows the new notice.
TEST(UiTick, ANoticePostedDuringADialogIsShownByTheNestedTick) {
    Frame f(MachineKind::Spectrum48K);
    ASSERT_TRUE(f.frame);
    std::vector<std::string> seen;
    bool lock_free = false;
    DialogWatch watch([&] {
        // Second is looked for before First, because First stays modal and shown beneath it. The
        // other way round, First would match each time and Second would never be noted.
        if (wxDialog* second = dialog_titled("Second")) {
            // The timer may fire again before the closing dialog is gone, so a dialog already
            // noted is not added twice.
            if (seen.empty() || seen.back() != "Second") seen.push_back("Second");
            // No lock is held across either dialog.
            lock_free = f.ui.try_lock().has_value();
            second->EndModal(5100);
        } else if (wxDialog* first = dialog_titled("First")) {
            if (seen.empty()) {
                seen.push_back("First");
                // The lock lasts for this statement alone, so the nested tick can take it and pick
                // up the notice.
                f.ui.lock()->notice = frontend::Notice{"Second", "posted while the first is open"};
            } else if (seen.back() == "Second") {
                seen.push_back("First again");
                first->EndModal(5100);
            }
        }
    });
    {
        frontend::UiLock l = f.ui.lock();
        // There is room for one notice, and the next line replaces this one under the same lock,
        // so no tick can see it. Were it shown, the watch would not close it and the wait below
        // would run out.
        l->notice = frontend::Notice{"Stale", "replaced before any tick"};
        l->notice = frontend::Notice{"First", "body"};
    }
    EXPECT_TRUE(pump_until([&] { return seen.size() == 3 && !testing::shown_modal_dialog(); }, std::chrono::seconds(15)));
    EXPECT_EQ(seen, (std::vector<std::string>{"First", "Second", "First again"}));
    EXPECT_TRUE(lock_free);
    EXPECT_FALSE(f.ui.lock()->notice);
    // Gives later ticks a chance to show a notice again, which they must not do once it has been
    // taken.
    testing::pump();
    EXPECT_FALSE(testing::shown_modal_dialog());
}

TEST(UiTick, TheStartUpQuestionAnswered) {
    // Download… opens the setup dialog (cancelled here); Preferences… has no settings
    // file in this test, which is said; Quit gives up.
    struct Case { int32_t button; bool give_up; const char* follow_up; const char* warned; };
    // Each case gives the id that ends the question, the answer expected in the state, the title
    // of the dialog that follows and the warning logged. Null stands for no dialog or no warning.
    const Case cases[] = {
        {1, false, "Korvale — first-run setup", nullptr},
        {2, false, nullptr, "preferences: no settings file to show"},
        {5101, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Frame f(MachineKind::Spectrum48K);
        ASSERT_TRUE(f.frame);
        // Set up before the question is asked, so that it catches a warning logged while the
        // answer is carried out.
        logging::CaptureSink sink;
        std::vector<std::string> buttons;
        std::vector<std::string> followed;
        bool answered = false;
        // The question is answered, and any dialog that follows it is cancelled.
        wxTimer answer;
        // The first dialog met is taken to be the question. Later calls pass over one still titled
        // Missing ROMs, since the timer may fire before it has gone, and cancel whatever else is
        // open.
        answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxDialog* d = testing::shown_modal_dialog();
            if (!d) return;
            if (!answered) {
                answered = true;
                for (wxWindow* w : d->GetChildren())
                    if (auto* b = dynamic_cast<wxButton*>(w)) buttons.push_back(from_wx(b->GetLabel()));
                d->EndModal(c.button);
            } else if (from_wx(d->GetTitle()) != "Missing ROMs") {
                followed.push_back(from_wx(d->GetTitle()));
                d->EndModal(wxID_CANCEL);
            }
        });
        answer.Start(20);
        f.ui.lock()->startup_prompt = frontend::Notice{"Missing ROMs", "No ROMs were found."};
        // The timer keeps running during this wait, as the setup dialog that follows the first
        // button would otherwise stay open. It is stopped afterwards so that it answers nothing
        // more.
        ASSERT_TRUE(pump_until([&] { return f.ui.lock()->startup_prompt_answer.has_value(); })) << c.button;
        answer.Stop();
        // The state holds an optional and the case a plain bool, so an answer that was never given
        // would not compare equal to false.
        EXPECT_EQ(f.ui.lock()->startup_prompt_answer, c.give_up);
        EXPECT_EQ(buttons, (std::vector<std::string>{"Download…", "Preferences…", "Quit"}));
        EXPECT_EQ(followed, c.follow_up ? std::vector<std::string>{c.follow_up} : std::vector<std::string>{});
        if (c.warned) {
            const auto warnings = sink.messages(logging::Level::Warn);
            EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warned), warnings.end()) << c.warned;
        }
        if (!c.give_up) {
            EXPECT_TRUE(f.frame);
        } else {
            // Quit closes the frame as its close box would.
            EXPECT_TRUE(pump_until([&] { return !f.frame; }));
            // The shared state outlives the frame, so it can still be read after the window has
            // gone.
            EXPECT_TRUE(f.ui.lock()->close_requested);
        }
    }
}

using testing::WindowManager;

TEST(UiTick, AutoHideAndAMaximisedFrameUnderAWindowManager) {
    // On X11 it is the window manager that carries out full screen and maximising, so the test is
    // skipped without one. It is declared before the frame and so outlives it.
    WindowManager wm;
    if (!wm.ready()) GTEST_SKIP() << "openbox did not start on this display";
    Frame f(MachineKind::Spectrum48K, 2);
    ASSERT_TRUE(f.frame);
    wxStatusBar* bar = f.frame->GetStatusBar();
    // Waits until the frame, the bar and the shared state agree. The lock is taken anew for each
    // look and released in between, or the tick could never make the change. The last argument is
    // the bar's remembered visibility, empty when there is nothing to give back.
    const auto state = [&](bool fullscreen, bool shown, std::optional<bool> saved) {
        return pump_until([&] {
            frontend::UiLock l = f.ui.lock();
            return f.frame->IsFullScreen() == fullscreen && bar->IsShown() == shown && l->show_statusbar == shown &&
                   l->statusbar_saved == saved;
        });
    };
    f.ui.lock()->autohide_statusbar = true;
    f.ui.lock()->fullscreen_toggle_request = true;
    // Full screen, bar hidden, and true remembered because the bar was showing before. Leaving
    // full screen below restores it and clears the memory.
    EXPECT_TRUE(state(true, false, true));
    f.ui.lock()->fullscreen_toggle_request = true;
    EXPECT_TRUE(state(false, true, std::nullopt));

    // Turning auto-hide off inside full screen gives the bar back at once.
    f.ui.lock()->fullscreen_toggle_request = true;
    ASSERT_TRUE(state(true, false, true));
    f.ui.lock()->autohide_statusbar = false;
    EXPECT_TRUE(state(true, true, std::nullopt));
    f.ui.lock()->fullscreen_toggle_request = true;
    ASSERT_TRUE(state(false, true, std::nullopt));

    f.frame->Maximize();
    ASSERT_TRUE(pump_until([&] { return f.frame->IsMaximized(); }));
    testing::pump(40);
    // Taken after the extra pumping, so that late size events from maximising are not mistaken for
    // an effect of the zoom.
    const wxSize maximised = f.frame->GetSize();
    // The request must be used up without changing the size. If it stayed in the state, it would
    // be carried out later, when the frame is restored.
    f.ui.lock()->zoom_request = 1;
    EXPECT_TRUE(pump_until([&] { return !f.ui.lock()->zoom_request; }));
    testing::pump(40);
    EXPECT_EQ(f.frame->GetSize(), maximised);
    // Nor is the zoom kept for when the frame is restored.
    f.frame->Maximize(false);
    ASSERT_TRUE(pump_until([&] { return !f.frame->IsMaximized(); }));
    testing::pump(40);
    // The 48K picture measures 704 by 592 at scale 2, so 352 by 296 is its size at scale 1, which
    // a zoom held back until now would have given.
    EXPECT_NE(f.frame->GetClientSize(), wxSize(352, 296));
}

TEST(UiTick, TheCardPictureTurnsRedOnAWrite) {
    Frame f(MachineKind::SpectrumNext);
    ASSERT_TRUE(f.frame);
    auto* sd0 = dynamic_cast<wxStaticBitmap*>(f.frame->GetStatusBar()->FindWindow("sd_card_0"));
    ASSERT_TRUE(sd0);
    // Reads one pixel of the current bitmap on each call, so it follows the picture as the tick
    // changes it.
    const auto colour_at = [&] {
        const wxImage image = sd0->GetBitmap().ConvertToImage();
        return Rgb{image.GetRed(7, 10), image.GetGreen(7, 10), image.GetBlue(7, 10)};
    };
    frontend::SdCardInfo card;
    card.name = "boot.img";
    card.valid = true;
    f.ui.lock()->sd_status.first = card;
    // Waiting for the tooltip makes sure that the tick has taken in the card with no sectors
    // written, so the 3 set below counts as a rise.
    EXPECT_TRUE(pump_until([&] { return from_wx(sd0->GetToolTipText()) == "SD0: boot.img (read-write)"; }));
    EXPECT_EQ(colour_at(), sd_card_colour(1, false));
    // The count stays at 3 from here on, yet the picture must go back to idle. So it is the change
    // since the last step that turns it red, not a count above zero.
    card.sectors_written = 3;
    f.ui.lock()->sd_status.first = card;
    EXPECT_TRUE(pump_until([&] { return colour_at() == sd_card_colour(3, false); }));
    // Still: idle again at the next step.
    EXPECT_TRUE(pump_until([&] { return colour_at() == sd_card_colour(1, false); }));
}

// At scale 1 the window is as narrow as its menu bar lets it be: every field stays inside
// the bar, each shown text fits its field, and the pictures stay in sight.
TEST(UiTick, StatusFieldsFitTheirTextsAtScaleOne) {
    for (const MachineKind kind : {MachineKind::Spectrum48K, MachineKind::SpectrumPlus3, MachineKind::SpectrumNext}) {
        Frame f(kind, 1);
        ASSERT_TRUE(f.frame);
        {
            frontend::UiLock l = f.ui.lock();
            l->speed_percent = 100;
            l->cpu_mhz = 3.5f;
            l->paused = true;
        }
        wxStatusBar* bar = f.frame->GetStatusBar();
        const StatusBarLayout layout = status_bar_widths(kind);
        // Waits for the text with the pause sign, so the fields are measured after they were laid
        // out for it.
        ASSERT_TRUE(pump_until([&] { return from_wx(bar->GetStatusText(layout.speed_field)) == "100% 3.5MHz \u2016"; }));
        testing::pump(20);
        const int width = bar->GetClientSize().x;
        for (int i = 0; i < bar->GetFieldsCount(); ++i) {
            wxRect field;
            ASSERT_TRUE(bar->GetFieldRect(i, field));
            EXPECT_LE(field.GetRight(), width) << int(kind) << " field " << i;
            const wxString text = bar->GetStatusText(i);
            // A field may be squeezed to no width when room is short, and its text is then not
            // shown, so it has no fit to check.
            if (!text.empty() && field.width > 0) {
                // The text needs 8 pixels beyond its own width to count as fitting.
                EXPECT_LE(bar->GetTextExtent(text).x + 8, field.width) << from_wx(text);
            }
        }
        // The speed, with its pause sign, never gives way.
        wxRect speed;
        ASSERT_TRUE(bar->GetFieldRect(layout.speed_field, speed));
        EXPECT_GT(speed.width, 0);
        for (const char* name : {"cpu", "sd_card_0", "sd_card_1"})
            if (wxWindow* image = bar->FindWindow(name); image && image->IsShown()) {
                EXPECT_LE(image->GetRect().GetRight(), width) << name;
            }
    }
}

TEST(UiTick, FromThe48KToTheNext) {
    Frame f(MachineKind::Spectrum48K, 2);
    ASSERT_TRUE(f.frame);
    wxWindow* canvas = f.canvas();
    ASSERT_TRUE(canvas);
    // The bar and the canvas fetched here are used after the change of model too, so the tick has
    // to keep these windows and not replace them.
    wxStatusBar* bar = f.frame->GetStatusBar();
    EXPECT_TRUE(pump_until([&] { return canvas->GetSize() == wxSize(704, 592); }))
        << canvas->GetSize().x << "x" << canvas->GetSize().y;
    {
        frontend::UiLock l = f.ui.lock();
        l->speed_percent = 57;
        l->cpu_mhz = 28.0f;
        // The fraction 0.424 is shown as 42%, and the 65.4 seconds left as -1:05, one minute and
        // five whole seconds.
        l->tape_status = frontend::TapeProgress{"game", 0.424f, 65.4f, true};
        l->tape_playing = true;
    }
    // Once the title shows the new speed, a tick has taken in the values, and the bar's texts are
    // read without a wait of their own.
    EXPECT_TRUE(pump_until([&] { return from_wx(f.frame->GetTitle()) == "Korvale — 48K — 57%"; }));
    EXPECT_EQ(from_wx(bar->GetStatusText(2)), "\u25B6 game  42%  -1:05");
    EXPECT_EQ(from_wx(bar->GetStatusText(4)), "57% 28MHz");
    {
        // The model and its frame size change under one lock, so that no tick sees the Next with
        // the picture size of the 48K.
        frontend::UiLock l = f.ui.lock();
        l->machine_kind = MachineKind::SpectrumNext;
        l->input_mode = frontend::CursorMode::NextNav;
        // At scale 2 this picture fills 640 by 512: the height is doubled while the width stays as
        // it is, unlike the 48K, where both double.
        l->frame_width = 640;
        l->frame_height = 256;
        l->tape_status.reset();
        l->paused = true;
    }
    EXPECT_TRUE(pump_until([&] { return canvas->GetSize() == wxSize(640, 512); }))
        << canvas->GetSize().x << "x" << canvas->GetSize().y;
    // The field count is waited for before the card picture is looked up, as the bar is laid out
    // anew for the Next.
    EXPECT_TRUE(pump_until([&] { return bar->GetFieldsCount() == 8; }));
    auto* sd0 = dynamic_cast<wxStaticBitmap*>(bar->FindWindow("sd_card_0"));
    ASSERT_TRUE(sd0);
    EXPECT_TRUE(sd0->IsShown());
    EXPECT_TRUE(pump_until([&] { return from_wx(f.frame->GetTitle()) == "Korvale — Next — 57% [PAUSED]"; }));
    EXPECT_EQ(from_wx(bar->GetStatusText(0)), "ZX Spectrum Next");
    EXPECT_EQ(from_wx(bar->GetStatusText(1)), "Next Nav");
    EXPECT_EQ(from_wx(bar->GetStatusText(2)), "");
    EXPECT_EQ(from_wx(bar->GetStatusText(4)), "57% 28MHz \u2016");
    EXPECT_TRUE(f.frame->GetMenuBar()->IsChecked(6010));
    EXPECT_TRUE(f.frame->GetMenuBar()->IsEnabled(6055));
}

}  // namespace
}  // namespace korvale::desktop
