// What each request does once the tick hands it over, with the dialogs answered from
// inside their modal loops: the file dialog and the path it passes on, the SD card scan
// and its reformat, a message, and the close. Then the scan dialog's own texts.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/testing.h>

#include "desktop/handlers/ui_request.hpp"
#include "desktop/sd_scan_dialog.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

namespace fs = std::filesystem;
using frontend::FileAction;
using frontend::FileDialogSpec;
using frontend::UiRequest;
using frontend::UiSharedHandle;
using test_support::TempFolder;

// One recorded call of the file-choice service, with the arguments it was given, so that a test
// can compare them after the dialog has gone.
struct Choice {
    FileAction action;
    uint8_t slot;
    fs::path path;
};

// A dispatch whose file choice and card scan are recorded, not carried out.
struct Dispatch {
    // The two service callbacks capture this, so a Dispatch must stay where it was built and must
    // not be copied or moved while a request runs.
    Dispatch() : state(UiSharedHandle::create()) {
        frame = new wxFrame(nullptr, wxID_ANY, "dispatch");
        state.frame = frame;
        services.apply_file_choice = [this](const UiSharedHandle& ui, FileAction action, uint8_t slot, fs::path path) {
            // An empty try_lock means that the state is locked at this moment, so the flag turns
            // true if the dispatch calls the service with the lock still held. A lock gained by
            // the probe is a temporary and is let go at the end of the statement.
            locked_while_applied = !ui.try_lock().has_value();
            choices.push_back({action, slot, std::move(path)});
            return follow_up;
        };
        services.scan_card = [this](const fs::path& image) {
            scanned.push_back(image);
            return report;
        };
    }
    // wxWidgets wants top-level windows ended with Destroy, not delete. The frame member is used
    // here because a test may have set state.frame to null by then.
    ~Dispatch() { frame->Destroy(); }
    void run(UiRequest request) { run_ui_request(state, std::move(request), services); }

    TickState state;
    wxFrame* frame;
    UiRequestServices services;
    std::vector<Choice> choices;
    // Handed back from each recorded file choice. Left empty, it means that nothing is to be shown
    // after the file dialog.
    std::optional<UiRequest> follow_up;
    bool locked_while_applied = false;
    std::vector<fs::path> scanned;
    sdcard::ScanReport report;
};

// Looks at the file dialog as it is about to show, then answers it.
class InspectFileDialog : public wxExpectModalBase<wxFileDialog> {
public:
    // The findings go out through references, since OnInvoked is const and cannot change plain
    // members. The variables behind them must outlive the dialog.
    InspectFileDialog(long& style, wxString& name, wxString& folder, wxString path, int id)
        : style_(style), name_(name), folder_(folder), path_(std::move(path)), id_(id) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        // Style, name and folder are read before SetPath, which would replace the name and folder
        // that the request had set.
        style_ = dialog->GetWindowStyle();
        name_ = dialog->GetFilename();
        folder_ = dialog->GetDirectory();
        dialog->SetPath(path_);
        // GTK's chooser takes the path in once its folder has loaded, in the event loop.
        testing::pump_until([&] { return !dialog->GetPath().empty(); }, std::chrono::milliseconds(3000));
        // This becomes the result of ShowModal, so wxID_OK accepts the path set above and
        // wxID_CANCEL turns it down.
        return id_;
    }

private:
    long& style_;
    wxString& name_;
    wxString& folder_;
    wxString path_;
    int id_;
};

// The title and the filter are the same for each test. The tests pass a default name with the save
// actions and none with AttachSd, which is expected to give an open dialog.
UiRequest file_dialog(std::optional<std::string> default_name, FileAction action, uint8_t slot = 0) {
    return {UiRequest::FileDialog{
        FileDialogSpec{"Save State", "Korvale save-state (*.kvst)|*.kvst|All files (*.*)|*.*", default_name, action, slot}}};
}

TEST(RequestDispatch, TheChosenPathReachesTheFileChoiceWithPurposeAndSlot) {
    TempFolder tmp("dispatch");
    Dispatch d;
    long style = 0;
    wxString name, folder;
    // wxTEST_DIALOG runs the call and meets the dialogs it shows with the expectations in the
    // order given. A dialog that was not expected, or one that never comes, fails the test.
    wxTEST_DIALOG(d.run(file_dialog(std::nullopt, FileAction::AttachSd, 1)),
                  InspectFileDialog(style, name, folder, to_wx(tmp.file("card.img").string()), wxID_OK));
    // A fatal check, because the lines below index the first element.
    ASSERT_EQ(d.choices.size(), 1u);
    EXPECT_EQ(d.choices[0].action, FileAction::AttachSd);
    EXPECT_EQ(d.choices[0].slot, 1);
    EXPECT_EQ(d.choices[0].path, tmp / "card.img");
    EXPECT_FALSE(d.locked_while_applied) << "the file choice locks by itself";
    EXPECT_TRUE(style & wxFD_OPEN);
    EXPECT_FALSE(style & wxFD_SAVE);
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(folder.empty());
}

