// The Controller page in a real window, with the test standing in for the emulation
// thread: it publishes the connected pads and reports the input a Bind waits for.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "desktop/controller_page.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

using testing::pump;
using testing::pump_until;

// Sent straight to the button, so its handler has run by the time this returns, wherever the real
// pointer is.
void click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// SetSelection() changes the control without sending an event, so the event is sent by hand. The
// index goes into both, so a handler that reads either one gets the same answer.
void choose(wxChoice* choice, int index) {
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->ProcessWindowEvent(event);
}

// The page on a panel of a shown frame, both gone at the end of the scope.
struct Shown {
    Shown(const frontend::Controller& initial, std::vector<std::string> connected)
        : ui(frontend::UiSharedHandle::create()) {
        // The names have to be in the record before the page is built, because the page learns of
        // connected pads only through ui.
        ui.lock()->gamepad_names = std::move(connected);
        frame = new wxFrame(nullptr, wxID_ANY, "Controller");
        panel = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        page = std::make_unique<ControllerPage>(panel, sizer, initial, ui);
        panel->SetSizer(sizer);
        frame->Show();
        pump();
    }
    ~Shown() {
        // The page goes while its controls still exist. Destroy() only schedules a frame for
        // deletion, so the pump after it lets that happen before the next test opens a window.
        page.reset();
        frame->Destroy();
        pump();
    }
    // Reads the label on screen, so a test also notices when the copy has changed but the row was
    // not refreshed.
    std::string row(size_t action) const { return from_wx(page->row_text(action)->GetLabel()); }
    // Only writes the record, as the emulation thread would. The page picks the input up later
    // from the event loop, so callers must pump before they look at a row.
    void report(const std::string& input) { ui.lock()->captured_binding = frontend::CapturedBinding{"Pad", input}; }

    frontend::UiSharedHandle ui;
    wxFrame* frame;
    wxPanel* panel;
    std::unique_ptr<ControllerPage> page;
};

TEST(ControllerPage, AConnectedPadWithoutAMappingShowsNoneAndTheDefaults) {
    Shown s({}, {"Pad"});
    ASSERT_TRUE(s.page->device_choice());
    EXPECT_EQ(from_wx(s.page->device_choice()->GetStringSelection()), "Pad");
    EXPECT_EQ(from_wx(s.page->port_choice()->GetStringSelection()), "None");
    EXPECT_EQ(s.row(0), "dpad-up / leftsticky+");
    EXPECT_EQ(s.row(5), "east");
}

TEST(ControllerPage, AReportedInputBindsOnlyTheWaitingRow) {
    Shown s({}, {"Pad"});
    // An input seen before any Bind is dropped by the press.
    s.report("north");
    click(s.page->bind_button(0));
    EXPECT_EQ(s.row(0), "Press…");
    {
        // The lock is confined to this block so that it isn't held when the pump below lets the
        // page read the record.
        const frontend::UiLock l = s.ui.lock();
        EXPECT_TRUE(l->binding_capture);
        EXPECT_EQ(l->captured_binding, std::nullopt);
    }
    // A second Bind before any input takes the first one's place.
    click(s.page->bind_button(1));
    s.report("south");
    ASSERT_TRUE(pump_until([&] { return s.row(1) == "south"; })) << s.row(1);
    EXPECT_EQ(s.row(0), "dpad-up / leftsticky+");  // the refresh after the capture
    EXPECT_FALSE(s.ui.lock()->binding_capture);
    // Up has no entry although it was armed first: its row shows the default because the copy
    // holds nothing for it.
    EXPECT_EQ(s.page->working_copy().devices.at("Pad").bindings, (frontend::GamepadBindings{{"down", {"south"}}}));

    click(s.page->bind_button(0));
    s.report("south");
    ASSERT_TRUE(pump_until([&] { return s.row(0) == "south"; }));
    // One input may serve two actions: binding "south" to Up does not take it away from Down.
    EXPECT_EQ(s.page->working_copy().devices.at("Pad").bindings,
              (frontend::GamepadBindings{{"down", {"south"}}, {"up", {"south"}}}));
    EXPECT_EQ(s.page->working_copy().devices.at("Pad").port, "none");
}

TEST(ControllerPage, PortsAndResetEditTheSelectedDevice) {
    frontend::Controller initial;
    initial.devices["A"].port = "left";
    initial.devices["B"].bindings = {{"up", {"lb"}}};
    Shown s(initial, {"B"});
    // The connected B comes before A, which is only configured. So B is selected at first, and
    // index 1 further down means A.
    EXPECT_EQ(s.page->devices(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(s.row(0), "lb");
    choose(s.page->port_choice(), 0);  // Left for B
    // Giving Left to B took it from A, in the copy as well as on screen. That is why A shows
    // "None" when it is selected below.
    EXPECT_EQ(s.page->working_copy().devices.at("A").port, "none");
    EXPECT_EQ(s.page->working_copy().devices.at("B").port, "left");
    click(s.page->reset_button());
    EXPECT_EQ(s.row(0), "dpad-up / leftsticky+");
    EXPECT_EQ(s.page->working_copy().devices.at("B").port, "left");
    choose(s.page->device_choice(), 1);
    EXPECT_EQ(from_wx(s.page->port_choice()->GetStringSelection()), "None");
    // A field the test never edits comes through the page as it went in.
    EXPECT_EQ(s.page->working_copy().deadzone, initial.deadzone);
}

TEST(ControllerPage, WithoutControllersThePageOnlySaysSo) {
    Shown s({}, {});
    EXPECT_FALSE(s.page->device_choice());
    std::vector<std::string> texts;
    for (wxWindow* w : s.panel->GetChildren())
        if (auto* t = dynamic_cast<wxStaticText*>(w)) texts.push_back(from_wx(t->GetLabel()));
    EXPECT_EQ(texts, std::vector<std::string>{"No controllers detected.\nConnect a gamepad and reopen Preferences."});
    // The message is the panel's only child, so no empty list or idle button is left beside it.
    EXPECT_EQ(s.panel->GetChildren().size(), 1u);
}

}  // namespace
}  // namespace korvale::desktop
