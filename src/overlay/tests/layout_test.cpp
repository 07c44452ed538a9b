/*
 * Feeds a dialog frames of navigation events and checks the selected button, the chosen one and
 * whether the dialog is still drawn. DialogNav carries the selection from one frame to the next,
 * while the DialogStep returned by dialog_navigate describes a single frame.
 */
#include "overlay/layout.hpp"

#include <gtest/gtest.h>

#include "overlay/tests/nav.hpp"

namespace korvale::overlay {
namespace {

using namespace nav;

TEST(OverlayDialogNav, SelectionMovesWithinTheButtonsAndActivateOrBackChooses) {
    OverlayDialog quit = quit_confirm_text();  // Cancel, Quit; Cancel chosen by Back
    struct Case {
        const char* what;
        // The inner list holds the events of one frame, so {{Right}, {Activate}} is two frames and
        // {{Activate, Right}} is one.
        std::vector<std::vector<OverlayNav>> frames;
        size_t selection;
        std::optional<size_t> outcome;  // of the last frame
        bool drawn;
    };
    const Case cases[] = {
        {"first shown on the cancel button", {{}}, 0, std::nullopt, true},
        {"Right, then Activate", {{Right}, {Activate}}, 1, 1, true},
        {"Right on the last button stays", {{Right}, {Right}}, 1, std::nullopt, true},
        {"Left on the first stays", {{Left}}, 0, std::nullopt, true},
        {"Left and Right in one frame: no move", {{Right}, {Left, Right}}, 1, std::nullopt, true},
        {"Activate with Right: the right button", {{Activate, Right}}, 1, 1, true},
        {"Back chooses the cancel button, not drawn", {{Right}, {Back, Activate}}, 1, 0, false},
    };
    for (const Case& c : cases) {
        DialogNav nav;
        DialogStep step;
        // Each frame overwrites step, so only the last outcome is compared. Within a frame the
        // move counts before Activate whatever their order, and Back wins over Activate without
        // moving the selection.
        for (const auto& frame : c.frames) step = dialog_navigate(nav, quit, frame);
        EXPECT_EQ(nav.selection, c.selection) << c.what;
        EXPECT_EQ(step.outcome, c.outcome) << c.what;
        EXPECT_EQ(step.draw, c.drawn) << c.what;
    }
    // One "OK": Activate and Back both give 0; a cancel index past the buttons is held to
    // the last one.
    OverlayDialog ok = ok_message_dialog("T", "H", "B");
    for (OverlayNav n : {Activate, Back}) {
        DialogNav nav;
        const OverlayNav events[] = {n};
        EXPECT_EQ(dialog_navigate(nav, ok, events).outcome, 0u);
    }
    ok.cancel_index = 5;
    DialogNav nav;
    // The first call places the selection even without events; index 5 with a single button ends
    // up as 0.
    dialog_navigate(nav, ok, {});
    EXPECT_EQ(nav.selection, 0u);
}

}  // namespace
}  // namespace korvale::overlay