TEST(RequestDispatch, ASaveDialogIsFilledInAndAsksBeforeReplacing) {
    TempFolder tmp("dispatch");
    Dispatch d;
    long style = 0;
    wxString name, folder;
    wxTEST_DIALOG(d.run(file_dialog("state.kvst", FileAction::SaveState)),
                  InspectFileDialog(style, name, folder, to_wx(tmp.file("s.kvst").string()), wxID_OK));
    EXPECT_TRUE(style & wxFD_SAVE);
    EXPECT_TRUE(style & wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(from_wx(name), "state.kvst");
    ASSERT_EQ(d.choices.size(), 1u);
    EXPECT_EQ(d.choices[0].action, FileAction::SaveState);
}

TEST(RequestDispatch, CancelChangesNothing) {
    Dispatch d;
    TempFolder tmp("dispatch");
    long style = 0;
    wxString name, folder;
    // The path is put into the dialog here too. The returned id alone tells this run from an
    // accepted one, so an empty list shows that the dispatch looks at the result and not at the
    // path.
    wxTEST_DIALOG(d.run(file_dialog("state.kvst", FileAction::SaveState)),
                  InspectFileDialog(style, name, folder, to_wx(tmp.file("s.kvst").string()), wxID_CANCEL));
    EXPECT_TRUE(d.choices.empty());
}

TEST(RequestDispatch, AFollowUpMessageShowsAfterTheFileDialog) {
    Dispatch d;
    // The service hands this message back once the file choice is made. The second expectation
    // below answers it, and the single recorded choice shows that the message did not go through
    // the file service again.
    d.follow_up = UiRequest{UiRequest::Message{"disk full", "Screenshot", "Couldn't save the screenshot", 2}};
    TempFolder tmp("dispatch");
    long style = 0;
    wxString name, folder;
    wxTEST_DIALOG(d.run(file_dialog("korvale.png", FileAction::SaveScreenshot)),
                  InspectFileDialog(style, name, folder, to_wx(tmp.file("shot.png").string()), wxID_OK),
                  wxExpectDismissableModal<wxDialog>(wxID_OK));
    EXPECT_EQ(d.choices.size(), 1u);
}

TEST(RequestDispatch, ExitClosesTheFrameAsItsCloseBoxWould) {
    Dispatch d;
    int closes = 0;
    bool could_veto = false;
    // The veto keeps the frame alive for the second run and for the destructor. CanVeto is true
    // for a close that may be refused, as from the close box, and false for a forced one.
    d.frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& e) {
        ++closes;
        could_veto = e.CanVeto();
        e.Veto();
    });
    d.run(UiRequest{UiRequest::Exit{}});
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(could_veto);
    // Takes the frame out of the state while the window itself lives on, so a close sent by
    // mistake would still reach the handler and raise the count to 2.
    d.state.frame = nullptr;
    d.run(UiRequest{UiRequest::Exit{}});  // no frame: nothing
    EXPECT_EQ(closes, 1);
}

// Presses a button of the shown dialog by id.
class PressButton : public wxExpectModalBase<wxDialog> {
public:
    PressButton(int id, std::vector<int>& ids) : id_(id), ids_(ids) {}

protected:
    // Notes the ids of the buttons among the dialog's direct children, in the order they were
    // created, then ends the dialog with the chosen id. No button event is sent, so the result is
    // tested and not a click handler.
    int OnInvoked(wxDialog* dialog) const override {
        for (wxWindow* w : dialog->GetChildren())
            if (dynamic_cast<wxButton*>(w)) ids_.push_back(w->GetId());
        return id_;
    }

private:
    int id_;
    std::vector<int>& ids_;
};

TEST(RequestDispatch, SdScanScansTheSlotAskedForAndReformatsOnlyThatImage) {
    TempFolder tmp("dispatch");
    const fs::path a = tmp.file("a.img", std::string(1024, '\0'));
    const fs::path b = tmp.file("b.img", std::string(1024, '\0'));
    // Each answer gets a fresh Dispatch, so a reformat request left by one round cannot be seen by
    // the other.
    for (const int answer : {wxID_CANCEL, wxID_OK}) {
        Dispatch d;
        {
            // The inner block lets the lock go before run, which has to look up the slot's path in
            // this same state.
            frontend::UiLock l = d.state.ui.lock();
            // Both slots hold an image, so a scan of the wrong slot would show up as a.img in the
            // recorded list.
            l->sd0_path = a;
            l->sd1_path = b;
        }
        d.report.errors = {"cannot read a FAT filesystem: no MBR"};
        std::vector<int> buttons;
        wxTEST_DIALOG(d.run(UiRequest{UiRequest::SdScan{1}}), PressButton(answer, buttons));
        EXPECT_EQ(d.scanned, std::vector<fs::path>{b});
        EXPECT_EQ(buttons, (std::vector<int>{wxID_CANCEL, wxID_OK}));
        // Copies the request out, and the temporary lock ends with the statement.
        const auto request = d.state.ui.lock()->sd_reformat_request;
        if (answer == wxID_OK)
            EXPECT_EQ(request, (frontend::SdReformat{1, b}));
        else
            EXPECT_EQ(request, std::nullopt);
    }
}

TEST(RequestDispatch, AnUnreadableImageIsNotScannedNorOfferedAReformat) {
    TempFolder tmp("dispatch");
    for (const bool attached : {true, false}) {
        Dispatch d;
        // With a path set, the file behind it does not exist; without one, the slot has no card.
        // Both rounds must end in a dialog with a single OK button.
        if (attached) d.state.ui.lock()->sd0_path = tmp / "gone.img";
        std::vector<int> buttons;
        // The answer is wxID_OK, the id that means Reformat in the two-button dialog. Here it must
        // leave no request, so the id alone cannot decide on a reformat.
        wxTEST_DIALOG(d.run(UiRequest{UiRequest::SdScan{0}}), PressButton(wxID_OK, buttons));
        EXPECT_TRUE(d.scanned.empty());
        EXPECT_EQ(buttons, std::vector<int>{wxID_OK});
        EXPECT_EQ(d.state.ui.lock()->sd_reformat_request, std::nullopt);
    }
}

TEST(SdScanTexts, ReportsWhatTheScanFound) {
    sdcard::ScanReport healthy;
    healthy.healthy = true;
    healthy.files = 12;
    healthy.folders = 3;
    // Shown as 1.2 MB, with one decimal. Dividing by 1,000,000 gives 1.23 and by 1,048,576 gives
    // 1.18, so this value does not tell the two units apart.
    healthy.bytes = 1'234'567;
    const SdScanDialog ok = sd_scan_report_dialog(0, "/cards/card.img", healthy);
    EXPECT_EQ(ok.spec.title, "Scan / Fix SD Card");
    EXPECT_EQ(ok.spec.heading, "card.img looks healthy");
    EXPECT_EQ(ok.spec.body, "Slot 0 — 12 file(s), 3 folder(s), 1.2 MB in use.");
    EXPECT_FALSE(ok.offers_reformat);
    EXPECT_EQ(ok.spec.width, 480);
    EXPECT_EQ(ok.spec.height, 240);

    sdcard::ScanReport broken;
    broken.errors = {"one", "two", "three"};
    const SdScanDialog bad = sd_scan_report_dialog(1, "/cards/card.img", broken);
    EXPECT_EQ(bad.spec.heading, "card.img: no readable filesystem");
    EXPECT_EQ(bad.spec.body,
              "Slot 1 has no readable FAT filesystem:\n\n• one\n• two\n• three\n\nReformatting ERASES everything on the "
              "card and writes a fresh, empty filesystem.");
    ASSERT_EQ(bad.spec.buttons.size(), 2u);
    EXPECT_EQ(bad.spec.buttons[0].label, "Cancel");
    // 5101 and 5100 are the values of wxID_CANCEL and wxID_OK, the ids that the dispatch test
    // finds on the shown buttons.
    EXPECT_EQ(bad.spec.buttons[0].id, 5101);
    EXPECT_EQ(bad.spec.buttons[1].label, "Reformat…");
    EXPECT_EQ(bad.spec.buttons[1].id, 5100);
    EXPECT_TRUE(bad.offers_reformat);

    const SdScanDialog none = sd_scan_no_card_dialog(1);
    EXPECT_EQ(none.spec.heading, "");
    EXPECT_EQ(none.spec.body, "No SD card is attached to slot 1.");
    EXPECT_EQ(none.spec.buttons.size(), 1u);
}

TEST(SdScanTexts, AnUnreadableImageSaysSoAndOffersNothing) {
    TempFolder tmp("scan");
    const Status readable = check_image_readable(tmp / "gone.img");
    ASSERT_FALSE(readable);
    // The error text has to name the image, because the dialog below repeats it as its bullet
    // line.
    EXPECT_NE(readable.error().to_string().find("gone.img"), std::string::npos) << readable.error().to_string();
    const SdScanDialog d = sd_scan_unreadable_dialog(0, tmp / "gone.img", readable.error());
    EXPECT_EQ(d.spec.heading, "gone.img: cannot read the image");
    EXPECT_NE(d.spec.body.find("• " + readable.error().to_string()), std::string::npos) << d.spec.body;
    EXPECT_FALSE(d.offers_reformat);
    EXPECT_EQ(d.spec.buttons.size(), 1u);

    EXPECT_TRUE(check_image_readable(tmp.file("short.img", "abc")));  // read, and found to have no table
}

TEST(SdScanTexts, DisplayNames) {
    EXPECT_EQ(card_display_name("/cards/card.img"), "card.img");
    // A path that ends in a slash has an empty file name, so the whole path is shown instead of
    // nothing.
    EXPECT_EQ(card_display_name("/cards/"), "/cards/");
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes are EF BF BD,
    // so the name can still be shown as text.
    EXPECT_EQ(card_display_name(fs::path("/cards/bad\xff.img")), "bad\xEF\xBF\xBD.img");
}

}  // namespace
}  // namespace korvale::desktop
